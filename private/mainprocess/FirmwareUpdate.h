// Firmware update: the module's lifecycle and the version report.
#pragma once

int FirmwareUpdateStart();
void FirmwareUpdateStop();
// Reports the device's versions to the cloud: 0 or -1.
int FirmwareUpdateDeviceInfo();
// After the profile load: a camera found off without an update in progress
// is switched back on; 1 when it was restored, else 0.
int FirmwareUpdateRecoveryUnexpectedOffStatus();
// The automatic update an upgrade notice starts (source, message, message
// type, work-log action id): 0, or -1 when it cannot start.
int net_upgrade_auto_update(const char* source, const char* message, int type, const char* actionId);
