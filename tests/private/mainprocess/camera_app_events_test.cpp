// The core's event entry and its neighbours in the application table: what
// reaches the cloud session (events, running settings, work log, device
// notices), the real internal event filter with its microSD slots, the
// SD-card event mask and the schedule process's alarm mask.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bases/common/json/json_util.h"
#include "private/mainprocess/CameraApp.h"
#include "private/mainprocess/event/EventEntry.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/detection/EventSchedule.h"
#include "private/mainprocess/event/InternalEventFilter.h"
#include "private/mainprocess/message/ServerMsgProcess.h"
#include "private/mainprocess/store/xml_module.h"
#include "sdk/api/cc_api.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/recording_recorder/recording_recorder.h"
#include "tests/support/test_board.h"

namespace {

// The schedule process the event entry and the filter ask: one claimed
// type, tags recorded.
std::mutex g_eventsScheduleMutex;
std::vector<std::pair<int, int>> g_eventsTags;
int g_eventsClaimType = -1;
int g_eventsClaimMode = 0;

int EventsFindTriggerMode(int type, int* mode) {
    std::lock_guard<std::mutex> lock(g_eventsScheduleMutex);
    if (type != g_eventsClaimType) return 0;
    *mode = g_eventsClaimMode;
    return 1;
}
void EventsTag(int type, int action) {
    std::lock_guard<std::mutex> lock(g_eventsScheduleMutex);
    g_eventsTags.emplace_back(type, action);
}
CEventSchedule::Links EventsSchedule() {
    CEventSchedule::Links links;
    links.findTriggerMode = EventsFindTriggerMode;
    links.eventTag = EventsTag;
    return links;
}

using CoreTest::Count;
using CoreTest::LogOf;

constexpr int64_t kT = 1700000000000LL;  // the manual wall clock's start, ms

// One Brook_Stream_SetEvent as the session recorded it.
struct Sent {
    int type, action;
    int64_t time;
    int notify, mode, length;
    uint32_t sum;
    int second;
    std::string text, record;
};

std::vector<Sent> SentEvents(CoreTest::CCoreCloud& cloud) {
    std::vector<Sent> out;
    for (const auto& c : cloud.Lib().CallsOf("Brook_Stream_SetEvent")) {
        out.push_back({std::stoi(c.args[0]), std::stoi(c.args[1]), std::stoll(c.args[2]), std::stoi(c.args[4]),
                       std::stoi(c.args[5]), std::stoi(c.args[6]), static_cast<uint32_t>(std::stoul(c.args[7])),
                       std::stoi(c.args[9]), c.args[10], c.args[11]});
    }
    return out;
}

// (type, action, notify, mode) of every event sent.
using Rows = std::vector<std::vector<int>>;
Rows Brief(CoreTest::CCoreCloud& cloud) {
    Rows out;
    for (const Sent& s : SentEvents(cloud)) out.push_back({s.type, s.action, s.notify, s.mode});
    return out;
}

std::vector<std::string> RecorderCalls(const TestSupport::CRecordingRecorder& recorder,
                                       const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : recorder.Calls()) {
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
}

// What the cloud session is handed: a trigger record's texts and face
// marker, or a face list, by the event and its mode.
std::string ReadRecord(int type, int notify, int mode, const void* record) {
    if (!record || notify != 2) return "";
    if (type == 31 && (mode & CC_EVENT_MODE_FACE_LIST)) {
        const auto* list = static_cast<const EventFaceList*>(record);
        std::string text = "faces " + std::to_string(list->count);
        if (list->head) text += " head " + std::to_string(list->head[0]) + "-" + std::to_string(list->head[4]);
        for (int i = 0; i < list->count; ++i) {
            const EventFaceEntry& e = list->faces[i];
            text += " [" + std::to_string(e.id) + " " + std::to_string(e.rect[3]) + " " +
                    std::to_string(e.values[3]) + " " + std::to_string(std::strlen(e.text)) + ":" +
                    std::string(e.text).substr(0, 8) + "]";
        }
        return text;
    }
    if (type == 2 || type == 107) {
        const auto* info = static_cast<const StreamEventInfo*>(record);
        return std::to_string(info->value0[0]) + "|" + info->text0 + "|" + info->text3 + "|" +
               std::to_string(info->value1[0]) + "|" + std::to_string(info->value5[4]) + "|" +
               std::to_string(info->longValue);
    }
    return "";
}

// A cloud session with no calls, reading records as the library does.
void Fresh(CoreTest::CCoreCloud& cloud) {
    cloud.Reset();
    cloud.Lib().SetEventRecordReader(ReadRecord);
}

// The product's event attribute: its picture, the words given and the extra value.
cc_event_attribute Attribute(std::vector<std::pair<int, int32_t>> words = {}, int extra = 0,
                             const std::vector<uint8_t>* picture = nullptr) {
    cc_event_attribute a{};
    for (const auto& w : words) std::memcpy(reinterpret_cast<uint8_t*>(&a) + 4 * w.first, &w.second, 4);
    if (picture) {
        a.words[2] = static_cast<int32_t>(picture->size());
        a.picture = reinterpret_cast<uintptr_t>(picture->data());
    }
    a.extra = extra;
    return a;
}

// The event filter's product links with the recorder handed in.
InternalEventFilter::Links FilterLinks(TestSupport::CRecordingRecorder& recorder, const CEventSchedule& schedule) {
    InternalEventFilter::Links links = InternalEventFilter::ProductLinks();
    links.recorder = std::make_shared<const SDCardRecorderFace>(recorder.Face());
    links.schedule = schedule.Answers();
    return links;
}

class CameraAppEventsTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    // The recorder the event filter is handed and the camera application
    // reaches, made first and dropped last.
    TestSupport::CRecordingRecorder recorder;
    // The schedule process the entry and the filter ask, made before and
    // dropped after the filter's run.
    CEventSchedule schedule{EventsSchedule()};
    // The Core whose bridge the application table reaches, over the three
    // above.
    CoreTest::CCaseBridge bridge{cloud.Face(), recorder.Face(), schedule.Answers()};
    // The filter the table's event entry is handed, with the schedule above
    // and the recorder, as the Core makes it.
    const std::shared_ptr<InternalEventFilter> filter =
        std::make_shared<InternalEventFilter>(FilterLinks(recorder, schedule));

