#include "private/mainprocess/setup/QrcodeParse.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/log_escape.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "src/common/src/qrcode_text.h"
#include "src/common/src/secure_zero.h"

namespace {

void QrCopy(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::vector<std::string> QrLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string QrLine(const std::vector<std::string>& lines, size_t index) {
    return index < lines.size() ? lines[index] : std::string();
}

std::string QrPlain(const std::string& scrambled) {
    std::string plain;
    if (scrambled.empty() || QrcodeDescramble(scrambled, &plain) != 0) return std::string();
    return plain;
}

int32_t QrMode(const std::string& line) {
    if (line.empty()) return kSetupWifiModeNone;
    SDK_LOG(3, "mode is %s\n", LogEscaped(line).c_str());
    const int32_t mode = std::atoi(line.c_str());
    SDK_LOG(3, "mode is %d\n", mode);
    return mode;
}

void QrWipe(std::string* text) { Crypto::Core::SecureZero(&(*text)[0], text->size()); }

}  // namespace

void QrcodeResetParts(QrcodeParts& parts) {
    for (int i = 0; i < 2; ++i) {
        QrWipe(&parts.part[i]);
        parts.part[i].clear();
        parts.has[i] = false;
    }
}

int ParseQrcodeVersion1(const char* text, char* ssid, char* password, int32_t* mode, char* code,
                        char* locale, char* language) {
    if (!text) return -1;
    const std::vector<std::string> lines = QrLines(text);
    if (QrLine(lines, 0) != "1") return -1;
    const std::string auth = QrLine(lines, 1);
    const std::string wifi = QrLine(lines, 2);
    const std::string loc = QrLine(lines, 4);
    const std::string lang = QrLine(lines, 5);
    SDK_LOG(3, "authcode: %zu characters\n", auth.size());
    SDK_LOG(3, "ssid is %s\n", LogEscaped(wifi).c_str());
    SDK_LOG(3, "locale %s\n", LogEscaped(loc).c_str());
    if (auth.empty() || wifi.empty() || loc.empty() || lang.empty()) return -1;
    QrCopy(code, kSetupCodeSize, auth);
    QrCopy(ssid, kSetupSsidSize, wifi);
    QrCopy(password, kSetupPasswordSize, QrLine(lines, 3));
    QrCopy(locale, kSetupLocaleSize, loc);
    if (language) *language = lang[0];
    if (mode) *mode = QrMode(QrLine(lines, 6));
    return 0;
}

int GetPartCode(const char* fullCode, const char* part1, const char* part2, char* ssid,
                char* password, int32_t* mode, char* user, char* code, char* locale, char* shortPk,
                char* userKey) {
    std::string spk, name, bind, wifi, pass, loc, modeLine, key;
    if (fullCode) {
        const std::vector<std::string> lines = QrLines(fullCode);
        spk = QrLine(lines, 0);
        name = QrLine(lines, 1);
        bind = QrPlain(QrLine(lines, 2));
        wifi = QrLine(lines, 3);
        pass = QrPlain(QrLine(lines, 4));
        loc = QrLine(lines, 5);
        modeLine = QrLine(lines, 6);
        key = QrLine(lines, 7);
    } else if (part1 && part2) {
        const std::vector<std::string> one = QrLines(part1);
        const std::vector<std::string> two = QrLines(part2);
        SDK_LOG(3, "parts[%d] len is %zu\n", 0, std::strlen(part1));
        SDK_LOG(3, "parts[%d] len is %zu\n", 1, std::strlen(part2));
        if (QrLine(one, 0).empty()) return -1;
        name = QrLine(one, 1);
        bind = QrPlain(QrLine(one, 2));
        loc = QrLine(one, 3);
        const std::string keyLine = QrLine(two, 0);
        spk = keyLine.size() > 1 ? keyLine.substr(1, 4) : std::string();
        SDK_LOG(3, "in fact key is %s\n", LogEscaped(spk).c_str());
        wifi = QrLine(two, 1);
        pass = QrPlain(QrLine(two, 2));
        size_t next = 3;
        if (loc.empty()) loc = QrLine(two, next++);
        modeLine = QrLine(two, next++);
        key = QrLine(two, next);
    } else {
        return -1;
    }
    SDK_LOG(3, "ssid is %s\n", LogEscaped(wifi).c_str());
    SDK_LOG(3, "locale is %s\n", LogEscaped(loc).c_str());
    int ret = -1;
    if (!spk.empty() && !name.empty() && !wifi.empty() && !loc.empty()) {
        QrCopy(shortPk, kSetupShortPkSize, spk);
        QrCopy(user, kSetupUserSize, name);
        QrCopy(code, kSetupCodeSize, bind);
        QrCopy(ssid, kSetupSsidSize, wifi);
        QrCopy(password, kSetupPasswordSize, pass);
        QrCopy(locale, kSetupLocaleSize, loc);
        if (mode) *mode = QrMode(modeLine);
        QrCopy(userKey, kSetupUserKeySize, key);
        SDK_LOG(3, "user key: %zu characters\n", key.size());
        ret = 0;
    }
    for (std::string* secret : {&bind, &pass, &key, &name}) QrWipe(secret);
    return ret;
}

int DoScanQrcodeData(QrcodeParts& parts, const char* text, char* ssid, char* password, int32_t* mode, char* user,
                     char* code, char* locale, char* shortPk, char* userKey, char* language,
                     int32_t* versioned) {
    if (!text) return -1;
    SDK_LOG(3, "qrcode_data: %zu bytes\n", std::strlen(text));
    std::string plain;
    if (QrcodeDescramble(text, &plain) != 0) return -1;
    if (mode) *mode = kSetupWifiModeNone;
    if (plain.size() >= 2 && plain[0] > '0' && plain[1] == '\n') {
        if (plain[0] != '1') {
            SDK_LOG(8, "unsupported qrcode version\n");
            device_callback_call(kDeviceOpQrcodeUnsupported, nullptr);
            QrWipe(&plain);
            return -1;
        }
        if (versioned) *versioned = 1;
        QrCopy(user, kSetupUserSize, "undefined");
        const int ret =
            ParseQrcodeVersion1(plain.c_str(), ssid, password, mode, code, locale, language);
        QrWipe(&plain);
        return ret;
    }
    if (versioned) *versioned = 0;
    std::string fullCode;
    bool haveFull = false;
    if (plain[0] == '1' || plain[0] == '2') {
        const int index = plain[0] - '1';
        SDK_LOG(3, "part[%d] is %d\n", index, plain[0]);
        QrWipe(&parts.part[index]);
        parts.part[index] = plain;
        parts.has[index] = true;
    } else if (!plain.empty()) {
        fullCode = plain;
        haveFull = true;
    }
    int ret = -1;
    if (haveFull) {
        ret = GetPartCode(fullCode.c_str(), nullptr, nullptr, ssid, password, mode, user, code,
                          locale, shortPk, userKey);
    } else if (parts.has[0] && parts.has[1]) {
        ret = GetPartCode(nullptr, parts.part[0].c_str(), parts.part[1].c_str(), ssid, password, mode,
                          user, code, locale, shortPk, userKey);
        QrcodeResetParts(parts);
    }
    QrWipe(&fullCode);
    QrWipe(&plain);
    return ret;
}

int GetDecodeQrcodeInfo(const char* text, char* ssid, char* password, int32_t* mode, char* user,
                        char* code, char* locale, char* shortPk) {
    if (!text) return -1;
    SDK_LOG(3, "qrcode: %zu bytes\n", std::strlen(text));
    const std::vector<std::string> lines = QrLines(text);
    std::string bind = QrPlain(QrLine(lines, 2));
    std::string pass = QrPlain(QrLine(lines, 4));
    SDK_LOG(3, "ssid is %s\n", LogEscaped(QrLine(lines, 3)).c_str());
    SDK_LOG(3, "locale is %s\n", LogEscaped(QrLine(lines, 5)).c_str());
    QrCopy(shortPk, kSetupShortPkSize, QrLine(lines, 0));
    QrCopy(user, kSetupUserSize, QrLine(lines, 1));
    QrCopy(code, kSetupCodeSize, bind);
    QrCopy(ssid, kSetupSsidSize, QrLine(lines, 3));
    QrCopy(password, kSetupPasswordSize, pass);
    QrCopy(locale, kSetupLocaleSize, QrLine(lines, 5));
    if (mode) *mode = QrMode(QrLine(lines, 6));
    QrWipe(&bind);
    QrWipe(&pass);
    return 0;
}
