// The network callback (table word 3): Wi-Fi lists, joins, scans, WPS,
// address renewal and the wired-binding LEDs the core asks for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bases/common/log_escape.h"
#include "device/DeviceBox.h"
#include "device/face/FaceBoard.h"
#include "sdk/api/cc_api.h"
#include "sdk/api/cc_product_records.h"
#include "src/adaptor/ProductCallbacks.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/board/product_settings.h"
#include "src/cg/unix/cg_file.h"
#include "src/common/src/secure_zero.h"

namespace Adaptor {

namespace {

constexpr int kNetworkChannelSlots = 13;
constexpr int kNetworkDwell = 1800;
constexpr int kNetworkNotJoined = 100;
constexpr int64_t kNetworkSettleUs = 1000000;
constexpr int64_t kNetworkWiredNoticeUs = 5000000;
constexpr char kNetworkScan[] = "iwlist wlan0 scanning | grep Channel | awk '{print $4}'";

void NetworkWipe(CoreWifiInfo& wifi) { Crypto::Core::SecureZero(wifi.password, sizeof wifi.password); }

}  // namespace

int CProductCallbacks::Network(int op, void* arg) {
    // Operations 2 to 6 and 11 read or fill their record.
    if (!arg && op != 9 && op != 10) return -1;
    Device::IFaceBoard* face = Services().faceBoard;
    switch (op) {
    case 0:
        return NetworkWifiList(arg);
    case 1:
        return NetworkSwitch(arg);
    case 2: {
        const int mode = *static_cast<const int32_t*>(arg);
        BASE_LOG(3, "CC_CMD_SET_WIFI_MODE  mode==========================%d\n", mode);
        if (mode == 0 || mode == 1) {
            Board::RunArgv({"ifconfig", "wlan0", "down"});
            Board::RunArgv({"iwconfig", "wlan0", "mode", mode == 0 ? "monitor" : "managed"});
            Board::RunArgv({"ifconfig", "wlan0", "up"});
        }
        return -1;
    }
    case 3:
        BASE_LOG(3, "CC_CMD_GET_WIFI_SMARTLINK_CHANNEL_INFO\n");
        NetworkChannels(arg);
        return -1;
    case 4:
        std::memcpy(arg, "wlan0", 6);
        return -1;
    case 5: {
        const int channel = *static_cast<const uint8_t*>(arg);
        BASE_LOG(3, "CC_CMD_SET_WIFI_SMARTLINK_LOCK_CHANNEL\n");
        Board::RunArgv({"iwconfig", "wlan0", "channel", std::to_string(channel)});
        return -1;
    }
    case 6: {
        std::string ssid;
        if (!Pending().GetWifiSSID(&ssid)) return -1;
        cc_product_wifi_entry* entry = static_cast<cc_product_wifi_entry*>(arg);
        std::memset(&entry->info, 0, sizeof entry->info);
        std::snprintf(entry->info.ssid, sizeof entry->info.ssid, "%s", ssid.c_str());
        // The product's default network password is a setting, not code.
        const std::string password = Board::ProductSetting("default_wifi_password");
        std::snprintf(entry->info.password, sizeof entry->info.password, "%s", password.c_str());
        entry->info.signal = 5;
        entry->info.security = 4;
        entry->info.kind = 1;
        entry->info.value1 = 1;
        entry->info.value2 = 1;
        return 0;
    }
    case 9:
        NetworkWps();
        return 0;
    case 10:
        BASE_LOG(3, "CC_CMD_RENEW_IP =========================\n");
        if (m_state.m_connecting.load() == 0) {
            Board::RunArgv({"killall", "udhcpc"});
            if (face) {
                face->Switch(m_state.m_ledSwitchState.load() != 0 ? 1 : 0);
                face->SetLedState(11);
            }
        }
        return -1;
    case 11:
        NetworkWired(*static_cast<const int32_t*>(arg));
        return -1;
    default:
        return -1;
    }
}

int CProductCallbacks::NetworkWifiList(void* arg) {
    cc_product_wifi_list* out = static_cast<cc_product_wifi_list*>(arg);
    out->list = nullptr;
    out->count = 0;
    int count = 0;
    Pending().GetWifiList(nullptr, &count);
    if (count <= 0) return -1;
    std::vector<CoreWifiInfo> found(static_cast<size_t>(count));
    // The second answer may hold fewer networks, never more than asked.
    int filled = count;
    if (!Pending().GetWifiList(found.data(), &filled)) return -1;
    if (filled < 0) filled = 0;
    if (filled > count) filled = count;
    auto* list = static_cast<cc_product_wifi_entry*>(std::calloc(static_cast<size_t>(count), sizeof(cc_product_wifi_entry)));
    if (!list) {
        BASE_LOG(8, "can not malloc memory!\n");
        return -1;
    }
    for (int i = 0; i < filled; ++i) list[i].info = found[static_cast<size_t>(i)];
    for (CoreWifiInfo& wifi : found) NetworkWipe(wifi);
    out->list = list;
    out->count = filled;
    return 0;
}

int CProductCallbacks::NetworkSwitch(void* arg) {
    const cc_product_wifi_entry* entry = static_cast<const cc_product_wifi_entry*>(arg);
    CoreWifiInfo wifi{};
    std::snprintf(wifi.ssid, sizeof wifi.ssid, "%.*s", static_cast<int>(sizeof wifi.ssid - 1), entry->info.ssid);
    std::snprintf(wifi.password, sizeof wifi.password, "%.*s", static_cast<int>(sizeof wifi.password - 1),
                  entry->info.password);
    const int mode = entry->info.security;
    if (mode >= 0 && mode <= 4) {
        wifi.security = mode;
        wifi.connected = 1;
    } else {
        wifi.security = -1;
        wifi.connected = 0;
    }
    BASE_LOG(3, "switch wifi ssid=%s,key=%s,mode=%d\n", LogEscaped(wifi.ssid).c_str(), "***", mode);
    const bool restart = m_state.m_connecting.load() == 0 && m_state.m_serverStatus.load() == 3;
    if (restart) m_state.Core().stop_stream();
    int result = 0;
    if (Pending().SwitchWifi(wifi)) {
        Board::Clock::SleepUs(kNetworkSettleUs);
    } else {
        if (m_state.m_resetting.load() == 0 && Services().faceBoard) Services().faceBoard->SetLedState(3);
        result = kNetworkNotJoined;
    }
    NetworkWipe(wifi);
    if (restart && m_state.m_connecting.load() == 0) m_state.Core().start_stream();
    return result;
}

void CProductCallbacks::NetworkChannels(void* arg) {
    cc_channel_info* info = static_cast<cc_channel_info*>(arg);
    std::vector<int> channels;
    Board::CommandPipe scan;
    if (scan.OpenShell(kNetworkScan, "r")) {
        char line[10];
        while (std::fgets(line, sizeof line, scan.Stream())) {
            const int channel = std::atoi(line);
            if (channel <= 0 || channel > 255) continue;
            bool seen = false;
            for (int known : channels) seen = seen || known == channel;
            // Distinct channels in order of first sighting, as many as the record holds.
            if (!seen && static_cast<int>(channels.size()) < kNetworkChannelSlots) channels.push_back(channel);
            BASE_LOG(3, "chl: %d, index: %d, count: %d\n", channel, static_cast<int>(channels.size()) - 1,
                     static_cast<int>(channels.size()));
        }
        scan.Close();
    }
    BASE_LOG(3, "=====================GetChannelInfo count==%d   cmd==%s\n", static_cast<int>(channels.size()),
             kNetworkScan);
    std::memset(info, 0, sizeof *info);
    if (channels.empty()) {
        // No scan: every channel of the band, so no unset byte reaches the core.
        for (int i = 0; i < kNetworkChannelSlots; ++i) channels.push_back(i + 1);
    }
    for (size_t i = 0; i < channels.size(); ++i) info->channels[i] = static_cast<uint8_t>(channels[i]);
    info->count = static_cast<uint8_t>(channels.size());
    info->dwell = kNetworkDwell;
}

void CProductCallbacks::NetworkWps() {
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    Device::IFaceBoard* face = Services().faceBoard;
    const std::string configDir = box ? box->GetConfigPath() : "/etc/conf";
    const std::string appDir = box ? box->GetAppPath() : "/opt/pelux";
    for (const std::string& path : {configDir + "/wpa.cfg", std::string("/etc/wpa.cfg")}) {
        BASE_LOG(3, "rm -rf %s\n", path.c_str());
        cg_file_remove(path.c_str());
    }
    if (face) face->SetLedState(6);
    const Board::CommandResult wps = Board::RunArgv({appDir + "/wifi_stream.sh", "wps"});
    const bool joined = wps.status == 0;
    BASE_LOG(3, "========wps connect %s. errcode(%d)\n", joined ? "succ" : "fail", wps.status);
    if (joined) {
        Pending().PlayTips(4);
        return;
    }
    // The product's own script path: the runner maps it onto the board.
    const std::string restore = appDir + "/../network/wifi_cmd.sh restore > /dev/null 2>&1 &";
    BASE_LOG(3, "Restore wifi account, cmdline(%s)\n", restore.c_str());
    Board::RunShell(restore);
    if (face) face->SetLedState(0);
}

void CProductCallbacks::NetworkWired(int bound) {
    Device::IFaceBoard* face = Services().faceBoard;
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    if (m_state.m_connecting.load() != 0) {
        BASE_LOG(3, "wifi connecting prohibit to switch red led\n");
        return;
    }
    const int changed = box ? box->GetNetChangeFlag() : 0;
    BASE_LOG(3, "CC_WIRED_BIND_NETWORK_STATUS, %d %d\n", bound, changed);
    if (!face) return;
    if (bound == 0) {
        face->SetLedState(4);
        face->SetLedState(12);
    } else if (changed != 0) {
        face->LockLedState(0);
        face->SetLedState(3);
        if (ConfigIs("USERINFO", "WiredNetNotice", "On") || ConfigIs("USERINFO", "Tevo", "On")) Pending().PlayTips(18);
        Board::Clock::SleepUs(kNetworkWiredNoticeUs);
        if (box) box->SetNetChangeFlag(0);
        face->SetLedState(12);
    }
}

}  // namespace Adaptor

int cc_product_network_cb(int op, void* arg) { return Adaptor::CProductCallbacks::Current().Network(op, arg); }
