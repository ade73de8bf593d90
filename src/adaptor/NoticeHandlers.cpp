// The adaptor's handlers of setup results and the reset key: a QR text, the
// access point's setup lines and WPS go to the core's registration; the
// reset key and a factory restore return the camera to setup. Texts with
// accounts and passwords are never logged: "***" stands in their place.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bases/common/log_escape.h"
#include "device/DeviceBox.h"
#include "device/face/FaceBoard.h"
#include "device/ptz/IPtz.h"
#include "sdk/api/cc_api.h"
#include "src/adaptor/ProductCallbacks.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/unix/cg_file.h"
#include "src/common/src/secure_zero.h"
#include "bases/bus/Notices.h"

namespace Adaptor {

namespace {

constexpr int kNoticeAlreadyRegistered = static_cast<int>(0xCC008806u);
constexpr int kNoticeWifiRefused = 100;
constexpr int kNoticeRegisterWps = 16;
constexpr int kNoticeRegisterCable = 2;
constexpr int64_t kNoticeTevoPauseUs = 5000000;

// Copies into a field of N bytes, cut to fit.
template <size_t N>
void NoticeField(char (&field)[N], const std::string& value) {
    std::snprintf(field, N, "%s", value.c_str());
}

int NoticeDeviceStatus(const CoreFace& core) {
    int status = 0;
    core.get_device_status(&status);
    BASE_LOG(3, "device_status:%d\n", status);
    return status;
}

}  // namespace

std::string NoticeText(const void* data, int size) {
    if (!data || size <= 0) return std::string();
    const char* text = static_cast<const char*>(data);
    return std::string(text, strnlen(text, static_cast<size_t>(size)));
}

void CProductCallbacks::RemoveFiles(std::initializer_list<const char*> names) {
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    const std::string dir = box ? box->GetConfigPath() : "/etc/conf";
    for (const char* name : names) {
        const std::string path = dir + "/" + name;
        BASE_LOG(3, "rm -rf %s\n", path.c_str());
        cg_file_remove(path.c_str());
    }
}

void CProductCallbacks::RegisteredAtOnce() {
    m_state.m_justRegistered = 1;
    if (ConfigIs("USERINFO", "SupportWiFi", "On")) Pending().PlayTips(3);
    if (ConfigIs("USERINFO", "DM", "On")) Board::RunArgv({"killall", "dm"});
}

void CProductCallbacks::RegistrationFailed(bool prompt) {
    if (prompt) Pending().PlayTips(12);
    m_state.m_connecting = 0;
    if (ConfigIs("USERINFO", "AutoSoftReset", "On")) {
        m_state.Core().stop_register();
        if (Services().faceBoard) Services().faceBoard->RequestQrcodeKey();
    }
    if (Services().faceBoard) {
        Services().faceBoard->Switch(1);
        Services().faceBoard->SetLedState(4);
    }
}

int CProductCallbacks::QrcodeSet(const void* data, int size) {
    const std::string text = NoticeText(data, size);
    if (text.compare(0, 3, "xxx") == 0) return 0;
    if (ConfigIs("USERINFO", "AccountByReset", "On") && ConfigIs("USERINFO", "RmAccountAfterSetUp", "On")) {
        RemoveConfigFiles();
    }
    m_state.m_connecting = 1;
    NoticeDeviceStatus(m_state.Core());
    BASE_LOG(3, "QrcodeSetCallback notice callback: event(%s) data(%s)\n", Manager::Notice::QrcodeSet, "***");
    const int ret = m_state.Core().qrcode_direct_register(text.c_str());
    BASE_LOG(3, "camera_qrcode_direct_register ret === 0x%x\n", static_cast<unsigned>(ret));
    if (ret == 0 || ret == kNoticeAlreadyRegistered) {
        if (ret == 0) RegisteredAtOnce();
        m_state.m_connecting = 0;
        m_state.m_resetting = 0;
        m_state.Core().stop_register();
    } else {
        RegistrationFailed(ret != kNoticeWifiRefused);
    }
    return 0;
}

int CProductCallbacks::Apmode(const void* data, int size) {
    BASE_LOG(3, "ApmodeCallback notice callback: event(%s) data(%s)\n", Manager::Notice::APModeSet, "***");
    std::vector<std::string> lines;
    const std::string text = NoticeText(data, size);
    for (size_t begin = 0; begin <= text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    size_t next = 0;
    auto line = [&lines, &next] { return next < lines.size() ? lines[next++] : std::string(); };
    char key[5], regType[8], user[128], account[128], ssid[128], password[128], locale[20];
    NoticeField(key, line());
    regType[0] = '\0';
    if (ConfigIs("USERINFO", "APWiredRegister", "On")) {
        NoticeField(regType, line());
        BASE_LOG(3, "reg_type is %s\n", LogEscaped(regType).c_str());
    }
    NoticeField(user, line());
    NoticeField(account, line());
    BASE_LOG(3, "info.password is %s\n", "***");
    NoticeField(ssid, line());
    BASE_LOG(3, "wifi.ssid is %s\n", LogEscaped(ssid).c_str());
    NoticeField(password, line());
    BASE_LOG(3, "password is %s\n", "***");
    NoticeField(locale, line());
    BASE_LOG(3, "locale is %s\n", LogEscaped(locale).c_str());
    const std::string modeLine = line();
    const bool modeGiven = modeLine.size() == 1 && modeLine[0] >= '0' && modeLine[0] <= '9';
    const int mode = modeGiven ? modeLine[0] - '0' : 0;
    if (modeGiven) BASE_LOG(3, "mode is %d\n", mode);

    const bool accountByReset = ConfigIs("USERINFO", "AccountByReset", "On");
    const bool keepAccount = ConfigIs("USERINFO", "RmAccountAfterSetUp", "On");
    if (accountByReset && keepAccount) RemoveConfigFiles();
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    if (ConfigIs("USERINFO", "UnifiedVer", "On") && box) box->HandleAction("localeChanged", locale);

    int result = 0;
    if (std::strcmp(regType, "1") == 0) {
        if (ConfigIs("USERINFO", "SupportWiFi", "On")) {
            Board::RunArgv({"/opt/pelux/wifi_stream.sh", "STA"});
            BASE_LOG(3, "SwitchWifi to STA\n");
        }
    } else {
        CoreWifiInfo wifi{};
        NoticeField(wifi.ssid, ssid);
        NoticeField(wifi.password, password);
        if (modeGiven) {
            wifi.security = mode;
            wifi.connected = 1;
        }
        const bool joined = Pending().SwitchWifi(wifi);
        Crypto::Core::SecureZero(wifi.password, sizeof wifi.password);
        if (!joined) {
            if (ConfigIs("USERINFO", "AutoSoftReset", "On")) {
                m_state.Core().stop_register();
                if (Services().faceBoard) Services().faceBoard->RequestQrcodeKey();
            }
            result = -1;
        } else {
            BASE_LOG(3, "======================SwitchWifi success =======================\n");
        }
    }
    if (result == 0) {
        if (accountByReset && !keepAccount) {
            RemoveFiles({"config.cfg", "config.cfg.bak", "config.xml", "wpa.cfg", "wpa.cfg.bak"});
        }
        Pending().PlayTips(2);
        if (NoticeDeviceStatus(m_state.Core()) == 0) m_state.Core().start_stream();
        m_state.m_connecting = 1;
        cc_direct_register_info record{};
        NoticeField(record.user, user);
        NoticeField(record.binding_code, account);
        std::memcpy(record.short_product_key, key, sizeof record.short_product_key);
        NoticeField(record.locale, locale);
        const int ret = m_state.Core().direct_register(record);
        Crypto::Core::SecureZero(&record, sizeof record);
        if (ret != 0) {
            Pending().PlayTips(12);
            if (Services().faceBoard) {
                Services().faceBoard->Switch(1);
                Services().faceBoard->SetLedState(4);
            }
            if (ConfigIs("USERINFO", "Tevo", "On")) Board::Clock::SleepUs(kNoticeTevoPauseUs);
            m_state.m_connecting = 0;
            if (ConfigIs("USERINFO", "AutoSoftReset", "On")) {
                m_state.Core().stop_register();
                if (Services().faceBoard) Services().faceBoard->RequestQrcodeKey();
            }
            m_state.m_resetting = 0;
        } else {
            RegisteredAtOnce();
            m_state.m_connecting = 0;
            m_state.m_resetting = 0;
            m_state.Core().stop_register();
            BASE_LOG(3, "Stop upload logs in AP mode\n");
        }
    }
    Crypto::Core::SecureZero(account, sizeof account);
    Crypto::Core::SecureZero(password, sizeof password);
    return result;
}

int CProductCallbacks::WPSmode(const void* data, int) {
    BASE_LOG(3, "==============WPSmodeCallback notice callback: event(%s) data(%s)\n", Manager::Notice::WPSModeSet,
             data ? "***" : "(null)");
    if (!ConfigIs("USERINFO", "RmAccountAfterSetUp", "On")) RemoveFiles({"config.cfg", "config.cfg.bak"});
    if (NoticeDeviceStatus(m_state.Core()) == 0) m_state.Core().start_stream();
    m_state.m_connecting = 1;
    m_state.Core().start_register(kNoticeRegisterWps);
    m_state.m_resetting = 0;
    m_state.m_connecting = 0;
    return 0;
}

int CProductCallbacks::QrcodeReset(const void* data, int size) {
    // Only a 9-byte notice carries a text; the setup thread's size-0 notice
    // carries its silent flag in the pointer, never to be read.
    if (size == Manager::Notice::kShortKeySize && data &&
        std::memcmp(data, Manager::Notice::ShortKeyText, Manager::Notice::kShortKeySize) == 0) {
        return 0;
    }
    const int silent = size == 0 ? static_cast<int>(reinterpret_cast<intptr_t>(data)) : 0;
    BASE_LOG(3, "soft_reset is %d\n", silent);
    BASE_LOG(3, "QrcodeResetCallback notice callback: event(%s)\n", Manager::Notice::QrcodeReset);
    m_state.m_resetting = 1;
    m_state.m_ledSwitchState = 2;
    Pending().PlayTips(2);
    if (ConfigIs("DEVINFO", "MotionTrack", "1")) Pending().TrackStop();
    std::shared_ptr<Device::IPtz> ptz = Services().ptz ? Services().ptz() : nullptr;
    if (ConfigIs("DEVINFO", "SupportPTZ", "1") && ptz) ptz->SetPrivacy(0);
    if (ConfigIs("DEVINFO", "PtzCruise", "1")) {
        if (ptz) {
            ptz->SetAutoCruise(0, 1);
        } else {
            BASE_LOG(3, "no ptz component!\n");
        }
    }
    int status = 0;
    m_state.Core().get_device_status(&status);
    if (status == 1) m_state.Core().stop_stream();
    const bool rebootByReset = ConfigIs("USERINFO", "RebootByReset", "On");
    if (ConfigIs("USERINFO", "AccountByReset", "On")) {
        if (!rebootByReset) Ptz(3, nullptr);  // the head home
        if (!ConfigIs("USERINFO", "RmAccountAfterSetUp", "On")) {
            m_state.Core().reset_config();
            RemoveFiles({"wpa.cfg", "wpa.cfg.bak", "ptz.cfg", "region.cfg", "timezone.cfg"});
            if (ConfigIs("DEVINFO", "PrivacyRegion", "1")) {
                Pending().SetPrivacyRegions(nullptr, 0);
                Pending().ClearPrivacyRegions();
            }
        }
    }
    if (ConfigIs("USERINFO", "WiredAutoRegister", "On")) {
        BASE_LOG(3, "CC_REGISTER_WITH_CABLE start\n");
        m_state.Core().start_register(kNoticeRegisterCable);
    }
    m_state.CheckLocalNet(false);
    if (!data && rebootByReset) {
        BASE_LOG(3, "rm -rf /etc/static_ip.env\n");
        cg_file_remove("/etc/static_ip.env");
        Device::IDeviceBox* box = Device::IDeviceBox::Instance();
        if (box) box->write_reboot_cause("reboot_by_reset");
    }
    return 0;
}

int CProductCallbacks::FactoryRestore() {
    BASE_LOG(3, "FactoryRestoreCallback %s\n", Manager::Notice::OnFactoryRestore);
    if (!ConfigIs("USERINFO", "AutoRegister", "On")) return 0;
    BASE_LOG(3, "on_soft_reset\n");
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    const std::string prompt = std::string(box ? box->GetAppPath() : "/opt/pelux") + "/qrcode_ok.wav";
    Pending().PlayFile(prompt.c_str());
    if (Services().faceBoard) Services().faceBoard->RequestQrcodeKey();
    return 0;
}

}  // namespace Adaptor

int QrcodeSetCallback(const char*, const void* data, int size) {
    return Adaptor::CProductCallbacks::Current().QrcodeSet(data, size);
}
int ApmodeCallback(const char*, const void* data, int size) {
    return Adaptor::CProductCallbacks::Current().Apmode(data, size);
}
int WPSmodeCallback(const char*, const void* data, int size) {
    return Adaptor::CProductCallbacks::Current().WPSmode(data, size);
}
int QrcodeResetCallback(const char*, const void* data, int size) {
    return Adaptor::CProductCallbacks::Current().QrcodeReset(data, size);
}
int FactoryRestoreCallback(const char*, const void*, int) { return Adaptor::CProductCallbacks::Current().FactoryRestore(); }
