// Server messages end to end inside the core: the entry's filter, the
// queue's worker and the dispatcher's handlers. What the handlers reach is
// recorded in place of the core's targets; answers are read where the cloud
// session receives them, device operations at the product table.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/json_c_util.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/message/FullrelayMsg.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "private/mainprocess/message/objects/MsgReader.h"
#include "private/mainprocess/message/ServerMsgProcess.h"
#include "private/mainprocess/setup/Register.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

using CoreTest::LogOf;
using CoreTest::MemorySettings;
using TestSupport::Eventually;
using TestSupport::ProductTableDouble;
using TestSupport::kSlotDevice;
using TestSupport::kSlotUpgrade;

// --- the recorder in place of the core's targets ----------------------------------

struct Recorder {
    std::mutex mutex;
    std::vector<std::string> calls;
    int account = 1;
    int feature = 1;
    int deleteResult = 0;
    std::vector<std::string> days;
    std::string binding;
    // When set, the log-upload target waits until it is cleared.
    bool hold = false;
    bool holding = false;
    std::condition_variable cv;
};

Recorder& Rec() {
    static Recorder recorder;
    return recorder;
}

void Note(const std::string& call) {
    std::lock_guard<std::mutex> lock(Rec().mutex);
    Rec().calls.push_back(call);
}

std::string Text(const char* text) { return text ? text : "(null)"; }

// A fresh work-log action id is "<kind>:<number>".
std::string ActionKind(const char* id) {
    const std::string given = Text(id);
    const size_t colon = given.find(':');
    EXPECT_NE(colon, std::string::npos) << given;
    EXPECT_NE(given.find_first_of("0123456789", colon), std::string::npos) << given;
    return given.substr(0, colon);
}

// The operations the product was sent, without their arguments.
std::vector<int> OpsOf(const std::vector<std::pair<int, int64_t>>& calls) {
    std::vector<int> ops;
    for (const auto& c : calls) ops.push_back(c.first);
    return ops;
}

ServerMsgTargets Recording(const ServerMsgTargets& core) {
    ServerMsgTargets t = core;  // device, upgrade, settings: the real ones; the test's cloud session
    t.applyCameraStatus = [](int status, int fromStore) {
        Note("camera " + std::to_string(status) + " " + std::to_string(fromStore));
        return 1;
    };
    t.hasDeviceFeature = [](int feature) { return feature == 578 ? Rec().feature : 0; };
    t.checkAccount = [] { return Rec().account; };
    t.updateBinding = [](const RegisterWiredInfo* info) {
        Note(std::string("binding ") + info->user + "|" + info->token + "|" + info->locale + "|" +
             info->shortProductKey);
        return 0;
    };
    t.deleteEvents = [](const int64_t* times, int count) {
        std::string ids;
        for (int i = 0; i < count; ++i) ids += (i ? "," : "") + std::to_string(times[i]);
        Note("delete " + ids);
        return Rec().deleteResult;
    };
    t.getRecordDays = [](char*** names, int* count) {
        const auto& days = Rec().days;
        char* block = static_cast<char*>(std::calloc(days.size() + 1, 16));
        for (size_t i = 0; i < days.size(); ++i) std::snprintf(block + 16 * i, 16, "%s", days[i].c_str());
        *names = reinterpret_cast<char**>(block);
        *count = static_cast<int>(days.size());
        Note("days");
        return 0;
    };
    t.getDeviceConfiguration = [](const CloudSessionFace&, CMsgRequest*, int type, const char* id) {
        Note("get config " + std::to_string(type) + " " + ActionKind(id));
        return 0;
    };
    t.setDeviceConfiguration = [](const CloudSessionFace&, const TidingsLinks&, CMsgRequest*, int type,
                                  const char* id) {
        Note("set config " + std::to_string(type) + " " + ActionKind(id));
        return 0;
    };
    t.scheduleCheckAll = [] {
        Note("schedules");
        return 1;
    };
    t.autoUpdate = [](const char* source, const char*, int type, const char* id) {
        Note("update " + Text(source) + " " + std::to_string(type) + " " + Text(id));
        return 0;
    };
    t.uploadLog = [](const CloudSessionFace&, int server, const char* url, int type) {
        Note("log " + std::to_string(server) + " " + Text(url) + " " + std::to_string(type));
        std::unique_lock<std::mutex> lock(Rec().mutex);
        Rec().holding = Rec().hold;
        Rec().cv.notify_all();
        Rec().cv.wait(lock, [] { return !Rec().hold; });
        Rec().holding = false;
        return 1;
    };
    t.downloadScript = [](const char* url, int enc) { Note("script " + Text(url) + " " + std::to_string(enc)); };
    t.downloadAudioFile = [](const char*) { Note("audio file"); };
    t.playIotAudio = [](const char*) { Note("iot audio"); };
    t.startHttpBroadcast = [](const char*) {
        Note("http start");
        return 0;
    };
    t.stopHttpBroadcast = [] { Note("http stop"); };
    t.startRtmpBroadcast = [](const char*) {
        Note("rtmp start");
        return 0;
    };
    t.stopRtmpBroadcast = [] {
        Note("rtmp stop");
        return 0;
    };
    t.notifyCustomerConfig = [](const char* text) { Note("customer " + Text(text)); };
    t.handleFaceMessage = [](const char* text) {
        Note("face " + Text(text));
        return 1;
    };
    return t;
}

class ServerMsgTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;

    void SetUp() override {
        Rec().calls.clear();
        Rec().account = 1;
        Rec().feature = 1;
        Rec().deleteResult = 0;
        Rec().days.clear();
        cc_set_device(&m_product.table);
        cloud.Reset();
    }
    void TearDown() override {
        ServerMsgQueueStop();
        cc_set_device(nullptr);
    }

    static std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(Rec().mutex);
        return Rec().calls;
    }
    // A request of the cloud from peer "app-1".
    static std::string Request(int code, const std::string& content = "", const char* category = "camera") {
        return std::string(R"({"msgSession":11,"msgSequence":12,"msgCategory":")") + category +
               R"(","msgContent":{"request":)" + std::to_string(code) + (content.empty() ? "" : ",") + content + "}}";
    }
    void Handle(const std::string& text, int type = 0) { Process("app-1", text.c_str(), type, 0); }
    void Process(const char* source, const char* text, int type, int isResponse) {
        ProcessMessageText(m_targets, source, text, type, isResponse);
    }
    // The answers the cloud session got, parsed.
    std::vector<std::unique_ptr<CMsgResponse>> Answers() {
        std::vector<std::unique_ptr<CMsgResponse>> out;
        for (const auto& m : cloud.Messages()) {
            EXPECT_EQ(m.target, "app-1");
            EXPECT_EQ(m.request, 0);
            out.push_back(CMsgResponse::Parse(m.target.c_str(), m.text.c_str()));
            EXPECT_NE(out.back(), nullptr) << m.text;
        }
        return out;
    }

    ProductTableDouble m_product;
    MemorySettings m_settings;
    // The dispatch's links: recorders, with the product's device, upgrade and
    // settings targets, on the test's cloud session.
    const ServerMsgTargets m_targets = Recording(ServerMsgProductTargets(cloud.Face()));
};

TEST_F(ServerMsgTest, RebootIsSentToTheProductWithoutAnswer) {
    Handle(Request(0x725));
    EXPECT_EQ(m_product.Ops(kSlotDevice), (std::vector<std::pair<int, int64_t>>{{1, 0}}));
    EXPECT_TRUE(cloud.Messages().empty());
}

TEST_F(ServerMsgTest, CameraSwitchClearsTheManualTimesAndAnswers) {
    Board::Clock::ManualScope clock(1000000000LL, 1700000500LL * 1000000LL);
    struct Row {
        int value;
        int version;
        int turnOnTime;
        bool answer;
    };
    const Row rows[] = {{1, 1, 1700000500, true}, {0, 1, 0, true}, {1, 2, 1700000500, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value * 10 + row.version);
        Rec().calls.clear();
        m_settings.paramWrites.clear();
        cloud.Reset();
        Handle(Request(0x717, R"("msgVersion":)" + std::to_string(row.version) +
                                  R"(,"subRequest":-1,"requestParams":{"value":)" + std::to_string(row.value) + "}"));
        EXPECT_EQ(Calls(), (std::vector<std::string>{"camera " + std::to_string(row.value) + " 0", "schedules"}));
        EXPECT_EQ(m_settings.paramWrites, (std::vector<std::pair<int, int>>{{CONFIG_TURNONTIME, row.turnOnTime},
                                                                            {CONFIG_CRUISETIME, 0},
                                                                            {CONFIG_MOTIONSCHEDULETIME, 0},
                                                                            {CONFIG_OFFDUTYSCHEDULETIME, 0}}));
        auto answers = Answers();
        ASSERT_EQ(answers.size(), row.answer ? 1u : 0u);
        if (row.answer) {
            EXPECT_EQ(answers[0]->Result(), 0);
            EXPECT_EQ(answers[0]->Request(), 0x717);
            EXPECT_EQ(answers[0]->Session(), 11);
            EXPECT_EQ(answers[0]->Sequence(), 12);
            EXPECT_EQ(answers[0]->Text().find("responseSubRequest"), std::string::npos);
        }
    }
}

