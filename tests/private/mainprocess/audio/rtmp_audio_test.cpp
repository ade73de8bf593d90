// The RTMP audio broadcast against nginx's RTMP module, fed by ffmpeg with
// A-law: the played bytes equal ffmpeg's own A-law of the source from the
// join point on, a restarted server is reconnected after the pause; the
// librtmp face's results; commands, volumes and the buffer length; a dead
// address retried once a second on the manual clock.
#include "private/mainprocess/audio/RtmpAudio.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "private/mainprocess/audio/RtmpClient.h"
#include "src/cg/board/clock.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/clock_steps.h"
#include "tests/support/eventually.h"

namespace {

using HttpcPeers::Child;
using TestSupport::Eventually;

cg_result RtmpRefuseThread(cg_thread**, size_t, cg_thread_fn, void*, const char*) { return 0xC0000001; }

// What reached the arbitration.
struct RtmpSink {
    std::mutex mutex;
    std::string bytes;
    std::vector<int> types;
    std::vector<std::pair<int, int>> stops;

    RtmpAudioLinks Links() {
        RtmpAudioLinks links;
        links.offer = [this](const char* data, int size, int type) {
            std::lock_guard<std::mutex> lock(mutex);
            bytes.append(data, static_cast<size_t>(size));
            types.push_back(type);
            return 0;
        };
        links.stopType = [this](int flag, int type) {
            std::lock_guard<std::mutex> lock(mutex);
            stops.emplace_back(flag, type);
        };
        links.timeoutMs = 3000;
        return links;
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes.size();
    }
    size_t Stops() {
        std::lock_guard<std::mutex> lock(mutex);
        return stops.size();
    }
};

TEST(RtmpClientTest, LibrtmpResultsAndTimeoutsAreMapped) {
    EXPECT_EQ(0, RtmpResult(1));
    EXPECT_GT(0, RtmpResult(0));
    const std::pair<int, int> timeouts[] = {{0, 1}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {2500, 3}, {10000, 10}};
    for (const auto& t : timeouts) {
        SCOPED_TRACE(t.first);
        EXPECT_EQ(t.second, RtmpTimeoutSeconds(t.first));
    }
    for (const std::string& url : {std::string(""), std::string("nothing"), std::string("rtmp://"),
                                   "rtmp://host/" + std::string(2000, 'a')}) {
        SCOPED_TRACE(url.substr(0, 40));
        CRtmpSession session;
        EXPECT_GT(0, session.Setup(url, 600, 1000));
        EXPECT_FALSE(session.Connected());
    }
}

TEST(RtmpBroadcastTest, CommandsVolumesAndBufferLength) {
    RtmpSink sink;
    CRtmpBroadcast broadcast(sink.Links());
    const std::string dead = "rtmp://127.0.0.1:" + std::to_string(HttpcPeers::FreePort()) + "/live/s";
    struct Case {
        const char* name;
        std::string text;
        int result;
        int volume;  // of the stream; 0: none runs
    };
    const Case cases[] = {
        {"no volume: 80", R"({"msgContent":{"requestParams":{"action":"rtmpStart","url":")" + dead + R"("}}})", 0, 80},
        {"volume 30", R"({"msgContent":{"requestParams":{"action":"rtmpStart","volume":30,"url":")" + dead + R"("}}})",
         0, 30},
        {"negative volume: 80",
         R"({"msgContent":{"requestParams":{"action":"rtmpStart","volume":-4,"url":")" + dead + R"("}}})", 0, 80},
        {"other action", R"({"msgContent":{"requestParams":{"action":"rtmpStop"}}})", -1, 0},
        {"not json", "{", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, broadcast.HandleStart(c.text.c_str()));
        if (c.volume == 0) {
            EXPECT_EQ(nullptr, broadcast.Stream());
        } else {
            ASSERT_NE(nullptr, broadcast.Stream());
            EXPECT_EQ(c.volume, broadcast.Stream()->Volume());
        }
    }
    EXPECT_EQ(-1, broadcast.HandleStart(nullptr));
    EXPECT_EQ(0, broadcast.HandleStop());
    EXPECT_EQ(nullptr, broadcast.Stream());

    EXPECT_EQ(CRtmpBroadcast::kDefaultBufferMs, broadcast.BufferMs());
    for (const std::pair<int, int>& b : {std::make_pair(50, 100), std::make_pair(-1, 100), std::make_pair(100, 100),
                                         std::make_pair(700, 700)}) {
        broadcast.SetBufferMs(b.first);
        EXPECT_EQ(b.second, broadcast.BufferMs());
    }

    RtmpAudioLinks refused = sink.Links();
    refused.createThread = RtmpRefuseThread;
    CRtmpBroadcast noThread(refused);
    EXPECT_EQ(-1, noThread.HandleStart(cases[0].text.c_str()));
    EXPECT_EQ(nullptr, noThread.Stream());
}

TEST(RtmpBroadcastTest, ADeadAddressIsRetriedOnceASecond) {
    Board::Clock::ManualScope clock;
    RtmpSink sink;
    CRtmpStream stream(sink.Links());
    ASSERT_EQ(0, stream.Start("rtmp://127.0.0.1:" + std::to_string(HttpcPeers::FreePort()) + "/live/s", 80, 600));
    ASSERT_TRUE(Eventually([&] { return stream.Failures() == 1; }));
    const int64_t first = Board::Clock::MonotonicUs();
    // The clock steps from one wait's deadline to the next: three more
    // failures take three seconds of it.
    ASSERT_TRUE(TestSupport::StepClockUntil([&] { return stream.Failures() >= 4; }, 10000));
    const int64_t spent = Board::Clock::MonotonicUs() - first;
    stream.Stop();
    EXPECT_EQ(4, stream.Failures());
    EXPECT_GE(spent, 3000000);
    EXPECT_LT(spent, 4000000);
    EXPECT_EQ(0u, sink.Stops());  // never connected, nothing to end
}

// nginx with one "live" application, and an ffmpeg publishing a sine in A-law.
class RtmpPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = HttpcPeers::MakeTempDir("rtmp");
        port = HttpcPeers::FreePort();
        HttpcPeers::WriteFile(dir + "/nginx.conf",
                              "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                              "error_log " + dir + "/error.log warn;\npid " + dir + "/nginx.pid;\n"
                              "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                              "events { worker_connections 64; }\n"
                              "rtmp { server { listen 127.0.0.1:" + std::to_string(port) +
                              "; application live { live on; } } }\n");
        ASSERT_TRUE(StartServer());
        // The source and ffmpeg's own A-law of it, side by side.
        ASSERT_EQ(0, HttpcPeers::RunProgram({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi",
                                             "-i", "sine=f=440:d=30", "-ar", "8000", "-ac", "1", "-c:a",
                                             "pcm_alaw", "-f", "alaw", dir + "/reference.alaw"},
                                            dir + "/reference.log"));
        reference = HttpcPeers::ReadFile(dir + "/reference.alaw");
    }
    void TearDown() override {
        publisher.Stop();
        server.Stop();
        HttpcPeers::RemoveTree(dir);
    }
    bool StartServer() {
        return server.Start({"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"},
                            dir + "/nginx.out") &&
               HttpcPeers::WaitForPort("127.0.0.1", port);
    }
    bool Publish() {
        return publisher.Start({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                "sine=f=440:d=30", "-ar", "8000", "-ac", "1", "-c:a", "pcm_alaw", "-f", "flv",
                                Url()},
                               dir + "/publisher.log");
    }
    std::string Url() const { return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s"; }

    std::string dir;
    int port = 0;
    Child server;
    Child publisher;
    std::string reference;
};

