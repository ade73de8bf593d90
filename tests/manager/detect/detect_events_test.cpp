// Detection events from the hub through the detection manager and the event
// filter onto a notice bus of the test's own: the filter's timelines run on
// the manual clock, each thread turn awaited, never slept.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/detect/VideoDetect.h"
#include "src/cg/board/clock.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"
#include "src/manager/detect/DetectManager.h"
#include "src/manager/detect/EventFilter.h"
#include "tests/support/eventually.h"

namespace {

using Manager::DetectInfo;
using Manager::EventFilter;
using Device::CVideoDetect;
using Device::IVideoDetect;

constexpr uint64_t kT = 1700000000000ULL;  // the manual wall clock's start, ms

struct Published {
    std::string name;
    DetectInfo info;
    uint64_t atMs;  // seam wall time of the publication
};

// Records every detection notice published on its bus.
class NoticeLog {
public:
    explicit NoticeLog(Manager::INoticeManager& bus) {
        for (const char* name : {Manager::Notice::Detect, Manager::Notice::BodyDetect,
                                 Manager::Notice::PtzStatus, Manager::Notice::GetDst,
                                 Manager::Notice::PanoPicture}) {
            int handle = 0;
            bus.Attach(name, Base::Bind(&NoticeLog::OnNotice, this), &handle);
        }
    }
    int OnNotice(const char* name, const void* data, int size) {
        EXPECT_EQ(Manager::Notice::kDetectInfoSize, size);
        Published p{name, *static_cast<const DetectInfo*>(data),
                    static_cast<uint64_t>(Board::Clock::WallMs())};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(p);
        return 0;
    }
    std::vector<Published> Items() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }
    size_t Count() { return Items().size(); }

private:
    std::mutex m_mutex;
    std::vector<Published> m_items;
};

// A filter of the test's own on the manual clock.
class FilterTest : public ::testing::Test {
protected:
    explicit FilterTest(int startDelayMs = 1000)
        : filter(&bus, [startDelayMs] { return startDelayMs; }) {}

    void SetUp() override { filter.Start(); Settle(); }
    void TearDown() override { filter.Stop(); }

    // A whole thread turn at the present seam time. A wake-up sent while the
    // thread is busy is lost, and a turn may be under way already: keep
    // waking it until two more turns have ended.
    void Settle() {
        const uint64_t before = filter.Turns();
        ASSERT_TRUE(TestSupport::Eventually([&] {
            if (filter.Turns() >= before + 2) return true;
            filter.SignalThread(0);
            return false;
        }));
    }
    // The thread's next natural turn, 2500 ms on.
    void Tick() {
        Board::Clock::Advance(EventFilter::kWakeMs * 1000LL);
        Settle();
    }
    // Moves the clock without a turn, then reports and settles.
    // The record is stamped stampOffsetMs (default: the time it is added).
    void Add(uint64_t atOffsetMs, int type, int action, int value, int64_t stampOffsetMs = -1) {
        const int64_t now = Board::Clock::WallMs();
        const int64_t to = static_cast<int64_t>(kT + atOffsetMs);
        if (to > now) Board::Clock::Advance((to - now) * 1000);
        EventFilter::DetectRecord r;
        r.timeMs = kT + (stampOffsetMs < 0 ? atOffsetMs : static_cast<uint64_t>(stampOffsetMs));
        r.type = type;
        r.action = action;
        r.value = value;
        EXPECT_TRUE(filter.AddEvent(type, r));
        Settle();
    }
    void AdvanceTo(uint64_t offsetMs) {
        const int64_t to = static_cast<int64_t>(kT + offsetMs);
        Board::Clock::Advance((to - Board::Clock::WallMs()) * 1000);
        Settle();
    }
    // The "Detect" notices as (type, action, stamp offset).
    std::vector<std::vector<int64_t>> Detects() {
        std::vector<std::vector<int64_t>> out;
        for (const Published& p : log.Items()) {
            if (p.name != Manager::Notice::Detect) continue;
            out.push_back({p.info.type, p.info.action, static_cast<int64_t>(p.info.timeMs - kT)});
        }
        return out;
    }
    uint64_t PublishedAt(size_t index) { return log.Items().at(index).atMs - kT; }

    Board::Clock::ManualScope clock{1000000000LL, static_cast<int64_t>(kT) * 1000};
    Manager::Internal::CNoticeManager bus;
    NoticeLog log{bus};
    EventFilter filter;
};

