// The core's event filter on the manual clock: what reaches the cloud
// session (type, action, event time, notify, picture, seam time of the
// call), the microSD event list and the schedule process's alarm mask.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/detection/EventSchedule.h"
#include "private/mainprocess/device/StreamSnapshot.h"
#include "private/mainprocess/event/InternalEventFilter.h"
#include "sdk/api/cc_api.h"
#include "src/cg/board/clock.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/eventually.h"
#include "tests/support/recording_recorder/recording_recorder.h"

namespace {

// The schedule process the filter asks: claims scripted by type, tags
// recorded.
std::mutex g_scheduleMutex;
std::vector<std::pair<int, int>> g_tags;
int g_claimType = -1;
int g_claimMode = 0;

int FilterFindTriggerMode(int type, int* mode) {
    std::lock_guard<std::mutex> lock(g_scheduleMutex);
    if (type != g_claimType) return 0;
    *mode = g_claimMode;
    return 1;
}
void FilterEventTag(int type, int action) {
    std::lock_guard<std::mutex> lock(g_scheduleMutex);
    g_tags.emplace_back(type, action);
}
CEventSchedule::Links FilterSchedule() {
    CEventSchedule::Links links;
    links.findTriggerMode = FilterFindTriggerMode;
    links.eventTag = FilterEventTag;
    return links;
}

constexpr int64_t kT = 1700000000000LL;  // the manual wall clock's start, ms

struct Sent {
    int type, action;
    int64_t time;  // offset from kT
    int notify, extra, pictureLength;
    int64_t at;  // seam wall time of the call, offset from kT
};

std::vector<Sent> SentEvents(TestSupport::CRecordingCloudSession& cloud) {
    std::vector<Sent> out;
    for (const auto& c : cloud.CallsOf("Brook_Stream_SetEvent")) {
        out.push_back({std::stoi(c.args[0]), std::stoi(c.args[1]), std::stoll(c.args[2]) - kT,
                       std::stoi(c.args[4]), std::stoi(c.args[5]), std::stoi(c.args[6]),
                       std::stoll(c.args[8]) - kT});
    }
    return out;
}

// (type, action, event time offset) of every forwarded event.
std::vector<std::vector<int64_t>> Forwarded(TestSupport::CRecordingCloudSession& cloud) {
    std::vector<std::vector<int64_t>> out;
    for (const Sent& s : SentEvents(cloud)) out.push_back({s.type, s.action, s.time});
    return out;
}
using Rows = std::vector<std::vector<int64_t>>;

// The product's event attribute with a picture of length bytes at data.
cc_event_attribute PictureOf(const uint8_t* data, int32_t length) {
    cc_event_attribute attribute{};
    attribute.words[2] = length;
    attribute.picture = reinterpret_cast<uintptr_t>(data);
    return attribute;
}

class CoreFilterTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    TestSupport::CRecordingCloudSession m_cloud;
    // The same session, handed to the filter at its start.
    const std::shared_ptr<const CloudSessionFace> m_face = std::make_shared<const CloudSessionFace>(m_cloud.Face());
    // The recorder handed to the filter, made first and dropped last.
    TestSupport::CRecordingRecorder m_recorder;
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;

    void SetUp() override {
        m_cloud.Reset();
        m_recorder.Reset();
        {
            std::lock_guard<std::mutex> lock(g_scheduleMutex);
            g_tags.clear();
            g_claimType = -1;
        }
        Defines({13});
        Features({});
        ASSERT_EQ(0, ConfigFileGetOps()->Init("/etc/conf"));
        ConfigFileGetOps()->Reset();
    }
    void TearDown() override {
        filter.Stop();
        ConfigFileGetOps()->Uninit();
    }
    static void Defines(std::vector<int> ids) {
        if (ids.empty()) ids.push_back(0);
        info_set_device_product_define(ids.data(), static_cast<int>(ids.size()));
    }
    static void Features(std::vector<int> ids) {
        if (ids.empty()) ids.push_back(0);
        info_set_device_features(ids.data(), static_cast<int>(ids.size()));
    }
    static void Param(int key, int32_t value) { ConfigFileGetOps()->SetParam(key, &value, 0); }

