// Registration's QR-code, cable and access-point modes and the direct call
// from a scanned QR text: each obtains the user's information, joins the
// Wi-Fi network where it has one and asks for the camera add.
#include <cstdio>
#include <cstring>
#include <string>

#include "bases/common/log_escape.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/uploadlog/LogUpload.h"
#include "private/mainprocess/device/SystemTime.h"
#include "private/mainprocess/setup/LanSetup.h"
#include "private/mainprocess/setup/QrcodeParse.h"
#include "private/mainprocess/setup/Register.h"
#include "private/mainprocess/setup/RegisterThreads.h"
#include "private/mainprocess/jwttoken/Jwt.h"
#include "src/cg/board/clock.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr int kDeviceOpQrData = 127;
constexpr int kDeviceOpQrDataDone = 128;
constexpr int kDeviceOpQrScanEnd = 129;
constexpr int kDeviceOpTimeZoneOffset = 4;
constexpr int kDeviceOpLocale = 35;
constexpr int kDeviceOpLanguage = 136;
constexpr int kFeatureApLogUpload = 641;
constexpr int kRunningWiredAdd = 3;
constexpr int kRunningWiredDevice = 4;
constexpr int kWiredNotYet = -5969;
constexpr int64_t kPollUs = 300000;
constexpr int64_t kSecondUs = 1000000;
constexpr int64_t kWiredWaitUs = 14400 * kSecondUs;
constexpr size_t kQrBufferSize = 512;

// What a setup text or the phone hands over.
struct ModeInfo {
    char ssid[kSetupSsidSize];
    char password[kSetupPasswordSize];
    int32_t wifiMode = kSetupWifiModeNone;
    char userKey[kSetupUserKeySize];
    char offset[kSetupOffsetSize];
    char language = '0';
    int32_t versioned = 0;
    RegisterRecord record{};
    ModeInfo() {
        ssid[0] = password[0] = userKey[0] = offset[0] = '\0';
    }
    ~ModeInfo() {
        Crypto::Core::SecureZero(password, sizeof password);
        Crypto::Core::SecureZero(record.code, sizeof record.code);
        Crypto::Core::SecureZero(userKey, sizeof userKey);
    }
};

void ModeSetWired(const CloudSessionFace& cloud, uint8_t value) {
    cloud.set_running_config(kRunningWiredAdd, &value, 0);
}

// Joins the network the user named: stages 3, then 4 or 5. True when joined.
bool ModeJoinWifi(CRegistration& reg, const ModeInfo& info, const char* actionId, int quiet) {
    SetRegisterStage(reg.StageRecord().get(), kStageStartConnWifi);
    CoreWifiInfo wifi{};
    std::snprintf(wifi.ssid, sizeof wifi.ssid, "%s", info.ssid);
    std::snprintf(wifi.password, sizeof wifi.password, "%s", info.password);
    wifi.security = info.wifiMode;
    const int ret = reg.JoinWifi(&wifi, actionId, quiet);
    Crypto::Core::SecureZero(wifi.password, sizeof wifi.password);
    SetRegisterStage(reg.StageRecord().get(), ret == 0 ? kStageConnWifiSucc : kStageConnWifiFail);
    return ret == 0;
}

// The common end of the QR-code and access-point modes: the network, then
// the add; the mode ends either way.
void ModeJoinAndRegister(CRegistration& reg, int mode, ModeInfo* info, const char* actionId, int useAuthorisation) {
    const CloudSessionFace& cloud = reg.Cloud();
    const bool joined = ModeJoinWifi(reg, *info, actionId, 0);
    const int64_t joinedAt = Board::Clock::MonotonicMs();
    int ret = -1;
    if (joined) {
        SDK_LOG(3, "addInfo.user %s, password: %s addInfo.locale %s\n", info->record.user, "***",
                info->record.locale);
        ret = reg.AddCamera(&info->record, 0, actionId, useAuthorisation);
        if (ret == 0) {
            reg.ModeEnded(mode);
            info_set_register_flag(0);
            SDK_LOG(3, "end__\n");
            return;
        }
        SDK_LOG(3, "ret =%x \n", static_cast<unsigned>(ret));
    }
    RegisterWorkLogFailure(reg, actionId, ret, joinedAt);
    reg.ModeEnded(mode);
    info_set_register_flag(0);
}