using Rows = std::vector<std::vector<int64_t>>;

TEST_F(FilterTest, OneSoundStartsAtOnceAndStopsAfterHoldAndSpan) {
    Add(0, 1, -1, 1);
    EXPECT_EQ((Rows{{1, 0, 0}}), Detects());
    for (int i = 0; i < 4 && log.Count() < 2; ++i) Tick();
    ASSERT_EQ((Rows{{1, 0, 0}, {1, 1, 3000}}), Detects());
    // Held for the combine span after the 3 s hold, one thread turn late at most.
    EXPECT_GT(PublishedAt(1), 6000u);
    EXPECT_LE(PublishedAt(1), 6000u + EventFilter::kWakeMs);
}

TEST_F(FilterTest, RepeatedSoundsStretchOneEventStampedFromTheLastReport) {
    for (uint64_t at = 0; at <= 9000; at += 1000) Add(at, 1, -1, 1);
    EXPECT_EQ((Rows{{1, 0, 0}}), Detects());
    for (int i = 0; i < 6 && log.Count() < 2; ++i) Tick();
    // The stop comes from the last report (9 s) plus the hold.
    EXPECT_EQ((Rows{{1, 0, 0}, {1, 1, 12000}}), Detects());
}

TEST_F(FilterTest, MotionFlickerShorterThanTheStartDelayPublishesNothing) {
    Add(0, 0, -1, 1);
    Add(800, 0, -1, 0);
    for (int i = 0; i < 4; ++i) Tick();
    EXPECT_TRUE(Detects().empty());
}

TEST_F(FilterTest, MotionStartWaitsOutTheDelayAndItsStopIsHeld) {
    Add(0, 0, -1, 1);
    Add(10, 0, -1, 1);  // the same state again: dropped
    EXPECT_TRUE(Detects().empty());
    AdvanceTo(1000);
    ASSERT_EQ((Rows{{0, 0, 0}}), Detects());
    EXPECT_EQ(1000u, PublishedAt(0));
    Add(5000, 0, -1, 0);
    EXPECT_EQ(1u, log.Count());
    for (int i = 0; i < 3 && log.Count() < 2; ++i) Tick();
    ASSERT_EQ((Rows{{0, 0, 0}, {0, 1, 5000}}), Detects());
    EXPECT_GT(PublishedAt(1), 8000u);
    EXPECT_LE(PublishedAt(1), 8000u + EventFilter::kWakeMs);
}

TEST_F(FilterTest, MotionRestartingWithinTheSpanStaysOneEvent) {
    Add(0, 0, -1, 1);
    AdvanceTo(1000);
    Add(2000, 0, -1, 0);
    Add(3500, 0, -1, 1);
    AdvanceTo(4500);
    Add(6000, 0, -1, 0);
    for (int i = 0; i < 3 && log.Count() < 2; ++i) Tick();
    EXPECT_EQ((Rows{{0, 0, 0}, {0, 1, 6000}}), Detects());
}

TEST_F(FilterTest, PlainTypeStartedTwiceKeepsTheFirst) {
    Add(0, 4, 0, 0);
    Add(100, 4, 0, 0);
    Add(200, 4, 1, 0);
    for (int i = 0; i < 3 && log.Count() < 2; ++i) Tick();
    EXPECT_EQ((Rows{{4, 0, 0}, {4, 1, 200}}), Detects());
}

TEST_F(FilterTest, HeldStopOlderThanTheSpanIsPublishedBeforeTheNewStart) {
    Add(0, 4, 0, 0);
    Add(300, 4, 1, 0);
    // A report stamped before the held stop never merges.
    Add(400, 4, 0, 0, 200);
    EXPECT_EQ((Rows{{4, 0, 0}, {4, 1, 300}, {4, 0, 200}}), Detects());
    Add(500, 4, 1, 0);
    // A start the whole span after the held stop: two events.
    Add(3500, 4, 0, 0);
    EXPECT_EQ((Rows{{4, 0, 0}, {4, 1, 300}, {4, 0, 200}, {4, 1, 500}, {4, 0, 3500}}), Detects());
}

