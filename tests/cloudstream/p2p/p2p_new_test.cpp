// The channel and session manager over a scripted client: start-up once,
// the signalling kinds, channel adoption and replacement, the receive ring
// (fill limit, straddling header, protocol errors) and a closed channel
// whose session is still held by its reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/p2p/P2PNew.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/p2p/scripted_client.h"
#include "tests/support/eventually.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;
using P2PViewTest::ScriptedClient;
using TestSupport::Eventually;

std::string Framed(const std::string& body) {
    std::string out(4, '\0');
    const uint32_t n = static_cast<uint32_t>(body.size());
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    return out + body;
}

void Feed(P2PSession& s, const std::string& bytes) {
    s.OnSessionData(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
}

class P2PNewTest : public ::testing::Test {
   protected:
    P2PNewTest() : client_(new ScriptedClient), p2p_(client_) {}

    // A channel adopted on its connected status, with one session the peer opened.
    std::shared_ptr<P2PSession> OpenSession(const std::string& channel, const std::string& peer, uint32_t id) {
        client_->SetChannel(channel, "cam", peer);
        p2p_.OnClientChannelStatus(channel.c_str(), 0x11);
        std::shared_ptr<P2PSession> made;
        P2PNewCallbacks hooks;
        hooks.sessionCreated = [&made](const std::shared_ptr<P2PSession>& s) { made = s; };
        p2p_.SetCallbacks(hooks);
        // The hook is copied into a channel made after it is set.
        std::shared_ptr<P2PChannel> record = p2p_.FindChannel(channel);
        if (record) record->SetSessionCreated(hooks.sessionCreated);
        p2p_.OnClientSessionStatus(channel.c_str(), P2PSessionId{&id, id}, 1);
        return made;
    }

    Board::Clock::ManualScope clock_;
    ScriptedClient* client_;
    P2PNew p2p_;
};

TEST_F(P2PNewTest, StartsOnceWithTheServersSetOnce) {
    p2p_.SetServerAddr("", 19302, "", 5000);
    p2p_.SetServerAddr("stun.a", 1, "turn.a", 2);
    p2p_.SetServerAddr("stun.b", 3, "turn.b", 4);
    EXPECT_TRUE(p2p_.Init());
    EXPECT_FALSE(p2p_.Init());
    EXPECT_EQ(1, client_->Count("create 32"));
    EXPECT_EQ(1, client_->Count("init stun.a:1 turn.a:2"));
    EXPECT_EQ(1, client_->Count("callbacks"));
    EXPECT_TRUE(p2p_.StartP2P());
    EXPECT_TRUE(p2p_.StartP2P());
    EXPECT_EQ(1, client_->Count("start"));
    EXPECT_TRUE(p2p_.StopP2P());
    p2p_.Uninit();
    EXPECT_EQ(1, client_->Count("stop"));
    EXPECT_EQ(1, client_->Count("destroy"));
}

// The library's stop says goodbye to each channel on its own thread and
// waits for that report to return.
TEST_F(P2PNewTest, TheClientsReportsWhileItStopsReachTheOwner) {
    int signalled = 0;
    P2PNewCallbacks hooks;
    hooks.signal = [&signalled](int, const char*, const char*, const char*, int) { return ++signalled; };
    p2p_.SetCallbacks(hooks);
    ASSERT_TRUE(p2p_.Init());
    ASSERT_TRUE(p2p_.StartP2P());
    client_->onStop = [this] {
        std::thread reporter([this] { p2p_.OnClientSignal(1, "cam", "viewer", "{}", 2); });
        reporter.join();
    };
    EXPECT_TRUE(p2p_.StopP2P());
    EXPECT_EQ(1, signalled);
    EXPECT_EQ(1, client_->Count("stop"));
    // Started and stopped again as before.
    client_->onStop = nullptr;
    EXPECT_TRUE(p2p_.StartP2P());
    EXPECT_TRUE(p2p_.StopP2P());
    EXPECT_EQ(2, client_->Count("stop"));
}

// The library's start and its destruction also report on threads of their
// own and wait for the report (its signal locks held meanwhile).
TEST_F(P2PNewTest, TheClientsReportsWhileItStartsOrIsDestroyedReachTheOwner) {
    int signalled = 0;
    P2PNewCallbacks hooks;
    hooks.signal = [&signalled](int, const char*, const char*, const char*, int) { return ++signalled; };
    p2p_.SetCallbacks(hooks);
    const auto report = [this] {
        std::thread reporter([this] { p2p_.OnClientSignal(1, "cam", "viewer", "{}", 2); });
        reporter.join();
    };
    client_->onStart = report;
    client_->onDestroy = report;
    ASSERT_TRUE(p2p_.Init());
    EXPECT_TRUE(p2p_.StartP2P());
    EXPECT_EQ(1, signalled);
    EXPECT_TRUE(p2p_.StopP2P());
    p2p_.Uninit();
    EXPECT_EQ(2, signalled);
    EXPECT_EQ(1, client_->Count("destroy"));
}

TEST_F(P2PNewTest, CloudMessageTypesMapToClientKindsAndSecretsStayOutOfTheLog) {
    struct Row {
        int type, kind;
    } rows[] = {{1, 1}, {4, 1}, {3, 3}, {5, 3}, {2, 2}, {6, 2}, {7, 0}};
    const std::string text = R"({"type":1,"chanEncryKey":"K3yS3cr3t","turnPassword":"pw-hidden"})";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        const int before = client_->Count("signal " + std::to_string(r.kind) + " " + text);
        const std::string log = CaptureLog([&] {
            p2p_.HandleP2PMsg(r.type, text.c_str(), static_cast<int>(text.size()));
        });
        EXPECT_EQ(before + 1, client_->Count("signal " + std::to_string(r.kind) + " " + text));
        EXPECT_TRUE(Has(log, "recv p2p msg,type:"));
        EXPECT_FALSE(Has(log, "K3yS3cr3t"));
        EXPECT_FALSE(Has(log, "pw-hidden"));
    }
}