// The user's information arrived: the mode claims it and stops the others.
// False when another mode was first (this one ends quietly).
bool ModeTakeUserInfo(CRegistration& reg, int mode, int others) {
    if (!reg.ClaimUserInfo(mode)) {
        SDK_LOG(7, "another mode has the user information\n");
        reg.ModeEnded(mode);
        return false;
    }
    OnRegInfoStatus(0);
    reg.StopByMode(others);
    return true;
}

// Scans until a text parses or the mode is stopped; 0 when one parsed.
int QrPollText(CRegistration& reg, ModeInfo* info) {
    RegisterRecord& r = info->record;
    int parsed = -1;
    while (reg.ModeRunning(kRegisterQr)) {
        SDK_LOG(3, "running ...cmd:%d\n", kDeviceOpQrData);
        char buffer[kQrBufferSize] = {};
        if (device_callback_call(kDeviceOpQrData, buffer) == 0 && buffer[0] != '\0') {
            buffer[sizeof buffer - 1] = '\0';
            parsed = DoScanQrcodeData(reg.QrParts(), buffer, info->ssid, info->password, &info->wifiMode, r.user,
                                      r.code, r.locale, r.shortProductKey, info->userKey,
                                      &info->language, &info->versioned);
            device_callback_call(kDeviceOpQrDataDone, buffer);
            Crypto::Core::SecureZero(buffer, sizeof buffer);
            if (parsed == 0) break;
        }
        reg.ModeWait(kRegisterQr, kPollUs);
    }
    return parsed;
}

}  // namespace

void RunQrMode(CRegistration& reg) {
    const CloudSessionFace& cloud = reg.Cloud();
    char actionId[64] = {};
    RegisterActionId(cloud, actionId, sizeof actionId);
    cc_product_callbacks table{};
    cc_get_device(&table);
    if (!table.cc_product_device_cb) {
        SDK_LOG(3, "cb_get_qr_data is NULL\n");
        reg.ModeEnded(kRegisterQr);
        return;
    }
    const int64_t begin = Board::Clock::MonotonicMs();
    ModeInfo info;
    const int parsed = QrPollText(reg, &info);
    device_callback_call(kDeviceOpQrScanEnd, nullptr);
    if (!reg.ModeRunning(kRegisterQr) || parsed != 0) {
        SDK_LOG(3, "quit qrcode regist process\n");
        reg.ModeEnded(kRegisterQr);
        return;
    }
    if (!ModeTakeUserInfo(reg, kRegisterQr, kRegisterCable | kRegisterSmartLink | kRegisterAp)) return;
    reg.SetUserKey(info.userKey);
    reg.SetUserInfoReceived(1);
    info_set_register_flag(1);
    device_clear_relay_address(cloud);
    update_ap_mode_status(0);
    RegisterRecord& r = info.record;
    RegisterFixLocale(r.locale, sizeof r.locale, r.timeZone, sizeof r.timeZone);
    RegisterStoreLocale(r.locale);
    if (info.versioned)
        device_callback_call(kDeviceOpLanguage, &info.language);
    else
        device_callback_call(kDeviceOpLocale, r.locale);
    SDK_LOG(3, "wifiInfo.ssid[%s], password[%s], wifiInfo.mode %d, languange:%c\n",
            LogEscaped(info.ssid).c_str(), "***",
            info.wifiMode, info.language);
    SDK_LOG(3, "stopRegisterByMode CC_REGISTER_WITH_SMARTLINK\n");
    RegisterWorkLogMode(cloud, actionId, 2, begin, parsed);
    ModeJoinAndRegister(reg, kRegisterQr, &info, actionId, info.versioned ? 1 : 0);
}

