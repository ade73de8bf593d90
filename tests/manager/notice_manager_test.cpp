#include <json/value.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"

namespace {

using Manager::INoticeManager;
using Manager::Internal::CNoticeManager;

// A handler appending its tag to a shared trace.
INoticeManager::Handler Tracer(std::string* trace, const char* tag) {
    return [trace, tag](const char*, const void*, int) {
        *trace += tag;
        return 0;
    };
}

TEST(NoticeBus, HandlesCountPerNameAndAFreedSlotRunsFirst) {
    CNoticeManager bus;
    std::string trace;
    int a = 0, b = 0, c = 0, other = 0;
    ASSERT_TRUE(bus.Attach("QrcodeSet", Tracer(&trace, "A"), &a));
    ASSERT_TRUE(bus.Attach("QrcodeSet", Tracer(&trace, "B"), &b));
    ASSERT_TRUE(bus.Attach("APModeSet", Tracer(&trace, "O"), &other));
    EXPECT_EQ(1, a);
    EXPECT_EQ(2, b);
    EXPECT_EQ(1, other);  // handles are per name

    EXPECT_TRUE(bus.Detach("QrcodeSet", a));
    ASSERT_TRUE(bus.Attach("QrcodeSet", Tracer(&trace, "C"), &c));
    EXPECT_EQ(3, c);  // never reused
    EXPECT_EQ(1, bus.Notify("QrcodeSet", nullptr, 0));
    EXPECT_EQ("CB", trace);  // C took the lowest free slot
}

TEST(NoticeBus, DataAndSizeReachHandlersUntouched) {
    // The setup thread passes its silent flag where the data pointer goes:
    // the bus must never read through it.
    CNoticeManager bus;
    std::vector<std::pair<const void*, int>> seen;
    std::string seenName;
    int h = 0;
    ASSERT_TRUE(bus.Attach(
        Manager::Notice::QrcodeReset,
        [&](const char* name, const void* data, int size) {
            seenName = name;
            seen.emplace_back(data, size);
            return 0;
        },
        &h));
    const void* silentFlag = reinterpret_cast<const void*>(1);
    bus.Notify(Manager::Notice::QrcodeReset, silentFlag, 0);
    bus.Notify(Manager::Notice::QrcodeReset, Manager::Notice::ShortKeyText,
               Manager::Notice::kShortKeySize);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(silentFlag, seen[0].first);
    EXPECT_EQ(0, seen[0].second);
    EXPECT_EQ(static_cast<const void*>(Manager::Notice::ShortKeyText), seen[1].first);
    EXPECT_EQ(9, seen[1].second);
    EXPECT_EQ("QrcodeReset", seenName);
}

TEST(NoticeBus, ThirtyTwoHandlersPerNameThenRefused) {
    CNoticeManager bus;
    std::string trace;
    std::vector<int> handles;
    for (int i = 0; i < 32; ++i) {
        int h = -1;
        ASSERT_TRUE(bus.Attach("Detect", Tracer(&trace, "x"), &h));
        handles.push_back(h);
    }
    EXPECT_EQ(32, handles.back());
    int h = -1;
    EXPECT_FALSE(bus.Attach("Detect", Tracer(&trace, "!"), &h));
    EXPECT_EQ(0, h);
    bus.Notify("Detect", nullptr, 0);
    EXPECT_EQ(std::string(32, 'x'), trace);

    EXPECT_TRUE(bus.Detach("Detect", handles[7]));
    EXPECT_TRUE(bus.Attach("Detect", Tracer(&trace, "y"), &h));
    EXPECT_EQ(33, h);  // a refused attach consumed no handle
}

TEST(NoticeBus, DetachAndNotifyResults) {
    CNoticeManager bus;
    std::string trace;
    int h = 0;
    ASSERT_TRUE(bus.Attach("KeyEvent", Tracer(&trace, "k"), &h));
    EXPECT_FALSE(bus.Detach("KeyEvent", 0));   // the name exists, 0 never matches
    EXPECT_FALSE(bus.Detach("KeyEvent", 99));  // a handle nobody holds
    EXPECT_FALSE(bus.Detach("Hotplug", h));    // a name never attached
    EXPECT_TRUE(bus.Detach("KeyEvent", h));
    EXPECT_FALSE(bus.Detach("KeyEvent", h));

    EXPECT_EQ(1, bus.Notify("KeyEvent", nullptr, 0));  // once attached, always known
    EXPECT_EQ("", trace);
    EXPECT_EQ(0, bus.Notify("Hotplug", nullptr, 0));
    EXPECT_EQ(0, bus.Notify("keyevent", nullptr, 0));  // names compare exactly
}

TEST(NoticeBus, NullAndEmptyNamesAndEmptyHandlersAreRefused) {
    CNoticeManager bus;
    std::string trace;
    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        int h = -7;
        EXPECT_FALSE(bus.Attach(bad, Tracer(&trace, "r"), &h));
        EXPECT_FALSE(bus.AttachJson(
            bad, [](const char*, const Json::Value&) { return 0; }, &h));
        EXPECT_EQ(-7, h);  // untouched
        EXPECT_FALSE(bus.Detach(bad, 1));
        EXPECT_FALSE(bus.DetachJson(bad, 1));
        EXPECT_EQ(0, bus.Notify(bad, nullptr, 0));
        EXPECT_EQ(0, bus.NotifyJson(bad, Json::Value(1)));
    }
    // An empty holder would abort at the next notice.
    int h = -7;
    EXPECT_FALSE(bus.Attach("Detect", INoticeManager::Handler(), &h));
    EXPECT_EQ(0, h);
    EXPECT_EQ(1, bus.Notify("Detect", nullptr, 0));
}

