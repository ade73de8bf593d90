// The partner event reporter through its public interface: authorisation
// and support table, signing against the values Python's hmac/hashlib give,
// the pending list's rules, and whole send passes against a scripted HTTP
// peer that keeps every request (presigned-URL request, picture PUTs and
// event posts).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/events/CommonThirdEvent.h"
#include "cloudstream/relay/RelayTables.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/support/test_board.h"

namespace {

using namespace HttpcPeers;
using CloudTest::CaptureLog;
using CloudTest::Has;

constexpr int64_t kEvWallMs = 1700000000000LL;
constexpr const char* kEvSecret = "s3cret-product";
constexpr const char* kEvToken = "tok-ABC123";

int g_evScheduleAnswer = 1;
int EvScheduleQuery(int code, void* value) {
    if (code != 83 || !value) return -1;
    return g_evScheduleAnswer;
}

std::string EvReply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string EvExchange(const std::string& reply) { return Connection({StepRecv(), StepSend(reply), StepClose()}); }

std::string EvHeaderOf(const std::string& request, const std::string& name) {
    const std::string marker = "\r\n" + name + ": ";
    size_t at = request.find(marker);
    if (at == std::string::npos) return "<none>";
    at += marker.size();
    return request.substr(at, request.find("\r\n", at) - at);
}

std::string EvBodyOf(const std::string& request) {
    size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? "" : request.substr(end + 4);
}

std::string EvAuthAnswer(const std::string& host, int expireIn = 600, const std::string& token = kEvToken,
                       const std::string& upload = "/event/upload") {
    return "{\"support\":true,\"authHost\":\"" + host + "\",\"authToken\":\"" + token +
           "\",\"expireIn\":" + std::to_string(expireIn) + ",\"eventUpload\":\"" + upload +
           "\",\"authInfo\":\"info\",\"eventList\":{\"recordDur\":[{\"type\":10000},{\"type\":10002},{\"type\":10004},{\"type\":10026}]}}";
}

class EventReporter : public ::testing::Test {
   protected:
    void SetUp() override {
        StreamAppConfig login{};
        snprintf(login.product_key, sizeof login.product_key, "pk-1");
        snprintf(login.product_secret, sizeof login.product_secret, "%s", kEvSecret);
        snprintf(login.cloudtoken, sizeof login.cloudtoken, "cloud-tok");
        config_.SetConfig(kCfgLoginRecord, &login);
        config_.SetConfig(kCfgDeviceId, "cam-1");
        config_.SetConfig(kCfgSerial, "imei-9");
        config_.SetConfig(kCfgModuleId, "model-7");
        StreamCallbackParam callbacks{};
        callbacks.pfGetConfigCB = &EvScheduleQuery;
        config_.SetConfig(kCfgCallbacks, &callbacks);
        g_evScheduleAnswer = 1;
        AllowHttp(true);
    }
    void TearDown() override { AllowHttp(false); }

    static void AllowHttp(bool on) {
        TestSupport::WriteBoardFile("/opt/pelux/product.conf",
                                    std::string("event_service_allow_http = ") + (on ? "1" : "0") + "\n");
        Board::ReloadRoot();
    }

    ThirdEventPicInfo Picture(const std::string& jpeg, const char* extension = nullptr) {
        ThirdEventPicInfo info{};
        info.value0 = 640;
        info.value1 = 360;
        info.size = static_cast<int32_t>(jpeg.size());
        info.data = const_cast<char*>(jpeg.data());
        info.extension = const_cast<char*>(extension);
        return info;
    }

