#include "private/mainprocess/setting/BriskoScheduleProcess.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/store/CustomerConfig.h"
#include "private/mainprocess/audio/UrlPlay.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/http/WebInterface.h"
#include "private/mainprocess/schedule/ScheduleApi.h"
#include "private/mainprocess/schedule/ScheduleProcess.h"
#include "sdk/api/cc_product_records.h"
#include "src/cg/board/clock.h"

static_assert(sizeof(BriskoDefenseRecord) == sizeof(cc_defence_alarm), "operation 51 takes ten words");

namespace {

using Internal::Json::Value;

constexpr int kBriskoKeyDefense = 995;
constexpr int kBriskoKeyDefenseExtend = 1165;
constexpr int kBriskoKeyTimed = 1126;
constexpr int kBriskoKeyAudioPlay = 1164;
constexpr int kBriskoKeyPayment = 1027;

constexpr int kBriskoParamStatus = 32;
constexpr int kBriskoParamTime = 33;
constexpr int kBriskoParamTrigger = 34;
constexpr int kBriskoParamAction = 35;
constexpr int kBriskoParamLightMode = 36;
constexpr int kBriskoParamLightTime = 37;
constexpr int kBriskoParamBuzzerTime = 38;
constexpr int kBriskoParamSpeakerTime = 39;
// The stored status text: "on", "off" or what the cloud sent, cut.
constexpr size_t kBriskoStatusMax = 63;
constexpr size_t kBriskoPaymentStack = 128 * 1024;
constexpr int64_t kBriskoPaymentPassUs = 1000000;

constexpr int64_t kBriskoDay = 86400;

const BriskoKeyEntry& BriskoScheduleRow(int row) { return BriskoKeyTable()[static_cast<size_t>(row)]; }

bool BriskoScheduleRowValid(int row) { return row >= 0 && static_cast<size_t>(row) < BriskoKeyTable().size(); }

void BriskoStoreInt(int index, int value) {
    int32_t v = value;
    ConfigFileGetOps()->SetParam(index, &v, sizeof v);
}

int BriskoReadInt(int index) {
    int32_t v = 0;
    if (ConfigFileGetOps()->GetParamEx(index, &v, sizeof v) != 0) return 0;
    return v;
}

void BriskoStoreStatus(const std::string& text) {
    const std::string cut = text.substr(0, kBriskoStatusMax);
    ConfigFileGetOps()->SetParam(kBriskoParamStatus, cut.c_str(), static_cast<int>(cut.size() + 1));
}

bool BriskoArrayHas(const Value& array, const char* text) {
    if (!array.isArray()) return false;
    for (Internal::Json::ArrayIndex i = 0; i < array.size(); ++i) {
        if (array[i].isString() && array[i].asString() == text) return true;
    }
    return false;
}

int BriskoMemberInt(const Value& object, const char* name) {
    int v = 0;
    BriskoIntMember(object, name, &v);
    return v;
}

// Steps of reading an anti-tamper value: the parameters stored and the
// record for operation 51. False when no device call is due (members
// missing, or a status other than "on" and "off").
bool BriskoDefenseRead(const Value& value, BriskoDefenseRecord* record) {
    *record = BriskoDefenseRecord{};
    const Value* status = JsonFind(value, "status");
    const Value* action = JsonFind(value, "action");
    const Value* trigger = JsonFind(value, "trigger");
    if (!status || !action || !trigger) {
        BriskoStoreStatus("");
        return false;
    }
    const std::string text = status->isString() ? status->asString() : std::string();
    BriskoStoreStatus(text);
    SDK_LOG(3, "status: %s\n", BriskoLoggable(text.substr(0, kBriskoStatusMax)).c_str());
    if (text != "on" && text != "off") return false;
    record->on = text == "on" ? 1 : 0;

    const Value& timemode = JsonMember(value, "timemode");
    record->timeMode = (BriskoArrayHas(timemode, "day") ? 1 : 0) | (BriskoArrayHas(timemode, "night") ? 2 : 0);
    SDK_LOG(3, "time: %d\n", record->timeMode);
    BriskoStoreInt(kBriskoParamTime, record->timeMode);

    record->triggerMask = (BriskoArrayHas(*trigger, "motion") ? 1 : 0) | (BriskoArrayHas(*trigger, "sound") ? 2 : 0) |
                          (BriskoArrayHas(*trigger, "person") ? 4 : 0);
    SDK_LOG(3, "trigger: %d\n", record->triggerMask);
    BriskoStoreInt(kBriskoParamTrigger, record->triggerMask);

    if (action->isArray()) {
        for (Internal::Json::ArrayIndex i = 0; i < action->size(); ++i) {
            const Value& item = (*action)[i];
            const std::string type = GetJsonString(item, "type");
            if (type == "speaker" && !(record->actionMask & 1)) {
                record->actionMask |= 1;
                record->speakerTime = BriskoMemberInt(item, "time");
                SDK_LOG(3, "speaker_time: %d\n", record->speakerTime);
                BriskoStoreInt(kBriskoParamSpeakerTime, record->speakerTime);
            } else if (type == "light" && !(record->actionMask & 2)) {
                record->actionMask |= 2;
                record->lightMode = BriskoMemberInt(item, "mode");
                record->lightTime = BriskoMemberInt(item, "time");
                SDK_LOG(3, "light_mode: %d\n", record->lightMode);
                SDK_LOG(3, "light_time: %d\n", record->lightTime);
                BriskoStoreInt(kBriskoParamLightMode, record->lightMode);
                BriskoStoreInt(kBriskoParamLightTime, record->lightTime);
            } else if (type == "buzzer" && !(record->actionMask & 4)) {
                record->actionMask |= 4;
                record->buzzerTime = BriskoMemberInt(item, "time");
                SDK_LOG(3, "buzzer_time: %d\n", record->buzzerTime);
                BriskoStoreInt(kBriskoParamBuzzerTime, record->buzzerTime);
            }
        }
    }
    SDK_LOG(3, "action: %d\n", record->actionMask);
    BriskoStoreInt(kBriskoParamAction, record->actionMask);
    return true;
}

void BriskoDefenseCall(int row, BriskoDefenseRecord* record) {
    const BriskoKeyEntry& entry = BriskoScheduleRow(row);
    if (entry.setter) entry.setter(entry.operation, record);
}

// The schedule keys fill the schedule process of the links (none: no task
// changes).
void BriskoHandleSchedule(const CCustomerConfig::Links& links, const Value& value, int key) {
    if (links.schedule) HandleSchedule(*links.schedule, value, key);
}

void BriskoHandleScheduleExtend(const CCustomerConfig::Links& links, const Value& value, int key) {
    if (links.schedule) HandleScheduleExtend(*links.schedule, value, key);
}

bool BriskoHasArray(const Value& value, const char* name) {
    const Value* member = JsonFind(value, name);
    return member && member->isArray();
}

BriskoKeyEntry BriskoScheduleRowOf(BriskoConfigKeyId key, int word, int bit, int feature, int param, BriskoSetter setter,
                                   int op, BriskoLoadCb load, BriskoNotifyCb notify, BriskoApplyCb apply) {
    return BriskoKeyEntry{key,   1,  word, 1u << bit, feature, kBriskoNoDefaultId, param, setter, op, nullptr,
                          -1,    load, notify, apply};
}

// --- payment windows ------------------------------------------------------------

int64_t BriskoFloorMod(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

bool BriskoLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int BriskoMonthDays(int64_t year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 1) return BriskoLeapYear(year) ? 29 : 28;
    return kDays[month];
}

// Days since 1970-01-01 of a civil date (month 0-11).
int64_t BriskoDaysFromCivil(int64_t y, int month, int day) {
    int64_t m = month + 1;
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct BriskoCivil {
    int64_t year;
    int month;  // 0-11
    int day;    // 1-31
    int weekday;
};

BriskoCivil BriskoCivilFromDays(int64_t z) {
    const int64_t weekday = BriskoFloorMod(z + 4, 7);
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 2 : mp - 10);
    const int64_t year = yoe + era * 400 + (month <= 1 ? 1 : 0);
    return {year, month, day, static_cast<int>(weekday)};
}

// Start of the entry's current or next window, or -1 when it has none.
int64_t BriskoPaymentWindow(const BriskoPaymentEntry& entry, int64_t now) {
    const int64_t s = entry.start - BriskoFloorMod(entry.start, 60);
    const int64_t t = entry.end - BriskoFloorMod(entry.end, 60);
    int64_t d = t - s;
    if (d < 0) d += kBriskoDay;
    if (d > kBriskoDay) d %= kBriskoDay;
    const int64_t dayStart = now - BriskoFloorMod(now, kBriskoDay);
    const int64_t daily = BriskoFloorMod(s, kBriskoDay) + dayStart;
    switch (entry.repeat) {
    case 0:
        return now < t ? s : -1;
    case 1:
        if (now < daily - kBriskoDay + d) return daily - kBriskoDay;
        if (now < daily + d) return daily;
        return daily + kBriskoDay;
    case 2: {
        const int today = BriskoCivilFromDays(dayStart / kBriskoDay).weekday;
        for (int j = -7; j <= 7; ++j) {
            const int weekday = static_cast<int>(BriskoFloorMod(today + j, 7));
            const int64_t e = daily + j * kBriskoDay;
            if ((static_cast<uint32_t>(entry.days) >> weekday & 1u) && e + d > now) return e;
        }
        return -1;
    }
    case 3: {
        if ((entry.days & 0x7fffffff) == 0) return -1;
        const BriskoCivil today = BriskoCivilFromDays(dayStart / kBriskoDay);
        // The same day number in the nearest earlier month that has it.
        int64_t year = today.year;
        int month = today.month;
        do {
            if (--month < 0) {
                month = 11;
                --year;
            }
        } while (BriskoMonthDays(year, month) < today.day);
        int64_t day = BriskoDaysFromCivil(year, month, today.day);
        const int64_t offset = BriskoFloorMod(s, kBriskoDay);
        // Four months of days reach a selected day of any mask with a bit
        // of days 1 to 31.
        for (int k = 0; k < 130; ++k, ++day) {
            const BriskoCivil c = BriskoCivilFromDays(day);
            const int64_t e = day * kBriskoDay + offset;
            if ((static_cast<uint32_t>(entry.days) >> (c.day - 1) & 1u) && e + d > now) return e;
        }
        return -1;
    }
    default:
        return -1;
    }
}

}  // namespace