    // A whole thread turn at the present seam time (a wake-up sent while it
    // is busy is lost: wake it until two more turns have ended).
    void Settle() {
        const uint64_t before = filter.Turns();
        ASSERT_TRUE(TestSupport::Eventually([&] {
            if (filter.Turns() >= before + 2) return true;
            filter.SignalThread(1);
            return false;
        }));
    }
    // Moves both clocks to kT + ms, one thread turn per 100 ms of the way.
    void RunTo(int64_t ms) {
        while (Board::Clock::WallMs() < kT + ms) {
            Board::Clock::Advance(std::min<int64_t>(100, kT + ms - Board::Clock::WallMs()) * 1000);
            Settle();
        }
    }
    void At(int64_t ms, int type, int action, const cc_event_attribute* attribute = nullptr) {
        RunTo(ms);
        filter.Filter(kT + ms, type, action, 7, attribute);
    }

    // The scripted schedule process above, and the recorder.
    InternalEventFilter::Links FilterLinks() {
        InternalEventFilter::Links links;
        links.schedule = m_schedule.Answers();
        links.recorder = std::make_shared<const SDCardRecorderFace>(m_recorder.Face());
        return links;
    }

    Board::Clock::ManualScope clock{1000000000LL, kT * 1000};
    // The event schedule over the scripted schedule process, made before
    // the filter and dropped after it.
    CEventSchedule m_schedule{FilterSchedule()};
    // Asks the scripted schedule process above, writes to the recorder.
    InternalEventFilter filter{FilterLinks()};
};

TEST_F(CoreFilterTest, ShortStopIsDelayedAndCancelledByANewStart) {
    filter.Start(m_face);
    At(0, 0, 0);
    At(2000, 0, 1);
    At(4000, 0, 0);
    At(20000, 0, 1);
    RunTo(27000);
    const auto sent = SentEvents(m_cloud);
    ASSERT_EQ((Rows{{0, 0, 0}, {0, 1, 20000}}), Forwarded(m_cloud));
    EXPECT_EQ(0, sent[0].at);
    EXPECT_GT(sent[1].at, 25000);
    EXPECT_LE(sent[1].at, 25200);
    EXPECT_EQ(7, sent[0].extra);
}

TEST_F(CoreFilterTest, StopThreeSecondsAfterStartIsStretchedToEight) {
    filter.Start(m_face);
    At(0, 4, 0);
    At(3000, 4, 1);
    RunTo(14000);
    const auto sent = SentEvents(m_cloud);
    ASSERT_EQ((Rows{{4, 0, 0}, {4, 1, 8000}}), Forwarded(m_cloud));
    EXPECT_GT(sent[1].at, 13000);
    EXPECT_LE(sent[1].at, 13200);
}

TEST_F(CoreFilterTest, WithoutSpanEventsGoAtOnce) {
    Defines({});
    filter.Start(m_face);
    At(0, 1, 0);
    At(1000, 1, 1);
    const auto sent = SentEvents(m_cloud);
    ASSERT_EQ((Rows{{1, 0, 0}, {1, 1, 1000}}), Forwarded(m_cloud));
    EXPECT_EQ(1000, sent[1].at);
    filter.SetCombineSpan(5);  // refused without the combine define
    At(2000, 1, 0);
    At(3000, 1, 1);
    EXPECT_EQ(4u, Forwarded(m_cloud).size());
}

