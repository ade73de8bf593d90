// The customer configuration's schedule keys: the anti-tamper settings and
// schedules (995, 1165), the timed schedule (1126), the audio-play schedule
// (1164) and the payment schedule (1027). The first four become tasks of
// the schedule process; the payment schedule is evaluated here by the
// thread "payment_sche", which sets the event filter's payment flag every
// second (1: payment events pass).
//
// Lock order: CBriskoPaymentSchedule::m_lifeMutex, then m_waitMutex. The
// entries are replaced only while the thread is joined.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "bases/common/json/json_util.h"
#include "private/mainprocess/audio/UrlPlay.h"
#include "private/mainprocess/schedule/ScheduleProcess.h"
#include "private/mainprocess/setting/BriskoConfig.h"
#include "src/cg/unix/cg_owned_thread.h"

// One element of the payment schedule's "sch".
struct BriskoPaymentEntry {
    int32_t repeat = 0;  // 0 once, 1 daily, 2 weekly, 3 monthly
    int32_t days = 0;    // weekly: bit d = weekday d (Sunday 0); monthly: bit d-1 = day d
    int32_t start = 0;   // UTC seconds
    int32_t end = 0;
};

// The entries of a payment schedule value ({"sch":[...]}; missing members 0).
std::vector<BriskoPaymentEntry> BriskoPaymentEntries(const Internal::Json::Value& value);
// Whether the UTC time (seconds) lies inside one of the entries' windows.
bool BriskoPaymentInside(const std::vector<BriskoPaymentEntry>& entries, int64_t nowSeconds);

// The customer configuration owns the one its key handlers reach.
class CBriskoPaymentSchedule {
public:
    struct Links {
        std::function<void(int flag)> setFilter;
    };
    explicit CBriskoPaymentSchedule(Links links);
    ~CBriskoPaymentSchedule();
    CBriskoPaymentSchedule(const CBriskoPaymentSchedule&) = delete;
    CBriskoPaymentSchedule& operator=(const CBriskoPaymentSchedule&) = delete;

    // Replaces the schedule ({"sch":[...]}) and restarts the thread: 0.
    int HandleCommonScheduleInfo(const Internal::Json::Value& value);
    // Stops the thread, lets payment events pass, drops the entries.
    void StopPaymentSchedule();
    bool Running() const { return m_running; }
    size_t EntryCount();
    // Evaluations made by the thread so far (tests wait on it).
    int64_t Passes() const { return m_passes; }

private:
    void CommonScheduleProc();

    Links m_links;
    std::mutex m_lifeMutex;
    std::vector<BriskoPaymentEntry> m_entries;  // read by the thread only while it runs
    std::atomic<bool> m_running{false};
    std::atomic<int64_t> m_passes{0};
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    CgOwnedThread m_thread;
};

// What the payment schedule key and the stop do to the payment schedule of
// the links' configuration (none: nothing).
int HandleCommonScheduleInfo(const CCustomerConfig::Links& links, const Internal::Json::Value& value);
void StopPaymentSchedule(const CCustomerConfig::Links& links);

// The schedule process's product links: the product table's device
// operations, the cloud session handed (usage pictures and events; it
// outlives the process), the download URLs, a URL player of its own for
// the reminders over the `play` links handed (the Core's audio's
// arbitration and cache, which outlive the process) and `configLoaded`,
// whether the customer configuration read a pull. The Core makes its
// schedule process with them over its own session, audio and configuration
// and hands it to the customer configuration, whose schedule keys fill it
// and whose stop (CCustomerConfig::StopSchedules) stops it.
CScheduleProcess::Links BriskoScheduleProcessLinks(const CloudSessionFace& cloud, UrlPlay::Links play,
                                                   std::function<int()> configLoaded);

// The group table of the five keys.
std::vector<BriskoKeyEntry> BriskoScheduleKeys();

int LoadBriskoDefenseCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyBriskoDefenseCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
int ApplyBriskoDefenseCb(const CCustomerConfig::Links& links, int row);
int LoadTimedScheduleCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyTimedScheduleCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
int LoadCommonScheduleCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyCommonScheduleCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
int LoadBriskoPaymentScheduleCb(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
int NotifyBriskoPaymentScheduleCb(const CCustomerConfig::Links& links, const Internal::Json::Value& value, int row);