std::vector<BriskoPaymentEntry> BriskoPaymentEntries(const Value& value) {
    std::vector<BriskoPaymentEntry> entries;
    const Value& sch = JsonMember(value, "sch");
    if (!sch.isArray()) return entries;
    for (Internal::Json::ArrayIndex i = 0; i < sch.size(); ++i) {
        const Value& item = sch[i];
        BriskoPaymentEntry entry;
        if (BriskoIntMember(item, "start", &entry.start)) SDK_LOG(3, "startTime: %d\n", entry.start);
        if (BriskoIntMember(item, "end", &entry.end)) SDK_LOG(3, "endTime: %d\n", entry.end);
        if (BriskoIntMember(item, "rpt", &entry.repeat)) SDK_LOG(3, "repeatType: %d\n", entry.repeat);
        if (BriskoIntMember(item, "wk", &entry.days)) SDK_LOG(3, "weekly: %d\n", entry.days);
        entries.push_back(entry);
    }
    return entries;
}

bool BriskoPaymentInside(const std::vector<BriskoPaymentEntry>& entries, int64_t nowSeconds) {
    // Beyond any real date, and far from the int64 edge.
    constexpr int64_t kLimit = int64_t{1} << 40;
    const int64_t clamped = nowSeconds > kLimit ? kLimit : nowSeconds < -kLimit ? -kLimit : nowSeconds;
    const int64_t now = clamped - BriskoFloorMod(clamped, 60);
    for (const BriskoPaymentEntry& entry : entries) {
        const int64_t e = BriskoPaymentWindow(entry, now);
        if (e >= 0 && e <= now) return true;
    }
    return false;
}