TEST_F(CoreFilterTest, DuplicatesHeldStopsAndStartsAfterThem) {
    filter.Start(m_face);
    At(0, 1, 0);
    At(100, 1, 0);  // duplicate start
    RunTo(1000);
    EXPECT_EQ((Rows{{1, 0, 0}}), Forwarded(m_cloud));
    At(10000, 1, 1);  // held
    At(13000, 1, 0);  // within the span: the event goes on
    At(22000, 1, 1);
    RunTo(28000);
    EXPECT_EQ((Rows{{1, 0, 0}, {1, 1, 22000}}), Forwarded(m_cloud));

    At(30000, 4, 0);
    At(40000, 4, 1);
    At(46000, 4, 0);  // 6 s after the held stop: a new event
    EXPECT_EQ((Rows{{1, 0, 0}, {1, 1, 22000}, {4, 0, 30000}, {4, 1, 40000}, {4, 0, 46000}}),
              Forwarded(m_cloud));
}

TEST_F(CoreFilterTest, ScheduleFlagsDropTheirTypes) {
    filter.Start(m_face);
    filter.SetOffdutyScheduleFilter(0);
    At(0, 25, 0);
    filter.SetOffdutyScheduleFilter(1);
    At(100, 25, 0);  // not marked active by the dropped one
    filter.SetPaymentScheduleFilter(0);
    At(200, 24, 0);
    EXPECT_EQ((Rows{{25, 0, 100}}), Forwarded(m_cloud));

    At(1000, 0, 0);
    filter.SetMotionScheduleFilter(0);  // closes the open motion event
    At(1500, 0, 0);
    RunTo(16000);
    const Rows got = Forwarded(m_cloud);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ((std::vector<int64_t>{0, 1, 9000}), got[2]);  // stretched, then held
}

TEST_F(CoreFilterTest, StartsInOneMillisecondAreSentApart) {
    filter.Start(m_face);
    At(0, 1, 0);
    filter.Filter(kT, 4, 0, 0, nullptr);
    EXPECT_EQ((Rows{{1, 0, 0}, {4, 0, 1}}), Forwarded(m_cloud));
}

TEST_F(CoreFilterTest, StopAndSwitchFlushOpenAndDelayedEvents) {
    filter.Start(m_face);
    At(0, 4, 0);
    At(1000, 4, 1);  // delayed to 8000
    At(2000, 1, 0);
    filter.Switch(0);
    EXPECT_EQ((Rows{{4, 0, 0}, {1, 0, 2000}, {4, 1, 8000}}), Forwarded(m_cloud));
    RunTo(3000);
    filter.Stop();
    EXPECT_EQ((Rows{{4, 0, 0}, {1, 0, 2000}, {4, 1, 8000}, {1, 1, 3000}}), Forwarded(m_cloud));
    // Everything forgotten: a stop now has no start.
    filter.Start(m_face);
    At(4000, 1, 1);
    EXPECT_EQ(4u, Forwarded(m_cloud).size());
}

TEST_F(CoreFilterTest, NotifyValues) {
    struct Case {
        const char* name;
        std::vector<int> features;
        std::vector<std::pair<int, int>> params;
        int type;
        int notify;
    };
    const int64_t nowS = kT / 1000;
    const Case cases[] = {
        {"silent period", {567}, {{59, static_cast<int>(nowS - 10)}, {60, static_cast<int>(nowS + 10)}}, 1, 2},
        {"silent period any type", {567}, {{59, static_cast<int>(nowS - 10)}, {60, static_cast<int>(nowS + 10)}, {54, 1}}, 2, 2},
        {"silence off", {567}, {{59, -1}, {60, static_cast<int>(nowS + 10)}}, 1, 1},
        {"fdnotify on", {}, {{54, 1}}, 2, 1},
        {"fdnotify off", {567}, {{54, 0}}, 31, 2},
        {"fdnotify unset with feature", {567}, {}, 2, 1},
        {"fdnotify unset without", {}, {}, 2, 0},
        {"tamper off", {}, {{68, 0}}, 4, 2},
        {"crying on", {}, {{50, 1}}, 29, 1},
    };
    filter.Start(m_face);
    int64_t t = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFileGetOps()->Reset();
        Features(c.features);
        for (const auto& p : c.params) Param(p.first, p.second);
        m_cloud.Reset();
        filter.Filter(kT + t, c.type, 2, 0, nullptr);
        t += 10;
        const auto sent = SentEvents(m_cloud);
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(c.notify, sent[0].notify);
    }
}

