// The customer configuration's flows: pull, push, apply, the upload of
// defaults and the ability description.
#include "private/mainprocess/setting/BriskoConfig.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "bases/common/log_escape.h"
#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setting/BriskoAudioServiceKeys.h"
#include "private/mainprocess/setting/BriskoScheduleProcess.h"
#include "sdk/api/cc_product_records.h"

namespace {

using Internal::Json::Value;

constexpr int kBriskoKeyDesc = 501;
constexpr int kBriskoKeyOsdName = 993;
constexpr int kBriskoKeyOsdPicture = 998;
constexpr int kBriskoKeyFaceControl = 1039;
constexpr int kBriskoVideoOpOsdPicture = 19;
constexpr int kBriskoParamUpMode = 100;
// The text the server puts in "value" when the value travels in "desc".
constexpr char kBriskoDescMarker[] = "996";
// Pushes this device made itself come back with this cookie.
constexpr char kBriskoOwnCookie[] = "camera";

// The feature list, and whether it holds an id. With no list nothing is
// described, 658 included.
bool BriskoFeatureListed(int feature) {
    int count = 0;
    const int* ids = info_get_device_features(&count);
    if (!ids || count <= 0) return false;
    if (feature == kBriskoFeatureAlways) return true;
    for (int i = 0; i < count; ++i) {
        if (ids[i] == feature) return true;
    }
    return false;
}

// Rows that have the handler, in the three passes: rows outside the
// description; described rows feature by feature in the list's order; then
// described rows of feature 658.
template <typename Has>
std::vector<int> BriskoSelectRows(Has has) {
    const std::vector<BriskoKeyEntry>& table = BriskoKeyTable();
    std::vector<int> rows;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].abilityFlag == 0 && has(table[i])) rows.push_back(static_cast<int>(i));
    }
    int count = 0;
    const int* ids = info_get_device_features(&count);
    if (!ids || count <= 0) return rows;
    for (int f = 0; f < count; ++f) {
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i].abilityFlag == 1 && table[i].featureId == ids[f] && has(table[i])) {
                rows.push_back(static_cast<int>(i));
            }
        }
    }
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].abilityFlag == 1 && table[i].featureId == kBriskoFeatureAlways && has(table[i])) {
            rows.push_back(static_cast<int>(i));
        }
    }
    return rows;
}

// Uploads parallel lists of keys and texts to the links' cloud session; the
// upload's code.
int BriskoUpload(const CCustomerConfig::Links& links, const std::vector<int32_t>& keys,
                 const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    const StreamIdList ids{keys.data(), static_cast<int32_t>(keys.size())};
    const StreamTextList values{pointers.data(), static_cast<int32_t>(pointers.size())};
    char* result = nullptr;
    const CloudSessionFace& cloud = CloudSessionOr(links.cloud);
    const int ret = cloud.set_device_entity(info_get_device_id(), -1, &ids, &values, &result);
    cloud.free_device_entity(result);
    SDK_LOG(3, "upload %zu keys, ret:%d\n", keys.size(), ret);
    return ret;
}

std::string BriskoDescText(const std::vector<uint32_t>& words) {
    Value desc(Internal::Json::objectValue);
    Value& list = desc["desc"];
    list = Value(Internal::Json::arrayValue);
    for (uint32_t w : words) list.append(Value(static_cast<Internal::Json::UInt>(w)));
    std::string text = JsonToString(desc);
    const size_t newline = text.find('\n');
    if (newline != std::string::npos) text.erase(newline, 1);
    return text;
}

// A pull on the core's worker, through the link the configuration was
// handed.
void BriskoPostReload(const CCustomerConfig::Links& links) {
    if (links.requestPull) links.requestPull();
}

// Server words: the integers of "desc" in order (others count as 0).
std::vector<uint32_t> BriskoServerWords(const Value& desc) {
    std::vector<uint32_t> words;
    if (!desc.isArray()) return words;
    for (Internal::Json::ArrayIndex i = 0; i < desc.size(); ++i) {
        const Value& w = desc[i];
        uint32_t word = 0;
        int32_t negative = 0;
        if (!JsonReadNumber(w, &word) && JsonReadNumber(w, &negative)) word = static_cast<uint32_t>(negative);
        words.push_back(word);
    }
    return words;
}

}  // namespace