void RunApMode(CRegistration& reg) {
    const CloudSessionFace& cloud = reg.Cloud();
    SDK_LOG(3, "begin_\n");
    char actionId[64] = {};
    RegisterActionId(cloud, actionId, sizeof actionId);
    const int64_t begin = Board::Clock::MonotonicMs();
    const bool logUpload = info_check_device_feature(kFeatureApLogUpload) != 0;
    if (logUpload) UpLoadLogStart();
    ModeInfo info;
    RegisterRecord& r = info.record;
    const LanSetupBuffers out{info.ssid, info.password,        &info.wifiMode, r.user,
                              r.code,    r.locale,             r.shortProductKey,
                              info.offset, info.userKey};
    int ret = -1;
    const std::atomic<int>* stop = reg.ModeStopFlag(kRegisterAp);
    while (reg.ModeRunning(kRegisterAp)) {
        ret = lan_get_route_info(kLanSetupPort, stop, &reg.ApWaitingFlag(), out);
        if (ret == 0) break;
        reg.ModeWait(kRegisterAp, kPollUs);
    }
    if (!reg.ModeRunning(kRegisterAp) || ret != 0) {
        if (logUpload) UpLoadLogStop();
        SDK_LOG(3, "quit ap mode reqist process\n");
        reg.ModeEnded(kRegisterAp);
        return;
    }
    if (!ModeTakeUserInfo(reg, kRegisterAp, kRegisterQr | kRegisterCable | kRegisterSmartLink)) {
        if (logUpload) UpLoadLogStop();
        return;
    }
    reg.SetUserKey(info.userKey);
    reg.SetUserInfoReceived(1);
    info_set_register_flag(1);
    device_clear_relay_address(cloud);
    SDK_LOG(3,
            "ret = %d, user = %s, pass = %s, ssid = %s, wifipw = %s, locale = %s. timezone_offset = "
            "%s. userkey = %s\n",
            ret, r.user, "***", info.ssid, "***", r.locale, info.offset, "***");
    RegisterWorkLogMode(cloud, actionId, 4, begin, ret);
    std::snprintf(r.timeZone, sizeof r.timeZone, "%s", "Asia/Shanghai");
    if (std::strlen(info.offset) > 2) device_callback_call(kDeviceOpTimeZoneOffset, info.offset);
    char zone[64] = {};
    RegisterFixLocale(r.locale, sizeof r.locale, zone, sizeof zone);
    RegisterStoreLocale(r.locale);
    if (logUpload) UpLoadLogStop();
    device_callback_call(kDeviceOpLocale, r.locale);
    ModeJoinAndRegister(reg, kRegisterAp, &info, actionId, 0);
}

