#include "private/mainprocess/message/DeviceTidings.h"

#include <cstring>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "private/mainprocess/message/objects/MsgReader.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr int kNetworkListMax = 60;

enum NetworkSecurity { kNetworkOpen = 0, kNetworkWpa = 1, kNetworkWpa2 = 2, kNetworkWep = 3, kNetworkWpaWpa2 = 4 };

// By the text's beginning; the longer names are tried first.
int NetworkSecurityOf(const char* text) {
    static const struct {
        const char* prefix;
        int security;
    } kNames[] = {{"WPA/WPA2", kNetworkWpaWpa2}, {"WPA2", kNetworkWpa2}, {"WPA", kNetworkWpa}, {"WEP", kNetworkWep}};
    for (const auto& name : kNames) {
        if (std::strncmp(text, name.prefix, std::strlen(name.prefix)) == 0) return name.security;
    }
    return kNetworkOpen;
}

const char* NetworkSecurityText(int security) {
    switch (security) {
        case kNetworkOpen: return "OPEN";
        case kNetworkWpa: return "WPA";
        case kNetworkWpa2: return "WPA2";
        case kNetworkWep: return "WEP";
        case kNetworkWpaWpa2: return "WPA/WPA2";
        default: return nullptr;
    }
}

// A text field of the product's record, which need not be terminated.
std::string NetworkField(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

int network_set_wificonnect(const TidingsLinks& links, CMsgRequest* request, int type) {
    SDK_LOG(3, "Request set wifi!\n");
    if (!request) return 0;
    CoreWifiInfo wifi{};
    char encryption[32] = {};
    json_object* root = request->Root();
    bool read = MsgLookupString(root, "bssid", wifi.bssid, sizeof wifi.bssid) == 0;
    read = read && MsgLookupString(root, "ssid", wifi.ssid, sizeof wifi.ssid) == 0;
    read = read && MsgLookupString(root, "encryption", encryption, sizeof encryption) == 0;
    if (read) {
        SDK_LOG(3, "encryption: %s\n", encryption);
        wifi.security = NetworkSecurityOf(encryption);
        read = MsgLookupString(root, "key", wifi.password, sizeof wifi.password) == 0;
        // The password itself is never logged.
        if (read && wifi.password[0]) SDK_LOG(3, "key length: %zu\n", strnlen(wifi.password, sizeof wifi.password));
    }
    int done = 0;
    if (!read) {
        SDK_LOG(8, "get wifi param failed\n");
    } else if (type == 3 || type == 4) {
        int signal = 0;
        done = device_network_switch_wifi(&wifi, &signal, 1) == 0 ? 1 : 0;
    } else {
        links.handWifi(&wifi);
        done = 1;
    }
    Crypto::Core::SecureZero(&wifi, sizeof wifi);
    return done;
}

int network_get_Wifilist(CMsgResponse* response) {
    if (!response) return -1;
    std::vector<CoreWifiInfo> list(kNetworkListMax);
    int count = 0;
    if (device_network_get_wifi_list(list.data(), kNetworkListMax, &count) != 1) return -1;
    SDK_LOG(2, "Should release memory.\n");
    int index = 0;
    for (int i = 0; i < count && i < kNetworkListMax; ++i) {
        const CoreWifiInfo& w = list[i];
        const std::string bssid = NetworkField(w.bssid, sizeof w.bssid);
        const std::string ssid = NetworkField(w.ssid, sizeof w.ssid);
        if (bssid.empty() || ssid.empty()) continue;
        response->SetElementField(index, "bssid", bssid.c_str());
        response->SetElementField(index, "signal", static_cast<int32_t>(w.signal));
        if (const char* text = NetworkSecurityText(w.security)) response->SetElementField(index, "encryption", text);
        response->SetElementField(index, "ssid", ssid.c_str());
        response->SetElementField(index, "bConnected", static_cast<int32_t>(w.connected ? 1 : 0));
        ++index;
    }
    for (CoreWifiInfo& w : list) Crypto::Core::SecureZero(w.password, sizeof w.password);
    SDK_LOG(3, "Request get wifi network, get device wifi network finished!\n");
    return 0;
}
