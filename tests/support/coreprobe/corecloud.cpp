// corecloud: the camera core started as the adaptor starts it, against the
// real cloud library (coreprobe links the recording stand-in instead), on the
// board named by PELUX_ROOT, until SIGINT or SIGTERM. The core log goes to
// the board's "/tmp/camerasdk.log".
//
//   corecloud core [MAC SERIAL]
//   corecloud core [MAC SERIAL] register QRTEXT
//   corecloud core [MAC SERIAL] ap IFACE
//   corecloud core [MAC SERIAL] smartlink IFACE
//   corecloud core [MAC SERIAL] cable
//   corecloud core [MAC SERIAL] lowpower      (device type "LowPowerCam")
//   corecloud core [MAC SERIAL] faces         (with the face feature, 578)
//
// Prints {"init", "device", "start"} once the core runs and {"stop",
// "uninit", "device_ops", "network_ops"} after the signal (the product's
// device and network operations in order, as [op, first int32 of the
// argument]), each as one JSON line;
// "register" hands the core a scanned direct-registration text first and
// prints {"register"} with its result; "ap" starts the access-point mode on
// that interface, "smartlink" the smart-link mode capturing on it, "cable"
// the cable mode, and each prints {"start_register"}.
// SIGUSR1 runs a low-power sleep and wake-up (wake-up type 1, reason 9) and
// prints {"suspend", "interval", "ping", "wakeup", "servers", "restore"}:
// the keep-alive record's interval, ping and wake-up data (hex), servers as
// [address, port].
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bases/common/json/json_util.h"
#include "private/mainprocess/StreamProcess.h"
#include "sdk/api/cc_api.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

void Print(const Json::Value& value) {
    std::string text;
    JsonToString(text, value);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

int Fail(const std::string& why) {
    Json::Value out;
    out["error"] = why;
    Print(out);
    return 2;
}

// Registration-mode bits: cable and access point.
constexpr int kCableMode = 0x02;
constexpr int kAccessPointMode = 0x08;
constexpr int kSmartLinkMode = 0x04;

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

std::string Hex(const uint8_t* data, int length) {
    std::string out;
    char two[3];
    for (int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        out += two;
    }
    return out;
}

void SleepAndWake() {
    StreamKeepAlive keepAlive{};
    Json::Value out;
    out["suspend"] = cc_api_suspend(&keepAlive);
    out["interval"] = keepAlive.interval;
    out["ping"] = Hex(keepAlive.pingData, std::max(0, std::min<int>(keepAlive.pingLength, 64)));
    out["wakeup"] = Hex(keepAlive.wakeupData, std::max(0, std::min<int>(keepAlive.wakeupLength, 64)));
    out["servers"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < keepAlive.serverCount && i < 4; ++i) {
        Json::Value server(Json::arrayValue);
        server.append(keepAlive.servers[i].address);
        server.append(keepAlive.servers[i].port);
        out["servers"].append(server);
    }
    int32_t wakeType = 1;
    out["restore"] = cc_api_restore(&wakeType, 9);
    Print(out);
}

}  // namespace

int main(int argc, char** argv) {
    // The host is never touched: the probe works on a board only.
    const char* root = std::getenv("PELUX_ROOT");
    if (!root || !*root) return Fail("PELUX_ROOT names no board");
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string qrText;
    std::string apIface;
    int modes = 0;
    const bool lowPower = !args.empty() && args.back() == "lowpower";
    if (lowPower) args.pop_back();
    const bool faces = !args.empty() && args.back() == "faces";
    if (faces) args.pop_back();
    if (args.size() >= 3 && args[args.size() - 2] == "register") {
        qrText = args.back();
        args.resize(args.size() - 2);
    } else if (args.size() >= 3 && args[args.size() - 2] == "ap") {
        apIface = args.back();
        modes = kAccessPointMode;
        args.resize(args.size() - 2);
    } else if (args.size() >= 3 && args[args.size() - 2] == "smartlink") {
        apIface = args.back();
        modes = kSmartLinkMode;
        args.resize(args.size() - 2);
    } else if (!args.empty() && args.back() == "cable") {
        modes = kCableMode;
        args.pop_back();
    }
    if (args.empty() || args[0] != "core" || (args.size() != 1 && args.size() != 3)) {
        return Fail("usage: corecloud core [MAC SERIAL] [register QRTEXT | ap IFACE | smartlink IFACE | cable | lowpower"
                    " | faces]");
    }
    const std::string mac = args.size() == 3 ? args[1] : "AA:BB:CC:00:00:01";
    const std::string serial = args.size() == 3 ? args[2] : "SNCORE01";

    // Every thread the core starts inherits the mask; only sigwait takes them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    TestSupport::ProductTableDouble product;
    if (!apIface.empty()) product.SetIfaceName(apIface);
    cc_api_set_callback(&product.table);

    cc_init_param param{};
    param.config_path = "/etc/conf";
    param.ca_file_path = "/opt/pelux/ca-bundle-add.crt";
    param.log_path = "/tmp";
    param.buffer_size = 1 << 20;
    param.max_frame_len = 400000;
    param.record_time = 20;
    param.max_buffer_duration = 20;

    cc_device_info device{};
    Put(device.dev_type, lowPower ? "LowPowerCam" : "IPC");
    Put(device.chip_info, "sim");
    Put(device.app_ver, "1.0.0");
    Put(device.fw_ver, "1.0.0");
    Put(device.mac, mac);
    Put(device.sn, serial);
    device.channel_count = 1;
    cc_module_info module{};
    Put(module.module_id, "simcam");
    Put(module.hardware_id, "sim");

    Json::Value started;
    started["init"] = cc_api_init(&param);
    started["device"] = cc_api_set_device_info(&device, &module);
    if (faces) {
        // The registered faces follow the cloud's list once online.
        const int feature = 578;
        started["features"] = cc_api_set_device_feature(1, &feature);
    }
    started["start"] = cc_api_start();
    Print(started);
    if (!qrText.empty()) {
        Json::Value registered;
        registered["register"] = cc_api_qrcode_direct_register(qrText.c_str());
        Print(registered);
    }
    if (modes != 0) {
        Json::Value modeStarted;
        modeStarted["start_register"] = cc_api_start_register(modes);
        Print(modeStarted);
    }

    int sig = 0;
    while (sigwait(&stops, &sig) == 0 && sig == SIGUSR1) SleepAndWake();
    Json::Value ended;
    ended["stop"] = cc_api_stop();
    ended["uninit"] = cc_api_uninit();
    for (const auto& slot : {std::make_pair("device_ops", TestSupport::kSlotDevice),
                             std::make_pair("network_ops", TestSupport::kSlotNetwork)}) {
        ended[slot.first] = Json::Value(Json::arrayValue);
        for (const auto& op : product.Ops(slot.second)) {
            Json::Value pair(Json::arrayValue);
            pair.append(op.first);
            pair.append(static_cast<Json::Int64>(op.second));
            ended[slot.first].append(pair);
        }
    }
    Print(ended);
    return 0;
}