TEST_F(P2PNewTest, AConnectedChannelIsAdoptedReusedOrReplaced) {
    p2p_.Init();
    p2p_.StartP2P();
    client_->SetChannel("c1", "cam", "app");
    p2p_.OnClientChannelStatus("c1", 0x12);
    ASSERT_NE(nullptr, p2p_.FindChannel("c1"));
    EXPECT_EQ(2, p2p_.FindChannel("c1")->ConnectType());
    EXPECT_TRUE(p2p_.FindChannel("c1")->IsConnected());
    // The same id again: the record stays.
    const P2PChannel* first = p2p_.FindChannel("c1").get();
    p2p_.OnClientChannelStatus("c1", 0x11);
    EXPECT_EQ(first, p2p_.FindChannel("c1").get());
    // Another id of the same peer: the old channel goes first.
    client_->SetChannel("c2", "cam", "app");
    p2p_.OnClientChannelStatus("c2", 0x11);
    EXPECT_EQ(nullptr, p2p_.FindChannel("c1"));
    EXPECT_NE(nullptr, p2p_.FindChannel("c2"));
    EXPECT_EQ(1, client_->Count("destroychannel c1"));
    // A channel without ids is not adopted.
    p2p_.OnClientChannelStatus("nobody", 0x11);
    EXPECT_EQ(nullptr, p2p_.FindChannel("nobody"));
    // Closed without a record: still destroyed in the client (queued).
    p2p_.OnClientChannelStatus("ghost", 0x60);
    ASSERT_TRUE(Eventually([&] { return client_->Count("destroychannel ghost") == 1; }));
    EXPECT_EQ(1, p2p_.ChannelCount());
    p2p_.StopP2P();
    EXPECT_EQ(0, p2p_.ChannelCount());
    EXPECT_EQ(1, client_->Count("destroychannel c2"));
}

// A 10240-byte ring takes 10239 bytes and refuses 10240; a header that
// straddles the end is read whole; an incomplete message stays.
TEST_F(P2PNewTest, TheRingKeepsOneByteFreeAndReadsAcrossItsEnd) {
    P2PSession s(client_, "c1", P2PSessionId{nullptr, 9});
    s.SetRecvBufSize(10240);
    Feed(s, std::string(10240, 'x'));
    EXPECT_EQ(0, s.FillLevel());
    Feed(s, std::string(10239, 'x'));
    EXPECT_EQ(10239, s.FillLevel());
    std::vector<uint8_t> raw(10239);
    EXPECT_EQ(10239, s.ReadRaw(raw.data(), 10239));
    EXPECT_EQ(0, s.ReadRaw(raw.data(), 1));

    // The write index now rests near the end: the next header straddles it.
    Feed(s, std::string(0, 'x'));
    const std::string body = "hello, viewer";
    const std::string msg = Framed(body);
    Feed(s, msg.substr(0, 3));
    std::vector<uint8_t> out(10240);
    int length = static_cast<int>(out.size());
    EXPECT_EQ(0, s.ReadMsg(out.data(), &length));
    Feed(s, msg.substr(3, 5));
    length = static_cast<int>(out.size());
    EXPECT_EQ(0, s.ReadMsg(out.data(), &length));  // the length is known, the body is not whole
    Feed(s, msg.substr(8));
    length = static_cast<int>(out.size());
    ASSERT_EQ(static_cast<int>(body.size()), s.ReadMsg(out.data(), &length));
    EXPECT_EQ(body, std::string(out.begin(), out.begin() + length));
    EXPECT_EQ(0, s.FillLevel());
}

