// The direct uploader through its interface against a scripted HTTPS
// storage (the HTTP client tests' Python peer with the test CA): results
// and their codes, the retry, the probe, refused files, and what reaches
// the log. The uploader's waits run on the manual clock, moved on while a
// test waits for its results.
#include "cloudstream/directstorage/upload/ObsOssS3Upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/directstorage/upload/RawDataUpload.h"
#include "src/cg/board/clock.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/support/clock_steps.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;
namespace Peers = HttpcPeers;

const char* const kUploadAk = "AKID-UPLOAD-7Q";
const char* const kUploadSk = "SK-UPLOAD-SECRET-9Z";
const char* const kUploadToken = "TOKEN-UPLOAD-SECRET-3X";
const char* const kUploadCa = "/etc/conf/storage-ca.pem";

struct UploadEvent {
    int code;
    RawUploadResult result;
};

class UploadTest : public ::testing::Test {
   protected:
    void SetUp() override {
        int on = 1, speed = 0;
        config_.SetConfig(kCfgFwDirect, &on);
        config_.SetConfig(kCfgDirectSpeed, &speed);
        TestSupport::WriteBoardFile(kUploadCa, Peers::ReadFile(Peers::Ca().caPem));
    }
    void TearDown() override { StopPump(); }

    static void OnResult(int code, void* data, void* user) {
        UploadTest* self = static_cast<UploadTest*>(user);
        UploadEvent e{code, {}};
        if (data && code != kRawUploadCheckFirst && code != kRawUploadCheckSecond) {
            e.result = *static_cast<RawUploadResult*>(data);
        }
        std::lock_guard<std::mutex> hold(self->lock_);
        self->events_.push_back(e);
    }
    std::vector<UploadEvent> Events() {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    std::vector<int> Codes() {
        std::vector<int> out;
        for (const UploadEvent& e : Events()) out.push_back(e.code);
        return out;
    }
    bool WaitFor(int code) {
        return TestSupport::Eventually([&] {
            for (const UploadEvent& e : Events()) {
                if (e.code == code) return true;
            }
            return false;
        });
    }

    // Moves the manual clock on while the uploader waits on it; slow enough
    // for a TLS handshake to stay within the client's budgets.
    void StartPump() {
        pumping_ = true;
        pump_ = std::thread([this] {
            while (pumping_) {
                Board::Clock::Advance(10000);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void StopPump() {
        pumping_ = false;
        if (pump_.joinable()) pump_.join();
    }

    bool StartStorage(const std::vector<int>& statuses) {
        std::vector<std::string> connections;
        for (int status : statuses) {
            const std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Forbidden") +
                                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            connections.push_back(Peers::Connection({Peers::StepRecv(), Peers::StepSend(reply), Peers::StepClose()}));
        }
        const Peers::TestCa& ca = Peers::Ca();
        return ca.ok && storage_.StartTlsScript(Peers::Script(connections), ca.rsaCert, ca.rsaKey);
    }

    std::string Session(const std::string& bucket = "127") const {
        return R"({"interfaceVersion":1,"bucketName":")" + bucket +
               R"(","storageProviderType":"ModeS3AWS","uploadUrl":"https://0.0.1:)" +
               std::to_string(storage_.port()) +
               R"(","mapUseApp":{"0":{"valid":true,"path":["{@Day}","/","{@DeviceId}","/","{@DateTime}","/",)"
               R"("{@FileName}"],"encodeType":{"type":"XOR","keyLength":8}}}})";
    }

    void Configure(CObsOssS3Upload& up, const std::string& session, int64_t checkTime = 0) {
        up.SetUploadParam(1, "SESSION", session.c_str(), 1, kUploadCa);
        const std::string auth = std::string(R"({"validData":true,"ak":")") + kUploadAk + R"(","sk":")" + kUploadSk +
                                 R"(","token":")" + kUploadToken + R"(","region":"eu-west-1","checkTime":)" +
                                 std::to_string(checkTime) + "}";
        up.SetUploadParam(2, "auth", auth.c_str(), 1, kUploadCa);
        up.SetUploadParam(3, "dvrDays", "3", 1, kUploadCa);
        up.SetUploadParam(3, "did", "dev-1", 1, kUploadCa);
    }

    RawFileRecord File(const std::string& content) {
        RawFileRecord r{};
        std::snprintf(r.path, sizeof r.path, "/data/stream_data/1797271200000.tmp");
        TestSupport::WriteBoardFile(r.path, content);
        r.span = 3000;
        r.begintime = 1797271200000;
        r.endtime = 1797271203000;
        r.size = static_cast<int32_t>(content.size());
        return r;
    }

    static std::string Body(const std::string& request) {
        const size_t at = request.find("\r\n\r\n");
        return at == std::string::npos ? "" : request.substr(at + 4);
    }

    // Today's wall time: the test CA's certificates are valid from now on.
    const int64_t wallUs_ = Board::Clock::WallUs() / 1000000 * 1000000;
    Board::Clock::ManualScope clock_{1000000000LL, wallUs_};
    RelayIpMgr cache_;
    CloudTest::RecordingWorkLog workLog_;
    ConfigData config_{cache_, &workLog_};
    Peers::PyPeer storage_;
    std::mutex lock_;
    std::vector<UploadEvent> events_;
    std::atomic<bool> pumping_{false};
    std::thread pump_;
};

std::string UploadContent(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13) ^ (i >> 5));
    return s;
}

// The scrambler undone with the key the result names.
std::string UploadDescramble(std::string data, const std::string& key) {
    size_t pos = 0;
    for (size_t b = 0; !key.empty() && b + 128 <= data.size(); b += 128) {
        int c = key[pos] & 0x7F;
        if (c == 0) c = 1;
        data[b + c] = static_cast<char>(data[b + c] ^ data[b + c - 1]);
        pos = (pos + 1) % key.size();
    }
    return data;
}

TEST_F(UploadTest, ResultsOfTheRetryAndOfTwoFailures) {
    struct Row {
        const char* name;
        std::vector<int> statuses;
        std::vector<int> codes;
        int status;  // the uploader's afterwards
    } rows[] = {
        {"ok at once", {200}, {kRawUploadDone}, 0},
        {"403 then ok", {403, 200}, {kRawUploadCheckSecond, kRawUploadCheckFirst, kRawUploadDone}, 0},
        {"two failures",
         {403, 403},
         {kRawUploadCheckSecond, kRawUploadCheckFirst, kRawUploadCheckSecond, kRawUploadCheckFirst, kRawUploadFailed},
         -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> hold(lock_);
            events_.clear();
        }
        workLog_.Clear();
        ASSERT_TRUE(StartStorage(r.statuses));
        const std::string content = UploadContent(40 * 1024 + 77);
        std::string log = CaptureLog([&] {
            CObsOssS3Upload up(config_, &workLog_);
            up.SetCallback(OnResult, this);
            ASSERT_TRUE(up.Start());
            Configure(up, Session());
            const RawFileRecord file = File(content);
            StartPump();
            ASSERT_TRUE(up.OnFile(&file, 0));
            ASSERT_TRUE(WaitFor(r.codes.back()));
            StopPump();
            EXPECT_EQ(r.status, up.GetUploadStatus());
            EXPECT_EQ(r.status == 0 ? file.endtime : 0, up.GetLastUploadTime());
            if (r.status == -1) {
                // While the last upload failed every file is refused at once.
                EXPECT_FALSE(up.OnFile(&file, 0));
            }
            up.Stop();
        });
        std::vector<int> codes = Codes();
        if (r.status == -1) {
            ASSERT_EQ(r.codes.size() + 1, codes.size());
            EXPECT_EQ(kRawUploadFailed, codes.back());
            EXPECT_TRUE(Has(log, "m_network_status is error"));
            codes.pop_back();
        }
        EXPECT_EQ(r.codes, codes);
        const std::vector<std::string> requests = storage_.Requests();
        ASSERT_EQ(r.statuses.size(), requests.size());
        for (const std::string& q : requests) {
            EXPECT_EQ(0u, q.find("PUT /3/dev-1/")) << q.substr(0, 80);
            EXPECT_TRUE(Has(q, "\r\nx-amz-security-token: " + std::string(kUploadToken) + "\r\n"));
            EXPECT_TRUE(Has(q, "\r\nContent-Length: " + std::to_string(content.size()) + "\r\n"));
            EXPECT_TRUE(Has(q, "Credential=" + std::string(kUploadAk) + "/"));
        }
        const UploadEvent last = Events().back();
        EXPECT_STREQ("/data/stream_data/1797271200000.tmp", last.result.rawdatapath);
        if (r.status == 0) {
            EXPECT_STREQ("3", last.result.dvrDays);
            EXPECT_STREQ("XOR", last.result.encodeType);
            EXPECT_EQ(8u, std::strlen(last.result.key));
            const time_t now = static_cast<time_t>(wallUs_ / 1000000);
            struct tm local {};
            localtime_r(&now, &local);
            char day[64];
            std::snprintf(day, sizeof day, "3/dev-1/%04d%02d%02d/", local.tm_year + 1900, local.tm_mon + 1,
                          local.tm_mday);
            EXPECT_EQ(0u, std::string(last.result.objectKey).find(day)) << last.result.objectKey;
            EXPECT_EQ(requests.back().substr(5, requests.back().find(' ', 5) - 5), last.result.objectKey);
            // The stored object, descrambled with the reported key, is the file.
            const std::string body = Body(requests.back());
            EXPECT_NE(content, body);
            EXPECT_EQ(content, UploadDescramble(body, last.result.key));
        } else {
            EXPECT_STREQ("", last.result.objectKey);
            EXPECT_STREQ("", last.result.key);
        }
        // Each failed PUT is written to the work log under the provider's tag.
        int failed = 0;
        for (const auto& line : workLog_.Lines()) {
            if (line.module == "srel" && line.action == "s3" && line.text == "step,1|code,-1") ++failed;
        }
        EXPECT_EQ(static_cast<int>(std::count(r.statuses.begin(), r.statuses.end(), 403)), failed);
        for (const char* secret : {kUploadSk, kUploadToken, kUploadAk, "Signature="}) {
            EXPECT_FALSE(Has(log, secret)) << secret;
        }
        storage_.Stop();
    }
}

TEST_F(UploadTest, FilesOfferedWithinOneSecondGetKeysOfTheFollowingSeconds) {
    // A key names its file by the time of day to the second: three files
    // offered while the clock stands still would share one key and the
    // later objects would replace the earlier.
    ASSERT_TRUE(StartStorage({200, 200, 200}));
    CObsOssS3Upload up(config_, &workLog_);
    up.SetCallback(OnResult, this);
    ASSERT_TRUE(up.Start());
    Configure(up, Session());
    const RawFileRecord file = File(UploadContent(300));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(up.OnFile(&file, 0));
    StartPump();
    ASSERT_TRUE(TestSupport::Eventually([&] { return Codes().size() >= 3; }));
    StopPump();
    up.Stop();
    std::vector<std::string> keys;
    for (const UploadEvent& e : Events()) {
        ASSERT_EQ(kRawUploadDone, e.code);
        keys.push_back(e.result.objectKey);
    }
    const time_t first = static_cast<time_t>(wallUs_ / 1000000);
    for (int i = 0; i < 3; ++i) {
        const time_t named = first + i;
        struct tm local {};
        localtime_r(&named, &local);
        char tail[16];
        std::snprintf(tail, sizeof tail, "/%02d%02d%02d.tmp", local.tm_hour, local.tm_min, local.tm_sec);
        EXPECT_NE(std::string::npos, keys[i].find(tail)) << keys[i];
    }
    EXPECT_EQ(3u, storage_.Requests().size());
}

TEST_F(UploadTest, RefusedFilesMakeNoRequest) {
    ASSERT_TRUE(StartStorage({200}));
    struct Row {
        const char* name;
        std::string session;
        int target;
        int code;
        const char* log;
    } rows[] = {
        {"bucket with a slash", Session("a/b"), 0, kRawUploadFailed, "bucket or endpoint refused"},
        {"bucket with a query", Session("a?x=1"), 0, kRawUploadFailed, "bucket or endpoint refused"},
        {"no date in the template",
         R"({"interfaceVersion":1,"bucketName":"127","uploadUrl":"0.0.1:443","mapUseApp":{"0":{"valid":true,)"
         R"("path":["{@FileName}"]}}})",
         0, kRawUploadFailed, "{@DateTime} is NULL"},
        {"no session", "", 0, kRawUploadFailed, "m_type_1_value is NULL"},
        {"target 1 without its template", Session(), 1, kRawUploadFailedApp1, "{@DateTime} is NULL"},
        {"unknown target", Session(), 4, kRawUploadRefusedOther, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> hold(lock_);
            events_.clear();
        }
        const std::string log = CaptureLog([&] {
            CObsOssS3Upload up(config_, &workLog_);
            up.SetCallback(OnResult, this);
            ASSERT_TRUE(up.Start());
            if (!r.session.empty()) Configure(up, r.session);
            const RawFileRecord file = File("abc");
            EXPECT_FALSE(up.OnFile(&file, r.target));
            EXPECT_EQ(0, up.GetUploadStatus());
            up.Stop();
        });
        ASSERT_EQ(1u, Events().size());
        EXPECT_EQ(r.code, Events()[0].code);
        EXPECT_STREQ("/data/stream_data/1797271200000.tmp", Events()[0].result.rawdatapath);
        if (r.log) { EXPECT_TRUE(Has(log, r.log)) << log; }
    }
    EXPECT_TRUE(storage_.Requests().empty());
}

TEST_F(UploadTest, PassedCheckTimeAsksForCredentialsAtTheFile) {
    ASSERT_TRUE(StartStorage({200}));
    const std::string log = CaptureLog([&] {
        CObsOssS3Upload up(config_, &workLog_);
        up.SetCallback(OnResult, this);
        ASSERT_TRUE(up.Start());
        Configure(up, Session(), wallUs_ / 1000 - 1);
        const RawFileRecord file = File(UploadContent(1000));
        StartPump();
        ASSERT_TRUE(up.OnFile(&file, 0));
        ASSERT_TRUE(WaitFor(kRawUploadDone));
        StopPump();
        up.Stop();
    });
    EXPECT_EQ((std::vector<int>{kRawUploadCheckSecond, kRawUploadDone}), Codes()) << log;
}

TEST_F(UploadTest, AfterAFailureTheProbeUploadsItsOwnFileAndRestoresTheStatus) {
    ASSERT_TRUE(StartStorage({403, 403, 200}));
    CaptureLog([&] {
        CObsOssS3Upload up(config_, &workLog_);
        up.SetCallback(OnResult, this);
        ASSERT_TRUE(up.Start());
        Configure(up, Session());
        const RawFileRecord file = File(UploadContent(2000));
        StartPump();
        ASSERT_TRUE(up.OnFile(&file, 0));
        ASSERT_TRUE(WaitFor(kRawUploadFailed));
        // The probe's period passes at once.
        Board::Clock::Advance(int64_t{CObsOssS3Upload::kProbeSteps} * CObsOssS3Upload::kProbeStepMs * 1000);
        ASSERT_TRUE(TestSupport::Eventually([&] { return up.GetUploadStatus() == 0; }));
        StopPump();
        up.Stop();
    });
    const std::vector<std::string> requests = storage_.Requests();
    ASSERT_EQ(3u, requests.size());
    // Never a system file: 64 zero bytes of the uploader's own.
    EXPECT_TRUE(Has(requests[2], "\r\nContent-Length: 64\r\n"));
    EXPECT_EQ(std::string(64, '\0'), Body(requests[2]));
    EXPECT_EQ(std::string(64, '\0'), TestSupport::ReadBoardFile("/tmp/oss_upload_detect"));
    // The probe raises no file result.
    EXPECT_EQ(kRawUploadFailed, Codes().back());
}

TEST_F(UploadTest, PacingSpreadsTheBodyOverItsExpectedTime) {
    // 64 KiB read 8 KiB at a time, expected to take 1.5 s: each read waits
    // for its share of the time, so the last ends at about 1.5 s.
    const std::string content = UploadContent(64 * 1024);
    TestSupport::WriteBoardFile("/data/stream_data/paced.tmp", content);
    struct Row {
        const char* name;
        int64_t paceMs;
        int64_t atLeastMs, atMostMs;
    } rows[] = {{"paced", 1500, 1400, 1600}, {"not paced", 0, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DirectUploadTransfer t;
        t.file = std::fopen(TestSupport::BoardFile("/data/stream_data/paced.tmp").c_str(), "rb");
        ASSERT_NE(nullptr, t.file);
        t.size = static_cast<int64_t>(content.size());
        t.paceMs = r.paceMs;
        t.startMs = Board::Clock::MonotonicMs();
        std::string sent;
        // The clock steps from one of the reads' waits to the next, so the
        // time counted is the pacing's own, however slowly the host reads.
        TestSupport::StepClockAround([&] {
            char buffer[8192];
            for (int n; (n = DirectUploadRead(t, buffer, sizeof buffer)) > 0;) sent.append(buffer, static_cast<size_t>(n));
            return 0;
        }, 10000);
        const int64_t took = Board::Clock::MonotonicMs() - t.startMs;
        std::fclose(t.file);
        EXPECT_EQ(content, sent);
        if (r.paceMs > 0) {
            EXPECT_GE(took, r.atLeastMs);
            EXPECT_LE(took, r.atMostMs);
        }
    }
    // The uploader's own pace: span / 2 for a short file at 1 KiB/s, less
    // when the file at that rate would take less.
    int rate = 1;
    config_.SetConfig(kCfgDirectSpeed, &rate);
    ASSERT_TRUE(StartStorage({200}));
    CaptureLog([&] {
        CObsOssS3Upload up(config_, &workLog_);
        up.SetCallback(OnResult, this);
        ASSERT_TRUE(up.Start());
        Configure(up, Session());
        RawFileRecord file = File(UploadContent(8 * 1024));
        file.span = 3000;
        StartPump();
        ASSERT_TRUE(up.OnFile(&file, 0));
        ASSERT_TRUE(WaitFor(kRawUploadDone));
        StopPump();
        up.Stop();
    });
    // A read ahead of its time by less than 101 ms is not held back, so the
    // last piece may leave up to 100 ms of the 1500 unspent.
    const int64_t cost = std::atoll(Events().back().result.cost);
    EXPECT_GE(cost, 1400) << "span / 2 of a 3 s file";
}

TEST_F(UploadTest, TheCFaceAnswersForAMissingUploaderOrSupport) {
    EXPECT_EQ(nullptr, RawDataUploadCreateWith(config_, &workLog_, 0, OnResult, this));
    RawDataUploader* up = nullptr;
    CaptureLog([&] { up = RawDataUploadCreateWith(config_, &workLog_, 4, OnResult, this); });
    ASSERT_NE(nullptr, up);
    CaptureLog([&] {
        RawDataUploadSetParam(up, 1, "SESSION", Session().c_str(), 1, "");
        RawDataUploadSetDvrDays(up, 2);
    });
    EXPECT_EQ(0, RawDataUploadGetStatus(up));
    EXPECT_EQ(1, RawDataUploadIsUseApp0Valid(up));
    EXPECT_EQ(0, RawDataUploadIsUseApp1Valid(up));
    // Without support every call answers as for no uploader.
    int off = 0;
    config_.SetConfig(kCfgFwDirect, &off);
    EXPECT_EQ(-1, RawDataUploadGetStatus(up));
    EXPECT_EQ(0, RawDataUploadIsUseApp0Valid(up));
    EXPECT_EQ(nullptr, RawDataUploadCreateWith(config_, &workLog_, 4, OnResult, this));
    EXPECT_EQ(-1, RawDataUploadGetStatus(nullptr));
    EXPECT_EQ(0, RawDataUploadLastTime(nullptr));
    RawDataUploadOnFile(nullptr, nullptr, 0);
    CaptureLog([&] { RawDataUploadDestroy(up); });
    RawDataUploadDestroy(nullptr);
}

}  // namespace
