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
// The update is a CNetUpgrade (NetUpgrade.h): the Core's, handed to the run
// (start, stop, version report), to the configuration centre's load (the
// recovery), to the customer configuration (the periodic check) and to the
// server-message dispatch (the automatic update); or a test's own.
#pragma once

#include <cstddef>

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
