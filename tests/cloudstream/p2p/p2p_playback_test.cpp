// The playback service and the media streaming session over a scripted
// client and a scripted cloud session: what a viewer receives for live
// preview and playback, the admission limit, the first-message rules, the
// thumbnail, request and talk services, replies to a viewer, and teardown
// under running services. The seam clock is moved by a pump thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/p2p/P2PNew.h"
#include "cloudstream/p2p/P2PPlayback.h"
#include "cloudstream/p2p/P2pBuffer.h"
#include "cloudstream/p2p/P2pPlayback_v2.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayPacket.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/p2p/scripted_client.h"
#include "tests/support/eventually.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;
using P2PViewTest::ScriptedClient;
using TestSupport::Eventually;

void PutLe(std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

std::string Block(int kind, int flag, uint32_t stamp, const std::string& body) {
    std::string s;
    const uint32_t len = 16 + static_cast<uint32_t>(body.size());
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(len >> (8 * i)));
    s.push_back(static_cast<char>(kind));
    s.push_back(static_cast<char>(flag));
    PutLe(s, 0, 2);
    PutLe(s, body.size(), 4);
    PutLe(s, stamp, 4);
    PutLe(s, 5, 4);
    return s + body;
}

// A key frame as the live reader gives it: configuration, frame, UTC time.
std::string KeyRecord(uint32_t stamp, const std::string& frame, int64_t utc) {
    std::string video;
    PutLe(video, 0x32363420, 4);
    PutLe(video, 0, 4);
    video += std::string("\0\0\0\1gsps", 8);
    std::string r = Block(4, 0, stamp, video) + Block(2, 1, stamp, frame);
    PutLe(r, static_cast<uint64_t>(utc), 8);
    return r;
}

// The scripted cloud session.
class ScriptedMedia : public IP2PMediaSource {
   public:
    struct Read {
        int result;  // > 0: the record's bytes
        std::string bytes;
        bool withConfig;
    };

    // A camera of two channels.
    bool HasChannel(int64_t channel) override { return channel == 0 || channel == 1; }
    void* GetPlayHandle(int channel, int64_t start, int64_t end) override {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back("open " + std::to_string(channel) + " " + std::to_string(start) + " " + std::to_string(end));
        return start == 0 ? static_cast<void*>(&liveHandle) : static_cast<void*>(&cardHandle);
    }
    int GetP2PData(uint8_t* buffer, int size, P2PReadInfo* info, int, void* handle, int, bool live) override {
        Read next{0, "", false};
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!buffer) {
                calls.push_back("close live reader");
                return 0;
            }
            std::deque<Read>& q = live ? liveReads : cardReads;
            if (!handle) return 0;
            if (!q.empty()) {
                next = q.front();
                if (q.size() > 1 || !next.bytes.empty() || next.result >= 0) q.pop_front();
            }
        }
        if (next.result == 0) {
            Board::Clock::SleepUs(100000);
            return 0;
        }
        if (next.result < 0) return next.result;
        if (static_cast<int>(next.bytes.size()) > size) return 0;
        std::memcpy(buffer, next.bytes.data(), next.bytes.size());
        if (info) *info = P2PReadInfo{next.withConfig ? 1 : 0, 0};
        return static_cast<int>(next.bytes.size());
    }
    int GetP2PStreamStat(void*, int, P2pPlayHandleStat* out) override {
        *out = P2pPlayHandleStat{};
        return 1;
    }
    void ReleasePlayHandle(void* handle, int channel) override {
        Call(handle == &liveHandle ? "release live" : "release card");
        Call("released on " + std::to_string(channel));
    }
    void ClosePlayback(void*) override { Call("close card"); }
    void SetPlaybackSpeed(void*, int speed) override { Call("speed " + std::to_string(speed)); }
    int GetThumbnail(int, void* buffer, int size) override {
        std::lock_guard<std::mutex> hold(lock);
        if (static_cast<int>(thumbnail.size()) > size) return 0;
        std::memcpy(buffer, thumbnail.data(), thumbnail.size());
        return static_cast<int>(thumbnail.size());
    }
    int SendP2PMsg(const char* from, const char* to, int stream, int type, const char* text) override {
        Call(std::string("p2pmsg ") + from + ">" + to + " " + std::to_string(stream) + " " + std::to_string(type) + " " +
             text);
        return 0;
    }
    std::string DeviceId() override { return "cam-1"; }
    int MaxFrameLen() override { return 65536; }
    StreamCallbackParam Host() override { return host; }
    int StartAudioTalk(const char* source) override {
        std::lock_guard<std::mutex> hold(lock);
        if (!talker.empty() && talker != source) return 0;
        talker = source;
        return 1;
    }
    void StopAudioTalk(const char*) override {
        std::lock_guard<std::mutex> hold(lock);
        talker.clear();
    }
    void AddAudioTalkBytes(int count) override {
        std::lock_guard<std::mutex> hold(lock);
        talkBytes += count;
    }
    std::string AudioTalkSource() override {
        std::lock_guard<std::mutex> hold(lock);
        return talker;
    }
    int WriteAudio(const uint8_t* data, int length, int64_t, int64_t) override {
        std::lock_guard<std::mutex> hold(lock);
        if (!data || length == 0) {
            calls.push_back("audio stop");
        } else {
            played.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        }
        return 1;
    }
    void Call(const std::string& c) {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(c);
    }
    int Count(const std::string& c) {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const std::string& x : calls) n += x == c ? 1 : 0;
        return n;
    }

    std::mutex lock;
    std::vector<std::string> calls;
    std::deque<Read> liveReads, cardReads;
    std::string thumbnail, played, talker;
    int talkBytes = 0;
    int liveHandle = 0, cardHandle = 0;
    StreamCallbackParam host{};
};

