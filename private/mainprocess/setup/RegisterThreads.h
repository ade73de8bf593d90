// The bodies of registration's mode threads and the stop of the smart-link
// and WPS captures. Each body runs until its mode's stop flag is 1 and sets
// it when it ends by itself (RegisterModeEnded). A body is handed the cloud
// session of the registration that started it (its Links::cloud, or a
// library that is not there), and hands it on to what it calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/api/cc_api.h"

struct CloudSessionFace;
struct CoreWifiInfo;
struct LookupRequests;

void RunQrMode(const CloudSessionFace& cloud);
void RunCableMode(const CloudSessionFace& cloud);
void RunApMode(const CloudSessionFace& cloud);
void RunSmartLinkMode(const CloudSessionFace& cloud);
void RunWpsMode(const CloudSessionFace& cloud);
void StopSmartLinkCapture();
void StopWpsCapture();
// Marks the mode as ended (its stop flag 1), without joining its thread.
void RegisterModeEnded(int mode);
// The mode's stop flag (1: stop), for loops that poll it themselves.
const std::atomic<int>* RegisterModeStopFlag(int mode);
// Waits us on the clock seam, cut short when the mode is asked to stop;
// true while the mode should go on.
bool RegisterModeWait(int mode, int64_t us);
// The mode that obtained the user's information first since the start wins
// (true); a later one must end without stopping the others.
bool RegisterClaimUserInfo(int mode);
// The user key the QR-code and access-point texts carry, reported with a
// success; cleared at each start.
void RegisterSetUserKey(const char* key);
void RegisterGetUserKey(char* out, size_t size);
// The work-log entry of a registration that did not succeed: the result, the
// milliseconds since `sinceMs`, the feature word and the stage name.
void RegisterWorkLogFailure(const CloudSessionFace& cloud, const char* actionId, int ret, int64_t sinceMs);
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

// Asks the cloud (through `cloud`) to add the camera to the record's
// account; quiet 0 reports the result to the product. 0 or an error code.
int RegisterCamera(const CloudSessionFace& cloud, RegisterRecord* record, int quiet, const char* actionId,
                   int useAuthorisation);
// The living registration's camera add (its link, else RegisterCamera on
// `cloud`).
int RegisterAddCamera(const CloudSessionFace& cloud, RegisterRecord* record, int quiet, const char* actionId,
                      int useAuthorisation);
// "zh_CN" becomes "0zh_CN"; the time zone "Asia/Shanghai" for a locale
// starting with '0', else empty.
void RegisterFixLocale(char* locale, size_t size, char* timeZone, size_t zoneSize);
void RegisterStoreLocale(const char* locale);
// The work-log action id of registration entries.
void RegisterActionId(const CloudSessionFace& cloud, char* buffer, int size);

// Registration from a record the product filled; from a scanned QR text.
int RegisterDirect(const CloudSessionFace& cloud, const cc_direct_register_info& info);
int RegisterDirectQrcode(const CloudSessionFace& cloud, const char* text);

// The halves of a split QR code kept between the QR mode's scans, in the
// living registration (scans run on the QR mode's thread).
struct RegisterQrParts {
    std::string part[2];
    bool has[2] = {false, false};
};
RegisterQrParts& RegisterQrPartsOf();

// The living registration's account check (Links::accountCheck): 1 when
// an account is stored; 0 without one, or without the link.
int RegisterAccountStored();

// The living registration's device behaviours (Links::behaviour): a
// network joined with its reports (CDeviceBehaviour::ConnectWifi), the
// lookups' requests that hand the server's time to them, and whether a
// server time was taken (false without them).
int RegisterJoinWifi(const CoreWifiInfo* wifi, const char* actionId, int quiet);
LookupRequests RegisterLookupRequests();
bool RegisterTimeSynced();

// The state machine logs in again with what is stored now, through the
// registration's link (nothing without one).
void RegisterReapplyProfile();

// Stores the account the cloud returned (quiet 0 reports the success) and
// tells `cloud` the camera was added.
struct CameraAddResult;
int SaveRegisterInfo(const CloudSessionFace& cloud, const RegisterRecord* record, const CameraAddResult* result,
                     int quiet);
