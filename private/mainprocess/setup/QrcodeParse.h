// The setup texts the phone shows to the lens: the versioned code, the
// full code, a code in two parts and the direct-registration layout, each
// turned into the user information registration needs. Outputs are the
// caller's buffers of the sizes below; every copy is cut and terminated.
//
// Results: 0 when the text gave the user information, else -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kSetupSsidSize = 128;
constexpr size_t kSetupPasswordSize = 128;
constexpr size_t kSetupUserSize = 261;
constexpr size_t kSetupCodeSize = 261;
constexpr size_t kSetupLocaleSize = 64;
constexpr size_t kSetupShortPkSize = 68;
constexpr size_t kSetupOffsetSize = 20;
constexpr size_t kSetupUserKeySize = 129;
// The Wi-Fi mode when a text names none.
constexpr int32_t kSetupWifiModeNone = 255;
// Device operation telling the product a QR version is not supported.
constexpr int kDeviceOpQrcodeUnsupported = 137;

// The halves of a split code kept between scans (the QR mode's, in its
// registration).
struct QrcodeParts {
    std::string part[2];
    bool has[2] = {false, false};
};

// The QR scan: the whole text descrambled; a versioned code (version 1
// only: *versioned 1, user "undefined", the authorisation code in code),
// a full code, or a part ('1' or '2') kept in `parts` until its partner
// comes. The full code is discarded after each call, a pair after each
// attempt. Not thread-safe: one scanning thread owns the parts.
int DoScanQrcodeData(QrcodeParts& parts, const char* text, char* ssid, char* password, int32_t* mode, char* user,
                     char* code, char* locale, char* shortPk, char* userKey, char* language,
                     int32_t* versioned);
// Version 1 lines of a descrambled text; the authorisation code into code.
int ParseQrcodeVersion1(const char* text, char* ssid, char* password, int32_t* mode, char* code,
                        char* locale, char* language);
// The full code (fullCode not null) or the pair part1 + part2.
int GetPartCode(const char* fullCode, const char* part1, const char* part2, char* ssid,
                char* password, int32_t* mode, char* user, char* code, char* locale, char* shortPk,
                char* userKey);
// The direct-registration layout (lines 3 and 5 descrambled); -1 for null.
int GetDecodeQrcodeInfo(const char* text, char* ssid, char* password, int32_t* mode, char* user,
                        char* code, char* locale, char* shortPk);
// Forgets the stored parts (wiped).
void QrcodeResetParts(QrcodeParts& parts);