    // An event into the table's event entry, on the links it works on with
    // the filter above and the behaviours below told of a call's stop.
    int SetEvent(int type, int action, void* attribute, const char* extra = nullptr, int64_t time = kT) {
        return EventEntrySetEvent(CameraAppEventLinks(filter, [this] { behaviour.OnAppCallStop(); }),
                                  static_cast<uint64_t>(time), type, action, attribute, extra);
    }

    void SetUp() override {
        Fresh(cloud);
        recorder.Reset();
        {
            std::lock_guard<std::mutex> lock(g_eventsScheduleMutex);
            g_eventsTags.clear();
            g_eventsClaimType = -1;
        }
        // The stores and the profile as on a fresh board: the program's
        // other suites leave theirs behind.
        for (const char* file : {"config.xml", "config.cfg", "config.cfg.bak", "config.json"})
            std::remove(TestSupport::BoardFile(std::string("/etc/conf/") + file).c_str());
        const int none = 0;
        info_set_device_product_define(&none, 1);
        info_set_device_features(&none, 1);
        ASSERT_EQ(0, ConfigFileGetOps()->Init("/etc/conf"));
        ASSERT_EQ(0, xml_module_init("/etc/conf/config.xml"));
        ASSERT_EQ(0, xml_module_set_volumeMute(1));
        filter->SetSDCardSupportedEventMask(0x3);
        filter->StartSDCardEventAndThumb(1);
        filter->Start(cloud.Shared());
    }
    void TearDown() override {
        filter->Stop();
        filter->StartSDCardEventAndThumb(0);
        xml_module_uninit();
        ConfigFileGetOps()->Uninit();
    }
    static std::vector<std::pair<int, int>> Tags() {
        std::lock_guard<std::mutex> lock(g_eventsScheduleMutex);
        return g_eventsTags;
    }

    Board::Clock::ManualScope clock{1000000000LL, kT * 1000};
    // The call state the call event ends.
    CDeviceBehaviour behaviour{BehaviourLinks(cloud)};