TEST_F(FilterTest, StopClosesRunningEventsWithTheCurrentTime) {
    Add(0, 0, -1, 1);
    AdvanceTo(1000);
    Add(1500, 28, -1, 1);
    Board::Clock::Advance(700 * 1000);
    filter.Stop();
    const Rows got = Detects();
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ((Rows{{0, 0, 0}, {28, 0, 1500}, {0, 1, 2200}, {28, 1, 2200}}), got);
    // Everything was forgotten: a new run starts from scratch.
    filter.Start();
    Add(3000, 0, -1, 1);
    AdvanceTo(4000);
    EXPECT_EQ(5u, log.Count());
}

TEST_F(FilterTest, TypesOutsideTheTablesAreRefused) {
    for (int type : {-1, 85, 1000}) {
        SCOPED_TRACE(type);
        EventFilter::DetectRecord r;
        r.timeMs = kT;
        r.type = type;
        EXPECT_FALSE(filter.AddEvent(type, r));
    }
    Settle();
    EXPECT_TRUE(Detects().empty());
}

TEST_F(FilterTest, SpanZeroPublishesEveryRecordAsItComes) {
    filter.SetCombineSpan(0);
    Add(0, 4, 0, 0);
    Add(100, 4, 1, 0);
    Add(200, 4, 0, 0);
    EXPECT_EQ((Rows{{4, 0, 0}, {4, 1, 100}, {4, 0, 200}}), Detects());
}

TEST_F(FilterTest, AddEventIsIgnoredWhileStopped) {
    filter.Stop();
    EventFilter::DetectRecord r;
    r.timeMs = kT;
    r.type = 4;
    EXPECT_TRUE(filter.AddEvent(4, r));
    filter.Start();
    Settle();
    EXPECT_TRUE(Detects().empty());
}

// ---- the detection manager ------------------------------------------------

class ManagerTest : public FilterTest {
protected:
    ManagerTest() : FilterTest(0) {}
    void SetUp() override {}
    void TearDown() override { manager.Stop(); }

    CVideoDetect hub;
    Manager::CDetectManager manager{filter, &hub, nullptr, nullptr};
};

TEST_F(ManagerTest, FilterRunsExactlyWhileStartedAndEnabled) {
    manager.Enable(1);
    EXPECT_FALSE(filter.IsRunning());  // not started yet
    manager.Start();
    EXPECT_TRUE(filter.IsRunning());
    manager.Enable(0);
    EXPECT_FALSE(filter.IsRunning());
    manager.Enable(1);
    manager.Stop();
    EXPECT_FALSE(filter.IsRunning());
    manager.Start();  // Stop kept the enabled flag
    EXPECT_TRUE(filter.IsRunning());
    EXPECT_FALSE(manager.PutDetectEvent(kT, 85, 0));
    manager.Enable(0);
    EXPECT_FALSE(manager.PutDetectEvent(kT, 4, 0));
}

TEST_F(ManagerTest, VideoReportsMapToFilteredOrDirectNotices) {
    manager.Start();
    manager.Enable(1);
    Settle();
    int detail = 0;
    struct Row {
        int videoType, action, value;
        const char* notice;
        int type, publishedAction;
        bool hasDetail;
    };
    const Row rows[] = {
        {0, 0, 1, "Detect", 0, 0, false},        {1, 1, 0, "Detect", 4, 0, false},
        {2, 1, 3, "bodyDetect", 23, 0, true},    {2, 2, 0, "bodyDetect", 23, 1, true},
        {3, 1, 0, "PanoPicture", 24, 0, true},   {4, 1, 0, "bodyDetect", 26, 0, true},
        {5, 2, 0, "bodyDetect", 27, 1, true},    {6, 0, 1, "Detect", 28, 0, false},
        {7, 1, 0, "bodyDetect", 2, 0, true},     {8, 1, 0, "bodyDetect", 7, 0, true},
        {9, 1, 0, "bodyDetect", 5000, 0, true},  {12, 1, 0, "bodyDetect", 5003, 0, true},
        {13, 0, 1, "Detect", 30, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.videoType);
        const size_t before = log.Count();
        manager.OnVideoDetect(static_cast<IVideoDetect::DetectType>(row.videoType),
                              static_cast<IVideoDetect::ActionType>(row.action), kT + 5, row.value,
                              &detail);
        Settle();
        const auto items = log.Items();
        ASSERT_EQ(before + 1, items.size());
        const Published& p = items.back();
        EXPECT_EQ(row.notice, p.name);
        EXPECT_EQ(row.type, p.info.type);
        EXPECT_EQ(row.publishedAction, p.info.action);
        EXPECT_EQ(row.hasDetail ? &detail : nullptr, p.info.Detail<int>());
        EXPECT_EQ(0, p.info.value);
        EXPECT_EQ(row.videoType == 3 ? 0u : kT + 5, p.info.timeMs);
    }
    const size_t before = log.Count();
    manager.OnVideoDetect(static_cast<IVideoDetect::DetectType>(14), IVideoDetect::AT_START, kT, 1,
                          nullptr);
    Settle();
    EXPECT_EQ(before, log.Count());
}

