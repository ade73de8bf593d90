#include "tests/support/coreprobe/coreprobe_ap.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setup/LanSetup.h"
#include "src/cg/board/clock.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

std::atomic<int> g_apProbeStop{0};

void ApProbeStopSignal(int) { g_apProbeStop = 1; }

void ApProbeLine(const char* key, int value) {
    std::printf("{\"%s\":%d}\n", key, value);
    std::fflush(stdout);
}

}  // namespace

int ApRun(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession&) {
    Json::Value a(Json::objectValue);
    if (args.empty() || (args.size() == 2 && (!JsonParseText(args[1], &a) || !a.isObject()))) {
        (*out)["error"] = "ap run PORT '{...}'";
        return 0;
    }
    const int port = std::atoi(args[0].c_str());
    TestSupport::ProductTableDouble product;
    product.SetIfaceName(a["iface"].isString() ? a["iface"].asString() : "");
    std::vector<cc_product_wifi_entry> networks;
    for (const Json::Value& w : a["wifi"]) {
        cc_product_wifi_entry e{};
        std::snprintf(e.info.bssid, sizeof e.info.bssid, "%s", w["bssid"].asCString());
        std::snprintf(e.info.ssid, sizeof e.info.ssid, "%s", w["ssid"].asCString());
        e.info.security = w["security"].asInt();
        e.info.signal = w["signal"].asInt();
        networks.push_back(e);
    }
    product.SetWifiList(networks);
    cc_set_device(&product.table);
    // The exchange's wait, watched below.
    std::atomic<int> waiting{0};
    info_init_defaults();
    info_set_device_id("AA:BB:CC:DD:EE:01");
    info_set_serial_number("SNAP1");
    info_set_model_id("M1");
    info_set_app_version("2.1.0");
    info_set_firmware_version("1.0.0");
    std::signal(SIGTERM, ApProbeStopSignal);

    std::atomic<bool> done{false};
    std::thread watcher([&] {
        int last = -1;
        while (!done) {
            const int now = waiting.load();
            if (now != last) ApProbeLine("waiting", now);
            last = now;
            Board::Clock::SleepUs(5000);
        }
    });
    const int runs = a["runs"].isInt() ? a["runs"].asInt() : 1;
    char ssid[kSetupSsidSize] = {}, password[kSetupPasswordSize] = {}, user[kSetupUserSize] = {};
    char code[kSetupCodeSize] = {}, locale[kSetupLocaleSize] = {}, shortPk[kSetupShortPkSize] = {};
    char offset[kSetupOffsetSize] = {}, userKey[kSetupUserKeySize] = {};
    int32_t mode = -7;
    const LanSetupBuffers buffers{ssid,   password, &mode,  user,   code,
                                  locale, shortPk,  offset, userKey};
    for (int i = 0; i < runs && !g_apProbeStop; ++i) {
        (*out)["results"].append(lan_get_route_info(port, &g_apProbeStop, &waiting, buffers));
    }
    done = true;
    watcher.join();
    (*out)["ssid"] = ssid;
    (*out)["password"] = password;
    (*out)["mode"] = mode;
    (*out)["user"] = user;
    (*out)["code"] = code;
    (*out)["locale"] = locale;
    (*out)["short_pk"] = shortPk;
    (*out)["offset"] = offset;
    (*out)["user_key"] = userKey;
    for (const auto& op : product.Ops(TestSupport::kSlotDevice))
        (*out)["device_ops"].append(op.first);
    cc_product_callbacks empty{};
    cc_set_device(&empty);
    return 0;
}
