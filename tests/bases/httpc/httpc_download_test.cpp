// Downloads block by block and into memory, against nginx and curl.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bases/httpc/include/HttpcApi.h"
#include "bases/httpc/include/HttpcDomain.h"
#include "private/mainprocess/basics/HttpDownload.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_base.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/clock_steps.h"
#include "tests/support/file_environment.h"
#include "tests/support/test_board.h"

namespace {

using namespace HttpcPeers;

class DownloadEnv : public ::testing::Environment {
public:
    static Nginx* nginx;
    void SetUp() override {
        ASSERT_TRUE(Ca().ok);
        TestSupport::WriteBoardFile("/opt/pelux/ca-bundle-add.crt", ReadFile(Ca().caPem));
        nginx = new Nginx();
        ASSERT_TRUE(nginx->Start());
        for (size_t size : {1024u, 1025u, 3000000u, 3145728u, 2097152u, 2097153u}) {
            WriteFile(nginx->wwwDir() + "/files/f" + std::to_string(size),
                      RandomBytes(size, static_cast<unsigned>(size)));
        }
    }
    void TearDown() override { delete nginx; }
};
Nginx* DownloadEnv::nginx = nullptr;
const ::testing::Environment* const kDownloadEnv =
    TestSupport::AddFileEnvironment(__FILE__, new DownloadEnv);

Nginx& Ngx() { return *DownloadEnv::nginx; }

// Collects what the data callback gets.
struct Sink {
    std::string data;
    int calls = 0;
    int largest = 0;
    int answer = 0;   // what the callback returns
};
int Collect(void* context, const char* data, int length) {
    auto* sink = static_cast<Sink*>(context);
    sink->data.append(data, static_cast<size_t>(length));
    ++sink->calls;
    sink->largest = std::max(sink->largest, length);
    return sink->answer;
}

std::string CurlFetch(const std::string& url) {
    std::string dir = MakeTempDir("httpc-curl");
    std::string out = dir + "/body";
    int rc = RunProgram({"/usr/bin/curl", "-s", "-f", "--tlsv1.2", "--tls-max", "1.2", "--cacert",
                         Ca().caPem, "--resolve", "peer.test:" + std::to_string(Ngx().tlsPort()) +
                                                      ":127.0.0.1",
                         "-o", out, url},
                        dir + "/curl.log");
    std::string body = rc == 0 ? ReadFile(out) : "curl failed";
    RemoveTree(dir);
    return body;
}

TEST(HttpcDownload, TotalsArriveInTheirBlockSizesAndEqualCurl) {
    const struct {
        uint32_t total;
        int block;
        bool tls;
    } cases[] = {
        {1024, 1024, false}, {1025, 3, false}, {3000000, 10000, false}, {3145728, 8192, false},
        {3000000, 10000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + (c.tls ? " tls" : ""));
        std::string url = c.tls ? "https://127.0.0.1:" + std::to_string(Ngx().tlsPort())
                                : Ngx().Url("");
        url += "/files/f" + std::to_string(c.total);
        Sink sink;
        ASSERT_EQ(0, GetPackageDataByHttpc(url.c_str(), nullptr, Collect, &sink, c.total, nullptr));
        EXPECT_EQ(c.block, sink.largest);
        EXPECT_EQ(c.total, sink.data.size());
        std::string curlUrl = c.tls ? "https://peer.test:" + std::to_string(Ngx().tlsPort()) +
                                          "/files/f" + std::to_string(c.total)
                                    : url;
        EXPECT_TRUE(sink.data == CurlFetch(curlUrl)) << "bytes differ from curl's";
    }
}

TEST(HttpcDownload, ErrorPagesAndCallbackResultsEndTheDownload) {
    {
        Sink sink;
        EXPECT_EQ(HTTPC_ERR_FAIL, GetPackageDataByHttpc(Ngx().Url("/files/missing").c_str(), nullptr,
                                                        Collect, &sink, 1000, nullptr));
        EXPECT_EQ(0, sink.calls) << "an error page reached the data callback";
    }
    {
        // A positive result does not stop the reading; the last one is returned.
        Sink sink;
        sink.answer = 7;
        EXPECT_EQ(7, GetPackageDataByHttpc(Ngx().Url("/files/f1025").c_str(), nullptr, Collect,
                                           &sink, 1025, nullptr));
        EXPECT_EQ(1025u, sink.data.size());
    }
    {
        Sink sink;
        sink.answer = -3;
        EXPECT_EQ(-3, GetPackageDataByHttpc(Ngx().Url("/files/f1025").c_str(), nullptr, Collect,
                                            &sink, 1025, nullptr));
        EXPECT_EQ(1, sink.calls);
    }
    Sink sink;
    EXPECT_EQ(HTTPC_ERR_FAIL, GetPackageDataByHttpc(nullptr, nullptr, Collect, &sink, 10, nullptr));
    EXPECT_EQ(HTTPC_ERR_FAIL,
              GetPackageDataByHttpc("http://127.0.0.1/", nullptr, nullptr, &sink, 10, nullptr));
    EXPECT_EQ(HTTPC_ERR_API_ARGS, GetPackageDataByHttpc(Ngx().Url("/files/f1025").c_str(), nullptr, Collect,
                                           &sink, 0, nullptr));
}

TEST(HttpcDownload, EarlyCloseAndServerErrors) {
    PyPeer peer;
    const std::string early = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(300, 'x');
    const std::string error = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nbad";
    ASSERT_TRUE(peer.StartScript(Script({
        Connection({StepRecv(), StepSend(early), StepClose()}),
        Connection({StepRecv(), StepSend(error), StepHang()}),
        Connection({StepRecv(), StepSend(error), StepHang()}),
    })));
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/f";
    Sink sink;
    EXPECT_EQ(HTTPC_ERR_FAIL,
              GetPackageDataByHttpc(url.c_str(), nullptr, Collect, &sink, 1000, nullptr));
    EXPECT_EQ(300u, sink.data.size());

    // The status never fails a call by itself; a body callback sees it.
    static int seen;
    seen = 0;
    auto look = [](HttpcBodyInfo* info) {
        seen = info->status;
        return 0;
    };
    uint32_t length = 99;
    EXPECT_EQ(0, http_inf_head(url.c_str(), nullptr, look, &length));
    EXPECT_EQ(500, seen);
    EXPECT_EQ(99u, length) << "a length is reported for 200 and 304 only";
    EXPECT_EQ(HTTPC_ERR_FAIL,
              GetPackageDataByHttpc(url.c_str(), nullptr, Collect, &sink, 3, nullptr));
    auto requests = peer.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].find("GET /f HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, requests[0].find("\r\nCC-UA: HW\r\nConnection: keep-alive\r\n"));
    EXPECT_EQ(0u, requests[1].find("HEAD /f HTTP/1.1\r\n"));
}

TEST(HttpcDownload, StalledBodyFailsOnTheSeamClock) {
    PyPeer peer;
    ASSERT_TRUE(peer.StartScript(Script({
        Connection({StepRecv(),
                    StepSend("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(300, 'x')),
                    StepHang()}),
    })));
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/stall";
    Sink sink;
    Board::Clock::ManualScope clock;
    std::atomic<int> result{1};
    std::atomic<bool> done{false};
    std::thread download([&] {
        result = GetPackageDataByHttpc(url.c_str(), nullptr, Collect, &sink, 1000, nullptr);
        done = true;
    });
    // No byte for the client's receive wait: the download ends instead of
    // waiting for the rest for ever.
    EXPECT_TRUE(TestSupport::StepClockUntil([&] { return done.load(); }, 100000));
    download.join();
    EXPECT_EQ(-1, result);
    EXPECT_EQ(std::string(300, 'x'), sink.data);
}

TEST(HttpcDownload, IntoMemoryUpToTwoMebibytes) {
    char* buffer = reinterpret_cast<char*>(1);
    uint32_t length = 0;
    ASSERT_EQ(0, HttpDownloadFile(Ngx().Url("/files/f2097152").c_str(), &buffer, &length));
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(2097152u, length);
    EXPECT_TRUE(std::string(buffer, length) == RandomBytes(2097152, 2097152));
    cg_free(buffer);

    for (const char* path : {"/files/f2097153", "/files/missing"}) {
        buffer = reinterpret_cast<char*>(1);
        EXPECT_EQ(-1, HttpDownloadFile(Ngx().Url(path).c_str(), &buffer, &length)) << path;
        EXPECT_EQ(nullptr, buffer);
    }

    // The HEAD promises more than the GET delivers: no buffer, and -1.
    PyPeer peer;
    ASSERT_TRUE(peer.StartScript(Script({
        Connection({StepRecv(), StepSend("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")}),
        Connection({StepRecv(), StepSend("HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n" +
                                         std::string(60, 'y'))}),
    })));
    buffer = reinterpret_cast<char*>(1);
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/short";
    EXPECT_EQ(-1, HttpDownloadFile(url.c_str(), &buffer, &length));
    EXPECT_EQ(nullptr, buffer);

    std::vector<char> small(4);
    HttpDownloadContext ctx = {small.data(), 4, 0};
    EXPECT_EQ(0, HttpDownloadCallback(&ctx, "abc", 3));
    EXPECT_EQ(-1, HttpDownloadCallback(&ctx, "de", 2));
    EXPECT_EQ(-1, HttpDownloadCallback(nullptr, "de", 2));
    EXPECT_EQ(3u, ctx.used);
}

TEST(HttpcDownload, EightParallelDownloadsAreAllExact) {
    const std::string expected = RandomBytes(3000000, 3000000);
    std::atomic<int> exact{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // Half by name: the threads share the host cache as well.
            std::string host = i % 4 < 2 ? "localhost" : "127.0.0.1";
            std::string url = i % 2 ? "https://" + host + ":" + std::to_string(Ngx().tlsPort()) +
                                          "/files/f3000000"
                                    : Ngx().Url("/files/f3000000", false, host);
            Sink sink;
            if (GetPackageDataByHttpc(url.c_str(), nullptr, Collect, &sink, 3000000, nullptr) == 0 &&
                sink.data == expected) {
                ++exact;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(8, exact);
}

}  // namespace
