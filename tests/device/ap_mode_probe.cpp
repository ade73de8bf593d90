// Runs the access-point provisioning on the board named by PELUX_ROOT for
// the phone of test_ap_mode.py:
//
//   ap_mode_probe '{"settings": {...}, "mac": "...", "module_id": "...",
//                   "wifi": [{"bssid", "ssid", "mode", "signal"}...]}'
//
// Prints one JSON line per notice ({"notice": NAME}) and, when the setup
// thread would be woken, {"code": 7, "result": TEXT}, then stops. Closing
// its standard input stops it early; it then prints {"stopped": CODES}.
#include <poll.h>
#include <unistd.h>

#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "device/network/Network.h"
#include "device/setup/ApMode.h"
#include "src/base/src/Log.h"

namespace {

std::mutex g_printLock;

void PrintLine(const Json::Value& value) {
    std::lock_guard<std::mutex> guard(g_printLock);
    std::printf("%s\n", JsonToString(value).c_str());
    std::fflush(stdout);
}

class ProbeNetwork : public Device::INetwork {
public:
    std::string mac;
    std::vector<Device::WifiEntry> wifi;
    bool GetMac(std::string& out) override {
        out = mac;
        return true;
    }
    bool GetWifiList(Device::WifiEntry* entries, int& count) override {
        const int n = std::min<int>(count, static_cast<int>(wifi.size()));
        for (int i = 0; i < n; ++i) entries[i] = wifi[static_cast<size_t>(i)];
        count = n;
        return true;
    }
    bool SwitchWifi(const Device::WifiEntry&) override { return false; }
    bool GetWifiSSID(std::string&) override { return false; }
    bool GetCurrentWifi(Device::WifiEntry&) override { return false; }
    bool GetNetInterface(int, std::string&) override { return false; }
    int GetSigStren() override { return 0; }
    bool GetIccidSIM(std::string&) override { return false; }
    bool GetFlowStatistics(std::string&) override { return false; }
    bool SetAPmode(const std::string&, const std::string&) override { return false; }
    bool SetAPPassword(const std::string&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
    Json::Value args;
    if (argc != 2 || !JsonParseText(argv[1], std::strlen(argv[1]), &args) || !args.isObject()) {
        std::fprintf(stderr, "usage: ap_mode_probe JSON\n");
        return 2;
    }
    Base::LogInit("/tmp", "apmode.log");
    ProbeNetwork network;
    network.mac = GetJsonString(args, "mac");
    for (const Json::Value& w : JsonMember(args, "wifi")) {
        Device::WifiEntry e;
        Device::WifiClearEntry(e);
        std::snprintf(e.bssid, sizeof e.bssid, "%s", GetJsonString(w, "bssid").c_str());
        std::snprintf(e.ssid, sizeof e.ssid, "%s", GetJsonString(w, "ssid").c_str());
        e.mode = GetJsonInt(w, "mode", -1);
        e.signal = GetJsonInt(w, "signal", 0);
        network.wifi.push_back(e);
    }
    const Json::Value settings = JsonMember(args, "settings");
    const std::string moduleId = GetJsonString(args, "module_id");

    std::atomic<int> codes{0};
    Device::CTavroSdkApMode* apMode = nullptr;
    Device::CTavroSdkApMode::Links links;
    links.config = [&settings](const char* section, const char* key, std::string* value) {
        if (std::strcmp(section, "USERINFO") != 0 || !JsonFind(settings, key)) return false;
        *value = GetJsonString(settings, key);
        return true;
    };
    links.network = [&network] { return &network; };
    links.moduleId = [&moduleId] { return moduleId; };
    links.notify = [](const char* name, const void*, int) {
        Json::Value line(Json::objectValue);
        line["notice"] = name;
        PrintLine(line);
    };
    links.signalSetup = [&](int code) {
        char text[1024];
        apMode->GetResult(text, sizeof text);
        Json::Value line(Json::objectValue);
        line["code"] = code;
        line["result"] = text;
        PrintLine(line);
        codes.fetch_add(1);
    };
    Device::CTavroSdkApMode ap(std::move(links));
    apMode = &ap;
    ap.Start();
    // Until the result or the end of standard input.
    while (codes.load() == 0) {
        pollfd in = {STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 50) > 0) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0) break;
        }
    }
    ap.Stop();
    Json::Value line(Json::objectValue);
    line["stopped"] = codes.load();
    PrintLine(line);
    return 0;
}