    static CDeviceBehaviour::Links BehaviourLinks(const CoreTest::CCoreCloud& cloud) {
        CDeviceBehaviour::Links links;
        links.cloud = &cloud.Face();
        return links;
    }
};

// The recorder the entry below is handed, behind its card links.
std::shared_ptr<const SDCardRecorderFace> g_handedRecorder;
std::vector<int> g_handedCardStatus;

// The entry works on the links it is handed: their cloud session, their
// recorder and their card status handling, not on what the process reaches.
TEST_F(CameraAppEventsTest, TheEntryWorksOnTheLinksItIsHanded) {
    TestSupport::CRecordingCloudSession handedCloud;
    TestSupport::CRecordingRecorder handedRecorder;
    g_handedRecorder = std::make_shared<const SDCardRecorderFace>(handedRecorder.Face());
    g_handedCardStatus.clear();
    EventEntryLinks links;
    links.cloud = std::make_shared<const CloudSessionFace>(handedCloud.Face());
    links.card.recorder = [] { return g_handedRecorder; };
    links.cardStatus = [](int status) {
        g_handedCardStatus.push_back(status);
        return 7;
    };

    cc_event_attribute attribute = Attribute({}, 4);
    EXPECT_EQ(0, EventEntrySetEvent(links, static_cast<uint64_t>(kT), 35, 0, &attribute, nullptr));
    cc_sdcard_status removed{};
    removed.status = 1;
    EXPECT_EQ(7, EventEntrySetEvent(links, static_cast<uint64_t>(kT), CC_EVENT_SDCARD_STATUS, 0, &removed, nullptr));
    const cc_work_log_pair pair{"k", "v"};
    EXPECT_GT(EventEntrySetWorkLog(links, &pair, 1), -1);

    EXPECT_EQ(1u, handedCloud.CallsOf("Brook_Stream_SetEvent").size());
    EXPECT_EQ(1u, handedCloud.CallsOf("Brook_Stream_WriteWorkLog").size());
    EXPECT_EQ(std::vector<int>{1}, g_handedCardStatus);
    EXPECT_EQ(std::vector<std::string>{"SDCardSetRecordPath"}, RecorderCalls(handedRecorder, "SDCardSetRecordPath"));
    EXPECT_TRUE(SentEvents(cloud).empty());
    EXPECT_TRUE(cloud.WorkLog().empty());
    EXPECT_TRUE(RecorderCalls(recorder, "SDCardSetRecordPath").empty());
    g_handedRecorder.reset();
}

TEST_F(CameraAppEventsTest, PicturesReachTheCardSlotAndTheSession) {
    std::vector<uint8_t> jpeg(3000);
    uint32_t sum = 0;
    for (size_t i = 0; i < jpeg.size(); ++i) {
        jpeg[i] = static_cast<uint8_t>(i * 13);
        sum += jpeg[i];
    }
    struct Row {
        const char* name;
        int type;
        int32_t length;  // word 2 as the product gives it
        int expectLength;
        uint32_t expectSum;
    } rows[] = {
        {"motion with its picture", 0, 3000, 3000, sum},
        {"word 2 of 0", 1, 0, 0, 0},
        {"a negative word 2", 0, -5, 0, 0},
    };
    int64_t t = kT;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh(cloud);
        recorder.Reset();
        t += 100000;
        cc_event_attribute start = Attribute({}, CC_EVENT_MODE_FORWARD, &jpeg);
        start.words[2] = row.length;
        EXPECT_EQ(0, SetEvent(row.type, 0, &start, nullptr, t));
        cc_event_attribute stop = Attribute({}, CC_EVENT_MODE_FORWARD);
        EXPECT_EQ(0, SetEvent(row.type, 1, &stop, nullptr, t + 9000));
        const auto sent = SentEvents(cloud);
        ASSERT_EQ(2u, sent.size());
        EXPECT_EQ((std::vector<int>{row.type, 0, 0, CC_EVENT_MODE_FORWARD}), Brief(cloud)[0]);
        EXPECT_EQ(row.expectLength, sent[0].length);
        EXPECT_EQ(row.expectSum, sent[0].sum);
        EXPECT_EQ(1, sent[1].action);
        EXPECT_EQ((std::vector<std::string>{"SDCardWriteSyncEvent " + std::to_string(t) + " " +
                                            std::to_string(t + 9000) + " " + std::to_string(row.type) + " " +
                                            std::to_string(row.expectLength) + " " + std::to_string(row.expectSum)}),
                  RecorderCalls(recorder, "SDCardWriteSyncEvent"));
        EXPECT_EQ((std::vector<std::string>{"SetEventStatus 0 " + std::to_string(row.type),
                                            "SetEventStatus 1 " + std::to_string(row.type)}),
                  RecorderCalls(recorder, "SetEventStatus"));
    }
}

