// The camera core's setup texts: QR codes scanned one after another (the
// input's parts, fuzz_support.h) through DoScanQrcodeData, each part also
// as a direct-registration text, and as an access-point datagram's
// request type. Every output buffer must stay terminated inside its size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/basics/LanRequest.h"
#include "private/mainprocess/setup/LanSetup.h"
#include "private/mainprocess/setup/QrcodeParse.h"

namespace {

template <size_t N>
void SetupCheckTerminated(const char (&buffer)[N], const char* what) {
    if (!std::memchr(buffer, '\0', N)) FuzzSupport::Fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each input starts with no halves kept.
    QrcodeParts parts;
    for (const std::string& part : FuzzSupport::SplitParts(data, size, 6)) {
        char ssid[kSetupSsidSize], password[kSetupPasswordSize], user[kSetupUserSize];
        char code[kSetupCodeSize], locale[kSetupLocaleSize], shortPk[kSetupShortPkSize];
        char userKey[kSetupUserKeySize];
        std::memset(ssid, 'x', sizeof ssid);
        std::memset(password, 'x', sizeof password);
        std::memset(user, 'x', sizeof user);
        std::memset(code, 'x', sizeof code);
        std::memset(locale, 'x', sizeof locale);
        std::memset(shortPk, 'x', sizeof shortPk);
        std::memset(userKey, 'x', sizeof userKey);
        ssid[0] = password[0] = user[0] = code[0] = locale[0] = shortPk[0] = userKey[0] = '\0';
        int32_t mode = 0;
        int32_t versioned = 0;
        char language = 0;
        DoScanQrcodeData(parts, part.c_str(), ssid, password, &mode, user, code, locale, shortPk, userKey,
                         &language, &versioned);
        GetDecodeQrcodeInfo(part.c_str(), ssid, password, &mode, user, code, locale, shortPk);
        SetupCheckTerminated(ssid, "ssid not terminated");
        SetupCheckTerminated(password, "password not terminated");
        SetupCheckTerminated(user, "user not terminated");
        SetupCheckTerminated(code, "code not terminated");
        SetupCheckTerminated(locale, "locale not terminated");
        SetupCheckTerminated(shortPk, "short product key not terminated");
        SetupCheckTerminated(userKey, "user key not terminated");
        GetLanRequestType(part.c_str());
    }
    return 0;
}
