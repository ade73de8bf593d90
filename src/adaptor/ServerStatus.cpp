// The server-status callback (table word 4): what the user sees and hears
// as the camera registers, goes online or offline, or is removed from its
// account; and the configuration removal it shares with the reset key.
#include <glob.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "device/DeviceBox.h"
#include "device/face/FaceBoard.h"
#include "device/ptz/IPtz.h"
#include "sdk/api/cc_api.h"
#include "src/adaptor/ProductCallbacks.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/unix/cg_file.h"

namespace Adaptor {

namespace {

constexpr int kStatusPromptConnected = 3;
constexpr int kStatusPromptFailed = 12;
constexpr const char* kStatusConfigFiles[] = {"config.cfg", "config.cfg.bak", "config.xml", "wpa.cfg",
                                              "wpa.cfg.bak", "ptz.cfg",        "timezone.cfg"};
constexpr const char* kStatusOverlayPatterns[] = {"/etc/conf/ext_640_*", "/etc/conf/ext_2304_*"};
constexpr const char* kStatusExceptions[] = {"reboot_by_no_net", "reboot_by_running_no_video",
                                             "reboot_by_running_no_audio"};

// Unlinks what a pattern of board paths matches.
void StatusRemoveMatching(const char* pattern) {
    glob_t found{};
    if (glob(Board::Path(pattern).c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) ::unlink(found.gl_pathv[i]);
    }
    globfree(&found);
}

}  // namespace

void CProductCallbacks::RemoveConfigFiles() {
    BASE_LOG(3, "remove all config file\n");
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    const std::string dir = box ? box->GetConfigPath() : "/etc/conf";
    for (const char* name : kStatusConfigFiles) {
        const std::string path = dir + "/" + name;
        BASE_LOG(3, "rm -rf %s\n", path.c_str());
        cg_file_remove(path.c_str());
    }
    if (ConfigIs("DEVINFO", "PrivacyRegion", "1")) {
        Pending().SetPrivacyRegions(nullptr, 0);
        Pending().ClearPrivacyRegions();
    }
    if (ConfigIs("COMPILEINFO", "Font", "GBK")) {
        BASE_LOG(3, "remove mulcolosd file\n");
        for (const char* pattern : kStatusOverlayPatterns) {
            BASE_LOG(3, "rm %s\n", pattern);
            StatusRemoveMatching(pattern);
        }
    }
}

int CProductCallbacks::ServerStatus(int status) {
    Device::IFaceBoard* face = Services().faceBoard;
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    const int ledSwitch = m_state.m_ledSwitchState.load() != 0 ? 1 : 0;
    switch (status) {
    case 0:
        BASE_LOG(3, "%s line(%d) server_status(%d)=CC_REGISTER_SUCCESS\n", __FUNCTION__, __LINE__, status);
        if (face) {
            face->LockLedState(0);
            face->Switch(1);
            face->SetLedState(8);
        }
        if (ConfigIs("USERINFO", "DM", "On")) Board::RunArgv({"killall", "dm"});
        m_state.m_connecting = 0;
        m_state.m_resetting = 0;
        m_state.m_justRegistered = 1;
        if (ConfigIs("USERINFO", "SupportWiFi", "On")) Pending().PlayTips(kStatusPromptConnected);
        if (box) box->DeviceRegisterStop();
        m_state.m_stopRegister = 1;
        break;
    case 1:
        BASE_LOG(3, "%s line(%d) server_status(%d)=CC_REGISTER_FAIL\n", __FUNCTION__, __LINE__, status);
        Pending().PlayTips(kStatusPromptFailed);
        if (face) face->SetLedState(4);
        break;
    case 2: {
        BASE_LOG(3, "%s line(%d) server_status(%d)=CC_SERVER_STATUS_OFFLINE\n", __FUNCTION__, __LINE__, status);
        m_state.m_serverStatus = 2;
        m_state.m_connectionState = 0;
        int registered = 0;
        m_state.Core().get_device_status(&registered);
        BASE_LOG(3, "device_status:%d\n", registered);
        if (face) {
            face->Switch(registered != 0 ? ledSwitch : 1);
            face->SetLedState(registered != 0 ? 11 : 4);
        }
        break;
    }
    case 3:
        BASE_LOG(3, "%s line(%d) server_status(%d)=CC_SERVER_STATUS_ONLINE\n", __FUNCTION__, __LINE__, status);
        if (face) {
            face->Switch(ledSwitch);
            face->SetLedState(9);
        }
        if (m_state.m_justRegistered.exchange(0) != 0) {
            m_state.CheckLocalNet(true);
            if (!ConfigIs("USERINFO", "SupportWiFi", "On")) Pending().PlayTips(kStatusPromptConnected);
        }
        m_state.m_serverStatus = 3;
        if (m_state.m_connectionState.load() == -1 && box) {
            for (const char* name : kStatusExceptions) box->DeleteException(name);
        }
        m_state.m_connectionState = 1;
        break;
    case 4:
        BASE_LOG(3, "%s line(%d) server_status(%d)=CC_SERVER_STATUS_DEVICE_REMOVED\n", __FUNCTION__, __LINE__,
                 status);
        StatusRemoved();
        break;
    case 5:
        BASE_LOG(3, "%s line(%d) server_status(%d)=CC_SERVER_STATUS_DEVICE_PAY\n", __FUNCTION__, __LINE__, status);
        break;
    case 6:
        BASE_LOG(3, "%s line(%d) server_status(%d)=CC_SERVER_STATUS_DEVICE_NO_SERVICE\n", __FUNCTION__, __LINE__,
                 status);
        break;
    default:
        BASE_LOG(3, "server_status[%d] not legality\n", status);
        break;
    }
    return 0;
}

void CProductCallbacks::StatusRemoved() {
    Device::IFaceBoard* face = Services().faceBoard;
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    m_state.CheckLocalNet(false);
    if (face) {
        face->Switch(1);
        face->SetLedState(4);
    }
    Pending().SetNightMode(0);
    m_state.m_serverStatus = 2;
    if (ConfigIs("DEVINFO", "MotionTrack", "1")) {
        Pending().TrackEnable(0);
        Pending().TrackStop();
    }
    const bool reboot = ConfigIs("USERINFO", "RebootAfterRemove", "On");
    // Back to on-device setup without a reboot.
    if (!reboot && ConfigIs("USERINFO", "AutoSoftReset", "On") && face) face->RequestQrcodeKey();
    std::shared_ptr<Device::IPtz> ptz = Services().ptz ? Services().ptz() : nullptr;
    if (ConfigIs("DEVINFO", "SupportPTZ", "1")) {
        if (ptz) ptz->SetPrivacy(0);
        Ptz(3, nullptr);  // the head home
    }
    if (ConfigIs("DEVINFO", "PtzCruise", "1")) {
        if (ptz) {
            ptz->SetAutoCruise(0, 1);
        } else {
            BASE_LOG(3, "no ptz component!\n");
        }
    }
    if (ConfigIs("DEVINFO", "WhiteLight", "1") && face) face->SetLight(0);
    RemoveConfigFiles();
    if (!box) return;
    if (reboot) {
        box->write_reboot_cause("reboot_by_remove");
    } else {
        box->SetNetChangeFlag(1);
    }
}

}  // namespace Adaptor

int cc_product_server_status_cb(int status) { return Adaptor::CProductCallbacks::Current().ServerStatus(status); }
void removeConfigFile() { Adaptor::CProductCallbacks::Current().RemoveConfigFiles(); }
