#include "private/mainprocess/setup/LanSetup.h"

#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bases/common/crypto_wrappers.h"
#include "bases/common/json/json_util.h"
#include "bases/common/log_escape.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/basics/LanRequest.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "src/cg/unix/cg_file.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr size_t kLanDatagramMax = 1024;
constexpr int kLanWifiListMax = 60;
constexpr int64_t kLanWaitUs = 1000000;
constexpr int kLanTcpPort = 20190;
constexpr char kLanAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t kLanKeySize = 16;

// The product's interface record: its name first.
struct LanIfaceRecord {
    char name[20];
    char dumpPath[128];
};

void LanCopy(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// 16 characters of the 62-character alphabet from the kernel's generator
// (bytes of 248 and above are drawn again, so every character is as likely).
bool LanRandomText(char out[kLanKeySize]) {
    size_t filled = 0;
    while (filled < kLanKeySize) {
        uint8_t bytes[32];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
        for (uint8_t b : bytes) {
            if (b >= 248 || filled == kLanKeySize) continue;
            out[filled++] = kLanAlphabet[b % 62];
        }
    }
    return true;
}

std::string LanBase64(const char* data, size_t length) {
    char text[64] = {};
    int textLen = sizeof text - 1;
    if (Crypto::Base64_Encode(data, static_cast<int>(length), text, &textLen) != 0)
        return std::string();
    return std::string(text, static_cast<size_t>(textLen));
}

std::string LanJsonText(json_object* object, int flags) {
    std::string text = json_object_to_json_string_ext(object, flags);
    json_object_put(object);
    return text;
}

void LanSend(int fd, const std::string& text, const sockaddr_in& to) {
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    SDK_LOG(3, "send response: %zu bytes\n", text.size());
}

std::string LanReply4() {
    json_object* reply = json_object_new_object();
    json_object_object_add(reply, "reply", json_object_new_int(4));
    json_object_object_add(reply, "result", json_object_new_string("0"));
    return LanJsonText(reply, JSON_C_TO_STRING_SPACED);
}

// A ciphered member deciphered; empty when absent or refused.
std::string LanDecipher(const Internal::Json::Value& request, const char* name,
                        const char key[kLanKeySize], const char iv[kLanKeySize]) {
    const std::string text = GetJsonString(request, name);
    if (text.empty()) return std::string();
    std::vector<uint8_t> plain(text.size() + 16, 0);
    int length = static_cast<int>(plain.size());
    if (Crypto::AesCbc_DecryptFromBase64(reinterpret_cast<const uint8_t*>(key),
                                         reinterpret_cast<const uint8_t*>(iv), plain.data(),
                                         &length, text.c_str()) != 0 ||
        length < 0) {
        return std::string();
    }
    std::string out(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(length));
    Crypto::Core::SecureZero(plain.data(), plain.size());
    return out;
}

// Fills the buffers from a credentials request: false (buffers empty) when
// it holds no usable SSID.
bool LanTakeCredentials(const char* datagram, const char key[kLanKeySize],
                        const char iv[kLanKeySize], const LanSetupBuffers& out) {
    Internal::Json::Value request;
    if (!JsonParseText(datagram, std::strlen(datagram), &request) || !request.isObject())
        return false;
    std::string ssid = LanDecipher(request, "ssid", key, iv);
    std::string password = LanDecipher(request, "password", key, iv);
    std::string user = LanDecipher(request, "user", key, iv);
    std::string code = LanDecipher(request, "token", key, iv);
    const bool ok = !ssid.empty();
    if (ok) {
        LanCopy(out.ssid, kSetupSsidSize, ssid);
        LanCopy(out.password, kSetupPasswordSize, password);
        if (out.mode) *out.mode = GetJsonInt(request, "mode", 0);
        LanCopy(out.user, kSetupUserSize, user);
        LanCopy(out.code, kSetupCodeSize, code);
        LanCopy(out.locale, kSetupLocaleSize, GetJsonString(request, "locale"));
        LanCopy(out.shortPk, kSetupShortPkSize, GetJsonString(request, "qkey"));
        LanCopy(out.offset, kSetupOffsetSize, GetJsonString(request, "of"));
        std::string userKey = GetJsonString(request, "userkey");
        LanCopy(out.userKey, kSetupUserKeySize, userKey);
        Crypto::Core::SecureZero(&userKey[0], userKey.size());
        SDK_LOG(3, "ssid is %s, locale is %s\n", LogEscaped(ssid).c_str(),
                LogEscaped(GetJsonString(request, "locale")).c_str());
    }
    for (std::string* secret : {&ssid, &password, &user, &code})
        Crypto::Core::SecureZero(&(*secret)[0], secret->size());
    return ok;
}

std::string LanWifiListReply() {
    std::vector<CoreWifiInfo> networks(kLanWifiListMax);
    int count = 0;
    if (device_network_get_wifi_list(networks.data(), kLanWifiListMax, &count) != 1 || count <= 0)
        return std::string();
    json_object* list = json_object_new_array();
    for (int i = 0; i < count && i < kLanWifiListMax; ++i) {
        const CoreWifiInfo& n = networks[static_cast<size_t>(i)];
        json_object* entry = json_object_new_object();
        json_object_object_add(entry, "bssid", json_object_new_string(n.bssid));
        json_object_object_add(entry, "ssid", json_object_new_string(n.ssid));
        const int mode = n.security >= 1 && n.security <= 4 ? n.security : 0;
        json_object_object_add(entry, "mode", json_object_new_int(mode));
        json_object_object_add(entry, "signal", json_object_new_int(n.signal));
        json_object_array_add(list, entry);
    }
    json_object* reply = json_object_new_object();
    json_object_object_add(reply, "reply", json_object_new_int(6));
    json_object_object_add(reply, "result", json_object_new_string("0"));
    json_object_object_add(reply, "mac", json_object_new_string(info_get_device_mac()));
    json_object_object_add(reply, "wifilist", list);
    return LanJsonText(reply, JSON_C_TO_STRING_PRETTY);
}

// The socket on the product's interface, or -1.
int LanOpen(int port) {
    LanIfaceRecord iface{};
    if (device_network_get_iface(&iface) != 0 || !iface.name[0]) {
        SDK_LOG(8, "no interface named for the access-point exchange\n");
        return -1;
    }
    iface.name[sizeof iface.name - 1] = '\0';
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SDK_LOG(8, "sock error\n");
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        SDK_LOG(8, "SETSOCKOPT SOL_SOCKET SO_BROADCAST fail\n");
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        SDK_LOG(8, "SETSOCKOPT SOL_SOCKET SO_REUSEADDR fail\n");
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, iface.name,
                   static_cast<socklen_t>(std::strlen(iface.name))) != 0) {
        SDK_LOG(8, "cannot bind the exchange to %s\n", iface.name);
        close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const int ret = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (ret != 0) {
        SDK_LOG(8, "bind error ret[%d]\n", ret);
        close(fd);
        return -1;
    }
    SDK_LOG(3, "access-point exchange on %s port %d\n", iface.name, port);
    return fd;
}

}  // namespace