    Board::Clock::ManualScope clock_{1000000000LL, kEvWallMs * 1000};
    RelayIpMgr cache_;
    CloudTest::RecordingWorkLog workLog_;
    ConfigData config_{cache_, &workLog_};
};

TEST_F(EventReporter, AuthorisationAnswers) {
    struct Row {
        const char* name;
        std::string answer;
        bool accepted;
        const char* logged;
        bool needAuthAfter;
    };
    const std::vector<Row> rows = {
        {"valid", EvAuthAnswer("https://events.test"), true, "expired at", false},
        {"expireIn 0", EvAuthAnswer("https://events.test", 0), false, "invalid param parsed", true},
        {"empty token", EvAuthAnswer("https://events.test", 600, ""), false, "invalid param parsed", true},
        {"not JSON", "{support", false, "invalid param parsed", true},
        {"token with CR LF", EvAuthAnswer("https://events.test", 600, "a\\r\\nX-Evil: 1"), false,
         "invalid param parsed", true},
        {"path leaving the host", EvAuthAnswer("https://events.test", 600, kEvToken, "@evil.test/x"), false,
         "invalid param parsed", true},
        {"support false", "{\"support\":false,\"authHost\":\"https://e\",\"authToken\":\"t\",\"expireIn\":60,"
                          "\"eventUpload\":\"/u\",\"authInfo\":\"i\"}",
         false, "cannot auth now", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommonThirdEvent reporter(config_);
        bool accepted = false;
        std::string log = CaptureLog([&] { accepted = reporter.UpdateAuth(row.answer.c_str()); });
        EXPECT_EQ(row.accepted, accepted);
        EXPECT_TRUE(Has(log, row.logged)) << log;
        EXPECT_FALSE(Has(log, kEvToken)) << "token logged: " << log;
        EXPECT_EQ(row.needAuthAfter, reporter.NeedAuth());
        if (!row.needAuthAfter && !row.accepted) {
            reporter.ResetCanAuth();
            EXPECT_TRUE(reporter.NeedAuth());
        }
    }
}

TEST_F(EventReporter, HttpAuthHostOnlyWhenTheProductAllowsIt) {
    AllowHttp(false);
    CommonThirdEvent reporter(config_);
    std::string log = CaptureLog([&] { EXPECT_FALSE(reporter.UpdateAuth(EvAuthAnswer("http://events.test").c_str())); });
    EXPECT_TRUE(Has(log, "authHost refused: not https")) << log;
    EXPECT_TRUE(reporter.UpdateAuth(EvAuthAnswer("HTTPS://events.test").c_str()));
    AllowHttp(true);
    CommonThirdEvent allowed(config_);
    EXPECT_TRUE(allowed.UpdateAuth(EvAuthAnswer("http://events.test").c_str()));
}

TEST_F(EventReporter, SupportTableFollowsTheEventList) {
    const int unknownCode = 10998;
    ASSERT_EQ(73, ConvertEventCodeToThirdEventType(unknownCode));
    struct Row {
        const char* name;
        bool support;
        std::string list;
        std::vector<int> on;
        std::vector<int> off;
    };
    const std::vector<Row> rows = {
        {"listed codes", true, "{\"recordDur\":[{\"type\":10000},{\"type\":10004},{\"type\":10998}]}", {1, 4, 34, 60},
         {2, 3, 31, 72}},
        {"empty list", true, "", {34, 60}, {1, 4}},
        {"not supported", false, "{\"recordDur\":[{\"type\":10000}]}", {}, {1, 34, 60}},
        {"type not an int", true, "{\"recordDur\":[{\"type\":\"10000\"}]}", {34, 60}, {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommonThirdEvent reporter(config_);
        reporter.CheckEventSupport(row.support, row.list);
        for (int type : row.on) EXPECT_TRUE(reporter.IsSupported(type)) << type;
        for (int type : row.off) EXPECT_FALSE(reporter.IsSupported(type)) << type;
    }
}

TEST_F(EventReporter, RefreshAtHalfTheValidityAndExpiryClears) {
    CommonThirdEvent reporter(config_);
    ASSERT_TRUE(reporter.UpdateAuth(EvAuthAnswer("https://events.test", 600).c_str()));
    EXPECT_FALSE(reporter.NeedAuth());
    Board::Clock::Advance(299999 * 1000LL);
    EXPECT_FALSE(reporter.NeedRefreshAuth());
    Board::Clock::Advance(1000);
    EXPECT_TRUE(reporter.NeedRefreshAuth());
    EXPECT_FALSE(reporter.NeedAuth());
    Board::Clock::Advance(300000 * 1000LL);
    reporter.RunPass();
    EXPECT_TRUE(reporter.NeedAuth());
    EXPECT_FALSE(reporter.NeedRefreshAuth());
}

TEST_F(EventReporter, SignatureEqualsPythonsChain) {
    struct Row {
        const char* bid;
        const char* path;
        const char* body;
        const char* sign;
        const char* sentBid;
    };
    // hmac.new(sha256(key=secret|time|path, secret) -> K; hmac(K, sha256(body)).hexdigest()
    const Row rows[] = {
        {nullptr, "/third/storage/getPresignedUrls", "[{\"objectKey\":\"a\"}]",
         "36f7fa1462d6a2fa89271bdb52b7d648bc06740ce2b9656cdb89425cf4fcf934", "-1"},
        {"", "/event/upload", "{\"eventType\":\"1\"}", "50e4b87bffea0e66205e7ed9e8587f24bd506666a634d9bca098702a5266a6b7",
         "-1"},
        {"77", "/event/upload", "{\"eventType\":\"2\"}", "9ff86d91abe3172bced5615ab4cb34a928788dd88907e602a279ce9dc646fc79",
         "77"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        CommonThirdEvent reporter(config_);
        reporter.MakeSign(row.bid, row.path, row.body);
        EXPECT_EQ(row.sign, reporter.AcceptSign());
        EXPECT_EQ("1700000000000", reporter.AcceptTime());
        EXPECT_EQ(row.sentBid, reporter.SignBid());
        std::map<std::string, std::string> headers;
        reporter.FillSignedHeaders(&headers);
        EXPECT_EQ(std::string("{\"bid\":") + row.sentBid + ",\"token\":\"\"}", headers["userExtendInfo"]);
        std::vector<std::string> names;
        for (const auto& h : headers) names.push_back(h.first);
        EXPECT_EQ((std::vector<std::string>{"Accept-AccessKey", "Accept-Sign", "Accept-Time", "Content-Type",
                                            "Request-Version", "userExtendInfo", "userToken"}),
                  names);
    }
}

TEST_F(EventReporter, PendingListRules) {
    struct Row {
        const char* name;
        int localType;
        int64_t firstTime, secondTime;
        int interval;
        int schedule;
        int pendingAfter;
    };
    const Row rows[] = {
        {"region hack 9999 ms apart", 32, kEvWallMs, kEvWallMs + 9999, 10, 1, 1},
        {"region hack 10000 ms apart", 32, kEvWallMs, kEvWallMs + 10000, 10, 1, 2},
        {"ebike 9999 ms apart", 35, kEvWallMs, kEvWallMs + 9999, 10, 1, 1},
        {"motion ignores the interval", 0, kEvWallMs, kEvWallMs + 1, 10, 1, 2},
        {"interval 0 is off", 32, kEvWallMs, kEvWallMs + 1, 0, 1, 2},
        {"vehicle out of schedule", 34, kEvWallMs, kEvWallMs + 1, 0, 0, 0},
        {"ebike out of schedule", 35, kEvWallMs, kEvWallMs + 1, 0, 0, 0},
        {"motion ignores the schedule", 0, kEvWallMs, kEvWallMs + 1, 0, 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_evScheduleAnswer = row.schedule;
        CommonThirdEvent reporter(config_);
        reporter.SetReportInterval(row.interval);
        EXPECT_EQ(0, reporter.OnCommonThirdEvent(row.localType, 1, row.firstTime, nullptr, 0));
        EXPECT_EQ(0, reporter.OnCommonThirdEvent(row.localType, 1, row.secondTime, nullptr, 0));
        EXPECT_EQ(row.pendingAfter, reporter.PendingCount());
    }
}

TEST_F(EventReporter, RefusalsAndLimits) {
    CommonThirdEvent reporter(config_);
    std::string log = CaptureLog([&] { EXPECT_EQ(-1, reporter.OnCommonThirdEvent(31, 1, kEvWallMs, nullptr, 0)); });
    EXPECT_TRUE(Has(log, "skip face event")) << log;
    EXPECT_EQ(-1, reporter.OnCommonThirdEvent(15, 1, kEvWallMs, nullptr, 0)) << "pir is not reported";

    std::string exact(1048576, 'j');
    std::string over(1048577, 'j');
    ThirdEventPicInfo big = Picture(over);
    EXPECT_EQ(-1, reporter.OnCommonThirdEvent(0, 1, kEvWallMs, &big, 0));
    ThirdEventPicInfo fits = Picture(exact);
    EXPECT_EQ(0, reporter.OnCommonThirdEvent(0, 1, kEvWallMs, &fits, 0));
    EXPECT_EQ(1, reporter.PendingCount());

    log = CaptureLog([&] {
        reporter.CheckStopCommonThirdEvent(0, kEvWallMs + 5);
        EXPECT_EQ(0, reporter.OnCommonThirdEvent(0, 0, kEvWallMs + 5, nullptr, 0));
    });
    EXPECT_TRUE(Has(log, "set event type 0 end time again")) << log;
    EXPECT_EQ(1, reporter.PendingCount()) << "stops queue nothing";

    for (int i = 1; i < 30; ++i) EXPECT_EQ(0, reporter.OnCommonThirdEvent(0, 1, kEvWallMs + i, nullptr, 0));
    log = CaptureLog([&] { EXPECT_EQ(0, reporter.OnCommonThirdEvent(0, 1, kEvWallMs + 99, nullptr, 0)); });
    EXPECT_TRUE(Has(log, "event buffer full, drop event !!!")) << log;
    auto pending = reporter.PendingCopy();
    ASSERT_EQ(30u, pending.size());
    for (int i = 0; i < 30; ++i) EXPECT_EQ(kEvWallMs + i, pending[i].startTime) << "oldest kept, in order";
    EXPECT_EQ(1048576u, pending[0].picture.size());

    reporter.Stop();
    EXPECT_EQ(-1, reporter.OnCommonThirdEvent(0, 1, kEvWallMs, nullptr, 0));
    log = CaptureLog([&] { reporter.CheckStopCommonThirdEvent(0, kEvWallMs); });
    EXPECT_TRUE(Has(log, "third event stopped before")) << log;
}

TEST_F(EventReporter, ModesOfPeopleAndFaces) {
    CommonThirdEvent reporter(config_);
    ASSERT_EQ(0, reporter.OnCommonThirdEvent(23, 1, kEvWallMs, nullptr, 0));
    ASSERT_EQ(0, reporter.OnCommonThirdEvent(23, 1, kEvWallMs, nullptr, 1));
    ASSERT_EQ(0, reporter.OnCommonThirdEvent(2, 1, kEvWallMs, nullptr, 1));
    ASSERT_EQ(0, reporter.OnCommonThirdEvent(0, 1, kEvWallMs, nullptr, 1));
    auto pending = reporter.PendingCopy();
    ASSERT_EQ(4u, pending.size());
    EXPECT_EQ(1, pending[0].mode);
    EXPECT_EQ(2, pending[1].mode);
    EXPECT_EQ(3, pending[2].mode);
    EXPECT_EQ(0, pending[3].mode);
}

// --- send passes against scripted peers -----------------------------------
// The object store takes the PUTs; the event service answers the URL
// requests (naming the store) and the event posts.

class EventSend : public EventReporter {
   protected:
    static std::string Key(int i) {
        char key[64];
        snprintf(key, sizeof key, "cam-1_%lld_%03d.jpg", static_cast<long long>(kEvWallMs), i);
        return key;
    }
    std::string PresignAnswer(int count, int64_t expiration) const {
        std::string data;
        for (int i = 0; i < count; ++i) {
            if (!data.empty()) data += ",";
            data += "{\"tempUrl\":\"http://127.0.0.1:" + std::to_string(store_.port()) + "/pelux-bucket/" + Key(i) +
                    "?X-Amz-Signature=feedbeef\",\"expiration\":" + std::to_string(expiration) + "}";
        }
        return "{\"code\":200,\"data\":[" + data + "]}";
    }
    bool StartStore(int puts, int status = 200) {
        std::vector<std::string> conns(static_cast<size_t>(puts), EvExchange(EvReply(status, "")));
        return store_.StartScript(Script(conns));
    }
    std::unique_ptr<CommonThirdEvent> Authorised() {
        auto reporter = std::make_unique<CommonThirdEvent>(config_);
        EXPECT_TRUE(reporter->UpdateAuth(
            EvAuthAnswer("http://127.0.0.1:" + std::to_string(service_.port())).c_str()));
        return reporter;
    }
    PyPeer store_;
    PyPeer service_;
};

TEST_F(EventSend, FivePicturesPerUrlRequestAndTheSixthAsksAgain) {
    ASSERT_TRUE(StartStore(6));
    std::vector<std::string> conns = {EvExchange(EvReply(200, PresignAnswer(5, kEvWallMs + 3600000)))};
    for (int i = 0; i < 5; ++i) conns.push_back(EvExchange(EvReply(200, "{\"code\":200}")));
    conns.push_back(EvExchange(EvReply(200, PresignAnswer(5, kEvWallMs + 3600000))));
    conns.push_back(EvExchange(EvReply(200, "{\"code\":200}")));
    ASSERT_TRUE(service_.StartScript(Script(conns)));
    auto reporter = Authorised();
    std::vector<std::string> jpegs;
    for (int i = 0; i < 6; ++i) jpegs.push_back("\xff\xd8jpeg-" + std::to_string(i));
    for (int i = 0; i < 6; ++i) {
        ThirdEventPicInfo info = Picture(jpegs[static_cast<size_t>(i)]);
        ASSERT_EQ(0, reporter->OnCommonThirdEvent(0, 1, kEvWallMs + i, &info, 0));
    }
    std::string log = CaptureLog([&] { reporter->RunPass(); });
    EXPECT_EQ(0, reporter->PendingCount());
    EXPECT_FALSE(Has(log, "X-Amz-Signature")) << "presigned query logged: " << log;
    EXPECT_FALSE(Has(log, kEvToken)) << log;

    auto puts = store_.Requests();
    ASSERT_EQ(6u, puts.size());
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0u, puts[static_cast<size_t>(i)].find("PUT /pelux-bucket/" + Key(i % 5) + "?X-Amz-Signature=feedbeef"));
        EXPECT_EQ(jpegs[static_cast<size_t>(i)], EvBodyOf(puts[static_cast<size_t>(i)]));
    }
    auto requests = service_.Requests();
    ASSERT_EQ(8u, requests.size());
    const std::string& presign = requests[0];
    EXPECT_EQ(0u, presign.find("POST /third/storage/getPresignedUrls HTTP/")) << presign;
    std::string keys;
    for (int i = 0; i < 5; ++i) keys += std::string(i ? "," : "") + "{\"objectKey\":\"" + Key(i) + "\"}";
    EXPECT_EQ("[" + keys + "]", EvBodyOf(presign));
    EXPECT_EQ("{\"bid\":-1,\"token\":\"tok-ABC123\"}", EvHeaderOf(presign, "userExtendInfo"));
    EXPECT_EQ("pk-1", EvHeaderOf(presign, "Accept-AccessKey"));
    EXPECT_EQ("cloud-tok", EvHeaderOf(presign, "userToken"));
    EXPECT_EQ("1", EvHeaderOf(presign, "Request-Version"));
    // libcurl sends the map in byte order of the names.
    const size_t a = presign.find("Accept-AccessKey:"), b = presign.find("Accept-Sign:"),
                 c = presign.find("Accept-Time:"), d = presign.find("userExtendInfo:"), e = presign.find("userToken:");
    EXPECT_TRUE(a < b && b < c && c < d && d < e) << presign;

    const std::string& post = requests[1];
    EXPECT_EQ(0u, post.find("POST /event/upload HTTP/1.1\r\n")) << post;
    EXPECT_EQ("{\"deviceId\":\"cam-1\",\"endTime\":\"1700000000000\",\"eventType\":\"1\",\"imei\":\"imei-9\","
              "\"modelId\":\"model-7\",\"objectKey\":\"" + Key(0) + "\",\"productKey\":\"pk-1\","
              "\"startTime\":\"1700000000000\"}",
              EvBodyOf(post));
    // The in-house client sends the list order.
    const size_t ct = post.find("Content-Type:"), ak = post.find("Accept-AccessKey:"), at = post.find("Accept-Time:"),
                 rv = post.find("Request-Version:"), ut = post.find("userToken:"), as = post.find("Accept-Sign:"),
                 ue = post.find("userExtendInfo:");
    EXPECT_TRUE(ct < ak && ak < at && at < rv && rv < ut && ut < as && as < ue) << post;
    EXPECT_EQ(64u, EvHeaderOf(post, "Accept-Sign").size());
    EXPECT_EQ(0u, requests[6].find("POST /third/storage/getPresignedUrls")) << "the sixth picture asks again";
}

TEST_F(EventSend, RefusedUploadFallsBackToBase64AndBareRecordsCarryNeither) {
    ASSERT_TRUE(StartStore(1, 403));
    ASSERT_TRUE(service_.StartScript(Script({
        EvExchange(EvReply(200, PresignAnswer(5, kEvWallMs + 3600000))),
        EvExchange(EvReply(200, "{\"code\":200}")),
        EvExchange(EvReply(200, "{\"code\":200}")),
    })));
    auto reporter = Authorised();
    std::string jpeg = "\xff\xd8\xff\xe0pic";
    ThirdEventPicInfo info = Picture(jpeg);
    ASSERT_EQ(0, reporter->OnCommonThirdEvent(0, 1, kEvWallMs, &info, 0));
    ASSERT_EQ(0, reporter->OnCommonThirdEvent(1, 1, kEvWallMs + 1, nullptr, 0));
    reporter->RunPass();
    auto requests = service_.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("{\"deviceId\":\"cam-1\",\"endTime\":\"1700000000000\",\"eventType\":\"1\",\"image\":\"/9j/4HBpYw==\","
              "\"imei\":\"imei-9\",\"modelId\":\"model-7\",\"productKey\":\"pk-1\",\"startTime\":\"1700000000000\"}",
              EvBodyOf(requests[1]));
    const std::string bare = EvBodyOf(requests[2]);
    EXPECT_FALSE(Has(bare, "image")) << bare;
    EXPECT_FALSE(Has(bare, "objectKey")) << bare;
    EXPECT_EQ(4u, reporter->UrlCacheSize()) << "the refused URL is used up";
}

TEST_F(EventSend, PeopleWithoutPictureReuseTheLastObjectKey) {
    ASSERT_TRUE(StartStore(1));
    ASSERT_TRUE(service_.StartScript(Script({
        EvExchange(EvReply(200, PresignAnswer(5, kEvWallMs + 3600000))),
        EvExchange(EvReply(200, "{\"code\":200}")),
        EvExchange(EvReply(200, "{\"code\":200}")),
        EvExchange(EvReply(200, "{\"code\":200}")),
    })));
    auto reporter = Authorised();
    std::string jpeg = "\xff\xd8people";
    ThirdEventPicInfo info = Picture(jpeg);
    ASSERT_EQ(0, reporter->OnCommonThirdEvent(23, 1, kEvWallMs, &info, 0));
    ThirdEventPicInfo json{};
    json.extension = const_cast<char*>("{\"count\":2}");
    ASSERT_EQ(0, reporter->OnCommonThirdEvent(23, 1, kEvWallMs + 500, &json, 0));
    ThirdEventPicInfo text{};
    text.extension = const_cast<char*>("plain");
    ASSERT_EQ(0, reporter->OnCommonThirdEvent(23, 1, kEvWallMs + 600, &text, 0));
    reporter->RunPass();
    auto requests = service_.Requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ("{\"deviceId\":\"cam-1\",\"endTime\":\"1700000000500\",\"eventType\":\"4\","
              "\"extenInfo\":\"{\\\"count\\\":2,\\\"height\\\":360,\\\"picTime\\\":1700000000000,\\\"width\\\":640}\","
              "\"imei\":\"imei-9\",\"mode\":\"1\",\"modelId\":\"model-7\",\"objectKey\":\"" + Key(0) + "\","
              "\"productKey\":\"pk-1\",\"startTime\":\"1700000000500\"}",
              EvBodyOf(requests[2]));
    EXPECT_TRUE(Has(EvBodyOf(requests[3]), "\"extenInfo\":\"plain\"")) << EvBodyOf(requests[3]);
    EXPECT_TRUE(Has(EvBodyOf(requests[3]), "\"objectKey\":\"" + Key(0) + "\"")) << EvBodyOf(requests[3]);
}

TEST_F(EventSend, UnauthorisedPostDropsTheRestOfThePass) {
    ASSERT_TRUE(service_.StartScript(Script({EvExchange(EvReply(401, "{\"code\":401}"))})));
    auto reporter = Authorised();
    ASSERT_EQ(0, reporter->OnCommonThirdEvent(0, 1, kEvWallMs, nullptr, 0));
    ASSERT_EQ(0, reporter->OnCommonThirdEvent(1, 1, kEvWallMs + 1, nullptr, 0));
    std::string log = CaptureLog([&] { reporter->RunPass(); });
    EXPECT_TRUE(Has(log, "invalid token returned and reset auth")) << log;
    EXPECT_TRUE(Has(log, "invalid token\n")) << log;
    EXPECT_EQ(1u, service_.Requests().size());
    EXPECT_EQ(0, reporter->PendingCount()) << "a record is posted once";
    EXPECT_FALSE(reporter->TokenValid());
    EXPECT_TRUE(reporter->NeedAuth());
}

TEST_F(EventSend, APostIsTriedThreeTimesASecondApartThenDropped) {
    ASSERT_TRUE(service_.StartScript(Script({
        EvExchange(EvReply(500, "{\"code\":500}")),
        EvExchange(EvReply(200, "not json")),
        EvExchange(EvReply(200, "{\"msg\":\"no code\"}")),
    })));
    auto reporter = Authorised();
    ASSERT_EQ(0, reporter->OnCommonThirdEvent(0, 1, kEvWallMs, nullptr, 0));
    std::atomic<bool> done{false};
    std::thread pass([&] {
        reporter->RunPass();
        done = true;
    });
    // The waits between attempts run on the manual clock; the cap only
    // stops a hang.
    int steps = 0;
    while (!done && steps < 600) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Board::Clock::Advance(100 * 1000);
        ++steps;
    }
    pass.join();
    EXPECT_TRUE(done);
    EXPECT_GE(steps, 20) << "two waits of 1 s";
    EXPECT_EQ(3u, service_.Requests().size());
    EXPECT_EQ(0, reporter->PendingCount()) << "dropped after the third failure";
    EXPECT_TRUE(reporter->TokenValid());
}

TEST_F(EventSend, UnauthorisedUrlRequestClearsTheAuthorisation) {
    ASSERT_TRUE(service_.StartScript(Script({EvExchange(EvReply(401, "{\"code\":401}"))})));
    auto reporter = Authorised();
    std::string jpeg = "\xff\xd8x";
    ThirdEventPicInfo info = Picture(jpeg);
    ASSERT_EQ(0, reporter->OnCommonThirdEvent(0, 1, kEvWallMs, &info, 0));
    reporter->RunPass();
    EXPECT_EQ(1u, service_.Requests().size());
    EXPECT_FALSE(reporter->TokenValid());
    EXPECT_TRUE(reporter->NeedAuth());
}

TEST_F(EventSend, ChangedBodyByteNeedsANewSignature) {
    CommonThirdEvent reporter(config_);
    reporter.MakeSign("5", "/event/upload", "{\"eventType\":\"1\"}");
    const std::string sign = reporter.AcceptSign();
    reporter.MakeSign("5", "/event/upload", "{\"eventType\":\"2\"}");
    EXPECT_NE(sign, reporter.AcceptSign());
}

TEST_F(EventSend, UrlCacheExpiryAndKeyMatching) {
    CommonThirdEvent reporter(config_);
    const std::vector<std::string> keys = {Key(0), Key(1), Key(2)};
    const std::string answer =
        "{\"code\":200,\"data\":["
        "{\"tempUrl\":\"https://s.test/b/" + Key(0) + "?q\",\"expiration\":" + std::to_string(kEvWallMs - 10000) + "},"
        "{\"tempUrl\":\"https://s.test/b/" + Key(1) + "?q\",\"expiration\":\"" + std::to_string(kEvWallMs - 10001) + "\"},"
        "{\"tempUrl\":\"https://s.test/b/other?q\",\"expiration\":1},"
        "{\"tempUrl\":\"https://s.test/b/" + Key(2) + "?q\"},"
        "{\"tempUrl\":\"https://s.test/b/" + Key(2) + "\\r\\n?q\",\"expiration\":" + std::to_string(kEvWallMs) + "}]}";
    EXPECT_EQ(0, reporter.ParsePresignedUrls(keys, answer));
    ASSERT_EQ(2u, reporter.UrlCacheSize()) << "no key, no expiration and a line break are left out";
    reporter.ClearExpiredUrl();
    EXPECT_EQ(2u, reporter.UrlCacheSize()) << "now - 10000 stays, and ends the scan";
    CommonThirdEvent second(config_);
    second.ParsePresignedUrls(keys, "{\"data\":[{\"tempUrl\":\"https://s.test/" + Key(1) + "\",\"expiration\":" +
                                        std::to_string(kEvWallMs - 10001) + "}]}");
    second.ClearExpiredUrl();
    EXPECT_EQ(0u, second.UrlCacheSize()) << "1 ms older goes";
    EXPECT_EQ(-1, second.ParsePresignedUrls(keys, "{\"code\":200}"));
}

TEST_F(EventSend, ExpirationsBeyond64BitsAreLeftOut) {
    CommonThirdEvent reporter(config_);
    const std::vector<std::string> keys = {Key(0), Key(1), Key(2), Key(3)};
    const auto item = [](const std::string& key, const std::string& expiration) {
        return "{\"tempUrl\":\"https://s.test/b/" + key + "?q\",\"expiration\":" + expiration + "}";
    };
    // Before, 2^63 threw out of the reader (the process aborted) and 1e300
    // reached an undefined conversion.
    const std::string answer = "{\"code\":200,\"data\":[" + item(Key(0), "9223372036854775808") + "," +
                               item(Key(1), "-9223372036854775809") + "," + item(Key(2), "1e300") + "," +
                               item(Key(3), std::to_string(kEvWallMs + 60000) + ".5") + "]}";
    EXPECT_EQ(0, reporter.ParsePresignedUrls(keys, answer));
    EXPECT_EQ(1u, reporter.UrlCacheSize()) << "only the time a 64-bit count holds (the real cut) is kept";
}

TEST_F(EventSend, FacesByMode) {
    ASSERT_TRUE(service_.StartScript(Script({
        EvExchange(EvReply(200, "{\"code\":200}")),
        EvExchange(EvReply(200, "{\"code\":200}")),
    })));
    auto reporter = Authorised();
    const uint8_t bg[] = {1, 2, 3};
    const uint8_t crop1[] = {0xff, 0xd8, 0x01};
    const uint8_t crop2[] = {0xff, 0xd8, 0x02};
    ThirdFacePicture background{bg, 3, 0, 640, 360};
    ThirdFace faces[3] = {
        {crop1, 3, 0x11, 32, 32, {1, 2, 3, 4}, "{\"age\":30}"},
        {nullptr, 0, 0, 0, 0, {0, 0, 0, 0}, nullptr},
        {crop2, 3, 0x12, 32, 32, {5, 6, 7, 8}, nullptr},
    };
    ThirdFaceInfo info{&background, 3, faces, 0};

    reporter->SetThirdFaceUploadMode(1);
    ASSERT_EQ(0, reporter->OnThirdFaceEvent(&info, kEvWallMs));
    reporter->RunPass();
    EXPECT_EQ(0u, service_.Requests().size()) << "mode 1 posts nothing";

    reporter->SetThirdFaceUploadMode(2);
    ASSERT_EQ(0, reporter->OnThirdFaceEvent(&info, kEvWallMs + 7));
    ASSERT_EQ(0, reporter->OnThirdFaceEvent(&info, kEvWallMs + 8));
    reporter->RunPass();
    auto requests = service_.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("{\"deviceId\":\"cam-1\",\"endTime\":\"1700000000007\",\"eventType\":\"3\",\"extenInfo\":\"{\\\"age\\\":30}\","
              "\"image\":\"/9gB\",\"imei\":\"imei-9\",\"modelId\":\"model-7\",\"productKey\":\"pk-1\","
              "\"startTime\":\"1700000000007\"}",
              EvBodyOf(requests[0]));
    EXPECT_TRUE(Has(EvBodyOf(requests[1]), "\"image\":\"/9gC\"")) << EvBodyOf(requests[1]);
    EXPECT_EQ(1, reporter->FacesSent());
    reporter->RunPass();
    EXPECT_EQ(2u, service_.Requests().size()) << "the interval holds the next record";

    reporter->SetThirdFaceMaxDataNum(1);
    Board::Clock::Advance(1001 * 1000LL);
    reporter->RunPass();
    EXPECT_EQ(2u, service_.Requests().size()) << "the most sends hold it";
    reporter->ResetThirdFaceData();
    EXPECT_EQ(0, reporter->FacesSent());
}

TEST_F(EventSend, ThreadStartsStopsAndJoins) {
    CommonThirdEvent reporter(config_);
    EXPECT_EQ(0, reporter.Start());
    EXPECT_EQ(0, reporter.Start());
    reporter.Stop();
    EXPECT_EQ(0, reporter.Start());
    // The destructor joins the running thread.
}

}  // namespace