TEST_F(CameraAppEventsTest, SoundStartsPassOnlyWhileVolumeMuteReadsOn) {
    // Cry events are notified by default, sound events say nothing.
    for (std::pair<int, int> row : {std::make_pair(1, 0), std::make_pair(29, 1)}) {
        const int type = row.first;
        SCOPED_TRACE(type);
        Fresh(cloud);
        ASSERT_EQ(0, xml_module_set_volumeMute(0));
        const std::string log = LogOf([&] { EXPECT_EQ(0, SetEvent(type, 0, nullptr)); });
        EXPECT_EQ(1u, Count(log, "volume mute, skip sound related alarms\n"));
        EXPECT_TRUE(SentEvents(cloud).empty());

        ASSERT_EQ(0, xml_module_set_volumeMute(1));
        EXPECT_EQ(0, SetEvent(type, 0, nullptr));
        ASSERT_EQ(0, xml_module_set_volumeMute(0));
        EXPECT_EQ(0, SetEvent(type, 1, nullptr, nullptr, kT + 20000));
        EXPECT_EQ((Rows{{type, 0, row.second, 0}, {type, 1, row.second, 0}}), Brief(cloud));
    }
}

TEST_F(CameraAppEventsTest, DeviceNoticesGoToTheirReceivers) {
    // Type 21 goes on only when its first word is 1.
    cc_event_attribute off = Attribute({{0, 0}}, 5), on = Attribute({{0, 1}}, 5);
    EXPECT_EQ(0, SetEvent(21, 0, &off));
    EXPECT_TRUE(SentEvents(cloud).empty());
    EXPECT_EQ(0, SetEvent(21, 0, &on));
    EXPECT_EQ((Rows{{21, 0, 0, 5}}), Brief(cloud));

    // The call event ends the app's call first.
    Fresh(cloud);
    behaviour.HandleCallResponse(1);
    ASSERT_EQ(1, behaviour.CallState());
    EXPECT_EQ(0, SetEvent(36, 1, nullptr));
    EXPECT_EQ(-1, behaviour.CallState());
    EXPECT_EQ((Rows{{36, 1, 1, 0}}), Brief(cloud));
    cloud.Lib().ScriptResults("Brook_Stream_SetEvent", {-5993});
    EXPECT_EQ(-5993, SetEvent(36, 0, nullptr));

    struct Row {
        const char* name;
        int type;
        cc_event_attribute attribute;
        int subRequest;
        std::string params;
    };
    cc_event_attribute wifi{};
    std::memset(&wifi, 'W', 64);  // a name filling its field, no terminator
    const int32_t strength = 71;
    std::memcpy(reinterpret_cast<uint8_t*>(&wifi) + 64, &strength, 4);
    const std::vector<Row> rows = {
        {"pan-tilt border", 71, Attribute({{1, 1}, {2, 2}, {3, 3}}), -1, R"({"device":1,"direction":3,"value":2})"},
        {"focus border", 73, Attribute({{2, 9}, {3, 1}}), 229, R"({"action":1,"value":9})"},
        {"Wi-Fi", 104, wifi, 109, R"({"strength":71,"wifiName":")" + std::string(64, 'W') + "\"}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh(cloud);
        cc_event_attribute attribute = row.attribute;
        EXPECT_EQ(0, SetEvent(row.type, 0, &attribute));
        EXPECT_EQ(0, SetEvent(row.type, 0, nullptr));  // nothing to tell without a record
        const auto messages = cloud.Messages();
        ASSERT_EQ(1u, messages.size());
        Internal::Json::Value root;
        ASSERT_TRUE(JsonParseText(messages[0].text, &root));
        const Internal::Json::Value& content = JsonMember(root, "msgContent");
        EXPECT_EQ(4099, GetJsonInt(content, "request", 0));
        EXPECT_EQ(row.subRequest, GetJsonInt(content, "subRequest", -1));
        EXPECT_EQ(row.params, JsonToString(JsonMember(content, "requestParams")));
        EXPECT_TRUE(SentEvents(cloud).empty());
    }

    // Running settings on all channels.
    Fresh(cloud);
    cc_event_attribute doorbell = Attribute({{8, 6}});
    EXPECT_EQ(0, SetEvent(72, 0, nullptr));
    EXPECT_EQ(0, SetEvent(83, 0, &doorbell));
    const auto settings = cloud.RunningSettings();
    ASSERT_EQ(2u, settings.size());
    EXPECT_EQ((std::vector<long long>{5, 0, -1}),
              (std::vector<long long>{settings[0].type, settings[0].value, settings[0].channel}));
    EXPECT_EQ((std::vector<long long>{8, 6, -1}),
              (std::vector<long long>{settings[1].type, settings[1].value, settings[1].channel}));
}

