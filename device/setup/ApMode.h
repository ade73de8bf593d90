// Access-point provisioning "TavroSdkApMode": the camera raises its own
// Wi-Fi access point under an SSID made from the product and the device,
// then serves the phone's UDP exchange on port 20188 of the Wi-Fi interface:
// a key request (1), the Wi-Fi list (5) and the credentials (3), enciphered
// with the key the camera issued. The deciphered credentials become the
// result text the setup thread publishes as "APModeSet"; credentials that
// name no usable network are refused and the exchange keeps listening.
//
// The key travels in clear and any station of the access point may take
// part: the cipher only keeps the credentials out of casual sight.
//
// Lock order: m_resultLock only, never held while calling a link.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/network/WifiScan.h"
#include "src/base/src/LoopThread.h"

namespace Json {
class Value;
}

namespace Device {

class INetwork;

// The 16 characters each of the exchange key and IV (not terminated).
struct ApKey {
    char key[16];
    char iv[16];
};

// 16 + 16 characters of 0-9A-Za-z from the kernel's generator; false when
// it gives nothing.
bool ApDrawKey(ApKey* out);

// The value of the integer member "request"; -1 for text that is not a
// JSON object or a "request" that is no integer.
int parse_request(const char* text);

// What a credentials request carried, for the log: never the secrets
// themselves, only their lengths.
struct ApCredentialFacts {
    std::string ssid;
    std::string locale;
    int mode = 0;
    int hide = 0;
    size_t passwordLength = 0;
    size_t userLength = 0;
    size_t tokenLength = 0;
};

// The result text of a credentials request deciphered with the key: the
// lines qkey, [regtype with wiredRegister], user, token, ssid, password,
// locale, [mode when "hide" is not 0], each ended by a line feed. A field
// missing, of the wrong type, not Base64, not deciphering, or holding CR,
// LF or NUL leaves its line empty.
std::string ApResultText(const Json::Value& request, const ApKey& key, bool wiredRegister,
                         ApCredentialFacts* facts = nullptr);

// Copies text into out (size bytes with the terminator), cut to fit; 1.
int ApCopyText(const std::string& text, char* out, int size);

// One exchange with the phone: the key once issued, the answers to each
// datagram. Used by the protocol thread, one per socket.
class CApExchange {
public:
    struct Links {
        // Draws a fresh key and IV (ApDrawKey in the product).
        std::function<bool(ApKey*)> drawKey;
        // The visible networks, at most kWifiListMax.
        std::function<std::vector<WifiEntry>()> wifiList;
        // "USERINFO" "APWiredRegister" is "On".
        bool wiredRegister = false;
    };
    static constexpr size_t kDatagramMax = 1024;
    static constexpr int kWifiListMax = 40;

    explicit CApExchange(Links links);

    // One datagram of `length` bytes, NUL-terminated by the caller. The
    // reply to send back (empty: none). With the credentials taken, true in
    // *done and the result text in *result. Credentials without a usable
    // network name (missing, refused, longer than 32 bytes) are answered
    // with reply 4 and "result" "1" and taken for nothing: the exchange
    // goes on.
    std::string Handle(const char* datagram, size_t length, bool* done, std::string* result);

private:
    std::string KeyReply();
    std::string WifiListReply();

    Links m_links;
    bool m_haveKey = false;
    ApKey m_key{};
};

class CTavroSdkApMode : public Base::CLoopThread {
public:
    struct Links {
        // A product setting (section, key); false when absent.
        std::function<bool(const char* section, const char* key, std::string* value)> config;
        // The network service: GetMac and GetWifiList.
        std::function<INetwork*()> network;
        // The device box's module id.
        std::function<std::string()> moduleId;
        std::function<void(const char* name, const void* data, int size)> notify;
        // Wakes the setup thread with a result code (7).
        std::function<void(int code)> signalSetup;
    };

    static constexpr int kPort = 20188;
    static constexpr int kResultCode = 7;
    static constexpr int kWaitMs = 1000;
    static constexpr int kRetryMs = 1000;
    static constexpr size_t kDidMax = 24;
    static constexpr size_t kModuleIdMax = 31;
    static constexpr const char* kScript = "/opt/pelux/wifi_stream.sh";
    static constexpr const char* kGetVer = "/opt/pelux/getver.sh";
    static constexpr const char* kIfaceFile = "/etc/wlanname";

    static CTavroSdkApMode* Instance();
    explicit CTavroSdkApMode(Links links);
    ~CTavroSdkApMode() override;

    // Raises the access point and starts the protocol thread (not with
    // "SDKVer" "QUILLSDK", whose camera core serves the phone itself).
    bool Start();
    // Stops and joins the thread; returns at once from a wait.
    bool Stop();
    // The result text, cut to size; 1.
    int GetResult(char* text, int size);

    // The SSID the access point gets, running the station-mode script on
    // the way as the product does.
    std::string MakeSsid();

protected:
    void ThreadProc() override;

private:
    enum class ExchangeEnd { kCredentials, kStopped, kFailed };

    bool OptionOn(const char* key) const;
    std::string Did();
    std::string InterfaceName() const;
    ExchangeEnd RunExchange(std::string* result);
    std::vector<WifiEntry> WifiList();
    void DrainWake();

    Links m_links;
    std::atomic<bool> m_stop{true};
    int m_wakeFd = -1;
    std::mutex m_resultLock;  // guards m_result
    std::string m_result;
};

}  // namespace Device
