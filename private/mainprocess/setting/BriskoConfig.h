// The customer configuration: the device entity the cloud keeps for this
// camera (values under numeric key ids that the phone application changes),
// pulled after each login, pushed by the server one change at a time, kept
// in the parameter store and applied to the product; plus the ability
// description that tells the cloud which keys the device supports.
//
// The key table says for every key id which feature enables it, where its
// value is kept, which product callback applies it and which handlers read
// it. Key families add their handlers as rows of their group table
// (BriskoKeyTable.cpp); a row without a Load is not pulled, one without an
// Apply is not re-applied.
//
// Results: the cloud library's codes (0 success) for the pull and uploads;
// handlers answer 0. Entry points run on the core's message thread (pull,
// apply) and the server-message thread (push); the flags they share are
// atomics, everything else is guarded by the store and the product.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/CustomerConfig.h"

class CBriskoServiceKeys;
class CBriskoPaymentSchedule;

// Shared by the core's message thread (pull, apply) and the server-message
// thread (push): atomics only, the links the configuration was made with
// and the objects its keys drive (both set once, as the configuration is
// made).
struct CCustomerConfig::State {
    State();
    ~State();
    // The cloud session (null: a library that is not there), the card
    // recorder and the rest of the core as the Core handed them, with this
    // state in them.
    CCustomerConfig::Links links;
    // The service keys over the links (BriskoAudioServiceKeys.h) and the
    // payment schedule setting the links' payment flag
    // (BriskoScheduleProcess.h).
    std::unique_ptr<CBriskoServiceKeys> serviceKeys;
    std::unique_ptr<CBriskoPaymentSchedule> payment;
    std::atomic<int64_t> entityTime{0};
    std::atomic<bool> fullPull{false};
    std::atomic<bool> loaded{false};
    std::atomic<bool> defaultsSaved{false};
    std::atomic<bool> descReload{true};
    // The update time of the last camera-name pictures fetched whole (the
    // image keys' INT64_MIN: none yet).
    std::atomic<int64_t> namePictureTime{INT64_MIN};
    std::atomic<int> logoRetryWaits{0};
};


using BriskoConfigKeyId = int32_t;

// A row that carries an ability bit only.
constexpr BriskoConfigKeyId kBriskoAbilityOnly = 65535;
// The feature id every feature test of the module counts as present.
constexpr int kBriskoFeatureAlways = 658;
// The feature id of rows outside the ability description.
constexpr int kBriskoFeatureNone = 657;
constexpr int kBriskoNoDefaultId = 255;
constexpr int kBriskoNoParam = 127;
constexpr int kBriskoNoOperation = 65535;
constexpr int kBriskoAbilityWords = 8;

using BriskoSetter = int (*)(int op, void* arg);
// Every handler is called with the links of the configuration whose pull,
// push, apply or upload runs (what it reaches outside the setting folder:
// the cloud session, the card recorder, the schedule process, ...).
// (links, key id out, value text out, row) → 0, or -1 when there is no default.
using BriskoDefaultValueCb = int (*)(const CCustomerConfig::Links& links, int* keyId, std::string* value, int row);
using BriskoLoadCb = int (*)(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
using BriskoNotifyCb = int (*)(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
using BriskoApplyCb = int (*)(const CCustomerConfig::Links& links, int row);

struct BriskoKeyEntry {
    BriskoConfigKeyId keyId;
    int32_t abilityFlag;   // 1: described, and handled only with its feature
    int32_t abilityGroup;  // word of the description
    uint32_t abilityMask;  // one bit of that word
    int32_t featureId;
    int32_t defaultId;     // for the product's feature-default callback
    int32_t paramIndex;    // config.cfg key keeping the value
    BriskoSetter setter;   // device, video or audio callback
    int32_t operation;
    BriskoDefaultValueCb defaultValueCb;
    int32_t defaultValue;  // given on a full pull when the cloud has none; -1 none
    BriskoLoadCb load;
    BriskoNotifyCb notify;
    BriskoApplyCb apply;
};

// The 160 rows, made once and kept to the process's end: the key rows in
// the cloud's order, then the ability-only rows.
const std::vector<BriskoKeyEntry>& BriskoKeyTable();
// The row of a key id, or -1.
int BriskoFindRow(BriskoConfigKeyId keyId);

// --- entry points beside CustomerConfig.h ------------------------------------

// Applies the locally kept values, the handlers called with the links
// given.
void ApplyBriskoMessage(const CCustomerConfig::Links& links);
// Uploads the defaults of every supported key to the links' cloud session:
// the upload's code.
int SaveBriskoMessage(const CCustomerConfig::Links& links);
// Uploads one (key, value text) pair to the links' cloud session: the
// upload's code.
int UploadBriskoKey(const CCustomerConfig::Links& links, int keyId, const char* value);

// --- what handlers share ------------------------------------------------------

// Whether the row's feature is present (658 always is).
bool BriskoRowEnabled(int row);
// The running pull of the links' configuration is the first since start or
// registration (false without one).
bool BriskoFullPull(const CCustomerConfig::Links& links);
// The value of the description key 501 and its default-value callback.
std::string BriskoAbilityDescText();
std::vector<uint32_t> BriskoLocalAbilityWords();
int AbilityDescDefaultValueCb(const CCustomerConfig::Links& links, int* keyId, std::string* value, int row);
int LoadBriskoAbilityDescCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
// A pushed or stored text as a log line shows it: its length when it names
// a secret, else escaped.
std::string BriskoLoggable(const std::string& text);
// An integer member (JSON integer type, 32 bits): true and *out set.
bool BriskoIntMember(const Internal::Json::Value& object, const char* name, int* out);
// The key's "value" in the stored entity, or the null value.
const Internal::Json::Value& BriskoEntityValue(const Internal::Json::Value& entity, BriskoConfigKeyId keyId);

// The status and value families.
int LoadBriskoCommonStatusCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyCommonStatusCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
int ApplyCommonStatusCb(const CCustomerConfig::Links& links, int row);
int LoadBriskoCommonValueCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyCommonValueCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
int ApplyCommonValueCb(const CCustomerConfig::Links& links, int row);
int BriskoStatusDefaultValueCb(const CCustomerConfig::Links& links, int* keyId, std::string* value, int row);

// After a pull: reports the device's IP addresses when they changed, to the
// links' cloud session; 0, or -1 without the feature (BriskoIpReport.cpp).
int CheckReportIpaddrInfo(const CCustomerConfig::Links& links);
