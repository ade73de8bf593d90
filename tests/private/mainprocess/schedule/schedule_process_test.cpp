// The schedule process over collaborators the test holds: the device calls
// it makes (alarm record, snapshots), the usage pictures and reminder events
// it sends, the player it drives; passes at chosen wall times, the threads
// on the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "private/mainprocess/schedule/ScheduleApi.h"
#include "private/mainprocess/schedule/ScheduleProcess.h"
#include "sdk/api/cc_product_records.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"

namespace {

using Internal::Json::Value;
using CoreTest::Count;
using CoreTest::LogOf;

constexpr int64_t kNowMs = 1797000000000LL;

// What the process did, in order.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> story;
    std::vector<BriskoDefenseRecord> alarms;
    std::vector<UsageImageRecord> images;
    std::vector<std::string> imageBytes;
    std::vector<std::pair<int64_t, std::string>> events;  // (monotonic us, "action text")
    std::vector<std::string> plays;                       // "url times type"
    std::vector<int> stops;
    std::string snapshot = "\xff\xd8jpeg";
    bool snapshotFails = false;
    int queryResult = 0;
    std::string queryAnswer = "http://files/answer.wav";
    std::vector<std::string> queries;
    int loaded = 1;
    // A play blocks until stopped with flag 0 (a long reminder).
    bool playBlocks = false;
    bool playStopped = false;
    // Device 132 waits for this latch once set.
    bool holdSnapshot = false;
    bool snapshotEntered = false;

    void Note(const std::string& line) {
        story.push_back(line);
        changed.notify_all();
    }

    CScheduleProcess::Links Links() {
        CScheduleProcess::Links links;
        links.startOnUpdate = false;
        links.device = [this](int op, void* arg) {
            std::unique_lock<std::mutex> lock(mutex);
            if (op == kScheduleOpDefence) {
                alarms.push_back(*static_cast<BriskoDefenseRecord*>(arg));
                Note("alarm");
                return 0;
            }
            auto* picture = static_cast<cc_snapshot*>(arg);
            if (op == kScheduleOpSnapshot) {
                snapshotEntered = true;
                changed.notify_all();
                changed.wait(lock, [this] { return !holdSnapshot; });
                Note("snapshot");
                if (snapshotFails) return -1;
                picture->data = std::malloc(snapshot.size());
                std::memcpy(picture->data, snapshot.data(), snapshot.size());
                picture->length = static_cast<int32_t>(snapshot.size());
                return 0;
            }
            if (op == kScheduleOpSnapshotFree) {
                std::free(picture->data);
                picture->data = nullptr;
                Note("free");
            }
            return 0;
        };
        links.setUsageImage = [this](const UsageImageRecord* image) {
            std::lock_guard<std::mutex> lock(mutex);
            images.push_back(*image);
            imageBytes.emplace_back(static_cast<const char*>(image->picture) ? static_cast<const char*>(image->picture)
                                                                              : "",
                                    static_cast<size_t>(image->length));
            Note("image");
            return 0;
        };
        links.setEvent = [this](int type, int action, int64_t, const char* text) {
            std::lock_guard<std::mutex> lock(mutex);
            events.emplace_back(Board::Clock::MonotonicUs(),
                                std::to_string(type) + " " + std::to_string(action) + " " + (text ? text : ""));
            Note("event");
            return 0;
        };
        links.queryDownloadUrl = [this](const Value& request, std::string* url) {
            std::lock_guard<std::mutex> lock(mutex);
            queries.push_back(JsonToString(request));
            if (queryResult == 0) *url = queryAnswer;
            return queryResult;
        };
        links.startPlay = [this](const char* url, int times, int type) {
            std::unique_lock<std::mutex> lock(mutex);
            plays.push_back(std::string(url) + " " + std::to_string(times) + " " + std::to_string(type));
            Note("play");
            if (playBlocks) changed.wait(lock, [this] { return playStopped; });
            return 0;
        };
        links.stopPlay = [this](int flag) {
            std::lock_guard<std::mutex> lock(mutex);
            stops.push_back(flag);
            if (flag == 0) playStopped = true;
            Note("stop");
        };
        links.configLoaded = [this] { return loaded; };
        return links;
    }

    // Waits (limit: only against hangs) until pred holds.
    template <class Pred>
    bool Await(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), pred);
    }
};

Value Parse(const std::string& text) {
    Value v;
    EXPECT_TRUE(JsonParseText(text, &v)) << text;
    return v;
}

// A daily window open all day long (starting at second 60 of the epoch).
std::string AllDay(const std::string& extra) {
    return "{\"rpt\":1,\"start\":60,\"end\":86340" + extra + "}";
}

