// Keys that carry one integer: {"status":N} and {"value":N}. The integer
// is kept in the key's parameter (when it has one) and handed to the key's
// applier; a few keys also change the cloud session or the event filter.
#include "private/mainprocess/setting/BriskoConfig.h"

#include <cstdint>
#include <cstdlib>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/setting/ApplySetting.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"

namespace {

using Internal::Json::Value;

constexpr int kBriskoKeyFaceDetect = 1014;
constexpr int kBriskoKeyFaceRecog = 1029;
constexpr int kBriskoKeyHeatTransfer = 1025;
constexpr int kBriskoKeyHeatPack = 1028;
constexpr int kBriskoKeyFaceDataNum = 1033;
constexpr int kBriskoKeyCombineSpan = 1041;
constexpr int kBriskoKeyThirdReport = 1076;
constexpr int kBriskoKeyRelayStrategy = 1108;

constexpr int kBriskoRunHeatTransfer = 13;
constexpr int kBriskoRunHeatPack = 15;
constexpr int kBriskoRunFaceDataNum = 22;
constexpr int kBriskoRunQuickReconnect = 30;
constexpr int kBriskoRunThirdReport = 44;

// The product's default texts fit 49 characters.
constexpr int kBriskoDefaultTextSize = 50;

const BriskoKeyEntry& BriskoRow(int row) { return BriskoKeyTable()[static_cast<size_t>(row)]; }

bool BriskoRowValid(int row) { return row >= 0 && static_cast<size_t>(row) < BriskoKeyTable().size(); }

// The plain feature test: 658 counts only when listed.
bool BriskoFeaturePresent(int row) { return info_check_device_feature(BriskoRow(row).featureId) != 0; }

int BriskoReadParam(int row) {
    const int index = BriskoRow(row).paramIndex;
    if (index == kBriskoNoParam) return -1;
    int value = -1;
    if (ConfigFileGetOps()->GetParamEx(index, &value, sizeof value) != 0) return -1;
    return value;
}

void BriskoStoreParam(int row, int value) {
    const int index = BriskoRow(row).paramIndex;
    if (index == kBriskoNoParam) return;
    ConfigFileGetOps()->SetParam(index, &value, sizeof value);
}

// The applier with the value; the applier may write back into it.
bool BriskoCallSetter(int row, int* value) {
    const BriskoKeyEntry& entry = BriskoRow(row);
    if (!entry.setter) return false;
    int32_t arg = *value;
    entry.setter(entry.operation, &arg);
    *value = arg;
    return true;
}

void BriskoRunningInt(const CCustomerConfig::Links& links, int type, int value) {
    int32_t v = value;
    CloudSessionOr(links.cloud).set_running_config(type, &v, 0);
}

void BriskoFaceHook(int row, int status) {
    if (status == -1) return;
    const int key = BriskoRow(row).keyId;
    if (key == kBriskoKeyFaceDetect) DeviceSettingGetOps()->OnFaceDetectStatus(status);
    if (key == kBriskoKeyFaceRecog) DeviceSettingGetOps()->OnFaceRecogStatus(status);
}

// A key the full pull lacks gets its built-in default (not stored).
void BriskoMissingKeyDefault(const CCustomerConfig::Links& links, int row) {
    if (!BriskoFullPull(links) || !BriskoFeaturePresent(row)) return;
    int value = BriskoRow(row).defaultValue;
    if (value == -1) return;
    BriskoCallSetter(row, &value);
}

// The key's stored value object when it holds one, else null.
const Value* BriskoStoredValue(const Value& entity, int row) {
    const Value* member = JsonFind(entity, std::to_string(BriskoRow(row).keyId).c_str());
    return member ? JsonFind(*member, "value") : nullptr;
}

void BriskoRelayStrategy(const CCustomerConfig::Links& links, int value, bool onPull) {
    int old = -1;
    if (ConfigFileGetOps()->GetParamEx(111, &old, sizeof old) != 0) old = -1;
    SDK_LOG(3, "assign relay strategy flag:%d, new:%d\n", old, value);
    if (value == old || (onPull && value <= 0)) return;
    ConfigFileGetOps()->SetParam(111, &value, sizeof value);
    uint8_t reconnect = 1;
    CloudSessionOr(links.cloud).set_running_config(kBriskoRunQuickReconnect, &reconnect, 0);
}

}  // namespace

// --- status -------------------------------------------------------------------

int LoadBriskoCommonStatusCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!BriskoRowValid(row)) return 0;
    SDK_LOG(3, "begin, arrIdx=%d\n", row);
    const Value* stored = BriskoStoredValue(entity, row);
    if (!stored) {
        BriskoMissingKeyDefault(links, row);
        return 0;
    }
    int status = 0;
    if (!BriskoRowEnabled(row) || !BriskoIntMember(*stored, "status", &status)) return 0;
    SDK_LOG(3, "status is %d\n", status);
    if (BriskoRow(row).paramIndex != kBriskoNoParam) {
        BriskoStoreParam(row, status);
    } else {
        if (status == -1) return 0;
        BriskoCallSetter(row, &status);
    }
    BriskoFaceHook(row, status);
    return 0;
}