// --- shared with the handlers -------------------------------------------------

bool BriskoRowEnabled(int row) {
    const std::vector<BriskoKeyEntry>& table = BriskoKeyTable();
    if (row < 0 || static_cast<size_t>(row) >= table.size()) return false;
    const int feature = table[row].featureId;
    return feature == kBriskoFeatureAlways || info_check_device_feature(feature);
}

CCustomerConfig::State::State() = default;
CCustomerConfig::State::~State() = default;

CCustomerConfig::CCustomerConfig(Links links) : m_state(new State()) {
    m_state->links = std::move(links);
    m_state->links.state = m_state.get();
    m_state->serviceKeys.reset(new CBriskoServiceKeys(BriskoServiceLinks::Of(m_state->links)));
    m_state->payment.reset(
        new CBriskoPaymentSchedule(CBriskoPaymentSchedule::Links{m_state->links.setPaymentFilter}));
}

CCustomerConfig::~CCustomerConfig() = default;

const CCustomerConfig::Links& CCustomerConfig::GetLinks() const { return m_state->links; }

bool BriskoFullPull(const CCustomerConfig::Links& links) { return links.state && links.state->fullPull.load(); }

std::string BriskoLoggable(const std::string& text) {
    if (ContainsSensitiveName(text)) return "(" + std::to_string(text.size()) + " bytes)";
    return LogEscaped(text);
}

bool BriskoIntMember(const Value& object, const char* name, int* out) {
    return JsonReadNumber(JsonMember(object, name), out, JsonReals::kRefuse);
}

const Value& BriskoEntityValue(const Value& entity, BriskoConfigKeyId keyId) {
    return JsonMember(JsonMember(entity, std::to_string(keyId).c_str()), "value");
}

// --- the ability description --------------------------------------------------

std::vector<uint32_t> BriskoLocalAbilityWords() {
    SDK_LOG(3, "begin\n");
    uint32_t words[kBriskoAbilityWords] = {};
    int top = -1;
    for (const BriskoKeyEntry& row : BriskoKeyTable()) {
        if (row.abilityFlag != 1) continue;
        if (row.abilityGroup < 0 || row.abilityGroup >= kBriskoAbilityWords) continue;
        if (row.abilityGroup > top) top = row.abilityGroup;
        if (BriskoFeatureListed(row.featureId)) words[row.abilityGroup] |= row.abilityMask;
    }
    return std::vector<uint32_t>(words, words + top + 1);
}

std::string BriskoAbilityDescText() { return BriskoDescText(BriskoLocalAbilityWords()); }

int AbilityDescDefaultValueCb(const CCustomerConfig::Links&, int* keyId, std::string* value, int) {
    *keyId = kBriskoKeyDesc;
    *value = BriskoAbilityDescText();
    return 0;
}

int LoadBriskoAbilityDescCb(const CCustomerConfig::Links& links, const Value& entity, int) {
    SDK_LOG(3, "begin\n");
    const Value* desc = JsonFind(BriskoEntityValue(entity, kBriskoKeyDesc), "desc");
    if (!desc) return 0;
    const std::vector<uint32_t> server = BriskoServerWords(*desc);
    const std::vector<uint32_t> local = BriskoLocalAbilityWords();
    SDK_LOG(3, "begin\n");
    std::vector<uint32_t> diff;
    for (size_t k = 0; k < local.size() && k < server.size(); ++k) diff.push_back(local[k] & ~server[k]);
    for (size_t k = server.size(); k < local.size(); ++k) diff.push_back(local[k]);

    std::vector<int32_t> keys;
    std::vector<std::string> texts;
    bool changed = false;
    const std::vector<BriskoKeyEntry>& table = BriskoKeyTable();
    for (size_t k = 0; k < diff.size(); ++k) {
        if (diff[k] == 0) continue;
        SDK_LOG(3, "desc_val_diff[%zu]: %u\n", k, diff[k]);
        for (size_t i = 0; i < table.size(); ++i) {
            const BriskoKeyEntry& row = table[i];
            if (row.abilityFlag != 1 || row.abilityGroup != static_cast<int>(k)) continue;
            if ((row.abilityMask & diff[k]) != row.abilityMask) continue;
            changed = true;
            if (!row.defaultValueCb) continue;
            SDK_LOG(3, "update keyid(%d) default config value\n", row.keyId);
            int key = 0;
            std::string text;
            if (row.defaultValueCb(links, &key, &text, static_cast<int>(i)) == 0) {
                keys.push_back(key);
                texts.push_back(text);
            }
        }
    }
    if (!changed && local == server) return 0;
    SDK_LOG(3, "local and server desc value list is different, server desc value list will be updated\n");
    keys.push_back(kBriskoKeyDesc);
    texts.push_back(BriskoDescText(local));
    BriskoUpload(links, keys, texts);
    if (links.state && links.state->descReload.exchange(false)) BriskoPostReload(links);
    return 0;
}