TEST_F(RtmpPeerTest, PublishedAudioPlaysAsTypeSevenAndSurvivesARestart) {
    ASSERT_TRUE(Publish());
    RtmpSink sink;
    CRtmpStream stream(sink.Links());
    ASSERT_EQ(0, stream.Start(Url(), 80, 600));
    // A second of audio; the join point is wherever the pull came in.
    ASSERT_TRUE(Eventually([&] { return sink.Size() >= 8000; }));
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        const std::string heard = sink.bytes.substr(0, 8000);
        EXPECT_NE(std::string::npos, reference.find(heard));
        for (int type : sink.types) ASSERT_EQ(7, type);
        EXPECT_TRUE(sink.stops.empty());
    }

    // The server goes: type 7 ends, the stream comes back with the server.
    publisher.Stop();
    server.Stop();
    ASSERT_TRUE(Eventually([&] { return sink.Stops() == 1; }));
    EXPECT_EQ(std::make_pair(1, 7), sink.stops[0]);
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(Publish());
    const size_t before = sink.Size();
    ASSERT_TRUE(Eventually([&] { return sink.Size() >= before + 4000; }));
    stream.Stop();
    EXPECT_EQ(2u, sink.Stops());
    EXPECT_LT(0, stream.Packets());
}

}  // namespace