int NotifyCommonStatusCb(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!BriskoRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    int status = 0;
    if (!BriskoRowEnabled(row) || !BriskoIntMember(value, "status", &status)) return 0;
    SDK_LOG(3, "status is %d\n", status);
    BriskoStoreParam(row, status);
    if (status != -1) BriskoCallSetter(row, &status);
    BriskoFaceHook(row, status);
    return 0;
}

int ApplyCommonStatusCb(const CCustomerConfig::Links&, int row) {
    if (!BriskoRowValid(row)) return 0;
    SDK_LOG(3, "begin, idx=%d, keyid:%d\n", row, BriskoRow(row).keyId);
    if (!BriskoRowEnabled(row)) return 0;
    int status = BriskoReadParam(row);
    SDK_LOG(3, "status: %d\n", status);
    if (status == -1) return 0;
    BriskoCallSetter(row, &status);
    BriskoFaceHook(row, status);
    return 0;
}

int BriskoStatusDefaultValueCb(const CCustomerConfig::Links&, int* keyId, std::string* value, int row) {
    if (!BriskoRowValid(row) || !keyId || !value) return -1;
    char text[kBriskoDefaultTextSize] = {};
    if (device_get_feature_default_value(BriskoRow(row).defaultId, text, sizeof text - 1) != 0) return -1;
    if (text[0] == '\0') return -1;
    Value status(Internal::Json::objectValue);
    status["status"] = std::atoi(text);
    *keyId = BriskoRow(row).keyId;
    *value = status.toStyledString();
    return 0;
}

// --- value --------------------------------------------------------------------

int LoadBriskoCommonValueCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!BriskoRowValid(row)) return 0;
    const int key = BriskoRow(row).keyId;
    SDK_LOG(3, "begin, arrIdx=%d, key=%d\n", row, key);
    const Value* stored = BriskoStoredValue(entity, row);
    if (!stored) {
        BriskoMissingKeyDefault(links, row);
        return 0;
    }
    int value = 0;
    if (!BriskoRowEnabled(row) || !BriskoIntMember(*stored, "value", &value)) return 0;
    SDK_LOG(3, "value is %d\n", value);
    if (key == kBriskoKeyRelayStrategy) {
        BriskoRelayStrategy(links, value, true);
    } else if (BriskoRow(row).paramIndex != kBriskoNoParam) {
        BriskoStoreParam(row, value);
    } else if (value != -1) {
        BriskoCallSetter(row, &value);
    }
    if (key == kBriskoKeyCombineSpan && links.setCombineSpan) links.setCombineSpan(value);
    if (key == kBriskoKeyThirdReport) BriskoRunningInt(links, kBriskoRunThirdReport, value);
    return 0;
}

int NotifyCommonValueCb(const CCustomerConfig::Links& links, const Value& object, int row) {
    if (!BriskoRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    int value = 0;
    if (!BriskoRowEnabled(row) || !BriskoIntMember(object, "value", &value)) return 0;
    SDK_LOG(3, "value is %d\n", value);
    const int key = BriskoRow(row).keyId;
    if (key == kBriskoKeyRelayStrategy) {
        BriskoRelayStrategy(links, value, false);
        return 0;
    }
    BriskoStoreParam(row, value);
    if (value != -1) BriskoCallSetter(row, &value);
    switch (key) {
        case kBriskoKeyHeatTransfer: BriskoRunningInt(links, kBriskoRunHeatTransfer, value); break;
        case kBriskoKeyHeatPack: BriskoRunningInt(links, kBriskoRunHeatPack, value); break;
        case kBriskoKeyFaceDataNum:
            if (value != -1) BriskoRunningInt(links, kBriskoRunFaceDataNum, value);
            break;
        case kBriskoKeyCombineSpan:
            if (links.setCombineSpan) links.setCombineSpan(value);
            break;
        case kBriskoKeyThirdReport: BriskoRunningInt(links, kBriskoRunThirdReport, value); break;
        default: break;
    }
    return 0;
}

int ApplyCommonValueCb(const CCustomerConfig::Links& links, int row) {
    if (!BriskoRowValid(row)) return 0;
    const int key = BriskoRow(row).keyId;
    SDK_LOG(3, "begin, idx=%d, keyid:%d\n", row, key);
    if (!BriskoRowEnabled(row)) return 0;
    int value = BriskoReadParam(row);
    SDK_LOG(3, "[keyid:%d], value is %d\n", key, value);
    if (value == -1) return 0;
    BriskoCallSetter(row, &value);
    if (key == kBriskoKeyFaceDataNum) BriskoRunningInt(links, kBriskoRunFaceDataNum, value);
    return 0;
}