TEST_F(CameraAppEventsTest, TypesWithAReportOfTheirOwn) {
    cc_trans_message_attribute message{};
    message.ids[0] = 41;
    message.time_ms = kT - 5;
    std::memset(message.names[0], 'n', sizeof message.names[0]);  // no terminator
    std::memset(message.text, 't', sizeof message.text);
    cc_event_attribute plain = Attribute({}, 6);
    cc_event_attribute noPicture = Attribute();
    struct Row {
        const char* name;
        int type, action;
        void* attribute;
        Rows sent;
        std::string record;
    } rows[] = {
        {"message start", 107, 0, &message, {{2, 0, 2, 0}},
         "41|" + std::string(63, 'n') + "|" + std::string(1023, 't') + "|0|-10000|" + std::to_string(kT - 5)},
        {"message stop", 107, 1, &message, {}, ""},
        {"message without record", 107, 0, nullptr, {}, ""},
        {"30 start", 30, 0, &plain, {{30, 0, 2, 0}}, ""},
        {"30 stop", 30, 1, &plain, {}, ""},
        {"fall with record", 33, 0, &plain, {{33, 0, 1, 6}}, ""},
        {"ebike without record", 35, 0, nullptr, {{35, 0, 1, 0}}, ""},
        {"plate", 102, 2, &plain, {{102, 2, 1, 6}}, ""},
        {"snapshot through the filter", 103, 0, &plain, {{103, 0, 0, 6}}, ""},
        {"106 start", 106, 0, &plain, {{106, 0, 2, 0}}, ""},
        {"106 stop", 106, 1, &plain, {}, ""},
        {"1000 single", 1000, 2, &noPicture, {{1000, 2, 2, 0}}, ""},
        {"other type above 49", 60, 0, &plain, {}, ""},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh(cloud);
        EXPECT_EQ(0, SetEvent(row.type, row.action, row.attribute));
        EXPECT_EQ(row.sent, Brief(cloud));
        if (!row.record.empty()) {
            EXPECT_EQ(row.record, SentEvents(cloud).at(0).record);
        }
    }

    // 105 stops the recording.
    recorder.Reset();
    EXPECT_EQ(0, SetEvent(105, 0, nullptr));
    EXPECT_EQ((std::vector<std::string>{"SDCardStop"}), RecorderCalls(recorder, "SDCardStop"));
}

TEST_F(CameraAppEventsTest, FacesAreReportedWithTheirValues) {
    cc_face_attribute face{};
    for (int i = 0; i < 9; ++i) face.values[i] = 100 + i;
    face.extra = 4;
    EXPECT_EQ(0, SetEvent(2, 0, &face));
    // A stop takes the common road: the card's event mask, then the filter,
    // which saw no start of its own and keeps it.
    EXPECT_EQ(0, SetEvent(2, 1, &face));
    EXPECT_EQ((std::vector<std::string>{"SetEventStatus 1 2"}), RecorderCalls(recorder, "SetEventStatus"));
    EXPECT_EQ(0, SetEvent(2, 2, nullptr));
    const auto sent = SentEvents(cloud);
    ASSERT_EQ((Rows{{2, 0, 2, 0}, {2, 2, 0, 0}}), Brief(cloud));
    EXPECT_EQ("1|||100|108|0", sent[0].record);  // a face, its first and last value
}

