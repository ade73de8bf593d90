#include "device/network/Network.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "src/base/src/Execute.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"

namespace Device {

namespace {

constexpr const char* kNetworkWlanNameFile = "/etc/wlanname";
constexpr const char* kNetworkStationCmd = "/opt/pelux/wifi_stream.sh";
constexpr const char* kNetworkSignalFile = "/tmp/4g.info.status";
constexpr const char* kNetworkIccidFile = "/etc/conf/kwen_4g_sim_iccid";
constexpr const char* kNetworkFlowFile = "/etc/conf/4g_flow_statistics";
constexpr const char* kNetworkHidden = "***";
constexpr size_t kNetworkIfnameMax = 31;
constexpr size_t kNetworkConnectedMax = 79;
constexpr size_t kNetworkApNameMax = 63;
constexpr int kNetworkLineMax = 1024;

// The first word of a status file; false when it cannot be opened.
bool NetworkFirstWord(const char* path, std::string& out) {
    std::ifstream in(Board::Path(path));
    if (!in) return false;
    std::string word;
    in >> word;
    out = word.substr(0, 127);
    return true;
}

}  // namespace

INetwork* INetwork::Instance() { return CNetwork::Instance(); }

CNetwork::CNetwork(Links links) : m_links(std::move(links)) {
    if (m_links.userInfoOn("SupportWiFi")) {
        // A board without the file keeps the usual name: an empty one
        // would name no interface in every later command.
        std::ifstream in(Board::Path(kNetworkWlanNameFile));
        std::string line;
        if (in && std::getline(in, line)) {
            line = line.substr(0, line.find_first_of("\r\n"));
            m_ifname = line.substr(0, kNetworkIfnameMax);
        }
    }
    if (m_links.userInfoOn("WiredNicMAC")) {
        m_mac = m_links.macOf("eth0");
        if (m_mac.empty()) BASE_LOG(8, "can not get eth0 mac address!\n");
    } else {
        m_mac = m_links.macOf(m_ifname.c_str());
        if (m_mac.empty()) BASE_LOG(8, "can not get mac address!\n");
    }
    BASE_LOG(3, "ifname: %s, mac address: %s\n", m_ifname.c_str(), m_mac.c_str());
}

bool CNetwork::GetMac(std::string& out) {
    out = m_mac;
    return true;
}

bool CNetwork::GetInterfaceName(std::string& out) const {
    out = m_ifname;
    return true;
}

bool CNetwork::GetNetInterface(int kind, std::string& out) {
    out.clear();
    if (kind == 0) {
        out = m_ifname;
        return true;
    }
    if (kind == 1 && m_links.userInfoOn("WiredNic")) {
        out = "eth0";
        return true;
    }
    return false;
}

std::string CNetwork::WifiCmd(const char* action) const {
    return m_links.appScript("../network/wifi_cmd.sh") + " " + action;
}

bool CNetwork::GetWifiSSID(std::string& out) {
    char buf[128] = {};
    const bool ok = Base::Execute(WifiCmd("getssid").c_str(), buf, sizeof buf);
    if (ok) out = buf;
    BASE_LOG(3, "succ(%d),SSID(%s)\n", ok ? 1 : 0, ok ? buf : "");
    return ok;
}

void CNetwork::ParseScanLine(const char* line, const char* connected, WifiEntry& entry) {
    WifiParseScanLine(line, connected, m_links.userInfoOn("WIFIRealVal"), entry);
}

bool CNetwork::GetWifiList(WifiEntry* entries, int& count) {
    char buf[64] = {};
    int listed = 0;
    if (Base::Execute(WifiCmd("getlistnum").c_str(), buf, sizeof buf)) listed = std::atoi(buf);
    if (!entries) {
        count = listed + 10;
        return true;
    }
    const std::string command = WifiCmd("getlist");
    BASE_LOG(3, "cmdline(%s)\n", command.c_str());
    Board::CommandPipe pipe;
    if (!pipe.OpenShell(command, "r")) return false;
    std::string connected;
    char ssidBuf[kNetworkConnectedMax + 1] = {};
    if (Base::Execute(WifiCmd("getssid").c_str(), ssidBuf, sizeof ssidBuf)) connected = ssidBuf;

    const int capacity = count < 0 ? 0 : count;
    int started = 0;
    char line[kNetworkLineMax];
    while (std::fgets(line, sizeof line, pipe.Stream())) {
        if (std::strstr(line, "Cell")) {
            if (started >= capacity) break;
            WifiClearEntry(entries[started++]);
        }
        if (started > 0) ParseScanLine(line, connected.c_str(), entries[started - 1]);
    }
    pipe.Close();

    // Compact: no unnamed entries, one entry per SSID.
    count = started;
    for (int i = 0; i < count;) {
        if (entries[i].ssid[0] == '\0') {
            entries[i] = entries[count - 1];
            WifiClearEntry(entries[--count]);
            continue;
        }
        for (int j = i + 1; j < count;) {
            if (std::strcmp(entries[i].ssid, entries[j].ssid) == 0) {
                entries[j] = entries[count - 1];
                WifiClearEntry(entries[--count]);
            } else {
                ++j;
            }
        }
        ++i;
    }
    BASE_LOG(3, "Total wifi: %d\n", count);
    for (int i = 0; i < count; ++i) {
        BASE_LOG(3, "  wifi[%d]: [%s]%s\n", i, entries[i].bssid, entries[i].ssid);
    }
    BASE_LOG(3, "have connected to wifi %s\n", connected.c_str());
    return true;
}

bool CNetwork::GetCurrentWifi(WifiEntry& entry) {
    const std::string command =
        "iwconfig " + Board::ShellQuote(m_ifname) + " | grep -E 'Signal'";
    char buf[kNetworkLineMax] = {};
    if (!Base::Execute(command.c_str(), buf, sizeof buf)) return false;
    BASE_LOG(3, "(%s)\n", buf);
    if (std::strstr(buf, "Quality=")) ParseScanLine(buf, nullptr, entry);
    return true;
}

int CNetwork::JoinPrompt(int code) {
    switch (code) {
        case 0: return 4;
        case 31: case 32: return 5;
        case 41: case 42: case 43: case 53: return 6;
        case 54: return 20;
        default: return 7;
    }
}

bool CNetwork::SwitchWifi(const WifiEntry& entry) {
    if (!m_links.userInfoOn("SupportWiFi")) {
        BASE_LOG(3, "NO SupportWiFi\n");
        return true;
    }
    BASE_LOG(3, "SupportWiFi\n");
    if (m_links.userInfoOn("APMode")) {
        Board::RunArgv({kNetworkStationCmd, "STA"});
        BASE_LOG(3, "SwitchWifi to STA\n");
    }
    m_links.ledState(6);
    const std::string ssid(entry.ssid, strnlen(entry.ssid, sizeof entry.ssid));
    const std::string password(entry.password, strnlen(entry.password, sizeof entry.password));
    BASE_LOG(3, "ssid: %s, passwd: %s, mode: %d, hidden: %d\n", ssid.c_str(), kNetworkHidden,
             entry.mode, entry.hidden);
    BASE_LOG(3, "Set wifi account to ssid: %s, key: %s.\n", ssid.c_str(), kNetworkHidden);
    std::string security;
    if (entry.hidden) {
        if (entry.mode == 1) security = "WPA";
        else if (entry.mode == 2 || entry.mode == 4) security = "WPA2";
        else if (entry.mode == 3) security = "WEP";
    }
    // Each value is one word of its own: nothing in an SSID or pass phrase
    // reaches a shell.
    const std::string script = m_links.appPath() + "/wifi_stream.sh";
    BASE_LOG(3, "Set wifi command(%s managed %s %s %s)\n", script.c_str(),
             Board::ShellQuote(ssid).c_str(), kNetworkHidden, Board::ShellQuote(security).c_str());
    const Board::CommandResult result = Board::RunArgv({script, "managed", ssid, password, security});
    const int code = result.status;
    const bool ok = code == 0;
    BASE_LOG(3, "Set wifi account to %s %s. errcode(%d)\n", ssid.c_str(), ok ? "succ" : "fail", code);
    m_links.playTips(JoinPrompt(code));
    if (ok) return true;
    char text[64];
    std::snprintf(text, sizeof text, "wifi connect error:%d", code);
    m_links.workLog(text);
    const std::string restore = WifiCmd("restore") + " > /dev/null 2>&1 &";
    BASE_LOG(3, "Restore wifi account, cmdline(%s)\n", restore.c_str());
    Board::RunShell(restore);
    m_links.ledState(0);
    return false;
}

bool CNetwork::SetAPPassword(const std::string& password) {
    m_apPassword = password;
    return true;
}

bool CNetwork::SetAPmode(const std::string& ssid, const std::string& password) {
    if (!m_links.userInfoOn("SupportAPMode")) return false;
    Board::RunArgv({kNetworkStationCmd, "STA"});
    m_links.sleepMs(50);
    std::string name = ssid;
    if (name.empty()) {
        name = m_links.userInfo("APSsidPrefix") + (m_mac.size() > 2 ? m_mac.substr(2) : std::string());
    }
    name = name.substr(0, kNetworkApNameMax);
    if (!password.empty()) m_apPassword = password;
    const bool stored = !m_apPassword.empty() && m_apPassword != "NULL";
    const std::string key = stored ? m_apPassword : "NULL";
    BASE_LOG(3, "cmd(%s AP %s %s)\n", kNetworkStationCmd, Board::ShellQuote(name).c_str(),
             stored ? kNetworkHidden : "NULL");
    return Board::RunArgv({kNetworkStationCmd, "AP", name, key}).status >= 0;
}

bool CNetwork::AbortConnect() {
    if (m_links.userInfoOn("APMode")) {
        Board::RunArgv({kNetworkStationCmd, "STA"});
        m_links.sleepMs(100);
        BASE_LOG(3, "SwitchWifi to STA\n");
    }
    const char* command =
        "killall wifi_stream.sh > /dev/null 2>&1 && killall wifi_cmd.sh > /dev/null 2>&1; echo $?";
    BASE_LOG(3, "abort wifi connecting, cmdline(%s)\n", command);
    char buf[32] = {};
    Base::Execute(command, buf, sizeof buf);
    BASE_LOG(3, "retval(%s)\n", buf);
    return true;
}

int CNetwork::GetSigStren() {
    int value = -1;
    std::ifstream in(Board::Path(kNetworkSignalFile));
    if (!in) {
        BASE_LOG(7, "Open /tmp/4g.info.status failure!\n");
    } else if (!(in >> value)) {
        value = -1;
    }
    BASE_LOG(3, "result(%d)\n", value);
    if (value <= 120) return 1;
    if (value > 150) return 100;
    return (value - 120) * 100 / 30;
}

bool CNetwork::GetIccidSIM(std::string& out) {
    if (!NetworkFirstWord(kNetworkIccidFile, out)) {
        BASE_LOG(7, "Open /etc/conf/kwen_4g_sim_iccid failure!\n");
        return false;
    }
    BASE_LOG(3, "iccid(%s)\n", out.c_str());
    return true;
}

bool CNetwork::GetFlowStatistics(std::string& out) {
    if (!NetworkFirstWord(kNetworkFlowFile, out)) {
        BASE_LOG(7, "Open /etc/conf/4g_flow_statistics failure!\n");
        return false;
    }
    BASE_LOG(3, "flow(%s)\n", out.c_str());
    return true;
}

}  // namespace Device