TEST_F(ServerMsgTest, EventThumbnailsAreAskedTenAtMost) {
    std::string twelve;
    for (int i = 1; i <= 12; ++i) twelve += (i > 1 ? "," : "") + std::string("\"") + std::to_string(1000 + i) + "\"";
    struct Row {
        std::string params;
        std::vector<std::string> request;  // start, ids, count; empty: none
        int code;
    };
    const Row rows[] = {
        {R"("value":1,"eventId":[)" + twelve + "]",
         {"1", "1001,1002,1003,1004,1005,1006,1007,1008,1009,1010", "10"},
         0},
        {R"("value":1,"eventId":[18446744073709551615, "7"])", {"1", "18446744073709551615,7", "2"}, 0},
        {R"("value":1,"eventId":[])", {}, kServerMsgFail},
        {R"("value":1,"eventId":["x", {}])", {}, kServerMsgFail},
        {R"("value":1)", {}, kServerMsgFail},
        {R"("value":0)", {"0", "", "0"}, 0},
        {R"("eventId":["1"])", {}, kServerMsgFail},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params);
        cloud.Reset();
        Handle(Request(0x1007, R"("subRequest":2,"requestParams":{)" + row.params + "}"));
        const auto asked = cloud.Lib().CallsOf("Brook_Stream_ReqEventThumb");
        ASSERT_EQ(asked.size(), row.request.empty() ? 0u : 1u);
        if (!row.request.empty()) {
            EXPECT_EQ(asked[0].args[0], row.request[0]);
            EXPECT_EQ(asked[0].args[1], "app-1");
            EXPECT_EQ(asked[0].args[2], row.request[1]);
            EXPECT_EQ(asked[0].args[3], row.request[2]);
        }
        auto answers = Answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0]->Result(), row.code);
        EXPECT_EQ(answers[0]->SubRequest(), 2);
    }
    // The session refusing is a failure too.
    cloud.Reset();
    cloud.Lib().ScriptResults("Brook_Stream_ReqEventThumb", {-5996});
    Handle(Request(0x1007, R"("requestParams":{"value":1,"eventId":["5"]})"));
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->Result(), kServerMsgFail);
}

// The dispatch works on the cloud session of its targets, not the one the
// process reaches: thumbnails, action ids, work log and answers.
TEST_F(ServerMsgTest, TheTargetsCloudSessionGetsTheRequestsAndTheAnswers) {
    TestSupport::CRecordingCloudSession handed;
    const CloudSessionFace face = handed.Face();
    ServerMsgTargets t = m_targets;
    t.cloud = &face;
    ProcessMessageText(t, "app-1", Request(0x1007, R"("requestParams":{"value":1,"eventId":["5"]})").c_str(), 0, 0);
    t.upgradeStatus = [](void*) { return 0; };
    ProcessMessageText(t, "app-1", Request(0x1001).c_str(), 0, 0);
    EXPECT_EQ(handed.CallsOf("Brook_Stream_ReqEventThumb").size(), 1u);
    EXPECT_EQ(handed.CallsOf("Brook_Stream_SendXMPPMessage").size(), 2u);
    EXPECT_FALSE(handed.CallsOf("Brook_Stream_WriteWorkLog").empty());
    EXPECT_TRUE(cloud.Lib().Calls().empty());
}

