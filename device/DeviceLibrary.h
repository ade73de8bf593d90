// Registration of the device library's components.
#pragma once

// Registers, once, the factories of "Device::IPtz" and "Device::IStorage"
// with the component registry when a factory manager is set (else they are
// made but stay unregistered). Passes its argument through.
int InitDeviceLibrary(int previous);