// What the host's callbacks received.
std::mutex g_hostLock;
std::vector<std::string> g_hostCalls;
int PlaybackHostSet(int code, void* value) {
    std::lock_guard<std::mutex> hold(g_hostLock);
    g_hostCalls.push_back("set " + std::to_string(code) + " " + std::to_string(*static_cast<int*>(value)));
    return 0;
}
int PlaybackHostMessage(const char* header, const char* body, int mode, int) {
    std::lock_guard<std::mutex> hold(g_hostLock);
    g_hostCalls.push_back(std::string(header) + "|" + body + "|" + std::to_string(mode));
    return 0;
}
int PlaybackHostTalk(const char*, int, int, int, int, int) { return 0; }
std::vector<std::string> HostCalls() {
    std::lock_guard<std::mutex> hold(g_hostLock);
    return g_hostCalls;
}

// A viewer's packet: a relay message framed with its length.
std::string ClientCommand(int code, const char* sender, const std::string& body, int cmdid = -1, int channelNo = -1) {
    RelayMessage m{};
    m.type = 9;
    m.has_client_cmd = true;
    m.client_cmd.cmdtype = static_cast<uint32_t>(code);
    std::string s = sender ? sender : "";
    std::string b = body;
    if (sender) m.client_cmd.deviceid = &s[0];
    if (!body.empty()) m.client_cmd.message = &b[0];
    if (cmdid >= 0) {
        m.client_cmd.has_cmdid = true;
        m.client_cmd.cmdid = static_cast<uint32_t>(cmdid);
    }
    if (channelNo >= 0) {
        m.client_cmd.has_channelno = true;
        m.client_cmd.channelno = static_cast<uint32_t>(channelNo);
    }
    std::vector<uint8_t> out(4096);
    int length = static_cast<int>(out.size());
    EXPECT_EQ(1, SerializeProtobuf(&m, out.data(), &length));
    return std::string(out.begin(), out.begin() + length);
}

