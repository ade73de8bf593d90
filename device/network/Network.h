// The network service: the Wi-Fi interface name and MAC, the connected SSID
// and its signal, the access-point scan list, joining a network, the
// radio's access-point mode for provisioning, aborting a join, and the 4G
// signal, SIM ICCID and data-flow counters. Every answer comes from a
// script of the product image, iwconfig or a status file, every action is
// a script call.
//
// SSIDs and pass phrases reach the scripts as words of their own (no
// shell) and never reach the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "device/network/WifiScan.h"

namespace Device {

class INetwork {
   public:
    static INetwork* Instance();
    virtual ~INetwork() = default;

    virtual bool GetMac(std::string& out) = 0;
    // entries null: count becomes the scan size + 10; else count holds the
    // entries given and becomes the number filled.
    virtual bool GetWifiList(WifiEntry* entries, int& count) = 0;
    virtual bool SwitchWifi(const WifiEntry& entry) = 0;
    virtual bool GetWifiSSID(std::string& out) = 0;
    virtual bool GetCurrentWifi(WifiEntry& entry) = 0;
    // kind 0: the Wi-Fi interface; 1: "eth0" with the wired option on.
    virtual bool GetNetInterface(int kind, std::string& out) = 0;
    virtual int Reserved1() { return 0; }
    virtual int Reserved2() { return 0; }
    virtual void Reserved3() {}
    // 4G signal as a percentage.
    virtual int GetSigStren() = 0;
    virtual bool GetIccidSIM(std::string& out) = 0;
    virtual bool GetFlowStatistics(std::string& out) = 0;
    virtual bool SetAPmode(const std::string& ssid, const std::string& password) = 0;
    virtual bool SetAPPassword(const std::string& password) = 0;
    virtual int Reserved4() { return 0; }
    virtual int Reserved5() { return 0; }
};

class CNetwork : public INetwork {
   public:
    // What the service asks of the rest of the device; Instance() fills
    // them with the device box, the face board, the prompts and the work log.
    struct Links {
        std::function<bool(const char* key)> userInfoOn;       // USERINFO option "On"
        std::function<std::string(const char* key)> userInfo;  // USERINFO value
        std::function<std::string()> appPath;                  // the application directory
        std::function<std::string(const std::string& relative)> appScript;  // as one shell word
        std::function<std::string(const char* iface)> macOf;   // 12 hex digits or ""
        std::function<void(int state)> ledState;
        std::function<void(int id)> playTips;
        std::function<void(const char* text)> workLog;         // (11, "dsts", "net", text)
        std::function<void(int ms)> sleepMs;
    };

    static CNetwork* Instance();
    explicit CNetwork(Links links);

    bool GetMac(std::string& out) override;
    bool GetWifiList(WifiEntry* entries, int& count) override;
    bool SwitchWifi(const WifiEntry& entry) override;
    bool GetWifiSSID(std::string& out) override;
    bool GetCurrentWifi(WifiEntry& entry) override;
    bool GetNetInterface(int kind, std::string& out) override;
    int GetSigStren() override;
    bool GetIccidSIM(std::string& out) override;
    bool GetFlowStatistics(std::string& out) override;
    bool SetAPmode(const std::string& ssid, const std::string& password) override;
    bool SetAPPassword(const std::string& password) override;
    bool AbortConnect();
    bool GetInterfaceName(std::string& out) const;
    const std::string& InterfaceName() const { return m_ifname; }

    // One line of a scan (or of iwconfig) into the entry; connected: the
    // SSID the device uses, or null.
    void ParseScanLine(const char* line, const char* connected, WifiEntry& entry);
    // The voice prompt of a join's exit code.
    static int JoinPrompt(int code);

   private:
    std::string WifiCmd(const char* action) const;

    Links m_links;
    std::string m_ifname = "wlan0";
    std::string m_mac;
    std::string m_apPassword;
};

}  // namespace Device