int GetAbilityDesc(char** out) {
    if (!out) return -1;
    *out = nullptr;
    const std::string desc = BriskoAbilityDescText();
    Value item(Internal::Json::objectValue);
    item["id"] = kBriskoKeyDesc;
    item["value"] = desc;
    Value list(Internal::Json::arrayValue);
    list.append(item);
    const std::string text = JsonToString(list);
    char* copy = static_cast<char*>(std::calloc(text.size() + 2, 1));
    if (!copy) return -1;
    std::memcpy(copy, text.data(), text.size());
    SDK_LOG(3, "ability desc: %s\n", copy);
    *out = copy;
    return 0;
}

// --- flows --------------------------------------------------------------------

void ApplyBriskoMessage(const CCustomerConfig::Links& links) {
    SDK_LOG(3, "begin\n");
    const std::vector<BriskoKeyEntry>& table = BriskoKeyTable();
    for (int row : BriskoSelectRows([](const BriskoKeyEntry& r) { return r.apply != nullptr; })) {
        table[row].apply(links, row);
    }
}

void CCustomerConfig::Apply() { ApplyBriskoMessage(m_state->links); }

int CCustomerConfig::PreApply() {
    SDK_LOG(3, "begin\n");
    const int row = BriskoFindRow(kBriskoKeyFaceControl);
    if (row >= 0 && BriskoKeyTable()[row].apply) BriskoKeyTable()[row].apply(m_state->links, row);
    SDK_LOG(3, "end\n");
    return 0;
}

int SaveBriskoMessage(const CCustomerConfig::Links& links) {
    SDK_LOG(3, "begin\n");
    const std::vector<BriskoKeyEntry>& table = BriskoKeyTable();
    std::vector<int32_t> keys;
    std::vector<std::string> texts;
    for (int row : BriskoSelectRows([](const BriskoKeyEntry& r) { return r.defaultValueCb != nullptr; })) {
        int key = 0;
        std::string text;
        if (table[row].defaultValueCb(links, &key, &text, row) == 0) {
            keys.push_back(key);
            texts.push_back(text);
        }
    }
    return BriskoUpload(links, keys, texts);
}

int CCustomerConfig::Save() { return SaveBriskoMessage(m_state->links); }

int UploadBriskoKey(const CCustomerConfig::Links& links, int keyId, const char* value) {
    return BriskoUpload(links, {keyId}, {value ? value : ""});
}