TEST_F(CoreFilterTest, MicroSdSlotsKeepThePictureUntilTheStop) {
    std::vector<uint8_t> jpeg(5000);
    for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>(i * 7);
    uint32_t sum = 0;
    for (uint8_t b : jpeg) sum += b;
    const cc_event_attribute picture = PictureOf(jpeg.data(), static_cast<int32_t>(jpeg.size()));
    filter.SetSDCardSupportedEventMask(0x1);
    filter.StartSDCardEventAndThumb(1);
    filter.Start(m_face);
    At(0, 0, 0, &picture);
    jpeg.assign(jpeg.size(), 0);  // the slot holds its own copy
    At(9000, 0, 1);
    RunTo(15000);
    const std::vector<std::string> expected = {"SDCardWriteSyncEvent " + std::to_string(kT) + " " +
                                               std::to_string(kT + 9000) + " 0 5000 " +
                                               std::to_string(sum)};
    EXPECT_EQ(expected, m_recorder.Calls());
    EXPECT_EQ(5000, SentEvents(m_cloud)[0].pictureLength);

    // A type without its mask bit, and the card switched off.
    m_recorder.Reset();
    At(16000, 1, 0, &picture);
    At(26000, 1, 1);
    filter.StartSDCardEventAndThumb(0);
    At(27000, 0, 0, &picture);
    RunTo(40000);
    EXPECT_TRUE(m_recorder.Calls().empty());
}

TEST_F(CoreFilterTest, SwitchingTheCardOffEndsActiveSlotsNow) {
    filter.SetSDCardSupportedEventMask(0x10);
    filter.StartSDCardEventAndThumb(1);
    filter.Start(m_face);
    At(0, 4, 0);
    RunTo(2000);
    filter.StartSDCardEventAndThumb(0);
    EXPECT_EQ((std::vector<std::string>{"SDCardWriteSyncEvent " + std::to_string(kT) + " " +
                                        std::to_string(kT + 2000) + " 4 0 0"}),
              m_recorder.Calls());
}

TEST_F(CoreFilterTest, ThumbnailsReplaceThePictureOfAnOpenSlot) {
    uint8_t first[3] = {1, 2, 3}, second[2] = {50, 50};
    const cc_event_attribute a = PictureOf(first, 3);
    StreamSnapshot b{second, 2, 0, 0}, empty{first, 0, 0, 0};
    filter.SetSDCardSupportedEventMask(0x1);
    filter.StartSDCardEventAndThumb(1);
    filter.Start(m_face);
    EXPECT_EQ(-1, filter.SetSdcardThumb(0, 0, &empty));
    EXPECT_EQ(-1, filter.SetSdcardThumb(0, 0, nullptr));
    EXPECT_EQ(InternalEventFilter::kThumbRefused, filter.SetSdcardThumb(0, 0, &b));  // not open
    At(0, 0, 0, &a);
    EXPECT_EQ(InternalEventFilter::kThumbRefused, filter.SetSdcardThumb(60, 0, &b));
    EXPECT_EQ(InternalEventFilter::kThumbRefused, filter.SetSdcardThumb(0, 1, &b));
    EXPECT_EQ(InternalEventFilter::kThumbRefused, filter.SetSdcardThumb(1, 0, &b));  // no mask bit
    EXPECT_EQ(0, filter.SetSdcardThumb(0, 0, &b));
    At(9000, 0, 1);
    RunTo(15000);
    EXPECT_EQ((std::vector<std::string>{"SDCardWriteSyncEvent " + std::to_string(kT) + " " +
                                        std::to_string(kT + 9000) + " 0 2 100"}),
              m_recorder.Calls());
}