TEST_F(ServerMsgTest, EventDeletionAndRecordDays) {
    Handle(Request(0x1006, R"("requestParams":{"eventId":[]})"));
    Rec().deleteResult = 0;
    Handle(Request(0x1006, R"("requestParams":{"eventId":["1700000000123","bad","42"]})"));
    Rec().days = {"20261201", "20261202"};
    Handle(Request(0x1009));
    Rec().days.clear();
    Handle(Request(0x1009));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"delete 1700000000123,42", "days", "days"}));
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0]->Result(), kServerMsgFail);
    EXPECT_EQ(answers[1]->Result(), 0);
    EXPECT_EQ(answers[2]->Result(), 0);
    ASSERT_EQ(answers[2]->ArrayLength("recordDays"), 2);
    char day[16] = {};
    EXPECT_EQ(answers[2]->GetElement("recordDays", 1, day, sizeof day), 0);
    EXPECT_STREQ(day, "20261202");
    EXPECT_EQ(answers[3]->ArrayLength("recordDays"), 0);
}

TEST_F(ServerMsgTest, LogUploadsAndOtherOrders) {
    struct Row {
        std::string text;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {Request(0xF100, R"("requestParams":{"value":0})"), {"log 0 (null) 3"}},
        {Request(0xF100, R"("requestParams":{"value":1})"), {}},
        {Request(0xF100, R"("requestParams":{"value":2})"), {"log 0 (null) 1"}},
        {Request(0xF100, R"("requestParams":{"value":3})"), {"log 0 (null) 2"}},
        {Request(0xF100, R"("requestParams":{"value":4})"), {}},
        {Request(0x1005, R"("subRequest":1)"), {"log 1 (null) 3"}},
        {Request(10086, R"("subRequest":4,"requestParams":{"url":"https://logs.example/up","type":2})"),
         {"log 2 https://logs.example/up 2"}},
        {Request(10086, R"("subRequest":5,"requestParams":{"url":"https://s.example/a.sh","enc":1})"),
         {"script https://s.example/a.sh 1"}},
        {Request(0x700, R"("subRequest":1)"), {"get config 0 cfig"}},
        {Request(0x801, R"("subRequest":1)"), {"set config 0 cfig"}},
        {Request(0x1004, R"("subRequest":183,"requestParams":{"username":"u@x","token":"t0k","locale":"0en_US","app_short_pk":"ab12"})"),
         {"binding u@x|t0k|0en_US|ab12"}},
        {Request(0x1004, R"("subRequest":528,"requestParams":{"url":"http://a/b.wav"})"), {"audio file"}},
        {Request(0x4321), {}},
        {Request(-1), {}},
        {R"({"msgSession":1,"msgSequence":1,"msgCategory":"camera","msgContent":{"subRequest":1}})", {}},
        {"{not json", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Rec().calls.clear();
        cloud.Reset();
        Handle(row.text);
        EXPECT_EQ(Calls(), row.calls);
        EXPECT_TRUE(cloud.Messages().empty());
    }
    // A response is parsed and dropped.
    Process("app-1", R"({"msgSession":1,"msgSequence":1,"msgCategory":"camera","msgContent":{"response":0}})", 0, 1);
    const std::string log = LogOf([&] { Process("app-1", "{}", 0, 1); });
    EXPECT_NE(log.find("parse msgresponse object fail"), std::string::npos);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(cloud.Messages().empty());
}

TEST_F(ServerMsgTest, IotControlFollowsTheCameraStatus) {
    struct Row {
        int status;  // -1: not stored
        const char* action;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {0, "audio", {}},
        {-1, "audio", {}},
        {1, "audio", {"iot audio"}},
        {1, "broadcast", {"rtmp stop", "http start"}},
        {1, "rtmpStart", {"http stop", "rtmp start"}},
        {1, "rtmpStop", {"rtmp stop"}},
        {1, "dance", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.action) + std::to_string(row.status));
        Rec().calls.clear();
        m_settings.items.erase("status");
        if (row.status >= 0) m_settings.items["status"] = row.status;
        const std::string log = LogOf([&] {
            Handle(Request(0x1004, std::string(R"("subRequest":529,"requestParams":{"action":")") + row.action + "\"}"));
        });
        EXPECT_EQ(Calls(), row.calls);
        EXPECT_EQ(log.find("camera status off, ignore iot control message") != std::string::npos, row.status != 1);
    }
}

TEST_F(ServerMsgTest, UpgradeNoticeStartsTheUpdateOnlyWhenTheProductIsIdle) {
    m_product.SetResult(kSlotUpgrade, 5, 0);
    Handle(Request(0x1001, R"("requestParams":{"url":"http://fw"})"));
    m_product.SetResult(kSlotUpgrade, 5, 2);
    Handle(Request(0x1001));
    const auto log = cloud.WorkLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(ActionKind(log[0].actionId.c_str()), "upgd");
    // The update carries the id its work-log entry has.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"update app-1 0 " + log[0].actionId}));
    EXPECT_EQ(log[0].log, 0);
    EXPECT_EQ(log[0].level, 10);
    EXPECT_EQ(log[0].word, "msg");
    EXPECT_EQ(log[0].message, "xmpp,rcv");
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]->Result(), 0);
    EXPECT_EQ(answers[1]->Result(), 2);
}

TEST_F(ServerMsgTest, Notifications) {
    struct Row {
        const char* text;
        int feature;
        std::vector<std::string> calls;
        const char* line;
    };
    const Row rows[] = {
        {R"({"utopiaNotifyType":0,"utopiaNotifyTypeId":0})", 1, {}, "content error"},
        {R"({"utopiaNotifyType":0,"notifyString":"x"})", 1, {}, "json obj error"},
        {R"([0])", 1, {}, "json root error"},
        {"nope", 1, {}, "json root error"},
        {R"({"utopiaNotifyType":0,"utopiaNotifyTypeId":3,"notifyString":"{\"k\":1}"})", 1, {"customer {\"k\":1}"},
         "utopiaNotifyType:0  utopiaNotifyTypeId:3"},
        {R"({"utopiaNotifyType":11,"utopiaNotifyTypeId":1,"notifyString":"faces"})", 1, {"face faces"}, ""},
        {R"({"utopiaNotifyType":11,"utopiaNotifyTypeId":1,"notifyString":"faces"})", 0, {}, ""},
        {R"({"utopiaNotifyType":11,"utopiaNotifyTypeId":2,"notifyString":"faces"})", 1, {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Rec().calls.clear();
        Rec().feature = row.feature;
        const std::string log = LogOf([&] { Process("brisko_message", row.text, 5, 0); });
        EXPECT_EQ(Calls(), row.calls);
        EXPECT_NE(log.find(row.line), std::string::npos) << log;
    }
}

TEST_F(ServerMsgTest, UsageImage) {
    Board::Clock::ManualScope clock(1000000000LL, 1700000000LL * 1000000LL + 250000);
    Rec().account = 0;
    std::string log = LogOf([&] { Process("svr", "doorbell", 7, 0); });
    EXPECT_NE(log.find("not register"), std::string::npos);
    log = LogOf([&] { Process("svr", "", 7, 0); });
    EXPECT_NE(log.find("message invalid"), std::string::npos);
    EXPECT_TRUE(cloud.Lib().CallsOf("Brook_Stream_SetUsageImage").empty());
    EXPECT_TRUE(m_product.Ops(kSlotDevice).empty());

    Rec().account = 1;
    m_product.SetResult(kSlotDevice, 132, -1);
    Process("svr", "doorbell", 7, 0);
    m_product.SetResult(kSlotDevice, 132, 0);
    m_product.SetSnapshotBytes("JPEG");
    Process("svr", "doorbell", 7, 0);
    const auto images = cloud.Lib().CallsOf("Brook_Stream_SetUsageImage");
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].args, (std::vector<std::string>{"doorbell", "3", "1700000000250", ""}));
    EXPECT_EQ(images[1].args, (std::vector<std::string>{"doorbell", "0", "1700000000250", "JPEG"}));
    // The picture goes back to the product once handed over.
    EXPECT_EQ(OpsOf(m_product.Ops(kSlotDevice)), (std::vector<int>{132, 132, 133}));
}

TEST_F(ServerMsgTest, MutatedEnvelopesAreRefusedOrAnsweredWhole) {
    const std::vector<std::string> seeds = {
        Request(0x717, R"("subRequest":3,"requestParams":{"value":1})"),
        Request(0x1007, R"("subRequest":2,"requestParams":{"value":1,"eventId":["1","2","3"]})"),
        Request(0x1006, R"("requestParams":{"eventId":["1700000000123",42]})"),
        Request(0x1009),
        Request(0x1004, R"("subRequest":183,"requestParams":{"username":"u","token":"t","locale":"l"})"),
        Request(0xF100, R"("requestParams":{"valueList":{"value":2}})"),
    };
    const std::string alphabet = "{}[]\":,-0123456789truefalsn \\u\xff";
    std::mt19937 random(20261213);
    m_settings.items["status"] = 1;
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = random() % text.size();
            switch (random() % 4) {
                case 0: text[at] = alphabet[random() % alphabet.size()]; break;
                case 1: text.erase(at, 1 + random() % 8); break;
                case 2: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                default: text.insert(at, text.substr(at, random() % 16)); break;
            }
        }
        SCOPED_TRACE(text);
        cloud.Reset();
        auto request = CMsgRequest::Parse("app-1", text.c_str());
        Handle(text);
        for (const auto& m : cloud.Messages()) {
            ASSERT_NE(request, nullptr) << "an answer to a refused text";
            auto answer = CMsgResponse::Parse("app-1", m.text.c_str());
            ASSERT_NE(answer, nullptr) << m.text;
            EXPECT_EQ(answer->Session(), request->Session());
            EXPECT_EQ(answer->Request(), request->Request());
        }
    }
}

TEST_F(ServerMsgTest, EntryFiltersByCategoryAndHidesSecrets) {
    ASSERT_EQ(ServerMsgQueueStart(m_targets), 0);
    struct Row {
        std::string text;
        int type;
        int queued;
        bool shown;
    };
    const Row rows[] = {
        {Request(0x725, "", "Camera"), 0, 1, true},
        {Request(0x725, "", "app"), 0, 0, true},
        {Request(0x725, "", "camera"), 3, 1, true},
        {R"({"msgCategory":"camera")", 0, 0, true},
        {"not json at all", 5, 1, true},
        {"anything", 7, 1, true},
        {Request(0xF100, R"("requestParams":{"token":"abc"})", "app"), 0, 0, false},
        {Request(0x701, R"("subRequest":17,"requestParams":{"ssid":"home","password":"hunter2"})", "app"), 0, 0, false},
        {Request(0x701, R"("subRequest":17,"requestParams":{"ssid":"home","key":"hunter2"})", "app"), 0, 0, false},
        {Request(0x1004, R"("requestParams":{"username":"u@x"})", "app"), 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        int queued = -1;
        const std::string log = LogOf([&] { queued = ProcessMessageEvent("app-1", row.text.c_str(), row.type, 0); });
        EXPECT_EQ(queued, row.queued);
        EXPECT_EQ(log.find("message=") != std::string::npos, row.shown) << log;
        EXPECT_NE(log.find("src_id=app-1, msgtype=" + std::to_string(row.type)), std::string::npos);
        if (!row.shown) { EXPECT_EQ(log.find("hunter2"), std::string::npos); }
    }
    EXPECT_TRUE(Eventually([] { return ServerMsgQueuePending() == 0; }));
    ServerMsgQueueStop();
    // Both reboots; the usage request took a snapshot and gave it back.
    EXPECT_EQ(OpsOf(m_product.Ops(kSlotDevice)), (std::vector<int>{1, 1, 132, 133}));
    const std::string log = LogOf([] { EXPECT_EQ(ProcessMessageEvent("app-1", nullptr, 0, 0), 0); });
    EXPECT_NE(log.find("message is NULL!"), std::string::npos);
    // Nothing is queued while no worker runs.
    EXPECT_EQ(ProcessMessageEvent("app-1", Request(0x725).c_str(), 0, 0), 0);
    EXPECT_EQ(ServerMsgQueuePending(), 0);
}

TEST_F(ServerMsgTest, TheWorkerReadsTheTreeTakenIn) {
    // The text travels for the handlers that pass it on; what is dispatched
    // is the tree parsed where the message was taken in.
    ASSERT_EQ(ServerMsgQueueStart(m_targets), 0);
    const std::string reboot = Request(0x725);
    ASSERT_EQ(ServerMsgQueuePush("app-1", "{not json", Json_ParseBounded(reboot.c_str()), 0, 0), 1);
    // A refused push puts the tree it was given (the leak check sees it).
    EXPECT_EQ(ServerMsgQueuePush(nullptr, "x", Json_ParseBounded(reboot.c_str()), 0, 0), 0);
    EXPECT_TRUE(Eventually([] { return ServerMsgQueuePending() == 0; }));
    ServerMsgQueueStop();
    EXPECT_EQ(OpsOf(m_product.Ops(kSlotDevice)), (std::vector<int>{1}));
}

TEST_F(ServerMsgTest, EachSenderIsHandledInItsOwnOrder) {
    ASSERT_EQ(ServerMsgQueueStart(m_targets), 0);
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string url = "t" + std::to_string(t) + "-" + std::to_string(i);
                const std::string text =
                    Request(10086, R"("subRequest":4,"requestParams":{"url":")" + url + R"(","type":1})");
                EXPECT_EQ(ProcessMessageEvent("app-1", text.c_str(), 0, 0), 1);
            }
        });
    }
    for (auto& s : senders) s.join();
    ASSERT_TRUE(Eventually([] { return Calls().size() == kThreads * kEach; }));
    std::map<int, int> next;
    for (const std::string& call : Calls()) {
        int thread = -1, index = -1;
        ASSERT_EQ(std::sscanf(call.c_str(), "log 2 t%d-%d 1", &thread, &index), 2) << call;
        EXPECT_EQ(index, next[thread]++) << call;
    }
    ServerMsgQueueStop();
}

