#include "src/SetupApp/SetupApp.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/DeviceBox.h"
#include "device/face/FaceBoard.h"
#include "device/network/Network.h"
#include "src/SetupApp/FactoryService.h"
#include "src/adaptor/ICloudApp.h"
#include "src/base/src/Log.h"
#include "src/cg/board/file_write.h"
#include "src/common/src/secure_zero.h"

namespace SetupApp {
namespace {

// The lines of a code; a line that is missing reads as empty.
class SetupLines {
public:
    explicit SetupLines(const std::string& text) {
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            m_lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    ~SetupLines() {
        for (auto& line : m_lines) Crypto::Core::SecureZero(&line[0], line.size());
    }
    const std::string& operator[](size_t i) const { return i < m_lines.size() ? m_lines[i] : m_empty; }

private:
    std::vector<std::string> m_lines;
    std::string m_empty;
};

// The Wi-Fi record of a join: cleared, then SSID, password (each cut to
// fit), mode and hidden flag.
struct SetupWifi {
    explicit SetupWifi(const std::string& ssid, const std::string& password,
                       const std::string& mode) {
        std::memset(&entry, 0, sizeof entry);
        std::snprintf(entry.ssid, sizeof entry.ssid, "%s", ssid.c_str());
        std::snprintf(entry.password, sizeof entry.password, "%s", password.c_str());
        entry.mode = std::atoi(mode.c_str());
        entry.hidden = entry.mode != -1 ? 1 : 0;
    }
    ~SetupWifi() { Crypto::Core::SecureZero(&entry, sizeof entry); }
    Device::WifiEntry entry;
};

bool SetupSwitchWifi(const Links& links, const SetupWifi& wifi) {
    if (!links.network || !links.network->SwitchWifi(wifi.entry)) {
        BASE_LOG(8, "switch wifi error.\n");
        return false;
    }
    return true;
}

// Contacts the factory PC; a failure turns the LEDs to state 0.
bool SetupOrder(const Links& links, const std::string& address, int port) {
    const int result = links.factory ? links.factory->OrderService(address.c_str(), port) : -1;
    if (result != 0) {
        BASE_LOG(8, "get register key failed!\n");
        if (links.ledState) links.ledState(0);
        return false;
    }
    return true;
}

// Whether a code reaches a handler: only then are the product's services
// built.
bool SetupActsOn(const void* data, int length) {
    if (!data || length <= 1) return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (bytes[0] >= 0x80) return (bytes[0] >> 4) == 0xA;
    return length >= 3 && std::memcmp(data, "xxx", 3) == 0;
}

const Links& SetupNoLinks() {
    static const Links none;
    return none;
}

std::shared_ptr<CloudApp::ICloudApp> SetupComponent(const Links& links) {
    return links.app ? links.app() : nullptr;
}

}  // namespace

const Links& ProductLinks() {
    static const Links links = [] {
        Links l;
        l.network = Device::INetwork::Instance();
        l.factory = &FactoryService::CFactoryLine::Instance();
        l.ledState = [](int state) { Device::IFaceBoard::Instance()->SetLedState(state); };
        l.app = [] {
            return Base::Detail::GetComponent<CloudApp::ICloudApp>(CloudApp::kCloudAppKey);
        };
        l.deviceId = [] {
            std::string id;
            Device::IDeviceBox::Instance()->GetDeviceInfo("DeviceID", id);
            return id;
        };
        return l;
    }();
    return links;
}

bool Start() { return true; }
bool Stop() { return true; }

int SetupByText(const char* text) {
    const bool acts = text && std::strncmp(text, "xxx", 3) == 0;
    return SetupByText(acts ? ProductLinks() : SetupNoLinks(), text);
}

int SetupByText(const Links& links, const char* text) {
    // The text may hold Wi-Fi credentials: never logged whole.
    if (!text || std::strncmp(text, "xxx", 3) != 0) return 1;
    return SetupByLines(links, text);
}

int SetupByCode(const void* data, int length) {
    return SetupByCode(SetupActsOn(data, length) ? ProductLinks() : SetupNoLinks(), data, length);
}

int SetupByCode(const Links& links, const void* data, int length) {
    BASE_LOG(3, "code(%p) bytes(%d)\n", data, length);
    if (!data || length <= 1) {
        BASE_LOG(8, "invalid argument!\n");
        return 0;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (bytes[0] >= 0x80) {
        if ((bytes[0] >> 4) == 0xA) return SetupForASerial(links, data, length);
        return 0;
    }
    const char* text = static_cast<const char*>(data);
    std::string code(text, strnlen(text, static_cast<size_t>(length)));
    if (code.compare(0, 3, "xxx") != 0) return 1;
    const int result = SetupByLines(links, code.c_str());
    Crypto::Core::SecureZero(&code[0], code.size());
    return result;
}

int SetupByLines(const Links& links, const char* text) {
    if (!text) return 0;
    const char* newline = std::strchr(text, '\n');
    const std::string kind = newline ? std::string(text, newline - text) : std::string(text);
    const char* rest = newline ? newline + 1 : "";
    if (kind == "xxx1") return SetupFactory(links, rest);
    if (kind == "xxx2") return SetupWired(links, rest);
    if (kind == "xxx3") return SetupFactoryEx(links, rest);
    return 0;
}

int SetupFactory(const Links& links, const char* rest) {
    const SetupLines lines(rest ? rest : "");
    const std::string& address = lines[0];
    const std::string& port = lines[1];
    SetupWifi wifi(lines[2], lines[3], lines[4]);
    BASE_LOG(3, "ip(%s:%s) ssid(%s) passwd(***) mode(%d) hidden(%d)\n", address.c_str(),
             port.c_str(), wifi.entry.ssid, wifi.entry.mode, wifi.entry.hidden);
    if (wifi.entry.ssid[0] == '\0' && wifi.entry.password[0] == '\0') {
        BASE_LOG(3, "#### NOT WIFI INFO!\n");
        return 0;
    }
    BASE_LOG(3, "#### WIFI INFO SWITCH WIFI\n");
    if (!SetupSwitchWifi(links, wifi)) return 0;

    const Board::ReplaceResult written =
        Board::ReplaceFile(links.factoryIpFile, address.data(), address.size(), 0644);
    if (!written.ok()) {
        BASE_LOG(8, "write %s failed! %s(%d)\n", links.factoryIpFile.c_str(),
                 Board::ReplaceStepName(written.failed), written.error);
    }
    return SetupOrder(links, address, std::atoi(port.c_str())) ? 1 : 0;
}

int SetupForASerial(const Links& links, const void* data, int length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || length < 1 || bytes[0] != 0xA1) return 0;
    if (length <= 6) {
        BASE_LOG(8, "data bytes not enough! bytes(%d)\n", length);
        return 0;
    }
    BASE_LOG(2, "tracepoint\n");
    const char* text = reinterpret_cast<const char*>(bytes + 7);
    std::string tail(text, strnlen(text, static_cast<size_t>(length - 7)));
    const SetupLines lines(tail);
    Crypto::Core::SecureZero(&tail[0], tail.size());
    SetupWifi wifi(lines[0], lines[1], lines[2]);
    if (!SetupSwitchWifi(links, wifi)) return 0;

    char address[16];
    std::snprintf(address, sizeof address, "%d.%d.%d.%d", bytes[1], bytes[2], bytes[3], bytes[4]);
    const int port = bytes[5] | (bytes[6] << 8);
    BASE_LOG(3, "ip(%s:%d) ssid(%s) passwd(***) mode(%d) hidden(%d)\n", address, port,
             wifi.entry.ssid, wifi.entry.mode, wifi.entry.hidden);
    SetupOrder(links, address, port);
    return 1;
}

int SetupWired(const Links& links, const char* rest) {
    const SetupLines lines(rest ? rest : "");
    const std::string& code = lines[0];
    const std::string& mode = lines[1];
    // The wired code binds the camera to an account: its length only.
    BASE_LOG(3, "apprnd(%zu bytes) mode(%s)\n", code.size(), mode.c_str());
    if (!mode.empty() && mode != "0") {
        // Static ("1", with three more lines) or automatic settings: the
        // network service has no wired switch to apply them.
        BASE_LOG(8, "switch wired error.\n");
        return 0;
    }
    if (code.empty()) return 1;
    BASE_LOG(3, "register device by apprnd (%zu bytes)\n", code.size());
    auto app = SetupComponent(links);
    if (!app || app->RegisterByCode(code.c_str()) == 0) {
        BASE_LOG(8, "failed to register device by apprnd (%zu bytes)\n", code.size());
        return 0;
    }
    return 1;
}

int SetupFactoryEx(const Links& links, const char* rest) {
    const SetupLines lines(rest ? rest : "");
    BASE_LOG(3, "cmd(%s)\n", lines[0].c_str());
    if (lines[0] != "reset") return 0;
    const std::string& mac = lines[1];
    std::string deviceMac;
    if (links.network) links.network->GetMac(deviceMac);
    BASE_LOG(3, "mac(%s), dev mac(%s)\n", mac.c_str(), deviceMac.c_str());
    // A device without a MAC matches nothing, not an empty line.
    if (!mac.empty() && strcasecmp(mac.c_str(), deviceMac.c_str()) == 0) FactoryReset(links, 1);
    return 0;
}

int FactoryReset(int flag) {
    auto app = Base::Detail::GetComponent<CloudApp::ICloudApp>(CloudApp::kCloudAppKey);
    if (!app) return 0;
    return app->FactoryReset(flag);
}

int FactoryReset(const Links& links, int flag) {
    auto app = SetupComponent(links);
    if (!app) return 0;
    return app->FactoryReset(flag);
}

int Setup(const char* a, const char* b, const char* c, const char* d, const char* deviceId) {
    return Setup(ProductLinks(), a, b, c, d, deviceId);
}

int Setup(const Links& links, const char* a, const char* b, const char* c, const char* d,
          const char* deviceId) {
    std::string id = deviceId && *deviceId ? deviceId : "";
    if (id.empty() && links.deviceId) id = links.deviceId();
    auto app = SetupComponent(links);
    if (!app) return 0;
    BASE_LOG(2, "tracepoint\n");
    const int result = app->Setup(a, b, c, d, id.c_str(), 0);
    BASE_LOG(2, "tracepoint\n");
    return result;
}

}  // namespace SetupApp
