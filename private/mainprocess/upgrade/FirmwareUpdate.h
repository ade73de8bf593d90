// Firmware update: keeps the cloud told of the device's versions and update
// state, carries out server-ordered and periodic updates (the package is
// downloaded into the product's upgrade callback, which installs it) and
// brings the camera back from the off-for-update state when anything fails.
// Packages come over https only ("firmware_allow_http" = 1 in the product
// settings admits http); a refused address and a package the product
// refuses while it arrives are reported as failed downloads.
//
// Threads: "NETUPGRADE" (from Start), "UPDATE" (one server-ordered update at
// a time), "UPDATE_MSG", "update_message" (progress during a download),
// "AsyncRecOffStatus" (install watchdog) and "CHECK_UPDATE_INTERVAL". Every
// wait of the module ends when it stops; Stop joins them all.
//
// The flat functions below work on the living update (NetUpgrade.h); with
// none they do nothing and answer -1 (the recovery 0).
#pragma once

#include <cstddef>

int FirmwareUpdateStart();
void FirmwareUpdateStop();
// Reports the device's versions to the cloud once per process: 0 or -1.
int FirmwareUpdateDeviceInfo();
// After the profile load: a camera found off without an update in progress
// is switched back on; 1 when it was restored, else 0.
int FirmwareUpdateRecoveryUnexpectedOffStatus();
// Starts the periodic update check (keys `interval` and `wait`, minutes)
// unless it runs or the interval is 0 or less: 0, or -1 when not started.
int FirmwareUpdateStartCheckUpdateInterval();
// The automatic update an upgrade notice starts (source, message, message
// type, work-log action id): 0, or -1 when it cannot start (another update
// runs, or the module is stopping).
int net_upgrade_auto_update(const char* source, const char* message, int type, const char* actionId);

// The module's operations, filled on first fetch.
struct FirmwareUpdateOps {
    int (*Start)();
    void (*Stop)();
    int (*UpdateDeviceInfo)();
    int (*StartCheckUpdateInterval)();
    int (*RecoveryUnexpectedOffStatus)();
};
const FirmwareUpdateOps* FirmwareUpdateGetOps();

// What an update order names.
struct NetUpgradeInfo {
    static constexpr size_t kUrlMax = 1039;
    static constexpr size_t kChecksumMax = 33;
    static constexpr size_t kVersionSize = 64;
    int failFlag;
    int updateType;
    int autoInstall;
    int urlType;  // 1 firmware, 2 camera application, 3 and 4 further applications
    char url[kUrlMax + 1];
    char checksum[kChecksumMax + 1];
    char versions[4][kVersionSize];  // by URL type - 1
};

// Reads an update order in either form ("serviceType" with
// "newServiceVersion", or "urltype" with the version fields) into a cleared
// info. 1 when it names a URL, 0 when the text parses but names none (or
// one too long to use), -1 when it does not parse.
int NetUpgradeParseMessage(const char* text, NetUpgradeInfo* info);
