// Talk-back over the relay: the player hands the host the viewer's audio
// in order and ends each talk once; the session admits one viewer at a
// time and ends its talk on an end marker, a message file's planned end,
// silence, the viewer leaving, the connection closing or sending switched
// off. Usage images: the queue, the server's request and its answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cloudstream/buffers/AudioTalk.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/session/SessionTalk.h"
#include "cloudstream/session/UsageImage.h"
#include "tests/cloudstream/session_parts.h"
#include "tests/support/eventually.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;
using CloudTest::TalkAudio;
using TestSupport::CFakeHost;
using TestSupport::Eventually;
using TestSupport::HostCall;

// What the host's talk-back callback got: the bytes of each talk and the
// number of end calls.
struct TalkHeard {
    std::string bytes;
    std::vector<int> values;
    int ends = 0;
};

TalkHeard Heard() {
    TalkHeard heard;
    for (const HostCall& c : CFakeHost::Instance().Calls()) {
        if (c.fn != "pfAudioTalkCB") continue;
        if (c.hasData) {
            heard.bytes += c.data;
            heard.values.push_back(c.code);
        } else {
            ++heard.ends;
        }
    }
    return heard;
}

std::string Bytes(uint8_t first, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i);
    return s;
}

class TalkTest : public ::testing::Test, public CloudTest::SessionParts {
   public:
    void SetUp() override {
        UseFakeHost();
        CaptureLog([&] { player_.Start(); });
    }
    void TearDown() override {
        CaptureLog([&] { player_.Stop(); });
    }
    // Waits until the host got `ends` end calls.
    bool Ends(int ends) {
        return Eventually([&] { return Heard().ends >= ends; });
    }
    // One package of the viewer with `n` audio bytes from `first` (n 0: the
    // end marker).
    void Feed(const char* viewer, uint32_t n, uint32_t flags = 0, uint8_t first = 1) {
        const std::string audio = Bytes(first, n);
        talk_.HandleAudioPackage(TalkAudio(viewer, n, 0, flags), reinterpret_cast<const uint8_t*>(audio.data()),
                                 static_cast<uint32_t>(audio.size()), 7);
    }

    CAudioTalk player_{config_, faults_};
    SessionTalk talk_{config_, player_};
};

TEST_F(TalkTest, ThePlayerHandsEachTalkInOrderAndEndsItOnce) {
    const std::string first = Bytes(10, 700), second = Bytes(90, 300);
    std::string log = CaptureLog([&] {
        for (size_t at = 0; at < first.size(); at += 320) {
            const size_t n = std::min<size_t>(320, first.size() - at);
            EXPECT_EQ(1, player_.WriteAudio(reinterpret_cast<const uint8_t*>(first.data() + at), static_cast<int>(n),
                                            0, 40, 1));
        }
        player_.WriteAudio(nullptr, 0, 0, 0, 0);
        ASSERT_TRUE(Ends(1));
        player_.WriteAudio(reinterpret_cast<const uint8_t*>(second.data()), static_cast<int>(second.size()), 0, 40, 0);
        player_.WriteAudio(nullptr, 0, 0, 0, 0);
        ASSERT_TRUE(Ends(2));
        // Joined: its last line is written.
        player_.Stop();
        player_.Start();
    });
    const TalkHeard heard = Heard();
    EXPECT_EQ(first + second, heard.bytes);
    EXPECT_EQ(2, heard.ends);
    EXPECT_EQ((std::vector<int>{1, 1, 1, 0}), heard.values);
    size_t lines = 0;
    for (size_t at = log.find("audio talk end, talk dur:"); at != std::string::npos;
         at = log.find("audio talk end, talk dur:", at + 1))
        ++lines;
    EXPECT_EQ(2u, lines) << log;
}