TEST_F(ManagerTest, SoundAndDeviceReportsMap) {
    manager.Start();
    manager.Enable(1);
    Settle();
    manager.OnAudioDetect(Device::IAudioDetect::kDetectSound, Device::IAudioDetect::kActionNone,
                          kT, 1);
    manager.OnAudioDetect(static_cast<Device::IAudioDetect::DetectType>(2),
                          Device::IAudioDetect::kActionNone, kT, 1);
    manager.OnAudioDetect(static_cast<Device::IAudioDetect::DetectType>(3),
                          Device::IAudioDetect::kActionNone, kT, 1);
    Settle();
    EXPECT_EQ((Rows{{1, 0, 0}, {29, 0, 0}}), Detects());

    int detail = 0;
    manager.OnDeviceDetect(271, 2, kT + 1, 0, &detail);
    manager.OnDeviceDetect(272, 0, kT + 2, 0, nullptr);
    manager.OnDeviceDetect(273, 0, kT + 3, 0, nullptr);
    manager.OnDeviceDetect(274, 1, kT + 4, 0, nullptr);
    const auto items = log.Items();
    ASSERT_EQ(5u, items.size());
    EXPECT_EQ("ptzStatus", items[2].name);
    EXPECT_EQ(25, items[2].info.type);
    EXPECT_EQ(1, items[2].info.action);
    EXPECT_EQ(&detail, items[2].info.Detail<int>());
    EXPECT_EQ("getDst", items[3].name);
    EXPECT_EQ(0u, items[3].info.timeMs);
    EXPECT_EQ(0, items[3].info.type);
    EXPECT_EQ("Detect", items[4].name);
    EXPECT_EQ(22, items[4].info.type);
    EXPECT_EQ(0, items[4].info.action);
    EXPECT_EQ(kT + 3, items[4].info.timeMs);
}

TEST_F(ManagerTest, DirectNoticesDoNotNeedTheFilterRunning) {
    manager.Start();  // not enabled: the filter stays stopped
    hub.SetPeople(IVideoDetect::DT_PEOPLE, kT, 2, IVideoDetect::AT_START, nullptr);
    hub.NotifyMotion(kT, 1);  // filtered: dropped while the filter is stopped
    ASSERT_EQ(1u, log.Count());
    EXPECT_EQ("bodyDetect", log.Items()[0].name);
    // After Stop the hub's callback is gone.
    manager.Stop();
    hub.SetPeople(IVideoDetect::DT_PEOPLE, kT, 2, IVideoDetect::AT_START, nullptr);
    EXPECT_EQ(1u, log.Count());
}