TEST(NoticeBus, HandlersMayDetachPublishAndAttachDuringDelivery) {
    CNoticeManager bus;
    std::string trace;
    int self = 0, inner = 0;
    // Slot 0: detaches itself.
    ASSERT_TRUE(bus.Attach(
        "ConfigReset",
        [&](const char*, const void*, int) {
            trace += "S";
            bus.Detach("ConfigReset", self);
            return 0;
        },
        &self));
    // Slot 1: publishes another notice and attaches a handler on its own
    // name, which lands in slot 0 (freed above) and is not reached now.
    bool attached = false;
    int publisher = 0;
    ASSERT_TRUE(bus.Attach(
        "ConfigReset",
        [&](const char*, const void*, int) {
            trace += "P";
            bus.Notify("DeviceNetChg", nullptr, 0);
            if (!attached) {
                attached = true;
                int h = 0;
                bus.Attach("ConfigReset", Tracer(&trace, "N"), &h);
                // A second one goes to slot 2, after the walk's position.
                bus.Attach("ConfigReset", Tracer(&trace, "L"), &h);
            }
            return 0;
        },
        &publisher));
    ASSERT_TRUE(bus.Attach("DeviceNetChg", Tracer(&trace, "i"), &inner));

    EXPECT_EQ(1, bus.Notify("ConfigReset", nullptr, 0));
    EXPECT_EQ("SPiL", trace);
    trace.clear();
    EXPECT_EQ(1, bus.Notify("ConfigReset", nullptr, 0));
    EXPECT_EQ("NPiL", trace);
}

TEST(NoticeBus, RawAndJsonNoticesNeverMeet) {
    CNoticeManager bus;
    int raw = 0, json = 0;
    Json::Value received;
    int h = 0;
    ASSERT_TRUE(bus.Attach(
        "WPSModeSet", [&](const char*, const void*, int) { return ++raw; }, &h));
    EXPECT_EQ(0, bus.NotifyJson("WPSModeSet", Json::Value("x")));  // no JSON signal yet
    ASSERT_TRUE(bus.AttachJson(
        "WPSModeSet",
        [&](const char*, const Json::Value& v) {
            received = v;
            return ++json;
        },
        &h));
    EXPECT_EQ(1, h);  // the JSON name space counts on its own

    Json::Value value;
    value["ssid"] = "net";
    EXPECT_EQ(1, bus.NotifyJson("WPSModeSet", value));
    EXPECT_EQ(0, raw);
    EXPECT_EQ(1, json);
    EXPECT_EQ(value, received);

    EXPECT_EQ(1, bus.Notify("WPSModeSet", nullptr, 0));
    EXPECT_EQ(1, raw);
    EXPECT_EQ(1, json);
    EXPECT_FALSE(bus.Detach("WPSModeSet", 2));
    EXPECT_TRUE(bus.DetachJson("WPSModeSet", 1));
    EXPECT_TRUE(bus.Detach("WPSModeSet", 1));
}

TEST(NoticeBus, InstanceIsOneProcessWideBus) {
    INoticeManager* bus = INoticeManager::Instance();
    ASSERT_NE(nullptr, bus);
    EXPECT_EQ(bus, INoticeManager::Instance());
    int calls = 0, h = 0;
    ASSERT_TRUE(bus->Attach(
        "NoticeBusInstanceTest", [&](const char*, const void*, int) { return ++calls; }, &h));
    EXPECT_EQ(1, INoticeManager::Instance()->Notify("NoticeBusInstanceTest", nullptr, 0));
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(bus->Detach("NoticeBusInstanceTest", h));
}

TEST(NoticeBus, ThreadsPublishAttachAndDetachOneName) {
    // Each thread attaches its own handler, publishes while it is attached
    // (so it must see its own call), publishes again and detaches; a
    // handler may be detached by its owner while another thread's delivery
    // still runs its copy.
    CNoticeManager bus;
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    struct Counter {
        std::atomic<int> calls{0};
    };
    std::vector<Counter> counters(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Counter* mine = &counters[t];
            for (int r = 0; r < kRounds; ++r) {
                int h = 0;
                if (!bus.Attach(
                        "Detect",
                        [mine](const char*, const void*, int size) {
                            mine->calls.fetch_add(1, std::memory_order_relaxed);
                            return size;
                        },
                        &h)) {
                    failures.fetch_add(1);
                    continue;
                }
                int before = mine->calls.load();
                Manager::DetectInfo info{};
                info.timeMs = static_cast<uint64_t>(r);
                bus.Notify("Detect", &info, Manager::Notice::kDetectInfoSize);
                if (mine->calls.load() <= before) failures.fetch_add(1);
                if (!bus.Detach("Detect", h)) failures.fetch_add(1);
                bus.Notify("Detect", nullptr, 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    int total = 0;
    for (auto& c : counters) total += c.calls.load();
    EXPECT_GE(total, kThreads * kRounds);
    std::string trace;
    int h = 0;
    ASSERT_TRUE(bus.Attach("Detect", Tracer(&trace, "z"), &h));
    EXPECT_EQ(kThreads * kRounds + 1, h);  // every attach got its own handle
}

}  // namespace
