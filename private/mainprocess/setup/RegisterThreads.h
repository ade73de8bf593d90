// The bodies of registration's mode threads and the stop of the smart-link
// and WPS captures. Each body runs until its mode's stop flag is 1 and sets
// it when it ends by itself (CRegistration::ModeEnded). A body is handed the
// registration that started it, which lives until the thread is joined, and
// hands it (or its cloud session) on to what it calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/api/cc_api.h"

class CRegistration;
struct CloudSessionFace;

void RunQrMode(CRegistration& reg);
void RunCableMode(CRegistration& reg);
void RunApMode(CRegistration& reg);
void RunSmartLinkMode(CRegistration& reg);
void RunWpsMode(CRegistration& reg);
void StopSmartLinkCapture();
void StopWpsCapture();
// The work-log entry of a registration that did not succeed: the result, the
// milliseconds since `sinceMs`, the feature word and the registration's
// stage name, written through its cloud session.
void RegisterWorkLogFailure(CRegistration& reg, const char* actionId, int ret, int64_t sinceMs);
// Work log "mode" entry: "type,%d|cst,%lld|ret,%d".
void RegisterWorkLogMode(const CloudSessionFace& cloud, const char* actionId, int type, int64_t sinceMs,
                         int ret);

// Copies a field of a fixed-size record that need not be terminated; the
// copy is cut and terminated.
template <size_t N, size_t M>
void RegisterCopyField(char (&to)[N], const char (&from)[M]) {
    const size_t length = strnlen(from, M);
    const size_t n = length < N - 1 ? length : N - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// What a mode obtained and registration sends.
struct RegisterRecord {
    char user[261];
    char code[261];  // the binding or authorisation code; empty: Wi-Fi only
    char timeZone[64];
    char locale[64];
    char shortProductKey[68];
    const char* addToken;  // null when empty
};

// Asks the cloud (the registration's session) to add the camera to the
// record's account; quiet 0 reports the result to the product through the
// registration. 0 or an error code.
int RegisterCamera(CRegistration& reg, RegisterRecord* record, int quiet, const char* actionId,
                   int useAuthorisation);
// "zh_CN" becomes "0zh_CN"; the time zone "Asia/Shanghai" for a locale
// starting with '0', else empty.
void RegisterFixLocale(char* locale, size_t size, char* timeZone, size_t zoneSize);
void RegisterStoreLocale(const char* locale);
// The work-log action id of registration entries.
void RegisterActionId(const CloudSessionFace& cloud, char* buffer, int size);

// Registration from a record the product filled; from a scanned QR text.
int RegisterDirect(CRegistration& reg, const cc_direct_register_info& info);
int RegisterDirectQrcode(CRegistration& reg, const char* text);

// Stores the account the cloud returned (quiet 0 reports the success
// through the registration) and tells its session the camera was added.
struct CameraAddResult;
int SaveRegisterInfo(CRegistration& reg, const RegisterRecord* record, const CameraAddResult* result,
                     int quiet);