TEST_F(ManagerTest, StopEnableAndReportsRace) {
    std::atomic<bool> done{false};
    std::vector<std::thread> reporters;
    for (int t = 0; t < 3; ++t) {
        reporters.emplace_back([&, t] {
            for (int i = 0; !done.load(); ++i) {
                hub.NotifyMotion(kT + i, i & 1);
                hub.SetPeople(IVideoDetect::DT_PEOPLE, kT + i, 1,
                              (i & 1) ? IVideoDetect::AT_START : IVideoDetect::AT_STOP, nullptr);
                manager.OnAudioDetect(Device::IAudioDetect::kDetectSound,
                                      Device::IAudioDetect::kActionNone, kT + i, t);
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        manager.Start();
        manager.Enable(i & 1);
        if (i % 3 == 0) manager.Stop();
    }
    done.store(true);
    for (auto& r : reporters) r.join();
    manager.Stop();
    EXPECT_FALSE(filter.IsRunning());
}

// ---- the hub ---------------------------------------------------------------

TEST(VideoDetectHub, RaisesGoToTheOneCallbackAndStatusValuesStay) {
    CVideoDetect hub;
    hub.NotifyMotion(5, 1);  // no callback: only the value is kept
    EXPECT_EQ(1, hub.GetMotionStatus());
    EXPECT_EQ(1000, hub.GetDetectInterval());

    std::vector<std::vector<int64_t>> raised;
    hub.SetDetectCallback([&](IVideoDetect::DetectType t, IVideoDetect::ActionType a, uint64_t ms,
                              int v, void*) { raised.push_back({t, a, static_cast<int64_t>(ms), v}); });
    hub.NotifyMotion(10, 0);
    hub.NotifyHarkMotion(11, 1);
    hub.NotifyAiMotion(12, 1);
    hub.NotifyPanorama(nullptr);
    EXPECT_EQ(0, hub.SetPeople(IVideoDetect::DT_PEOPLE, 13, -1, IVideoDetect::AT_START, nullptr));
    EXPECT_EQ(1, hub.SetPeople(IVideoDetect::DT_OFFDUTY, 14, 0, IVideoDetect::AT_STOP, nullptr));
    EXPECT_EQ((Rows{{0, 0, 10, 0}, {6, 0, 11, 1}, {13, 0, 12, 1}, {3, 1, 0, 0}, {4, 2, 14, 0}}),
              raised);
    EXPECT_EQ(0, hub.GetMotionStatus());

    hub.ClearDetectCallback(IVideoDetect::DetectCallback());
    hub.NotifyMotion(20, 1);
    EXPECT_EQ(5u, raised.size());

    hub.SetBodyMotion(0, 1);
    hub.SetPeopleCount(2);
    EXPECT_EQ(1, hub.GetBodyMotion());
    EXPECT_TRUE(hub.HasPeople());
    hub.SetPeopleCount(0);
    EXPECT_FALSE(hub.HasPeople());
    EXPECT_EQ(nullptr, IVideoDetect::Instance(&hub));
    EXPECT_EQ(CVideoDetect::Instance(), IVideoDetect::Instance(nullptr));
}

TEST(VideoDetectHub, ListenerListsHoldFourAndNeverReuseHandles) {
    CVideoDetect hub;
    std::vector<int> called;
    auto listener = [&](int id) {
        return IVideoDetect::StaticStatusListener(
            [&called, id](IVideoDetect::StaticStatus, uint64_t) { called.push_back(id); });
    };
    int handles[5] = {};
    for (int i = 0; i < 5; ++i) hub.AddStaticStatusListener(listener(i), &handles[i]);
    EXPECT_EQ(1, handles[0]);
    EXPECT_EQ(4, handles[3]);
    EXPECT_EQ(0, handles[4]);  // full
    hub.RemoveStaticStatusListener(0);
    hub.RemoveStaticStatusListener(99);
    hub.FireStaticStatus(IVideoDetect::SS_MOVING, 1);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), called);
    hub.RemoveStaticStatusListener(2);
    int again = 0;
    hub.AddStaticStatusListener(listener(7), &again);
    EXPECT_EQ(5, again);
    called.clear();
    hub.FireStaticStatus(IVideoDetect::SS_STILL, 2);
    EXPECT_EQ((std::vector<int>{0, 7, 2, 3}), called);
}

TEST(VideoDetectHub, ListenerMayRemoveItselfAndAddAnotherDuringAFire) {
    CVideoDetect hub;
    std::vector<std::string> called;
    int self = 0, added = 0, last = 0;
    hub.AddMotionGridListener(
        [&](uint64_t, const IVideoDetect::MotionGrid& grid) {
            called.push_back("self " + std::to_string(grid.cols * grid.rows));
            hub.RemoveMotionGridListener(self);
            hub.AddMotionGridListener(
                [&](uint64_t, const IVideoDetect::MotionGrid&) { called.push_back("added"); },
                &added);
        },
        &self);
    hub.AddMotionGridListener(
        [&](uint64_t, const IVideoDetect::MotionGrid& g) {
            called.push_back("last " + std::to_string(g.cells[1]));
        },
        &last);
    const int cells[6] = {0, 9, 0, 0, 0, 0};
    hub.FireMotionGrid(1, 3, 2, cells);
    // The new listener took the freed first entry, which the walk had passed.
    EXPECT_EQ((std::vector<std::string>{"self 6", "last 9"}), called);
    EXPECT_EQ(3, added);
    hub.FireMotionGrid(2, 3, 2, cells);
    EXPECT_EQ((std::vector<std::string>{"self 6", "last 9", "added", "last 9"}), called);
}

}  // namespace