// --- the schedule process of the core --------------------------------------------

CScheduleProcess::Links BriskoScheduleProcessLinks(const CloudSessionFace& cloud, UrlPlay::Links play,
                                                   std::function<int()> configLoaded) {
    CScheduleProcess::Links links;
    links.device = device_callback_call;
    links.setUsageImage = [&cloud](const UsageImageRecord* image) { return cloud.set_usage_image(image); };
    links.setEvent = [&cloud](int type, int action, int64_t timeMs, const char* text) {
        return cloud.set_event(type, action, timeMs, 0, 0, 0, nullptr, 0, text);
    };
    links.queryDownloadUrl = QueryDownloadUrl;
    // The reminders' own player record, apart from the broadcasts'.
    auto player = std::make_shared<UrlPlay>(std::move(play));
    links.startPlay = [player](const char* url, int times, int type) {
        return StartPlay(player.get(), url, times, type, 1);
    };
    links.stopPlay = [player](int flag) { StopPlay(player.get(), flag); };
    links.configLoaded = std::move(configLoaded);
    return links;
}

// --- the payment thread ---------------------------------------------------------

CBriskoPaymentSchedule::CBriskoPaymentSchedule(Links links) : m_links(std::move(links)) {}

CBriskoPaymentSchedule::~CBriskoPaymentSchedule() {
    std::lock_guard<std::mutex> life(m_lifeMutex);
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_running = false;
        m_wake.notify_all();
    }
    m_thread.Join();
}

size_t CBriskoPaymentSchedule::EntryCount() {
    std::lock_guard<std::mutex> life(m_lifeMutex);
    return m_entries.size();
}