namespace {

// Asks the cloud for a wired binding until it answers (0) or the mode stops
// (-1). Without a user yet, the cloud library runs the wired add and the
// binding arrives later through UpdateWiredInfo.
int CableQuery(CRegistration& reg) {
    const CloudSessionFace& cloud = reg.Cloud();
    while (reg.ModeRunning(kRegisterCable)) {
        SDK_LOG(3, "cable: query start\n");
        // Once the core has stopped, nothing would stop the library again.
        if (!reg.StartCloud(reg.Calls().start)) break;
        reg.StartCloud(reg.Calls().startProxy);
        std::string token = GetAddToken(system_time_core_now_ms() / 1000);
        WiredBindInfo wired{};
        const int ret = cloud.get_wired_info_v3(info_get_device_id(), info_get_serial_number(), &wired);
        wired.userName[sizeof wired.userName - 1] = '\0';
        if (ret == 0 && wired.userName[0] != '\0') {
            RegisterWiredInfo got{};
            RegisterCopyField(got.user, wired.userName);
            RegisterCopyField(got.token, wired.token);
            RegisterCopyField(got.locale, wired.locale);
            std::memcpy(got.shortProductKey, wired.shortCode, sizeof got.shortProductKey);
            char pk[sizeof wired.shortCode + 1] = {};
            std::memcpy(pk, wired.shortCode, sizeof wired.shortCode);
            SDK_LOG(3, "cable:ret:%d, user:%s,token:%s,pk:%s,locale:%s,servertype:%d\n", ret,
                    got.user, "***", pk, got.locale, wired.serverType);
            reg.UpdateWiredInfo(&got);
            Crypto::Core::SecureZero(&got, sizeof got);
            Crypto::Core::SecureZero(&wired, sizeof wired);
            return 0;
        }
        Crypto::Core::SecureZero(&wired, sizeof wired);
        if (ret == kWiredNotYet) {
            reg.ModeWait(kRegisterCable, kSecondUs);
            continue;
        }
        StreamDeviceInfo device{};
        char productKey[128] = {};
        info_get_default_product_key(productKey, sizeof productKey);
        std::snprintf(device.productKey, sizeof device.productKey, "%.63s", productKey);
        std::snprintf(device.modelId, sizeof device.modelId, "%s", info_get_model_id());
        std::snprintf(device.deviceId, sizeof device.deviceId, "%s", info_get_device_id());
        std::snprintf(device.deviceType, sizeof device.deviceType, "%s", info_get_device_type());
        std::snprintf(device.serial, sizeof device.serial, "%s", info_get_serial_number());
        token = GetAddToken(system_time_core_now_ms() / 1000);
        std::snprintf(device.addToken, sizeof device.addToken, "%s", token.c_str());
        cloud.set_running_config(kRunningWiredDevice, &device, 0);
        Crypto::Core::SecureZero(device.addToken, sizeof device.addToken);
        ModeSetWired(cloud, 1);
        return 0;
    }
    return -1;
}

// Waits for the binding the cloud hands over; 0 with the record filled, -1
// when stopped, 1 when four hours went by.
int CableWait(CRegistration& reg, RegisterRecord* r) {
    const CloudSessionFace& cloud = reg.Cloud();
    const int64_t start = Board::Clock::MonotonicUs();
    while (reg.ModeRunning(kRegisterCable)) {
        RegisterWiredInfo wired = reg.WiredInfo();
        if (wired.user[0] != '\0') {
            RegisterCopyField(r->user, wired.user);
            RegisterCopyField(r->code, wired.token);
            RegisterCopyField(r->locale, wired.locale);
            RegisterCopyField(r->shortProductKey, wired.shortProductKey);
            Crypto::Core::SecureZero(&wired, sizeof wired);
            SDK_LOG(3, "cable: get wired info,user:%s,pass:%s,local:%s,qkey:%s\n", r->user, "***",
                    r->locale, r->shortProductKey);
            RegisterStoreLocale(r->locale);
            ModeSetWired(cloud, 0);
            reg.SetUserInfoReceived(1);
            device_clear_relay_address(cloud);
            return 0;
        }
        const int64_t waited = Board::Clock::MonotonicUs() - start;
        if (waited >= kWiredWaitUs) {
            SDK_LOG(8, "quit wired bind process, becaust it keeps more that 4 hours\n");
            // The mode reads as running until its end below has stopped the
            // library and cleared the wired add.
            return 1;
        }
        const int64_t left = kWiredWaitUs - waited;
        reg.ModeWait(kRegisterCable, left < kSecondUs ? left : kSecondUs);
    }
    return -1;
}

}  // namespace

