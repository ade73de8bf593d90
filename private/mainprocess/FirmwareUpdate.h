// Firmware update: the module's lifecycle and the version report.
#pragma once

int FirmwareUpdateStart();
void FirmwareUpdateStop();
// Reports the device's versions to the cloud: 0 or -1.
int FirmwareUpdateDeviceInfo();