void CBriskoPaymentSchedule::StopPaymentSchedule() {
    std::lock_guard<std::mutex> life(m_lifeMutex);
    if (m_thread.Joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_waitMutex);
            m_running = false;
            m_wake.notify_all();
        }
        m_thread.Join();
    }
    if (m_links.setFilter) m_links.setFilter(1);
    m_entries.clear();
}

int CBriskoPaymentSchedule::HandleCommonScheduleInfo(const Value& value) {
    StopPaymentSchedule();
    std::vector<BriskoPaymentEntry> entries = BriskoPaymentEntries(value);
    if (entries.empty()) return 0;
    std::lock_guard<std::mutex> life(m_lifeMutex);
    m_entries = std::move(entries);
    m_running = true;
    if (!m_thread.Start("payment_sche", kBriskoPaymentStack, [this] { CommonScheduleProc(); })) {
        SDK_LOG(8, "create thread %s failed\n", "payment_sche");
        m_running = false;
        if (m_links.setFilter) m_links.setFilter(1);
        m_entries.clear();
    }
    return 0;
}

void CBriskoPaymentSchedule::CommonScheduleProc() {
    SDK_LOG(3, "start__\n");
    while (m_running) {
        const int64_t deadline = Board::Clock::MonotonicUs() + kBriskoPaymentPassUs;
        const bool inside = BriskoPaymentInside(m_entries, Board::Clock::WallUs() / 1000000);
        if (m_links.setFilter) m_links.setFilter(inside ? 1 : 0);
        ++m_passes;
        std::unique_lock<std::mutex> lock(m_waitMutex);
        Board::Clock::WaitUntil(m_wake, lock, deadline, [this] { return !m_running; });
    }
    SDK_LOG(3, "end__\n");
}

// The links' configuration's payment schedule; none: nothing runs.
int HandleCommonScheduleInfo(const CCustomerConfig::Links& links, const Value& value) {
    const CCustomerConfig::State* state = links.state;
    return state && state->payment ? state->payment->HandleCommonScheduleInfo(value) : 0;
}

void StopPaymentSchedule(const CCustomerConfig::Links& links) {
    const CCustomerConfig::State* state = links.state;
    if (state && state->payment) state->payment->StopPaymentSchedule();
}

void CCustomerConfig::StopSchedules() {
    StopPaymentSchedule(m_state->links);
    if (m_state->links.schedule) m_state->links.schedule->Stop();
}

// --- anti-tamper ----------------------------------------------------------------

int NotifyBriskoDefenseCb(const CCustomerConfig::Links& links, const Value& value, int row) {
    if (!BriskoScheduleRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    BriskoDefenseRecord record;
    if (BriskoDefenseRead(value, &record)) BriskoDefenseCall(row, &record);
    const int key = BriskoScheduleRow(row).keyId;
    if (key == kBriskoKeyDefenseExtend) BriskoHandleScheduleExtend(links, value, key);
    if (key == kBriskoKeyDefense) BriskoHandleSchedule(links, value, key);
    return 0;
}

int LoadBriskoDefenseCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!BriskoScheduleRowValid(row) || !BriskoRowEnabled(row)) return 0;
    const int key = BriskoScheduleRow(row).keyId;
    const Value& value = BriskoEntityValue(entity, key);
    // A pull without the key keeps the stored settings.
    if (value.isNull()) return 0;
    BriskoDefenseRecord record;
    BriskoDefenseRead(value, &record);
    if (key == kBriskoKeyDefenseExtend && !value.empty()) BriskoHandleScheduleExtend(links, value, key);
    if (key == kBriskoKeyDefense && JsonFind(value, "sch")) BriskoHandleSchedule(links, value, key);
    return 0;
}