void LanInfoReply(std::string* out, const char* ssid, int replyCode) {
    char error[16];
    std::snprintf(error, sizeof error, "%d", info_get_register_error());
    json_object* reply = json_object_new_object();
    json_object_object_add(reply, "reply", json_object_new_int(replyCode));
    json_object_object_add(reply, "mac", json_object_new_string(info_get_device_mac()));
    json_object_object_add(reply, "sn", json_object_new_string(info_get_serial_number()));
    json_object_object_add(reply, "model", json_object_new_string(info_get_model_id()));
    json_object_object_add(reply, "version", json_object_new_string(info_get_app_version()));
    json_object_object_add(reply, "tcpport", json_object_new_int(kLanTcpPort));
    json_object_object_add(reply, "regerrcode", json_object_new_int(info_get_register_error()));
    json_object_object_add(reply, "fwVersion", json_object_new_string(info_get_firmware_version()));
    json_object_object_add(reply, "lanProtoVersion", json_object_new_string("4.0"));
    json_object_object_add(reply, "ssid", json_object_new_string(ssid ? ssid : ""));
    json_object* lanPlay = json_object_new_object();
    json_object_object_add(lanPlay, "port", json_object_new_int(9001));
    json_object_object_add(lanPlay, "streamport", json_object_new_int(9002));
    json_object_object_add(lanPlay, "httpport", json_object_new_int(8080));
    json_object_object_add(reply, "lanPlay", lanPlay);
    *out = LanJsonText(reply, JSON_C_TO_STRING_SPACED);
}