TEST_F(CameraAppEventsTest, ExtraTextGoesStraightToTheSessionAndNoCombineSchedulesAreTagged) {
    cc_event_attribute a = Attribute({}, 3);
    EXPECT_EQ(0, SetEvent(0, 0, &a, "{\"zone\":1}"));
    auto sent = SentEvents(cloud);
    ASSERT_EQ((Rows{{0, 0, 0, 3}}), Brief(cloud));
    EXPECT_EQ("{\"zone\":1}", sent[0].text);
    // The filter did not see that start: the next one is its first.
    EXPECT_EQ(0, SetEvent(0, 0, &a));
    EXPECT_EQ((Rows{{0, 0, 0, 3}, {0, 0, 0, 3}}), Brief(cloud));
    EXPECT_EQ("", SentEvents(cloud)[1].text);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0}}), Tags());  // the filter's own tag

    // A schedule that takes type 4 uncombined: tagged here at the start only,
    // the filter leaves it alone.
    {
        std::lock_guard<std::mutex> lock(g_eventsScheduleMutex);
        g_eventsTags.clear();
        g_eventsClaimType = 4;
        g_eventsClaimMode = 1;
    }
    std::string log = LogOf([&] { EXPECT_EQ(0, SetEvent(4, 0, nullptr)); });
    EXPECT_EQ(1u, Count(log, "Trigger no combine event schdule\n"));
    log = LogOf([&] { EXPECT_EQ(0, SetEvent(4, 1, nullptr, nullptr, kT + 10000)); });
    EXPECT_EQ(0u, Count(log, "Trigger no combine event schdule\n"));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{4, 0}}), Tags());
}

TEST_F(CameraAppEventsTest, FaceListsAreCopiedReportedAndTheirResultsMapped) {
    const char* longText = "face-one-text";
    std::vector<cc_face_entry> faces(2);
    faces[0].id = 11;
    faces[0].rect[3] = 40;
    faces[0].values[3] = 90;
    faces[0].text = longText;
    std::string big(3000, 'x');  // cut to the entry's 1023 characters
    faces[1].id = 12;
    faces[1].text = big.c_str();
    int32_t head[5] = {1, 2, 3, 4, 5};
    cc_face_list_attribute list{};
    list.head = reinterpret_cast<uintptr_t>(head);
    list.faces = reinterpret_cast<uintptr_t>(faces.data());
    list.count = 2;
    list.extra = CC_EVENT_MODE_FACE_LIST;
    list.second = 77;

    struct Row {
        int reported;
        int result;
    } rows[] = {{0, 0},
                {-5963, static_cast<int>(0xCC008B07u)},
                {-5992, static_cast<int>(0xCC008802u)},
                {-5988, static_cast<int>(0xCC008802u)},
                {-5966, static_cast<int>(0xCC008B06u)},
                {-5960, static_cast<int>(0xCC008B0Au)},
                {7, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reported);
        Fresh(cloud);
        cloud.Lib().ScriptResults("Brook_Stream_SetEvent", {row.reported});
        EXPECT_EQ(row.result, SetEvent(31, 0, &list));
        const auto sent = SentEvents(cloud);
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ((std::vector<int>{31, 0, 2, CC_EVENT_MODE_FACE_LIST}), Brief(cloud)[0]);
        EXPECT_EQ(77, sent[0].second);
        EXPECT_EQ("faces 2 head 1-5 [11 40 90 13:face-one] [12 0 0 1023:xxxxxxxx]", sent[0].record);
    }

    // Converted texts come from the face module: no face is registered, so
    // each feature id names a new person.
    Fresh(cloud);
    list.convert = 1;
    faces[0].picture = "feature-1";
    faces[0].length = 9;
    list.head = 0;
    EXPECT_EQ(0, SetEvent(31, 0, &list));
    EXPECT_EQ("faces 2 [11 40 90 117:{ \"featu] [12 0 0 108:{ \"featu]", SentEvents(cloud).at(0).record);

    // Empty lists report nothing and succeed.
    struct Empty {
        const char* name;
        int count;
        bool withList;
    } empties[] = {{"count 0", 0, true}, {"negative count", -3, true}, {"count without list", 2, false}};
    for (const Empty& e : empties) {
        SCOPED_TRACE(e.name);
        Fresh(cloud);
        list.count = e.count;
        list.faces = e.withList ? reinterpret_cast<uintptr_t>(faces.data()) : 0;
        const std::string log = LogOf([&] { EXPECT_EQ(0, SetEvent(31, 0, &list)); });
        EXPECT_EQ(1u, Count(log, "face list NULL or face num zero\n"));
        EXPECT_TRUE(SentEvents(cloud).empty());
    }

    // Without bit 3 type 31 is a plain event.
    Fresh(cloud);
    cc_event_attribute plain = Attribute({}, 1);
    EXPECT_EQ(0, SetEvent(31, 0, &plain));
    EXPECT_EQ((Rows{{31, 0, 0, 1}}), Brief(cloud));
}