TEST_F(TalkTest, ThePlayersBufferRules) {
    struct Row {
        const char* name;
        bool stopped;       // the player stopped before the write
        int64_t span;       // end - start of the block
        int limitAfter;     // the buffer's entry limit after it
        int written;        // WriteAudio's result
    } rows[] = {
        {"a span sizes the buffer", false, 40, 1200 / 40, 1},
        {"equal start and end keep the count", false, 0, 1200 / 40, 1},
        {"a write after the stop queues nothing", true, 20, 1200 / 40, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CaptureLog([&] {
            if (r.stopped) player_.Stop();
            EXPECT_EQ(r.written, player_.WriteAudio(CloudTest::kTalkBytes, 4, 100, 100 + r.span, 0));
            EXPECT_EQ(r.limitAfter, player_.BufferLimit());
            if (r.stopped) {
                EXPECT_EQ(0, player_.BufferedCount());
                player_.Start();
            }
        });
    }
}

TEST_F(TalkTest, WithoutAHostPlayerTheAudioIsConsumedWithoutAnEndCall) {
    StreamCallbackParam callbacks = CFakeHost::Instance().Callbacks({"pfAudioTalkCB"});
    config_.SetConfig(kCfgCallbacks, &callbacks);
    CaptureLog([&] {
        player_.WriteAudio(CloudTest::kTalkBytes, 4, 0, 40, 0);
        player_.WriteAudio(nullptr, 0, 0, 0, 0);
        EXPECT_TRUE(Eventually([&] { return player_.BufferedCount() == 0; }));
    });
    EXPECT_EQ(0, Heard().ends);
    EXPECT_TRUE(Heard().bytes.empty());
}

// A block too large for the player is dropped, and the blocks queued
// behind it play without another write to wake the player.
TEST_F(TalkTest, ABlockTooLargeForThePlayerIsDroppedAndTheNextOnesPlay) {
    const std::string large(CAudioTalk::kBlockBytes + 100, 'x');
    const std::string next = Bytes(40, 300);
    CaptureLog([&] {
        player_.WriteAudio(reinterpret_cast<const uint8_t*>(large.data()), static_cast<int>(large.size()), 0, 40, 0);
        player_.WriteAudio(reinterpret_cast<const uint8_t*>(next.data()), static_cast<int>(next.size()), 0, 40, 0);
        player_.WriteAudio(nullptr, 0, 0, 0, 0);
        ASSERT_TRUE(Ends(1));
    });
    EXPECT_EQ(next, Heard().bytes);
}

// Which viewer talks: none without an id, one at a time, the next after
// the first one's end.
TEST_F(TalkTest, OneViewerTalksAtATime) {
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, uint32_t>> packages;  // (viewer, bytes)
        const char* talking;                                     // afterwards
        size_t bytesHeard;
        int ends;  // the player's end calls, the final stop's included
    } rows[] = {
        {"an empty id", {{"", 320}}, "", 0, 0},
        {"no id", {{nullptr, 320}}, "", 0, 0},
        {"a second viewer is dropped", {{"app-7", 320}, {"app-8", 320}}, "app-7", 320, 1},
        {"after the end marker the next one talks", {{"app-7", 320}, {"app-7", 0}, {"app-8", 100}}, "app-8", 420, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CFakeHost::Instance().ClearCalls();
        CaptureLog([&] {
            for (const auto& p : r.packages) Feed(p.first, p.second);
            talk_.StopTalk(nullptr);
            EXPECT_TRUE(Ends(r.ends));
        });
        EXPECT_EQ(r.bytesHeard, Heard().bytes.size());
        CaptureLog([&] {});
        EXPECT_EQ("", config_.GetAudioTalkSource());
    }
    // The talking id is the store's while the talk runs.
    CaptureLog([&] {
        Feed("app-7", 320);
        EXPECT_EQ("app-7", config_.GetAudioTalkSource());
        EXPECT_EQ("app-7", talk_.Peer());
        talk_.StopTalk(nullptr);
    });
}

// The ends of a talk, each handing the player one end mark and letting the
// viewer's id go.
TEST_F(TalkTest, EveryStopEndsTheTalkOnce) {
    struct Row {
        const char* name;
        std::function<void(TalkTest&)> stop;
        bool ends;
        const char* line;
    } rows[] = {
        {"end marker", [](TalkTest& t) { t.Feed("app-7", 0); }, true, "audio talk from app-7 stopped ok"},
        {"the viewer went offline", [](TalkTest& t) { t.talk_.StopTalk("app-7"); }, true, ""},
        {"another viewer went offline", [](TalkTest& t) { t.talk_.StopTalk("app-8"); }, false, ""},
        {"the connection ended", [](TalkTest& t) { t.talk_.StopTalk(nullptr); }, true, ""},
        {"sending switched off", [](TalkTest& t) { t.talk_.Disallow(nullptr); }, true, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CFakeHost::Instance().ClearCalls();
        talk_.SetAllowed(1);
        const std::string log = CaptureLog([&] {
            Feed("app-7", 320);
            r.stop(*this);
            if (r.ends) { EXPECT_TRUE(Ends(1)); }
        });
        EXPECT_EQ(r.ends ? "" : "app-7", talk_.Peer());
        EXPECT_EQ(r.ends ? "" : "app-7", config_.GetAudioTalkSource());
        EXPECT_TRUE(Has(log, r.line)) << log;
        CaptureLog([&] { talk_.StopTalk(nullptr); });
    }
    // Switched off, a viewer's audio starts nothing.
    CaptureLog([&] {
        talk_.Disallow(nullptr);
        Feed("app-7", 320);
    });
    EXPECT_EQ("", talk_.Peer());
}

// Silence ends a talk after 15 s, the planned end of a message file when
// it passes; audio before it restarts the talk.
TEST_F(TalkTest, TheWatchdogsLimits) {
    struct Row {
        const char* name;
        uint32_t flags;
        int files;           // packages of 320 bytes
        bool marker;         // end marker after them
        int64_t firstWait;   // ms, then a watchdog
        bool stoppedFirst;
        int64_t secondWait;  // ms more, then a watchdog
        bool stoppedSecond;
        const char* line;
    } rows[] = {
        {"15000 ms of silence keep the talk", 0, 1, false, 15000, false, 1, true,
         "stopped because 15s no audio data received."},
        {"a message file ends 2000 ms after its start", SessionTalk::kFileFlag, 50, true, 2000, false, 1, true,
         "stopped for audio message."},
        {"a message file's marker alone does not stop it", SessionTalk::kFileFlag, 50, true, 0, false, 0, false,
         "will stop at"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string log = CaptureLog([&] {
            for (int i = 0; i < r.files; ++i) Feed("app-7", 320, r.flags);
            if (r.marker) Feed("app-7", 0);
            Board::Clock::Advance(r.firstWait * 1000);
            EXPECT_EQ(r.stoppedFirst, talk_.CheckStopped(7));
            Board::Clock::Advance(r.secondWait * 1000);
            EXPECT_EQ(r.stoppedSecond, talk_.CheckStopped(7));
            talk_.StopTalk(nullptr);
        });
        EXPECT_TRUE(Has(log, r.line)) << log;
        if (r.flags) { EXPECT_TRUE(Has(log, "audio talk receive 16000B/2000ms")) << log; }
    }
    // Audio after a message file's marker starts the talk anew: the old
    // planned end no longer applies.
    const std::string log = CaptureLog([&] {
        for (int i = 0; i < 50; ++i) Feed("app-7", 320, SessionTalk::kFileFlag);
        Feed("app-7", 0);
        Board::Clock::Advance(1000 * 1000);
        Feed("app-7", 320);
        Board::Clock::Advance(1500 * 1000);
        EXPECT_FALSE(talk_.CheckStopped(7));
        EXPECT_EQ("app-7", talk_.Peer());
        talk_.StopTalk(nullptr);
    });
    EXPECT_TRUE(Has(log, "audio talk from app-7 restarted at")) << log;
}

TEST_F(TalkTest, APackageAnnouncingMoreAudioThanItCarriesIsDropped) {
    CaptureLog([&] {
        const uint8_t audio[100] = {9};
        talk_.HandleAudioPackage(TalkAudio("app-7", 320), audio, sizeof audio, 7);
        talk_.HandleAudioPackage(TalkAudio("app-7", 320), nullptr, 0, 7);
        talk_.HandleAudioPackage(TalkAudio("app-7", 60), audio, sizeof audio, 7);
        Feed("app-7", 0);
        EXPECT_TRUE(Ends(1));
    });
    EXPECT_EQ(60u, Heard().bytes.size());
}

// --- usage images ---------------------------------------------------------

UsageImageRecord Usage(const char* name, const char* picture, int code = 0, int64_t timeMs = 1700000000000LL) {
    UsageImageRecord r{};
    std::snprintf(r.usage, sizeof r.usage, "%s", name);
    r.picture = const_cast<char*>(picture);
    r.length = picture ? static_cast<int32_t>(std::strlen(picture)) : 0;
    r.code = code;
    r.timeMs = timeMs;
    return r;
}

TEST(UsageImageQueue, RecordsAreCheckedAndTheNewestThreeKept) {
    Board::Clock::ManualScope clock(1000000000LL, 1750000000000LL * 1000);
    struct Row {
        const char* name;
        UsageImageRecord record;
        bool enabled;
        int code;
        size_t pictureBytes;
        int64_t timeMs;
    } rows[] = {
        {"a picture", Usage("door", "JPEG"), true, 0, 4, 1700000000000LL},
        {"time 0 is now", Usage("door", "JPEG", 0, 0), true, 0, 4, 1750000000000LL},
        {"no name", Usage("", "JPEG"), true, 2, 0, 1700000000000LL},
        {"no picture", Usage("door", nullptr), true, 3, 0, 1700000000000LL},
        {"sending off", Usage("door", "JPEG"), false, 4, 0, 1700000000000LL},
        {"a failure code passes", Usage("door", nullptr, 1), true, 1, 0, 1700000000000LL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        UsageImage queue;
        CaptureLog([&] { EXPECT_EQ(0, queue.OnUsageImage(&r.record, r.enabled)); });
        UsageImageRecord out{};
        ASSERT_EQ(0, queue.PopImage(&out));
        EXPECT_EQ(r.code, out.code);
        EXPECT_EQ(r.pictureBytes, static_cast<size_t>(out.length));
        EXPECT_EQ(r.pictureBytes != 0, out.picture != nullptr);
        if (out.picture) { EXPECT_NE(r.record.picture, out.picture) << "the queue holds a copy"; }
        EXPECT_EQ(r.timeMs, out.timeMs);
        UsageImage::FreeImage(&out);
        EXPECT_EQ(-1, queue.PopImage(&out));
    }
    UsageImage queue;
    CaptureLog([&] {
        EXPECT_EQ(BROOK_ERR_BAD_ARG, queue.OnUsageImage(nullptr, true));
        for (const char* name : {"a", "b", "c", "d"}) {
            const UsageImageRecord r = Usage(name, "JPEG");
            queue.OnUsageImage(&r, true);
        }
    });
    EXPECT_EQ(3, queue.Count());
    UsageImageRecord out{};
    queue.PopImage(&out);
    EXPECT_STREQ("b", out.usage);
    UsageImage::FreeImage(&out);
    queue.Clear();
    EXPECT_EQ(0, queue.Count());
}

// The message as the relay reads it: command 8, one info of type 15.
struct UsageMessage {
    std::map<std::string, std::string> properties;
    std::string picture;
    uint32_t cmd = 0, type = 0, dataSize = 0;
};

UsageMessage ReadUsageMessage(const std::string& packet) {
    UsageMessage m;
    std::vector<uint8_t> frame(1 << 20);
    RelayFrameBuffer buffer{frame.data(), static_cast<uint32_t>(frame.size()), 0};
    RelayMessage message;
    size_t used = 0;
    EXPECT_EQ(kRelayPacketOk, DecodeRelayPacket(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(),
                                                &message, &buffer, &used));
    if (!message.has_msg_cmd || message.msg_cmd.infos_count != 1) return m;
    m.cmd = message.msg_cmd.cmd;
    const MsgInfo& info = message.msg_cmd.infos[0];
    m.type = info.type;
    m.dataSize = info.data_size;
    for (pb_size_t i = 0; i < info.properties_count; ++i)
        m.properties[info.properties[i].key] = info.properties[i].value ? info.properties[i].value : "";
    // The info's data is not read back by the decoder: the picture is
    // looked for in the packet whole.
    if (info.data_size && packet.size() >= info.data_size) m.picture = packet;
    ReleaseRelayMessage(&message);
    return m;
}

TEST(UsageImageMessage, CarriesTheRecordAndTheWholePicture) {
    const std::string jpeg = std::string("\xff\xd8", 2) + std::string(3000, 'j') + std::string("\xff\xd9", 2);
    UsageImageRecord r = Usage("door", nullptr, 0, 1700000000123LL);
    r.picture = const_cast<char*>(jpeg.data());
    r.length = static_cast<int32_t>(jpeg.size());
    std::vector<uint8_t> out(8192);
    int length = static_cast<int>(out.size());
    CaptureLog([&] { ASSERT_EQ(0, SetUsageImageMessageCmd(r, out.data(), &length)); });
    const UsageMessage m = ReadUsageMessage(std::string(reinterpret_cast<char*>(out.data()), length));
    EXPECT_EQ(8u, m.cmd);
    EXPECT_EQ(15u, m.type);
    EXPECT_EQ("door", m.properties.at("usage"));
    EXPECT_EQ("{\n   \"status\" : 0\n}\n", m.properties.at("cameraStatus"));
    EXPECT_EQ("1700000000123", m.properties.at("ipcamTime"));
    EXPECT_EQ("1", m.properties.at("fileType"));
    EXPECT_EQ("1", m.properties.at("upMode"));
    EXPECT_NE(std::string::npos, m.picture.find(jpeg));
    EXPECT_EQ(jpeg.size(), m.dataSize);
}

class UsageRequestTest : public ::testing::Test, protected CloudTest::SessionParts {
   protected:
    void SetUp() override { UseFakeHost(); }
};

// Server command 53: the host is asked for the picture, or the request is
// answered at once with its code and no picture.
TEST_F(UsageRequestTest, TheServersRequestIsPassedOnOrAnsweredAtOnce) {
    const std::string longName = std::string("{\"usage\":\"") + std::string(128, 'u') + "\"}";
    struct Row {
        const char* name;
        std::string text;
        bool hostQuery;  // the store has pfGetConfigCB
        int sending;
        int code;        // -1: passed to the host as query 88
    } rows[] = {
        {"a usage", "{\"usage\":\"door\"}", true, 1, -1},
        {"not JSON", "door", true, 1, 2},
        {"no usage", "{\"purpose\":\"door\"}", true, 1, 2},
        {"a usage of 128 characters", longName, true, 1, 2},
        {"a usage that is no text", "{\"usage\":7}", true, 1, 2},
        {"no host query", "{\"usage\":\"door\"}", false, 1, 1},
        {"sending off", "{\"usage\":\"door\"}", true, 0, 4},
        {"empty", "", true, 1, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StreamCallbackParam callbacks =
            CFakeHost::Instance().Callbacks(r.hostQuery ? std::vector<std::string>{} : std::vector<std::string>{"pfGetConfigCB"});
        config_.SetConfig(kCfgCallbacks, &callbacks);
        CFakeHost::Instance().ClearCalls();
        CloudTest::SendingSession s(config_, cache_, &workLog_, faults_);
        std::string text = r.text;
        RelayMessage command = CloudTest::ServerCommand(true, 53, &text[0]);
        CaptureLog([&] {
            s.Init(0, 0);
            s.StartSendStreamData(r.sending);
            EXPECT_EQ(0, s.HandleServerCmd(nullptr, command));
        });
        std::vector<std::string> asked;
        for (const HostCall& c : CFakeHost::Instance().Calls())
            if (c.fn == "pfGetConfigCB" && c.code == 88) asked.push_back(c.data);
        if (r.code < 0) {
            EXPECT_EQ(std::vector<std::string>{"door"}, asked);
            EXPECT_TRUE(s.Sent().empty());
            continue;
        }
        EXPECT_TRUE(asked.empty());
        ASSERT_EQ(1u, s.Sent().size());
        const UsageMessage m = ReadUsageMessage(s.Sent()[0]);
        EXPECT_EQ(8u, m.cmd);
        EXPECT_EQ(15u, m.type);
        EXPECT_EQ("{\n   \"status\" : " + std::to_string(r.code) + "\n}\n", m.properties.at("cameraStatus"));
        EXPECT_EQ(0u, m.properties.count("fileType"));
        EXPECT_EQ(0u, m.dataSize);
    }
    // Offline, a delivered picture is refused.
    CloudTest::SendingSession s(config_, cache_, &workLog_, faults_);
    const UsageImageRecord picture = Usage("door", "JPEG");
    std::string log = CaptureLog([&] {
        s.Init(0, 0);
        EXPECT_EQ(BROOK_ERR_TCP_CONNECT, s.SetUsageImage(&picture));
        EXPECT_EQ(BROOK_ERR_BAD_ARG, s.SetUsageImage(nullptr));
    });
    EXPECT_TRUE(Has(log, "relay disconnect now, ignore usage image")) << log;
    EXPECT_EQ(0, s.QueuedUsageImages());
}

}  // namespace

namespace {

// A session's talk through its own interface: the talking id on the host's
// query, and the session's stops (viewer offline by server command 0,
// sending switched off).
TEST_F(TalkTest, ASessionsTalkEndsWhenItsViewerLeavesOrSendingStops) {
    struct Row {
        const char* name;
        const char* offline;  // server command 0's device id; null: sending off
        bool ends;
    } rows[] = {
        {"the talking viewer went offline", "app-7", true},
        {"another viewer went offline", "app-8", false},
        {"sending switched off", nullptr, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CFakeHost::Instance().ClearCalls();
        CloudTest::SendingSession s(config_, cache_, &workLog_, faults_, nullptr, &player_);
        char peer[128] = {0};
        const std::string log = CaptureLog([&] {
            s.Init(0, 0);
            s.HandleAudioRelayPkg(TalkAudio("app-7"), CloudTest::kTalkBytes, sizeof CloudTest::kTalkBytes);
            s.QueryInfo(3, nullptr, peer);
            if (r.offline) {
                std::string viewer = r.offline;
                RelayMessage m = CloudTest::ServerCommand(true, 0);
                m.server_cmd.deviceid = &viewer[0];
                s.HandleServerCmd(nullptr, m);
            } else {
                s.StartSendStreamData(0);
            }
            if (r.ends) { EXPECT_TRUE(Ends(1)); }
            EXPECT_TRUE(Eventually([&] { return Heard().bytes.size() == sizeof CloudTest::kTalkBytes; }));
        });
        EXPECT_STREQ("app-7", peer);
        EXPECT_EQ(r.ends ? "" : "app-7", s.TalkingPeer());
        EXPECT_EQ(r.ends ? "" : "app-7", config_.GetAudioTalkSource());
        EXPECT_EQ(sizeof CloudTest::kTalkBytes, Heard().bytes.size());
        if (r.offline && r.ends) {
            EXPECT_TRUE(Has(log, "audio talk from app-7 stopped because device offline")) << log;
        }
        if (!r.offline) { EXPECT_TRUE(Has(log, "audio talk from app-7 stopped because turn off")) << log; }
        CaptureLog([&] { s.StartSendStreamData(0); });
    }
}

}  // namespace