class ScheduleProcessTest : public ::testing::Test {
protected:
    Recorder rec;
    CScheduleProcess process{rec.Links()};
};

TEST_F(ScheduleProcessTest, AlarmMaskFollowsTagsOnceTheConfigurationIsLoaded) {
    struct Case {
        const char* name;
        int loaded, event, status;
        int maskBefore, maskAfter;
        const char* log;
    };
    const Case cases[] = {
        {"before the first pull", 0, 0, 0, 0, 0, "not load brisko config now"},
        {"motion start", 1, 0, 0, 0, 0x1, "tag:0, status:0"},
        {"single event counts as a start", 1, 23, 2, 0x1, 0x5, "tag:23"},
        {"stop clears its bit", 1, 0, 1, 0x5, 0x4, "tag:0, status:1"},
        {"unknown type", 1, 3, 0, 0x4, 0x4, "not supported event:3"},
        {"payment", 1, 24, 0, 0x4, 0x104, "tag_mask:0x100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.loaded = c.loaded;
        ASSERT_EQ(c.maskBefore, process.AlarmMask());
        const std::string log = LogOf([&] { EXPECT_EQ(0, process.BriskoEventTag(c.event, c.status)); });
        EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        EXPECT_EQ(c.maskAfter, process.AlarmMask());
    }
}

TEST_F(ScheduleProcessTest, TriggerModeClaimAndAntiTamperPresence) {
    EXPECT_EQ(0, process.HasAntiTamperSchedule());
    int mode = -7;
    EXPECT_EQ(-1, process.FindTriggerMode(0, &mode));
    HandleSchedule(process, Parse(R"({"sch":[)" + AllDay(R"(,"tri":1,"tri_md":3)") + "]}"), 995);
    HandleScheduleExtend(process, Parse(R"({"p":{"sch":[)" + AllDay(R"(,"tri":256,"tri_md":0)") + "]}}"), 1165);
    EXPECT_EQ(1, process.HasAntiTamperSchedule());
    struct Case {
        int event;
        int result, mode;
    };
    const Case cases[] = {{0, 0, 3}, {24, 0, 0}, {1, -1, -7}, {99, -1, -7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        mode = -7;
        EXPECT_EQ(c.result, process.FindTriggerMode(c.event, &mode));
        EXPECT_EQ(c.mode, mode);
    }
}

TEST_F(ScheduleProcessTest, UpdateReplacesOnlyThatKeysTasks) {
    HandleSchedule(process, Parse(R"({"sch":[{"start":"08:00:00"},{"start":"09:00:00"}]})"), 1126);
    HandleSchedule(process, Parse(R"({"sch":[)" + AllDay("") + "]}"), 995);
    HandleScheduleExtend(process, Parse(R"({"a":{"sch":[{},{}]},"b":{"sta":0,"sch":[{}]},"c":5})"), 1164);
    EXPECT_EQ(5u, process.TaskCount());
    HandleSchedule(process, Parse(R"({"sch":[{}]})"), 1126);
    EXPECT_EQ(4u, process.TaskCount());
    HandleSchedule(process, Parse(R"({"sta":0,"sch":[{}]})"), 1126);
    EXPECT_EQ(3u, process.TaskCount());
    // For 995 "sta" belongs to the elements.
    HandleSchedule(process, Parse(R"({"sta":0,"sch":[{},{}]})"), 995);
    EXPECT_EQ(4u, process.TaskCount());
    HandleScheduleExtend(process, Value(), 1164);
    EXPECT_EQ(2u, process.TaskCount());
    EXPECT_EQ(1, process.HasAntiTamperSchedule());
    EXPECT_EQ(0, process.Stop());
    EXPECT_EQ(0u, process.TaskCount());
    EXPECT_EQ(0, process.HasAntiTamperSchedule());
}

TEST_F(ScheduleProcessTest, AntiTamperFiresOnceAfterAnAlarmAndClearsTheMaskForAll) {
    const std::string task = AllDay(
        R"(,"tri":1,"act":[{"tp":1,"cnt":2,"tm":10},{"tp":2,"tm":20,"md":1},{"tp":1,"cnt":5,"tm":30},{"tp":3,"tm":40},{"tp":77}])");
    const std::string second = AllDay(R"(,"tri":1,"act":[{"tp":3,"tm":99}])");
    HandleSchedule(process, Parse("{\"sch\":[" + task + "," + second + "]}"), 995);
    process.Pass(kNowMs);
    EXPECT_TRUE(rec.alarms.empty()) << "no alarm yet";
    process.BriskoEventTag(1, 0);  // sound: not a trigger of either task
    process.Pass(kNowMs + 1000);
    EXPECT_TRUE(rec.alarms.empty());
    process.BriskoEventTag(0, 0);
    process.Pass(kNowMs + 2000);
    ASSERT_EQ(1u, rec.alarms.size());
    const BriskoDefenseRecord& a = rec.alarms[0];
    EXPECT_EQ(1, a.triggerNow);
    EXPECT_EQ(0, a.on);
    EXPECT_EQ(1 | 2 | 4, a.actionMask);
    EXPECT_EQ(5, a.speakerCount);
    EXPECT_EQ(30, a.speakerTime);
    EXPECT_EQ(20, a.lightTime);
    EXPECT_EQ(1, a.lightMode);
    EXPECT_EQ(40, a.buzzerTime) << "the second task found the mask cleared";
    EXPECT_EQ(0, process.AlarmMask());
    process.Pass(kNowMs + 3000);
    EXPECT_EQ(1u, rec.alarms.size());
}

TEST_F(ScheduleProcessTest, SnapshotsBecomeUsagePictures) {
    struct Case {
        const char* name;
        bool fails;
        int code;
        std::string bytes;
    };
    const Case cases[] = {{"taken", false, 0, "\xff\xd8jpeg"}, {"failed", true, 3, ""}};
    const std::string usage(200, 'u');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        rec.snapshotFails = c.fails;
        CScheduleProcess process(rec.Links());
        HandleSchedule(process,
                       Parse(R"({"usage":")" + usage +
                             R"(","sch":[{"rpt":1,"start":"00:00:00","end":"00:00:00","interval":60,"act":[{}]}]})"),
                       1126);
        process.Pass(kNowMs + 1234);
        ASSERT_EQ(1u, rec.images.size());
        EXPECT_EQ(c.code, rec.images[0].code);
        EXPECT_EQ(c.bytes, rec.imageBytes[0]);
        EXPECT_EQ(std::string(127, 'u'), rec.images[0].usage);
        EXPECT_EQ(kNowMs + 1000, rec.images[0].timeMs);
        const std::vector<std::string> story =
            c.fails ? std::vector<std::string>{"snapshot", "image"}
                    : std::vector<std::string>{"snapshot", "image", "free"};
        EXPECT_EQ(story, rec.story);
        EXPECT_TRUE(rec.alarms.empty());
    }
}

