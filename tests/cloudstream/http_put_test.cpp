// PutDataByHttpc against the HTTP client's test peers: a scripted server
// that keeps the request it received, and nginx's WebDAV folder.
#include <gtest/gtest.h>

#include <string>

#include "cloudstream/connection/HttpPut.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace {

using namespace HttpcPeers;
using CloudTest::CaptureLog;
using CloudTest::Has;

TEST(PutDataByHttpc, BodyArrivesByteForByteAndOnly200Succeeds) {
    const std::string payload = RandomBytes(70001, 26);
    PyPeer peer;
    ASSERT_TRUE(peer.StartScript(Script({
        Connection(
            {StepRecv(), StepSend("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), StepClose()}),
        Connection({StepRecv(), StepSend("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"),
                    StepClose()}),
    })));
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/bucket/object.jpg";
    std::string log = CaptureLog([&] {
        EXPECT_EQ(
            0, PutDataByHttpc(url.c_str(), payload.data(), static_cast<uint32_t>(payload.size())));
    });
    EXPECT_TRUE(Has(log, "upload finish, size:70001")) << log;
    log = CaptureLog([&] { EXPECT_GT(0, PutDataByHttpc(url.c_str(), "abc", 3)); });
    EXPECT_TRUE(Has(log, "hand->status_code:403")) << log;

    auto requests = peer.Requests();
    ASSERT_EQ(2u, requests.size());
    const std::string& first = requests[0];
    size_t end = first.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, end);
    std::string head = first.substr(0, end + 2);
    EXPECT_EQ(0u, head.find("PUT /bucket/object.jpg HTTP/1.1\r\n")) << head;
    EXPECT_TRUE(Has(head, "\r\nContent-Type: application/octet-stream\r\n")) << head;
    EXPECT_TRUE(Has(head, "\r\nContent-Length: 70001\r\n")) << head;
    EXPECT_TRUE(first.substr(end + 4) == payload) << "body differs";
}

TEST(PutDataByHttpc, CreatedIsNotSuccessAndBadArgumentsAreRefused) {
    Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    std::string log = CaptureLog(
        [&] { EXPECT_GT(0, PutDataByHttpc(nginx.Url("/dav/up.bin").c_str(), "0123456789", 10)); });
    EXPECT_TRUE(Has(log, "hand->status_code:201")) << log;
    EXPECT_EQ("0123456789", ReadFile(nginx.davDir() + "/up.bin")) << "nginx did store it";

    EXPECT_GT(0, PutDataByHttpc(nullptr, "a", 1));
    EXPECT_GT(0, PutDataByHttpc(nginx.Url("/dav/x").c_str(), nullptr, 5));
}

}  // namespace