int lan_get_route_info(int port, const std::atomic<int>* stop, std::atomic<int>* waiting,
                       const LanSetupBuffers& out) {
    SDK_LOG(3, "Begin___\n");
    const int fd = LanOpen(port);
    if (fd < 0) return -1;
    if (waiting) waiting->store(1);
    char key[kLanKeySize] = {};
    char iv[kLanKeySize] = {};
    bool keyMade = false;
    int ret = -1;
    std::vector<char> buffer(kLanDatagramMax + 1);
    while ((!stop || stop->load() == 0) && ret != 0) {
        const cg_result waited = cg_fd_wait(fd, true, kLanWaitUs);
        if (waited != 0) {
            if (waited != 0xC0000005) SDK_LOG(8, "select error\n");
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(fd, buffer.data(), kLanDatagramMax, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0) continue;
        buffer[static_cast<size_t>(n)] = '\0';
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        if (waiting) waiting->store(0);
        const int type = GetLanRequestType(buffer.data());
        SDK_LOG(3, "count(%d), request %d IP: %s, Port: %d\n", static_cast<int>(n), type, address,
                ntohs(from.sin_port));
        if (type == 1 || type == 3 || type == 5) update_ap_mode_status(0);
        if (type == 1) {
            if (!keyMade) keyMade = LanRandomText(key) && LanRandomText(iv);
            if (keyMade) {
                json_object* reply = json_object_new_object();
                json_object_object_add(reply, "reply", json_object_new_int(2));
                json_object_object_add(reply, "mode", json_object_new_int(1));
                json_object_object_add(reply, "key",
                                       json_object_new_string(LanBase64(key, sizeof key).c_str()));
                json_object_object_add(reply, "iv",
                                       json_object_new_string(LanBase64(iv, sizeof iv).c_str()));
                LanSend(fd, LanJsonText(reply, JSON_C_TO_STRING_SPACED), from);
            }
        } else if (type == 3) {
            // The phone waits for reply 4 either way; unusable credentials
            // keep the exchange open instead of joining an empty network.
            const bool taken = keyMade && LanTakeCredentials(buffer.data(), key, iv, out);
            LanSend(fd, LanReply4(), from);
            if (taken) {
                ret = 0;
            } else {
                SDK_LOG(8, "credentials unusable, still listening\n");
            }
        } else if (type == 5) {
            const std::string reply = LanWifiListReply();
            if (!reply.empty()) LanSend(fd, reply, from);
        } else if (type == 10) {
            std::string reply;
            LanInfoReply(&reply, "", 11);
            LanSend(fd, reply, from);
        }
        Crypto::Core::SecureZero(buffer.data(), buffer.size());
    }
    Crypto::Core::SecureZero(key, sizeof key);
    Crypto::Core::SecureZero(iv, sizeof iv);
    if (waiting) waiting->store(0);
    close(fd);
    SDK_LOG(3, "End___\n");
    return ret;
}