std::string TalkPackage(const char* source, const std::string& audio) {
    std::vector<uint8_t> out(4096);
    int length = static_cast<int>(out.size());
    EXPECT_EQ(0, SetMediaPackageCmd(audio.empty() ? nullptr : audio.data(), static_cast<int>(audio.size()), out.data(),
                                    &length, 1, 0, 0, 40, 1000, 0, source, 0, nullptr, 0));
    return std::string(out.begin(), out.begin() + length);
}

// What the camera sent, message by message; raw frame bytes after a frame
// header package become an item "raw:<bytes>". Read field by field as a
// viewer's lenient decoder does (a flag package carries no data field).
struct Sent {
    std::vector<std::string> items;
};

bool Varint(const std::string& b, size_t* at, size_t end, uint64_t* out) {
    *out = 0;
    for (int shift = 0; *at < end && shift < 64; shift += 7) {
        const uint8_t c = static_cast<uint8_t>(b[(*at)++]);
        *out |= uint64_t{c & 0x7fu} << shift;
        if (!(c & 0x80)) return true;
    }
    return false;
}

// The varint fields of a message, and the spans of its length-delimited ones.
struct Fields {
    std::map<int, uint64_t> numbers;
    std::map<int, std::pair<size_t, size_t>> spans;
};
bool ReadFields(const std::string& b, size_t at, size_t end, Fields* f) {
    while (at < end) {
        uint64_t tag = 0, v = 0;
        if (!Varint(b, &at, end, &tag)) return false;
        const int field = static_cast<int>(tag >> 3);
        if ((tag & 7) == 0) {
            if (!Varint(b, &at, end, &v)) return false;
            f->numbers[field] = v;
        } else if ((tag & 7) == 2) {
            if (!Varint(b, &at, end, &v) || at + v > end) return false;
            f->spans[field] = {at, at + v};
            at += v;
        } else {
            return false;
        }
    }
    return true;
}

Sent Parse(const std::string& bytes) {
    Sent out;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const uint32_t n = ReadRelayLength(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
        if (at + 4 + n > bytes.size()) break;
        Fields top;
        if (!ReadFields(bytes, at + 4, at + 4 + n, &top)) break;
        at += 4 + n;
        const int type = static_cast<int>(top.numbers[1]);
        Fields sub;
        if (type == 4 && top.spans.count(5)) {
            ReadFields(bytes, top.spans[5].first, top.spans[5].second, &sub);
            const int kind = static_cast<int>(sub.numbers[1]);
            out.items.push_back("pkg " + std::to_string(kind));
            const size_t size = sub.numbers[5];
            const bool hasData = sub.spans.count(8) && sub.spans[8].second > sub.spans[8].first;
            if ((kind == 1 || kind == 2) && !hasData && size > 0) {
                out.items.push_back("raw:" + bytes.substr(at, size));
                at += size;
            }
        } else if (type == 10 && top.spans.count(11)) {
            ReadFields(bytes, top.spans[11].first, top.spans[11].second, &sub);
            out.items.push_back("ipcam " + std::to_string(sub.numbers[1]));
        } else {
            out.items.push_back("type " + std::to_string(type));
        }
    }
    return out;
}

int CountOf(const Sent& s, const std::string& item) {
    int n = 0;
    for (const std::string& i : s.items) n += i == item ? 1 : 0;
    return n;
}