TEST_F(ScheduleProcessTest, TagsDoNotWaitForASlowSnapshot) {
    HandleSchedule(process,
                   Parse(R"({"sch":[{"rpt":1,"start":"00:00:00","end":"00:00:00","interval":60,"act":[{}]}]})"),
                   1126);
    rec.holdSnapshot = true;
    std::thread pass([&] { process.Pass(kNowMs); });
    ASSERT_TRUE(rec.Await([&] { return rec.snapshotEntered; }));
    auto tag = std::async(std::launch::async, [&] {
        process.BriskoEventTag(0, 0);
        int mode = 0;
        return process.FindTriggerMode(0, &mode);
    });
    const bool returned = tag.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        rec.holdSnapshot = false;
        rec.changed.notify_all();
    }
    pass.join();
    EXPECT_TRUE(returned) << "the tag waited for the snapshot";
    EXPECT_EQ(-1, tag.get());
    EXPECT_EQ(1, process.AlarmMask());
}

TEST_F(ScheduleProcessTest, ASchedulePulledAgainDoesNotFireTwice) {
    const std::string timed = R"({"sch":[{"rpt":1,"start":"00:00:00","end":"00:00:00","interval":600,"act":[{}]}]})";
    const std::string other = R"({"sch":[{"rpt":1,"start":"00:00:00","end":"00:00:00","interval":300,"act":[{}]}]})";
    const std::string reminder =
        R"({"playAudio":{"sch":[{"rpt":0,"start":1797000000,"end":1797003600,"act":[{"tp":4,"cnt":1,"url":"u"}]}]}})";
    struct Case {
        const char* name;
        int key;
        std::string first, again;
        size_t images, queued;
    };
    const Case cases[] = {
        {"the same timed schedule", 1126, timed, timed, 1, 0},
        {"a changed interval is a new schedule", 1126, timed, other, 2, 0},
        {"the same reminder", 1164, reminder, reminder, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        CScheduleProcess p(r.Links());
        auto hand = [&](const std::string& value) {
            if (c.key == 1126) HandleSchedule(p, Parse(value), c.key);
            else HandleScheduleExtend(p, Parse(value), c.key);
        };
        hand(c.first);
        p.Pass(kNowMs);
        hand(c.again);
        p.Pass(kNowMs + 1000);
        EXPECT_EQ(c.images, r.images.size());
        EXPECT_EQ(c.queued, p.QueuedAudio());
    }
}

std::string Reminder(const std::string& act) {
    return R"({"playAudio":{"sch":[{"rpt":0,"start":1797000000,"end":1797003600,"name":"t","act":[)" + act + "]}]}}";
}

TEST_F(ScheduleProcessTest, RemindersAndAlarmSounds) {
    struct Case {
        const char* name;
        int key;
        std::string value;
        int queryResult;
        std::vector<std::string> plays;
        std::vector<std::string> queries;
        std::vector<std::string> events;
        std::vector<int> stops;
    };
    const Case cases[] = {
        {"reminder with its url", 1164, Reminder(R"({"tp":4,"cnt":3,"name":"pills","url":"http://f/a.wav"})"), 0,
         {"http://f/a.wav 3 6"}, {},
         {R"(42 0 {"remind":{"task":"pills","time":1797000000}})", "42 1 "}, {1}},
        {"reminder without url asks the cloud", 1164, Reminder(R"({"tp":4,"cnt":1,"url_param":{"file":"x"}})"), 0,
         {"http://files/answer.wav 1 6"}, {R"({"file":"x"})"},
         {R"(42 0 {"remind":{"task":"","time":1797000000}})", "42 1 "}, {1}},
        {"failed query drops the action", 1164, Reminder(R"({"tp":4,"cnt":1})"), -1, {}, {"null"}, {}, {}},
        {"anti-tamper sound plays as an alarm", 995,
         R"({"sch":[{"rpt":0,"start":1797000000,"end":1797003600,"tri":1,"act":[{"tp":4,"cnt":2,"url":"http://f/s.wav"}]}]})",
         0, {"http://f/s.wav 2 2"}, {}, {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.queryResult = c.queryResult;
        CScheduleProcess p(r.Links());
        if (c.key == 995) {
            HandleSchedule(p, Parse(c.value), c.key);
            p.BriskoEventTag(0, 0);
        } else {
            HandleScheduleExtend(p, Parse(c.value), c.key);
        }
        Board::Clock::ManualScope clock;
        // Polled every second of its minute: queued once.
        for (int s = 0; s < 120; ++s) p.Pass(kNowMs + s * 1000);
        EXPECT_EQ(1u, p.QueuedAudio());
        std::thread play([&] { EXPECT_TRUE(p.PlayNext()); });
        if (!c.events.empty()) {
            ASSERT_TRUE(r.Await([&] { return !r.events.empty(); }));
            Board::Clock::Advance(3000000);
        }
        play.join();
        EXPECT_FALSE(p.PlayNext());
        EXPECT_EQ(c.plays, r.plays);
        EXPECT_EQ(c.queries, r.queries);
        std::vector<std::string> events;
        for (const auto& e : r.events) events.push_back(e.second);
        EXPECT_EQ(c.events, events);
        if (r.events.size() == 2) { EXPECT_EQ(3000000, r.events[1].first - r.events[0].first); }
        EXPECT_EQ(c.stops, r.stops);
    }
}

TEST_F(ScheduleProcessTest, ThreadsPollEverySecondAndStopEndsAReminder) {
    Board::Clock::ManualScope clock(1000000000LL, kNowMs * 1000);
    rec.playBlocks = true;
    HandleScheduleExtend(process, Parse(Reminder(R"({"tp":4,"cnt":50,"url":"http://f/long.wav"})")), 1164);
    HandleSchedule(process, Parse(R"({"sch":[)" + AllDay(R"(,"tri":1,"act":[{"tp":1}])") + "]}"), 995);
    ASSERT_EQ(0, process.Start());
    ASSERT_TRUE(rec.Await([&] { return process.ThreadPasses() >= 1; }));
    process.BriskoEventTag(0, 0);
    Board::Clock::Advance(1000000);
    ASSERT_TRUE(rec.Await([&] { return !rec.alarms.empty(); }));
    // The reminder of the first pass is playing (50 times the file): Stop ends it.
    ASSERT_TRUE(rec.Await([&] { return !rec.plays.empty(); }));
    EXPECT_EQ(0, process.Stop());
    EXPECT_FALSE(process.Running());
    EXPECT_EQ(0u, process.TaskCount());
    ASSERT_FALSE(rec.stops.empty());
    EXPECT_EQ(0, rec.stops.front());
    EXPECT_EQ(1u, rec.alarms.size());
}

}  // namespace
