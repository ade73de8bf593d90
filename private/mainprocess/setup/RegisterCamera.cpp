// The camera add: asks the cloud to bind the camera to the record's account
// (up to three attempts, the web request as fallback), stores the account
// the cloud returns and tells the product how it went.
#include <json-c/json.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/store/CustomerConfig.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setting/SettingReport.h"
#include "private/mainprocess/device/SystemTime.h"
#include "private/mainprocess/setup/Register.h"
#include "private/mainprocess/setup/RegisterThreads.h"
#include "private/mainprocess/jwttoken/Jwt.h"
#include "private/mainprocess/jwttoken/ServerLookup.h"
#include "private/mainprocess/http/WebInterface.h"
#include "src/cg/board/clock.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr int kWorkLog = 0;
constexpr int kWorkLogLevel = 11;
constexpr int kAddAttempts = 3;
constexpr int kClockChecks = 10;
constexpr int64_t kClockCheckUs = 1000000;
constexpr int64_t kAuthRetryUs = 2000000;
constexpr int kRunningDeviceAdded = 11;
constexpr int kAllChannels = -1;
// Camera-add results above this are the service's refusals: no fallback.
constexpr int kAddFallbackLimit = 1000;
constexpr int kNoAccountYet = static_cast<int>(0xCC008817u);
constexpr size_t kFailMessageSize = 512;

bool RegisterAddSucceeded(int ret) { return ret == 0 || ret == 30006 || ret == 1112; }

// Hands the result to the detection thread, which tells the product.
void RegisterReportResult(CRegistration& reg, int status, int code, const char* user, const char* failMessage,
                          const char* userKey) {
    RegisterReport report{};
    report.code = code;
    std::snprintf(report.user, sizeof report.user, "%s", user ? user : "");
    std::snprintf(report.failMessage, sizeof report.failMessage, "%s", failMessage ? failMessage : "");
    std::snprintf(report.userKey, sizeof report.userKey, "%s", userKey ? userKey : "");
    reg.DeliverResult(status, report);
    Crypto::Core::SecureZero(report.userKey, sizeof report.userKey);
}

// An empty binding code: the camera only joins the network.
int RegisterWifiOnly(CRegistration& reg, const CoreWifiInfo& wifi, int quiet, const char* actionId) {
    const CloudSessionFace& cloud = reg.Cloud();
    SDK_LOG(3, "wifi only!!!!!!\n");
    save_wifi_setting(cloud, wifi.ssid);
    CloudSessionWriteWorkLog(cloud, kWorkLog, kWorkLogLevel, actionId, "api", "exp,wifi_only");
    if (!quiet) {
        if (reg.AccountStored())
            RegisterReportResult(reg, 0, 0, "", "", "");
        else
            RegisterReportResult(reg, 1, kNoAccountYet, "", "", "");
    }
    reg.ReapplyProfile();
    info_set_register_flag(0);
    SetRegisterStage(reg.StageRecord().get(), kStageInvalidUserInfo);
    return 0;
}

// Waits (up to ten 1 s checks) for the clock, so the add token's time is
// true; a stop ends the wait.
void RegisterWaitForClock(CRegistration& reg) {
    const char* key = info_get_device_key();
    if (!key || key[0] == '\0') return;
    for (int i = 0; i < kClockChecks; ++i) {
        if (reg.TimeSynced() || reg.StopAllRequested()) return;
        SDK_LOG(3, "systime not synchronized, recheck 1s later\n");
        if (reg.StopAllWait(kClockCheckUs)) return;
    }
}

// The web-interface address; when no lookup has named it yet, the
// register-address request is asked once (it also sets the clock).
void RegisterWebAddress(CRegistration& reg, char* web, size_t size) {
    if (info_get_web_address(web, size)) return;
    RelayAssignResult relay{};
    GetRegistServerAndCheckTime(&relay, reg.WiredBindWaiting() != 0, reg.TimeRequests(),
                                reg.StageRecord().get());
    if (!info_get_web_address(web, size)) web[0] = '\0';
}

struct RegisterAddState {
    CameraAddResult result{};
    char failMessage[kFailMessageSize] = {};
    int ret = -1;
    int attempts = 0;
    int version = 0;
};