TEST_F(CameraAppEventsTest, WorkLogJoinsThePairsThatFit) {
    const std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
    const cc_work_log_pair pairs[] = {
        {"k1", a.c_str()}, {"k2", b.c_str()}, {"k3", c.c_str()}, {"", "v"}, {"k5", nullptr}, {"k6", "short"}};
    const std::string log = LogOf([&] { EXPECT_EQ(0, CameraAppGetOps()->SetWorkLog(pairs, 6)); });
    EXPECT_EQ(1u, Count(log, "is out of range\n"));
    EXPECT_EQ(2u, Count(log, "invalid param["));
    const auto entries = cloud.WorkLog();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(1, entries[0].log);
    EXPECT_EQ(11, entries[0].level);
    EXPECT_EQ("dsts", entries[0].actionId);
    EXPECT_EQ("device", entries[0].word);
    EXPECT_EQ("k1," + a + "|k2," + b + "|k6,short", entries[0].message);

    Fresh(cloud);
    const cc_work_log_pair empty[] = {{"", ""}};
    EXPECT_EQ(0, CameraAppGetOps()->SetWorkLog(empty, 1));
    EXPECT_EQ(static_cast<int>(0xCC008802u), CameraAppGetOps()->SetWorkLog(nullptr, 3));
    EXPECT_EQ(static_cast<int>(0xCC008802u), CameraAppGetOps()->SetWorkLog(pairs, 0));
    EXPECT_TRUE(cloud.WorkLog().empty());
}

TEST_F(CameraAppEventsTest, PartnerMessagesAreRunningSettingsAndTransMessagesEvents) {
    const char* text = "hello partner";
    ThirdpartyMessage message{};
    message.code = 3;
    message.msg = text;
    message.length = 5;
    std::memset(message.session, 's', sizeof message.session);  // no terminator
    EXPECT_EQ(0, CameraAppGetOps()->SendThirdpartyUpMessage(&message));
    std::snprintf(message.session, sizeof message.session, "%s", "sess-9");
    EXPECT_EQ(0, CameraAppGetOps()->SendThirdpartyDownMessageAck(&message));
    EXPECT_EQ(static_cast<int>(0xCC008802u), CameraAppGetOps()->SendThirdpartyUpMessage(nullptr));
    const auto calls = cloud.Lib().CallsOf("Brook_Stream_SetRunningConfig");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"42", std::string(127, 's') + "|hello|3", "-1"}), calls[0].args);
    EXPECT_EQ((std::vector<std::string>{"41", "sess-9|hello|3", "-1"}), calls[1].args);

    Board::Clock::Advance(2500 * 1000);
    EXPECT_EQ(0, CameraAppGetOps()->SendTransMessage("{\"to\":\"app\"}"));
    const auto sent = SentEvents(cloud);
    ASSERT_EQ((Rows{{107, 0, 2, 2}}), Brief(cloud));
    EXPECT_EQ(kT + 2500, sent[0].time);
    EXPECT_EQ("0||{\"to\":\"app\"}|0|-10000|0", sent[0].record);
}

}  // namespace