TEST_F(ServerMsgTest, StopDropsWhatIsStillQueued) {
    ASSERT_EQ(ServerMsgQueueStart(m_targets), 0);
    {
        std::lock_guard<std::mutex> lock(Rec().mutex);
        Rec().hold = true;
    }
    const std::string upload = Request(0xF100, R"("requestParams":{"value":0})");
    ASSERT_EQ(ProcessMessageEvent("app-1", upload.c_str(), 0, 0), 1);
    {
        // The worker sits in the first message's handler.
        std::unique_lock<std::mutex> lock(Rec().mutex);
        ASSERT_TRUE(Rec().cv.wait_for(lock, std::chrono::seconds(20), [] { return Rec().holding; }));
    }
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ProcessMessageEvent("app-1", upload.c_str(), 0, 0), 1);
    EXPECT_EQ(ServerMsgQueuePending(), 5);
    std::thread stopper([] { ServerMsgQueueStop(); });
    {
        std::lock_guard<std::mutex> lock(Rec().mutex);
        Rec().hold = false;
    }
    Rec().cv.notify_all();
    stopper.join();
    // Whatever the worker did not take before the stop was freed with the
    // queue (the leak check of the sanitizer tree sees the rest).
    EXPECT_EQ(ServerMsgQueuePending(), 0);
    EXPECT_GE(Calls().size(), 1u);
    EXPECT_LE(Calls().size(), 6u);
    // A new start takes new messages.
    ASSERT_EQ(ServerMsgQueueStart(m_targets), 0);
    Rec().calls.clear();
    ASSERT_EQ(ProcessMessageEvent("app-1", upload.c_str(), 0, 0), 1);
    EXPECT_TRUE(Eventually([] { return Calls().size() == 1; }));
}