// One attempt through the cloud library, with the web request as fallback.
// True when the camera was added.
bool RegisterAddAttempt(CRegistration& reg, const RegisterRecord& record, const char* request,
                        const char* comment, const char* ability, RegisterAddState* state) {
    const CloudSessionFace& cloud = reg.Cloud();
    char productKey[128] = {};
    char secret[128] = {};
    info_get_default_product_key(productKey, sizeof productKey);
    info_get_default_product_secret(secret, sizeof secret);
    CameraAddResult& r = state->result;
    r = CameraAddResult{};
    int32_t ownedBySelf = 0;
    int32_t version = 0;
    char* profile = nullptr;
    std::memset(state->failMessage, 0, sizeof state->failMessage);
    state->ret = cloud.camera_add_v2(productKey, secret, request, r.token, r.did, r.upnsdid, &ownedBySelf,
                                     r.unifiedId, &version, &profile, r.newProductKey, r.newSecret,
                                     r.lookupServer, r.region, state->failMessage);
    state->version = version;
    cloud.free_camera_add_v2_result(profile);
    state->failMessage[sizeof state->failMessage - 1] = '\0';
    info_set_register_fail_message(state->failMessage);
    SDK_LOG(3, "Brook_Stream_CameraAddV2, return code: %d,retry:%d, failmsg:%s\n", state->ret,
            state->attempts, state->failMessage);
    bool added = RegisterAddSucceeded(state->ret);
    if (!added && state->ret <= kAddFallbackLimit) {
        char web[256] = {};
        RegisterWebAddress(reg, web, sizeof web);
        r = CameraAddResult{};
        state->ret = CameraAddByHttpc(web, productKey, secret, record.user, record.code,
                                      info_get_device_id(), info_get_model_id(), comment, ability,
                                      record.locale, info_get_firmware_version(),
                                      info_get_app_version(), info_get_serial_number(),
                                      record.shortProductKey, record.addToken, state->failMessage,
                                      sizeof state->failMessage, &r, reg.StageRecord().get());
        added = state->ret == 0;
    }
    Crypto::Core::SecureZero(secret, sizeof secret);
    return added;
}

bool RegisterAuthorisedAttempt(CRegistration& reg, const RegisterRecord& record, const char* comment,
                               const char* ability, RegisterAddState* state) {
    CheckSyncTimeWithServer(reg.TimeRequests());
    char web[256] = {};
    RegisterWebAddress(reg, web, sizeof web);
    state->result = CameraAddResult{};
    state->ret = CameraAddByHttpcV2(web, record.code, info_get_device_id(), info_get_model_id(),
                                    comment, ability, info_get_firmware_version(),
                                    info_get_app_version(), info_get_serial_number(),
                                    record.addToken, state->failMessage,
                                    sizeof state->failMessage, &state->result,
                                    reg.StageRecord().get());
    if (state->ret == 0) return true;
    SDK_LOG(8, "CameraAddByHttpcV2 call failed[ret=%d], try again\n", state->ret);
    reg.StopAllWait(kAuthRetryUs);
    return false;
}

ConfigParamRecord RegisterParam(int index, const char* text) {
    return ConfigFileStore::RecordFromText(index, text ? text : "");
}

void RegisterWipeParams(ConfigParamRecord* records, size_t count) {
    Crypto::Core::SecureZero(records, sizeof(ConfigParamRecord) * count);
}

}  // namespace

int SaveRegisterInfo(CRegistration& reg, const RegisterRecord* record, const CameraAddResult* result, int quiet) {
    reg.ResetCustomerPull();
    info_set_lookup_address(result->region, result->lookupServer);
    SDK_LOG(3, "username(%s) unifiedid(%s) upnsdid(%s), key(%s)\n", record->user, result->unifiedId,
            result->upnsdid, "***");
    ConfigParamRecord account[] = {
        RegisterParam(CONFIG_USERNAME, record->user),
        RegisterParam(CONFIG_UNIFIEDID, result->unifiedId),
        RegisterParam(CONFIG_CLOUDTOKEN, result->token),
        RegisterParam(CONFIG_NEWPRODUCTKEY, result->newProductKey),
        RegisterParam(CONFIG_NEWSECRET, result->newSecret),
    };
    ConfigFileGetOps()->SetParams(account, static_cast<int>(sizeof account / sizeof account[0]));
    RegisterWipeParams(account, sizeof account / sizeof account[0]);
    if (!quiet) {
        char userKey[129] = {};
        reg.GetUserKey(userKey, sizeof userKey);
        RegisterReportResult(reg, 0, 0, record->user, "", userKey);
        Crypto::Core::SecureZero(userKey, sizeof userKey);
    }
    const ConfigParamRecord rest[] = {
        RegisterParam(CONFIG_CLOUDDID, result->did),
        RegisterParam(CONFIG_LOCALE, record->locale),
        RegisterParam(CONFIG_DIRECTIONALDATA, "0"),
        RegisterParam(CONFIG_FRMODE, ""),
        RegisterParam(CONFIG_UPMODE, "-1"),
        RegisterParam(CONFIG_UPINTERVAL, "-1"),
        RegisterParam(CONFIG_FACEBUFFERMAX, "-1"),
    };
    ConfigFileGetOps()->SetParams(rest, static_cast<int>(sizeof rest / sizeof rest[0]));
    info_set_account_state(1);
    reg.ReapplyProfile();
    info_set_register_flag(0);
    reg.Cloud().set_running_config(kRunningDeviceAdded, nullptr, kAllChannels);
    return 0;
}