int CCustomerConfig::Load() {
    SDK_LOG(3, "begin\n");
    const std::vector<BriskoKeyEntry>& table = BriskoKeyTable();
    std::vector<int32_t> keys;
    for (int row : BriskoSelectRows([](const BriskoKeyEntry& r) { return r.load != nullptr; })) {
        keys.push_back(table[row].keyId);
    }
    State& state = *m_state;
    const bool full = state.entityTime.load() == 0;
    state.fullPull.store(full);
    SDK_LOG(3, "full load %d\n", full ? 1 : 0);

    const StreamIdList ids{keys.data(), static_cast<int32_t>(keys.size())};
    int64_t entityTime = state.entityTime.load();
    char* result = nullptr;
    const CloudSessionFace& cloud = CloudSessionOr(state.links.cloud);
    const int ret =
        cloud.get_device_entity(info_get_device_id(), -1, &ids, info_get_serial_number(), &entityTime, &result);
    state.entityTime.store(entityTime);

    // Every pull that does not upload the defaults applies the kept values,
    // so a cloud without a description still gets them applied.
    bool save = false;
    if (ret == 0 && result) {
        Value entity(Internal::Json::objectValue);
        JsonParseText(result, std::strlen(result), &entity);
        if (!entity.isObject()) entity = Value(Internal::Json::objectValue);
        if (full && !JsonFind(BriskoEntityValue(entity, kBriskoKeyDesc), "desc")) {
            SDK_LOG(3, "no ability desc\n");
            save = true;
        }
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i].load) table[i].load(state.links, entity, static_cast<int>(i));
        }
        int upMode = -1;
        const ConfigFileOps* store = ConfigFileGetOps();
        if (store->GetParamEx(kBriskoParamUpMode, &upMode, sizeof upMode) != 0) upMode = -1;
        if (upMode == -1) {
            upMode = 0;
            SDK_LOG(3, "face upload mode is invalid and reset to %d\n", upMode);
            store->SetParam(kBriskoParamUpMode, &upMode, sizeof upMode);
        }
        state.loaded.store(true);
    }
    cloud.free_device_entity(result);

    if (save && !state.defaultsSaved.load()) {
        SaveBriskoMessage(state.links);
        BriskoPostReload(state.links);
        state.defaultsSaved.store(true);
    } else {
        ApplyBriskoMessage(state.links);
    }
    if (ret == 0) CheckReportIpaddrInfo(state.links);
    return ret;
}

void CCustomerConfig::Notify(const char* message) {
    SDK_LOG(3, "begin\n");
    if (!message) return;
    SDK_LOG(3, "msg:%s\n", BriskoLoggable(message).c_str());
    Value root;
    if (!JsonParseText(message, std::strlen(message), &root)) return;
    const std::string cookie = GetJsonString(root, "cookie");
    SDK_LOG(3, "cookie:%s\n", LogEscaped(cookie).c_str());
    if (cookie == kBriskoOwnCookie) return;

    const std::vector<BriskoKeyEntry>& table = BriskoKeyTable();
    const Links& links = m_state->links;
    const Value& attributes = JsonMember(root, "attributes");
    bool osdName = false;
    bool osdPicture = false;
    if (attributes.isArray()) {
        for (Internal::Json::ArrayIndex a = 0; a < attributes.size(); ++a) {
            const Value& element = attributes[a];
            int key = 0;
            const Value* text = JsonFind(element, "value");
            // A key or value of another type is no attribute.
            if (!BriskoIntMember(element, "key", &key) || !text || !text->isString()) continue;
            const std::string valueText = text->asString();
            int row = -1;
            for (size_t i = 0; i < table.size(); ++i) {
                if (table[i].notify && table[i].keyId == key) {
                    row = static_cast<int>(i);
                    break;
                }
            }
            if (key == kBriskoKeyOsdName) osdName = true;
            if (key == kBriskoKeyOsdPicture) osdPicture = true;
            if (row < 0) continue;
            SDK_LOG(3, "keyid:%d  value:%s\n", key, BriskoLoggable(valueText).c_str());
            Value parsed;
            if (valueText.rfind(kBriskoDescMarker, 0) == 0) {
                const std::string desc = GetJsonString(element, "desc");
                SDK_LOG(3, "find desc:%s\n", BriskoLoggable(desc).c_str());
                SDK_LOG(3, "desc:%s\n", BriskoLoggable(desc).c_str());
                JsonParseText(desc, &parsed);
            } else {
                SDK_LOG(3, "value.c_str:%s\n", BriskoLoggable(valueText).c_str());
                JsonParseText(valueText, &parsed);
            }
            table[row].notify(links, parsed, row);
        }
    }
    if (osdName && !osdPicture) {
        // Resolution 0: every picture is there, the overlay is redrawn.
        cc_osd_bitmap record{};
        device_video_call(kBriskoVideoOpOsdPicture, &record);
    }
}

void CCustomerConfig::ResetLoadTime() { m_state->entityTime.store(0); }

int CCustomerConfig::IsLoaded() const { return m_state->loaded.load() ? 1 : 0; }