TEST_F(CoreFilterTest, TypesOutsideTheTablesAreRefused) {
    filter.Start(m_face);
    StreamSnapshot none{nullptr, 0, 0, 0};
    uint8_t byte = 1;
    StreamSnapshot one{&byte, 1, 0, 0};
    for (int type : {-1, 1001, 70000}) {
        SCOPED_TRACE(type);
        for (int action : {0, 1, 2}) filter.Filter(kT, type, action, 0, nullptr);
        EXPECT_EQ(InternalEventFilter::kThumbRefused, filter.SetSdcardThumb(type, 0, &one));
        EXPECT_EQ(-1, filter.SetSdcardThumb(type, 0, &none));
    }
    EXPECT_TRUE(Forwarded(m_cloud).empty());
}

TEST_F(CoreFilterTest, ScheduleClaimsTakeTheirTypesOffTheAlarmMask) {
    filter.Start(m_face);
    {
        std::lock_guard<std::mutex> lock(g_scheduleMutex);
        g_claimType = 4;
        g_claimMode = 1;
    }
    filter.Filter(kT, 4, 2, 0, nullptr);
    filter.Filter(kT, 1, 2, 0, nullptr);
    std::lock_guard<std::mutex> lock(g_scheduleMutex);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 2}}), g_tags);
}

// The filter asks the event schedule whose answers it is handed while that
// lives; once the schedule is dropped the answers claim nothing and keep
// nothing, though the filter still holds them.
TEST_F(CoreFilterTest, HandedAnswersFollowTheirEventSchedule) {
    auto schedule = std::make_unique<CEventSchedule>(FilterSchedule());
    InternalEventFilter::Links links;
    links.schedule = schedule->Answers();
    InternalEventFilter handed(links);
    handed.Start(m_face);
    {
        std::lock_guard<std::mutex> lock(g_scheduleMutex);
        g_claimType = 4;
        g_claimMode = 1;
    }
    handed.Filter(kT, 4, 2, 0, nullptr);
    handed.Filter(kT, 1, 2, 0, nullptr);
    schedule.reset();
    handed.Filter(kT, 5, 2, 0, nullptr);
    int mode = -1;
    EXPECT_EQ(0, links.schedule->FindTriggerMode(4, &mode));
    EXPECT_EQ(-1, mode);
    handed.Stop();
    EXPECT_EQ((Rows{{4, 2, 0}, {1, 2, 0}, {5, 2, 0}}), Forwarded(m_cloud));
    std::lock_guard<std::mutex> lock(g_scheduleMutex);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 2}}), g_tags);
}

TEST_F(CoreFilterTest, ProducersRacingKeepStartsAndStopsPaired) {
    filter.Start(m_face);
    std::atomic<bool> done{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < 8; ++p) {
        producers.emplace_back([&, p] {
            std::mt19937 random(static_cast<unsigned>(p));
            const int type = p % 4;
            for (int i = 0; i < 200 && !done.load(); ++i) {
                const int64_t now = Board::Clock::WallMs();
                filter.Filter(now, type, static_cast<int>(random() % 2), 0, nullptr);
            }
        });
    }
    for (int step = 0; step < 50; ++step) {
        Board::Clock::Advance(100 * 1000);
        Settle();
    }
    done.store(true);
    for (auto& t : producers) t.join();
    filter.Stop();
    int open[4] = {};
    for (const Sent& s : SentEvents(m_cloud)) {
        ASSERT_LT(s.type, 4);
        if (s.action == 0) {
            EXPECT_EQ(0, open[s.type]) << "a second start of type " << s.type;
            open[s.type] = 1;
        } else {
            EXPECT_EQ(1, open[s.type]) << "a stop without a start of type " << s.type;
            open[s.type] = 0;
        }
    }
    for (int v : open) EXPECT_EQ(0, v);
}

}  // namespace