int ApplyBriskoDefenseCb(const CCustomerConfig::Links&, int row) {
    if (!BriskoScheduleRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    if (!BriskoRowEnabled(row)) return 0;
    char text[kConfigStringMax + 1] = {};
    if (ConfigFileGetOps()->GetParamEx(kBriskoParamStatus, text, sizeof text) != 0) text[0] = '\0';
    text[9] = '\0';
    SDK_LOG(3, "status: %s\n", BriskoLoggable(text).c_str());
    BriskoDefenseRecord record{};
    if (std::strcmp(text, "on") == 0) {
        record.on = 1;
    } else if (std::strcmp(text, "off") != 0) {
        return 0;
    }
    record.timeMode = BriskoReadInt(kBriskoParamTime);
    record.triggerMask = BriskoReadInt(kBriskoParamTrigger);
    record.actionMask = BriskoReadInt(kBriskoParamAction);
    record.lightMode = BriskoReadInt(kBriskoParamLightMode);
    record.lightTime = BriskoReadInt(kBriskoParamLightTime);
    record.buzzerTime = BriskoReadInt(kBriskoParamBuzzerTime);
    record.speakerTime = BriskoReadInt(kBriskoParamSpeakerTime);
    BriskoDefenseCall(row, &record);
    return 0;
}

// --- timed, audio play, payment -------------------------------------------------

int NotifyTimedScheduleCb(const CCustomerConfig::Links& links, const Value& value, int row) {
    if (!BriskoScheduleRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    if (!BriskoRowEnabled(row)) return 0;
    BriskoHandleSchedule(links, BriskoHasArray(value, "sch") ? value : Value(), kBriskoKeyTimed);
    return 0;
}

int LoadTimedScheduleCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!BriskoScheduleRowValid(row) || !BriskoRowEnabled(row)) return 0;
    const Value& value = BriskoEntityValue(entity, kBriskoKeyTimed);
    if (BriskoHasArray(value, "sch")) {
        BriskoHandleSchedule(links, value, kBriskoKeyTimed);
    } else if (BriskoFullPull(links)) {
        BriskoHandleSchedule(links, Value(), kBriskoKeyTimed);
    }
    return 0;
}

int NotifyCommonScheduleCb(const CCustomerConfig::Links& links, const Value& value, int row) {
    if (!BriskoScheduleRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    if (!BriskoRowEnabled(row)) return 0;
    BriskoHandleScheduleExtend(links, JsonFind(value, "playAudio") ? value : Value(), kBriskoKeyAudioPlay);
    return 0;
}

int LoadCommonScheduleCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!BriskoScheduleRowValid(row) || !BriskoRowEnabled(row)) return 0;
    const Value& value = BriskoEntityValue(entity, kBriskoKeyAudioPlay);
    // The key's value only: the entity holds other keys' settings.
    SDK_LOG(3, "jvalue:%s\n", BriskoLoggable(JsonToString(value)).c_str());
    const Value* play = JsonFind(value, "playAudio");
    if (play && play->isObject()) {
        BriskoHandleScheduleExtend(links, value, kBriskoKeyAudioPlay);
    } else if (BriskoFullPull(links)) {
        BriskoHandleScheduleExtend(links, Value(), kBriskoKeyAudioPlay);
    }
    return 0;
}

int NotifyBriskoPaymentScheduleCb(const CCustomerConfig::Links& links, const Value& value, int row) {
    if (!BriskoScheduleRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    if (!BriskoRowEnabled(row)) return 0;
    if (BriskoHasArray(value, "sch")) {
        HandleCommonScheduleInfo(links, value);
    } else {
        StopPaymentSchedule(links);
    }
    return 0;
}

int LoadBriskoPaymentScheduleCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!BriskoScheduleRowValid(row) || !BriskoRowEnabled(row)) return 0;
    const Value& value = BriskoEntityValue(entity, kBriskoKeyPayment);
    if (JsonFind(value, "sch")) {
        HandleCommonScheduleInfo(links, value);
    } else if (BriskoFullPull(links)) {
        StopPaymentSchedule(links);
    }
    return 0;
}

// --- the group table ------------------------------------------------------------

std::vector<BriskoKeyEntry> BriskoScheduleKeys() {
    const BriskoSetter device = device_callback_call;
    return {
        BriskoScheduleRowOf(kBriskoKeyDefense, 0, 0, 558, kBriskoParamStatus, device, 51, LoadBriskoDefenseCb,
                            NotifyBriskoDefenseCb, ApplyBriskoDefenseCb),
        BriskoScheduleRowOf(kBriskoKeyDefenseExtend, 4, 26, 558, kBriskoParamStatus, device, 51, LoadBriskoDefenseCb,
                            NotifyBriskoDefenseCb, nullptr),
        BriskoScheduleRowOf(kBriskoKeyTimed, 4, 2, 653, kBriskoNoParam, nullptr, kBriskoNoOperation,
                            LoadTimedScheduleCb, NotifyTimedScheduleCb, nullptr),
        BriskoScheduleRowOf(kBriskoKeyAudioPlay, 4, 25, 259, kBriskoNoParam, nullptr, kBriskoNoOperation,
                            LoadCommonScheduleCb, NotifyCommonScheduleCb, nullptr),
        BriskoScheduleRowOf(kBriskoKeyPayment, 1, 6, 551, kBriskoNoParam, nullptr, kBriskoNoOperation,
                            LoadBriskoPaymentScheduleCb, NotifyBriskoPaymentScheduleCb, nullptr),
    };
}