// A length that can never be whole in the ring, or that passes the reader's
// buffer, ends the session at once instead of stalling it.
TEST_F(P2PNewTest, AnOverLongMessageIsAProtocolError) {
    struct Row {
        const char* name;
        uint32_t length;
        int readerBuffer;
    } rows[] = {
        {"longer than the ring can hold", 10236, 20000},
        {"longer than the reader's buffer", 100, 99},
        {"a hostile length word", 0xFFFFFFFFu, 10240},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2PSession s(client_, "c1", P2PSessionId{nullptr, 9});
        s.SetRecvBufSize(10240);
        s.OnStatus(1);
        std::string head(4, '\0');
        for (int i = 0; i < 4; ++i) head[i] = static_cast<char>(r.length >> (24 - 8 * i));
        Feed(s, head + std::string(200, 'y'));
        std::vector<uint8_t> out(static_cast<size_t>(r.readerBuffer) + 16, 0xEE);
        int length = r.readerBuffer;
        EXPECT_EQ(-1, s.ReadMsg(out.data(), &length));
        EXPECT_FALSE(s.IsConnected());
        EXPECT_EQ(5, s.Status());
        // Nothing was written into the reader's buffer.
        for (uint8_t b : out) ASSERT_EQ(0xEE, b);
    }
}

// Status 1 creates the session and tells the owner; data goes to its ring;
// a zero-length chunk is ignored.
TEST_F(P2PNewTest, APeerSessionIsAcceptedAndItsDataBuffered) {
    p2p_.Init();
    std::shared_ptr<P2PSession> s = OpenSession("c1", "app", 7);
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->IsConnected());
    s->SetRecvBufSize(10240);
    const std::string msg = Framed("abc");
    p2p_.OnClientSessionData("c1", P2PSessionId{nullptr, 7}, reinterpret_cast<const uint8_t*>(msg.data()), 0);
    EXPECT_EQ(0, s->FillLevel());
    p2p_.OnClientSessionData("c1", P2PSessionId{nullptr, 7}, reinterpret_cast<const uint8_t*>(msg.data()),
                             static_cast<int>(msg.size()));
    EXPECT_EQ(7, s->FillLevel());
    EXPECT_EQ(7, s->SendData(reinterpret_cast<const uint8_t*>(msg.data()), 7));
    EXPECT_EQ(msg, client_->Sent(7));
    EXPECT_EQ(s.get(), p2p_.FindChannel("c1")->GetSession(7).get());
    EXPECT_EQ(p2p_.FindChannel("c1"), p2p_.FindChannelOfSession(*s));
    // Its reader leaves: the session goes from the channel and the client.
    p2p_.FindChannel("c1")->RemoveSession(s.get());
    EXPECT_EQ(0, p2p_.FindChannel("c1")->SessionCount());
    EXPECT_TRUE(client_->Destroyed(7));
}

// A closed channel sets its sessions to 5 and waits (at most 50 × 100 ms)
// for their readers; a reader that holds on keeps a valid session after
// the channel is gone.
TEST_F(P2PNewTest, AClosedChannelWaitsForItsReadersThenGoesAnyway) {
    p2p_.Init();
    p2p_.StartP2P();
    std::shared_ptr<P2PSession> held = OpenSession("c1", "app", 7);
    ASSERT_NE(nullptr, held);
    held->SetRecvBufSize(64);
    p2p_.OnClientChannelStatus("c1", 0x60);
    // The worker waits on the seam: the clock is moved until it gives up.
    std::atomic<bool> gone{false};
    std::thread pump([&] {
        while (!gone) {
            Board::Clock::Advance(100000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(Eventually([&] { return client_->Count("destroychannel c1") == 1; }));
    gone = true;
    pump.join();
    EXPECT_EQ(nullptr, p2p_.FindChannel("c1"));
    EXPECT_FALSE(held->IsConnected());
    // The reader still holds a sound session; its send is refused.
    EXPECT_EQ(0, held->FillLevel());
    held->DestroySession();
    EXPECT_EQ(-1, held->SendData(reinterpret_cast<const uint8_t*>("x"), 1));

    // A reader that leaves at once lets the channel go without waiting.
    std::shared_ptr<P2PSession> quick = OpenSession("c2", "app2", 8);
    ASSERT_NE(nullptr, quick);
    std::shared_ptr<P2PChannel> channel = p2p_.FindChannel("c2");
    std::thread reader([&] {
        while (quick->IsConnected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        channel->RemoveSession(quick.get());
    });
    p2p_.OnClientChannelStatus("c2", 0x60);
    EXPECT_TRUE(Eventually([&] { return client_->Count("destroychannel c2") == 1; }));
    reader.join();
    EXPECT_TRUE(client_->Destroyed(8));
    p2p_.StopP2P();
}

}  // namespace
