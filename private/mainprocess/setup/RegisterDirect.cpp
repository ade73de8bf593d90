// Registration from a record the product filled: no setup mode and no Wi-Fi
// step, the camera is already on the network.
#include <cstdio>
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setup/Register.h"
#include "private/mainprocess/setup/RegisterThreads.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kDeviceOpLocale = 35;
constexpr int kWorkLog = 0;
constexpr int kWorkLogLevel = 11;

}  // namespace

void RegisterFixLocale(char* locale, size_t size, char* timeZone, size_t zoneSize) {
    if (std::strcmp(locale, "zh_CN") == 0) std::snprintf(locale, size, "%s", "0zh_CN");
    std::snprintf(timeZone, zoneSize, "%s", locale[0] == '0' ? "Asia/Shanghai" : "");
}

void RegisterStoreLocale(const char* locale) {
    ConfigFileGetOps()->SetParam(CONFIG_LOCALE, locale, static_cast<int>(std::strlen(locale)) + 1);
}

void RegisterActionId(const CloudSessionFace& cloud, char* buffer, int size) {
    cloud.make_action_id(0, "dadd", buffer, size);
}

void RegisterWorkLogFailure(CRegistration& reg, const char* actionId, int ret, int64_t sinceMs) {
    const long long cost = static_cast<long long>(Board::Clock::MonotonicMs() - sinceMs);
    CloudSessionWriteWorkLog(reg.Cloud(), kWorkLog, kWorkLogLevel, actionId, "api",
                             "ret,%d|cst,%lld|feat,%llu|stage,%s", ret, cost,
                             static_cast<unsigned long long>(info_get_register_feature_mask()),
                             GetRegisterStageName(reg.Stage()));
}

void RegisterWorkLogMode(const CloudSessionFace& cloud, const char* actionId, int type, int64_t sinceMs,
                         int ret) {
    const long long cost = static_cast<long long>(Board::Clock::MonotonicMs() - sinceMs);
    CloudSessionWriteWorkLog(cloud, kWorkLog, kWorkLogLevel, actionId, "mode",
                             "type,%d|cst,%lld|ret,%d", type, cost, ret);
}

int RegisterDirect(CRegistration& reg, const cc_direct_register_info& info) {
    const CloudSessionFace& cloud = reg.Cloud();
    SDK_LOG(3, "start direct regist.\n");
    char actionId[64] = {};
    RegisterActionId(cloud, actionId, sizeof actionId);
    CloudSessionWriteWorkLog(cloud, kWorkLog, kWorkLogLevel, actionId, "mode", "type,%d", 1);

    RegisterRecord record{};
    RegisterCopyField(record.user, info.user);
    RegisterCopyField(record.code, info.binding_code);
    RegisterCopyField(record.shortProductKey, info.short_product_key);
    RegisterCopyField(record.locale, info.locale);
    std::snprintf(record.timeZone, sizeof record.timeZone, "%s", "Asia/Shanghai");
    SDK_LOG(3, "user = %s,pass = %s,locale = %s,qkey = %s,timezone = %s.\n", record.user, "***",
            record.locale, record.shortProductKey, record.timeZone);
    RegisterFixLocale(record.locale, sizeof record.locale, record.timeZone, sizeof record.timeZone);
    RegisterStoreLocale(record.locale);
    reg.SetUserInfoReceived(1);
    device_callback_call(kDeviceOpLocale, record.locale);

    info_set_register_flag(1);
    device_clear_relay_address(cloud);
    const int64_t begin = Board::Clock::MonotonicMs();
    int ret = reg.AddCamera(&record, 1, actionId, 0);
    info_set_register_flag(0);
    if (ret != 0) RegisterWorkLogFailure(reg, actionId, ret, begin);
    SDK_LOG(3, "end direct register,ret=%d\n", ret);
    return ret;
}