class P2PPlaybackTest : public ::testing::Test {
   protected:
    P2PPlaybackTest() : client_(new ScriptedClient), p2p_(client_), service_(p2p_, media_) {
        {
            std::lock_guard<std::mutex> hold(g_hostLock);
            g_hostCalls.clear();
        }
        media_.host.pfSetConfigCB = PlaybackHostSet;
        media_.host.pfMessageCB = PlaybackHostMessage;
        media_.host.pfAudioTalkCB = PlaybackHostTalk;
        service_.Init();
        p2p_.StartP2P();
        pump_ = std::thread([this] {
            while (!stopPump_) {
                Board::Clock::Advance(10000);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~P2PPlaybackTest() override {
        service_.Uninit();
        stopPump_ = true;
        pump_.join();
    }

    // A session the viewer `peer` opened on channel `channel`.
    uint32_t Open(const std::string& channel, const std::string& peer) {
        client_->SetChannel(channel, "cam-1", peer);
        if (!p2p_.FindChannel(channel)) p2p_.OnClientChannelStatus(channel.c_str(), 0x11);
        const uint32_t id = ++nextId_;
        p2p_.OnClientSessionStatus(channel.c_str(), P2PSessionId{&nextId_, id}, 1);
        channels_[id] = channel;
        return id;
    }
    void Send(uint32_t id, const std::string& packet) {
        p2p_.OnClientSessionData(channels_[id].c_str(), P2PSessionId{&nextId_, id},
                                 reinterpret_cast<const uint8_t*>(packet.data()), static_cast<int>(packet.size()));
    }
    bool Closed(uint32_t id) { return client_->Destroyed(id); }

    Board::Clock::ManualScope clock_;
    ScriptedClient* client_;
    ScriptedMedia media_;
    P2PNew p2p_;
    P2PPlayback service_;
    std::thread pump_;
    std::atomic<bool> stopPump_{false};
    uint32_t nextId_ = 100;
    std::map<uint32_t, std::string> channels_;
};

// Live: 201, the configuration package, the frame header and the frame's
// raw bytes; command 0 ends it; the host hears of the first and last viewer.
TEST_F(P2PPlaybackTest, LivePreviewSendsStartFlagConfigurationAndFrames) {
    media_.liveReads.push_back({1, KeyRecord(1000, "KEYFRAME", 1700000000123LL), true});
    media_.liveReads.push_back({1, Block(2, 0, 1040, "delta"), false});
    const uint32_t id = Open("c1", "app-1");
    Send(id, ClientCommand(1, "app-1", R"({"channel":0})"));
    ASSERT_TRUE(Eventually([&] { return CountOf(Parse(client_->Sent(id)), "raw:delta") == 1; }));
    EXPECT_EQ(1, service_.GetLiveClientCount());
    Send(id, ClientCommand(0, "app-1", ""));
    ASSERT_TRUE(Eventually([&] { return Closed(id); }));
    const Sent sent = Parse(client_->Sent(id));
    const std::vector<std::string> expected = {"pkg 201", "pkg 4", "pkg 2", "raw:KEYFRAME", "pkg 2", "raw:delta"};
    ASSERT_GE(sent.items.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(sent.items.begin(), sent.items.begin() + 6));
    EXPECT_EQ(1, media_.Count("open 0 0 0"));
    EXPECT_TRUE(Eventually([&] { return media_.Count("release live") == 1; }));
    EXPECT_EQ(0, service_.GetLiveClientCount());
    const std::vector<std::string> host = HostCalls();
    EXPECT_EQ((std::vector<std::string>{"set 64 1", "set 64 0"}), host);
}

// A held-back live stream: ipcam command 101 once, however long it lasts.
TEST_F(P2PPlaybackTest, AHeldBackLiveStreamIsToldOnce) {
    for (int i = 0; i < 5; ++i) media_.liveReads.push_back({-5968, "", false});
    media_.liveReads.push_back({1, KeyRecord(1000, "K", 1), true});
    const uint32_t id = Open("c1", "app-1");
    Send(id, ClientCommand(1, "app-1", "{}"));
    ASSERT_TRUE(Eventually([&] { return CountOf(Parse(client_->Sent(id)), "raw:K") == 1; }));
    EXPECT_EQ(1, CountOf(Parse(client_->Sent(id)), "ipcam 101"));
    Send(id, ClientCommand(0, "app-1", ""));
    ASSERT_TRUE(Eventually([&] { return Closed(id); }));
}

// Playback: a start at the first valid instant is refused, 1 ms later it
// opens; the end of the recording sends 200, and a new command 1 starts
// again with a new 201; speeds come only from a "pbparam" text.
TEST_F(P2PPlaybackTest, PlaybackStartsAfterTheFirstValidTimeAndRestartsAfterItsEnd) {
    media_.cardReads.push_back({1, KeyRecord(0, "CARD", 1458214674500LL), true});
    media_.cardReads.push_back({-1, "", false});
    const uint32_t id = Open("c1", "app-1");
    Send(id, ClientCommand(1, "app-1", R"({"starttime":1458214674000})"));
    Send(id, ClientCommand(1, "app-1", R"({"starttime":1458214674001,"pbparam":"{\"pb_speed\":\"2\"}"})"));
    ASSERT_TRUE(Eventually([&] { return CountOf(Parse(client_->Sent(id)), "pkg 200") == 1; }));
    EXPECT_EQ(0, media_.Count("open 0 1458214674000 0"));
    EXPECT_EQ(1, media_.Count("open 0 1458214674001 0"));
    EXPECT_EQ(1, media_.Count("speed 2"));
    EXPECT_EQ(1, CountOf(Parse(client_->Sent(id)), "raw:CARD"));
    {
        std::lock_guard<std::mutex> hold(media_.lock);
        media_.cardReads.clear();
        media_.cardReads.push_back({1, KeyRecord(0, "AGAIN", 1458214675000LL), true});
        media_.cardReads.push_back({0, "", false});
    }
    Send(id, ClientCommand(1, "app-1", R"({"starttime":1458214680000,"pbparam":{"pb_speed":"3"}})"));
    ASSERT_TRUE(Eventually([&] { return CountOf(Parse(client_->Sent(id)), "raw:AGAIN") == 1; }));
    EXPECT_EQ(1, media_.Count("speed 1"));
    // Three 201 flags: the session's start, the second command, the restart.
    EXPECT_EQ(3, CountOf(Parse(client_->Sent(id)), "pkg 201"));
    Send(id, ClientCommand(0, "app-1", ""));
    ASSERT_TRUE(Eventually([&] { return Closed(id); }));
    EXPECT_TRUE(Eventually([&] { return media_.Count("release card") >= 2; }));
}

// A channel the camera lacks is refused before anything is opened, and the
// session plays on; each handle goes back on the channel it was opened on,
// whatever the viewer's later commands named.
TEST_F(P2PPlaybackTest, UnknownChannelsOpenNothingAndHandlesGoBackWhereTheyCameFrom) {
    const uint32_t id = Open("c1", "app-1");
    const std::string log = CaptureLog([&] {
        Send(id, ClientCommand(1, "app-1", R"({"channel":1})"));
        for (const char* channel : {"7", "-5", "1099511627776", "4294967296"}) {
            Send(id, ClientCommand(1, "app-1",
                                   std::string(R"({"starttime":1458214680000,"channel":)") + channel + "}"));
        }
        Send(id, ClientCommand(2, "app-1", ""));  // any other code names channel 0
        Send(id, ClientCommand(0, "app-1", ""));
        ASSERT_TRUE(Eventually([&] { return Closed(id); }));
        ASSERT_TRUE(Eventually([&] { return media_.Count("release live") == 1; }));
    });
    EXPECT_TRUE(Has(log, "invalid channel:7."));
    // A channel no int holds is refused as the number it is.
    EXPECT_TRUE(Has(log, "starttime, endtime or channel out of range."));
    std::vector<std::string> opens;
    {
        std::lock_guard<std::mutex> hold(media_.lock);
        for (const std::string& c : media_.calls)
            if (c.rfind("open", 0) == 0) opens.push_back(c);
    }
    EXPECT_EQ(std::vector<std::string>{"open 1 0 0"}, opens);
    EXPECT_EQ(1, media_.Count("released on 1"));
    EXPECT_EQ(0, media_.Count("release card"));
}

TEST(P2PPlaybackSpeedTest, OnlyATextPbparamWithATextSpeedSetsIt) {
    struct Row {
        const char* body;
        int speed;
    } rows[] = {
        {R"({"pbparam":"{\"pb_speed\":\"4\"}"})", 4},
        {R"({"pbparam":{"pb_speed":"4"}})", 1},
        {R"({"pbparam":"{\"pb_speed\":4}"})", 1},
        {R"({"pbparam":"{\"pb_speed\":\"fast\"}"})", 1},
        {R"({})", 1},
        {"not json", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.body);
        EXPECT_EQ(r.speed, P2pPlayback_v2::ParseSpeed(r.body));
    }
}

// Two viewers stream; a third gets ipcam 100 and its session is closed.
TEST_F(P2PPlaybackTest, AThirdViewerIsTurnedAway) {
    const uint32_t a = Open("c1", "app-1");
    const uint32_t b = Open("c2", "app-2");
    Send(a, ClientCommand(1, "app-1", "{}"));
    Send(b, ClientCommand(1, "app-2", "{}"));
    ASSERT_TRUE(Eventually([&] { return service_.GetLiveClientCount() == 2; }));
    const uint32_t c = Open("c3", "app-3");
    Send(c, ClientCommand(1, "app-3", "{}"));
    ASSERT_TRUE(Eventually([&] { return Closed(c); }));
    EXPECT_EQ(1, CountOf(Parse(client_->Sent(c)), "ipcam 100"));
    Send(a, ClientCommand(0, "app-1", ""));
    Send(b, ClientCommand(0, "app-2", ""));
    ASSERT_TRUE(Eventually([&] { return Closed(a) && Closed(b); }));
}

// A silent session is closed after its 49 reads; a first message that asks
// for no service is closed at once; a command naming another peer is refused.
TEST_F(P2PPlaybackTest, SessionsWithoutAServiceAreClosed) {
    const uint32_t silent = Open("c1", "app-1");
    const uint32_t other = Open("c2", "app-2");
    const uint32_t foreign = Open("c3", "app-3");
    const std::string log = CaptureLog([&] {
        Send(other, ClientCommand(2, "app-2", ""));
        Send(foreign, ClientCommand(33, "app-1", "{\"x\":1}"));
        ASSERT_TRUE(Eventually([&] { return Closed(other) && Closed(foreign); }));
        ASSERT_TRUE(Eventually([&] { return Closed(silent); }));
    });
    EXPECT_TRUE(Has(log, "read msg err,err=0"));
    EXPECT_TRUE(Has(log, "refuse p2p message from app-1 on the channel of app-3"));
    EXPECT_TRUE(HostCalls().empty());
}

// Requests reach the host's message callback with the channel's peer as
// "deviceid", "cmdid" and "channelno" only when given.
TEST_F(P2PPlaybackTest, RequestsReachTheHostFromTheChannelsPeer) {
    const uint32_t id = Open("c1", "app-1");
    Send(id, ClientCommand(33, "app-1", "first"));
    Send(id, ClientCommand(34, nullptr, "second", 7, 1));
    ASSERT_TRUE(Eventually([&] { return HostCalls().size() == 2; }));
    const std::vector<std::string> calls = HostCalls();
    EXPECT_EQ("{\n   \"deviceid\" : \"app-1\"\n}\n|first|2", calls[0]);
    EXPECT_EQ("{\n   \"channelno\" : 1,\n   \"cmdid\" : 7,\n   \"deviceid\" : \"app-1\"\n}\n|second|2", calls[1]);
    client_->SetChannel("c1", "cam-1", "app-1");
    p2p_.OnClientChannelStatus("c1", 0x60);
    ASSERT_TRUE(Eventually([&] { return Closed(id); }));
}

// Talk: the audio in order to the player, length 0 ends it; a second talk
// session while one runs is closed.
TEST_F(P2PPlaybackTest, TalkAudioPlaysInOrderUntilAnEmptyPackage) {
    const uint32_t id = Open("c1", "app-1");
    Send(id, TalkPackage("app-1", "one,"));
    ASSERT_TRUE(Eventually([&] { return media_.AudioTalkSource() == "app-1"; }));
    const uint32_t second = Open("c2", "app-2");
    Send(second, TalkPackage("app-2", "intruder"));
    ASSERT_TRUE(Eventually([&] { return Closed(second); }));
    Send(id, TalkPackage("app-1", "two,"));
    Send(id, TalkPackage("app-1", "three"));
    Send(id, TalkPackage("app-1", ""));
    ASSERT_TRUE(Eventually([&] { return Closed(id); }));
    std::lock_guard<std::mutex> hold(media_.lock);
    EXPECT_EQ("one,two,three", media_.played);
    EXPECT_EQ(13, media_.talkBytes);
    EXPECT_TRUE(media_.talker.empty());
}

// The thumbnail: a 4-byte big-endian length and the picture, again on a
// repeated request.
TEST_F(P2PPlaybackTest, TheThumbnailIsSentWithItsLengthAndAgainOnRequest) {
    media_.thumbnail = std::string("\xff\xd8jpeg\xff\xd9", 8);
    const uint32_t id = Open("c1", "app-1");
    Send(id, ClientCommand(3, "app-1", ""));
    const std::string one = std::string("\0\0\0\x08", 4) + media_.thumbnail;
    ASSERT_TRUE(Eventually([&] { return client_->Sent(id) == one; }));
    Send(id, ClientCommand(3, "app-1", ""));
    ASSERT_TRUE(Eventually([&] { return client_->Sent(id) == one + one; }));
    p2p_.OnClientChannelStatus("c1", 0x60);
    ASSERT_TRUE(Eventually([&] { return Closed(id); }));
}

// A reply to a streaming viewer is sent by the session loop and completes;
// a peer without a session gets -5988.
TEST_F(P2PPlaybackTest, AMessageToAViewerIsSentByItsSession) {
    EXPECT_EQ(-5988, service_.SendXMPPMessage("app-1", "hi", 1000, 1, 0, 0));
    const uint32_t id = Open("c1", "app-1");
    Send(id, ClientCommand(1, "app-1", "{}"));
    ASSERT_TRUE(Eventually([&] { return service_.GetLiveClientCount() == 1; }));
    ASSERT_TRUE(Eventually([&] { return CountOf(Parse(client_->Sent(id)), "pkg 201") == 1; }));
    EXPECT_EQ(0, service_.SendXMPPMessage("app-1", R"({"reply":1})", 5000, 1, 0, 0));
    EXPECT_EQ(1, CountOf(Parse(client_->Sent(id)), "ipcam 33"));
    Send(id, ClientCommand(0, "app-1", ""));
    ASSERT_TRUE(Eventually([&] { return Closed(id); }));
}

// Teardown with services running: every session is closed and the service
// waits for them before the client goes.
TEST_F(P2PPlaybackTest, UninitEndsRunningServicesFirst) {
    const uint32_t live = Open("c1", "app-1");
    const uint32_t request = Open("c2", "app-2");
    Send(live, ClientCommand(1, "app-1", "{}"));
    Send(request, ClientCommand(33, "app-2", "x"));
    ASSERT_TRUE(Eventually([&] { return service_.GetLiveClientCount() == 1 && HostCalls().size() >= 2; }));
    service_.Uninit();
    EXPECT_EQ(0, service_.RunningServices());
    EXPECT_TRUE(Closed(live));
    EXPECT_TRUE(Closed(request));
    EXPECT_EQ(1, client_->Count("destroy"));
}

}  // namespace