int RegisterCamera(CRegistration& reg, RegisterRecord* record, int quiet, const char* actionId, int useAuthorisation) {
    if (!record) return -1;
    reg.ResetCustomerPull();
    info_set_register_flag(1);
    // Not while the core is stopped: the add below then makes no attempt.
    reg.StartCloud(reg.Calls().start);

    CoreWifiInfo wifi{};
    device_network_get_current_wifi(&wifi);
    Crypto::Core::SecureZero(wifi.password, sizeof wifi.password);
    wifi.ssid[sizeof wifi.ssid - 1] = '\0';
    if (record->code[0] == '\0') return RegisterWifiOnly(reg, wifi, quiet, actionId);

    reg.StartCloud(reg.Calls().startProxy);
    ConfigFileGetOps()->SetParam(CONFIG_CAMERAWIFI, wifi.ssid, static_cast<int>(std::strlen(wifi.ssid)) + 1);

    const char* hardware = info_get_hardware_version();
    if (!hardware || hardware[0] == '\0') hardware = info_get_model_id();
    char comment[512];
    std::snprintf(comment, sizeof comment, "['HWDID':'%s','HW':'%s','FEATURE':%llu]",
                  info_get_serial_number(), hardware ? hardware : "",
                  static_cast<unsigned long long>(info_get_register_feature_mask()));
    SDK_LOG(3, "regist camera, comment:%s,  useAuthMode:%d\n", comment, useAuthorisation);
    char productKey[128] = {};
    info_get_default_product_key(productKey, sizeof productKey);
    SDK_LOG(3, "product key:%s, mac:%s, model:%s, sn:%s\n", productKey, info_get_device_id(),
            info_get_model_id(), info_get_serial_number());

    RegisterWaitForClock(reg);

    std::string addToken = GetAddToken(system_time_core_now_ms() / 1000);
    record->addToken = addToken.empty() ? nullptr : addToken.c_str();
    char* ability = nullptr;
    if (GetAbilityDesc(&ability) != 0) ability = nullptr;
    RegisterBodyInfo bodyInfo{};
    bodyInfo.userEmail = record->user;
    bodyInfo.password = record->code;
    bodyInfo.deviceId = info_get_device_id();
    bodyInfo.locale = record->locale;
    bodyInfo.zoneId = record->timeZone;
    bodyInfo.appShortPK = record->shortProductKey;
    bodyInfo.addToken = record->addToken;
    json_object* body = build_register_body(&bodyInfo, comment, ability);
    const char* request = body ? json_object_to_json_string_ext(body, JSON_C_TO_STRING_PLAIN) : nullptr;

    RegisterAddState state;
    bool added = false;
    // A stop before the first attempt leaves -1: nothing is stored.
    for (; state.attempts < kAddAttempts && !added; ++state.attempts) {
        if (reg.StopAllRequested()) break;
        if (useAuthorisation) {
            added = RegisterAuthorisedAttempt(reg, *record, comment, ability, &state);
            continue;
        }
        if (!request) break;  // the body could not be made: nothing to send
        added = RegisterAddAttempt(reg, *record, request, comment, ability, &state);
        if (!added && state.ret > kAddFallbackLimit) {
            ++state.attempts;
            break;
        }
    }

    if (!added) {
        const size_t used = strnlen(state.failMessage, sizeof state.failMessage);
        std::snprintf(state.failMessage + used, sizeof state.failMessage - used, " [err=%d]",
                      state.ret);
        info_set_register_fail_message(state.failMessage);
    } else {
        SDK_LOG(3, "device add success or alreadly owned by self, return value: %d, key:%s\n",
                state.ret, "***");
        const ConfigParamRecord report[] = {RegisterParam(CONFIG_TEVOREPORTTIME, "0")};
        ConfigFileGetOps()->SetParams(report, 1);
    }
    if (body) json_object_put(body);
    std::free(ability);
    SDK_LOG(3, "did: %s, upnsdid: %s, retry: %d, retcode: %d, ver: %d\n", state.result.did,
            state.result.upnsdid, state.attempts, state.ret, state.version);
    if (!added) {
        const int code = RegisterReportCode(state.ret);
        if (!quiet) {
            RegisterReportResult(reg, 1, code, record->user, state.failMessage, "");
            reg.Calls().stop();
        }
        info_set_register_error(code);
        info_set_register_flag(0);
        Crypto::Core::SecureZero(&state.result, sizeof state.result);
        record->addToken = nullptr;
        return state.ret == 0 ? -1 : state.ret;
    }
    SaveRegisterInfo(reg, record, &state.result, quiet);
    Crypto::Core::SecureZero(&state.result, sizeof state.result);
    record->addToken = nullptr;
    return 0;
}