TEST_F(ServerMsgTest, WifiSwitchResultIsADeviceStartedMessage) {
    Board::Clock::ManualScope clock(1000000000LL, 1700000000LL * 1000000LL);
    EXPECT_EQ(SendSwitchWifiStatus(cloud.Face(), -3), 0);
    const auto messages = cloud.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].request, 1);
    auto sent = CMsgRequest::Parse("x", messages[0].text.c_str());
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->Request(), 0x8701);
    EXPECT_EQ(sent->SubRequest(), 200);
    EXPECT_EQ(sent->Session(), 1700000);
    int32_t value = 0;
    EXPECT_EQ(sent->GetParam("value", &value), 0);
    EXPECT_EQ(value, -3);
}

TEST_F(ServerMsgTest, StoragePartitions) {
    int count = 0;
    cc_product_callbacks without = m_product.table;
    without.cc_product_storage_partition_info_cb = nullptr;
    cc_set_device(&without);
    EXPECT_EQ(GetStoragePartitionInfo(nullptr, &count), -1);
    cc_set_device(&m_product.table);
    m_product.SetPartitions({{1000, 400}, {2000, 100}});
    EXPECT_EQ(GetStoragePartitionInfo(nullptr, &count), 0);
    EXPECT_EQ(count, 2);
    struct Record {
        char head[48];
        uint64_t total;
        uint64_t free;
    } records[2] = {};
    static_assert(sizeof(Record) == 64, "64-byte partition records");
    EXPECT_EQ(GetStoragePartitionInfo(records, &count), 0);
    EXPECT_EQ(records[1].total, 2000u);
    EXPECT_EQ(records[1].free, 100u);
    m_product.SetResult(TestSupport::kSlotPartitions, 0, -1);
    EXPECT_EQ(GetStoragePartitionInfo(nullptr, &count), -1);
}

}  // namespace
