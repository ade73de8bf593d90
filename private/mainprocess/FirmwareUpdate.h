// Firmware update: the module's lifecycle and the version report.
#pragma once

int FirmwareUpdateStart();
void FirmwareUpdateStop();
// Reports the device's versions to the cloud: 0 or -1.
int FirmwareUpdateDeviceInfo();
// After the profile load: a camera found off without an update in progress
// is switched back on; 1 when it was restored, else 0.
int FirmwareUpdateRecoveryUnexpectedOffStatus();