void RunCableMode(CRegistration& reg) {
    const CloudSessionFace& cloud = reg.Cloud();
    SDK_LOG(3, "begin_\n");
    char actionId[64] = {};
    RegisterActionId(cloud, actionId, sizeof actionId);
    const int64_t begin = Board::Clock::MonotonicMs();
    info_set_register_flag(1);
    reg.ClearWiredInfo();
    ModeInfo info;
    RegisterRecord& r = info.record;
    int got = CableQuery(reg);
    if (got == 0) got = CableWait(reg, &r);
    reg.ClearWiredInfo();
    RegisterWorkLogMode(cloud, actionId, 3, begin, got);
    if (got == 0) SDK_LOG(3, "qkey = %s, user = %s,  locale = %s\n", r.shortProductKey, r.user, r.locale);
    if (got != 0 || !reg.ModeRunning(kRegisterCable)) {
        SDK_LOG(3, "quit wired bind process\n");
        info_set_register_flag(0);
        if (got == 1) reg.Calls().stop();
        ModeSetWired(cloud, 0);
        reg.ModeEnded(kRegisterCable);
        return;
    }
    if (!ModeTakeUserInfo(reg, kRegisterCable, kRegisterQr | kRegisterSmartLink | kRegisterAp)) {
        info_set_register_flag(0);
        return;
    }
    update_ap_mode_status(0);
    if (r.locale[0] == '0') std::snprintf(r.timeZone, sizeof r.timeZone, "%s", "Asia/Shanghai");
    device_callback_call(kDeviceOpLocale, r.locale);
    const int64_t since = Board::Clock::MonotonicMs();
    const int ret = reg.AddCamera(&r, 0, actionId, 0);
    if (ret != 0) {
        SDK_LOG(3, "ret =%x \n", static_cast<unsigned>(ret));
        RegisterWorkLogFailure(reg, actionId, ret, since);
    }
    reg.ModeEnded(kRegisterCable);
    SDK_LOG(3, "end__\n");
    info_set_register_flag(0);
}

int RegisterDirectQrcode(CRegistration& reg, const char* text) {
    const CloudSessionFace& cloud = reg.Cloud();
    char actionId[64] = {};
    RegisterActionId(cloud, actionId, sizeof actionId);
    CloudSessionWriteWorkLog(cloud, 0, 11, actionId, "mode", "type,%d", 6);
    ModeInfo info;
    RegisterRecord& r = info.record;
    // A text naming no network cannot be joined: refused before any change.
    if (GetDecodeQrcodeInfo(text, info.ssid, info.password, &info.wifiMode, r.user, r.code,
                            r.locale, r.shortProductKey) != 0 ||
        info.ssid[0] == '\0') {
        SDK_LOG(8, "no network in the setup text\n");
        SDK_LOG(3, "end direct register,ret=%d\n", -1);
        return -1;
    }
    RegisterFixLocale(r.locale, sizeof r.locale, r.timeZone, sizeof r.timeZone);
    RegisterStoreLocale(r.locale);
    reg.SetUserInfoReceived(1);
    device_callback_call(kDeviceOpLocale, r.locale);
    const bool joined = ModeJoinWifi(reg, info, actionId, 1);
    const int64_t joinedAt = Board::Clock::MonotonicMs();
    int ret = -1;
    if (joined && r.user[0] == '\0') {
        SDK_LOG(3, "end direct register,ret=%d\n", 0);
        return 0;
    }
    if (joined) {
        std::snprintf(r.timeZone, sizeof r.timeZone, "%s", "Asia/Shanghai");
        SDK_LOG(3, "user = %s,pass = %s,locale = %s,qkey = %s,timezone = %s.\n", r.user, "***",
                r.locale, r.shortProductKey, r.timeZone);
        info_set_register_flag(1);
        device_clear_relay_address(cloud);
        ret = reg.AddCamera(&r, 1, actionId, 0);
        info_set_register_flag(0);
        if (ret == 0) return 0;
    }
    RegisterWorkLogFailure(reg, actionId, ret, joinedAt);
    SDK_LOG(3, "end direct register,ret=%d\n", ret);
    return ret;
}
