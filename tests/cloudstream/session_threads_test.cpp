// One session's threads together: the encoder's hand-in and the AV queue's
// intake thread, the event thread and a round standing for its relay work
// (pulse ends, forced stops, the live feedback), a send round standing for
// the write thread (server commands, the relay list read, event messages,
// record-end tags and ipcam commands), the SD-card recorder's static
// queries, and the host's events, pictures, settings, event durations and
// send switch, on a moving clock. The ThreadSanitizer tree fails it on a data race or a
// lock taken out of the written order.
#include "cloudstream/session/RealStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/session_parts.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host/fake_host.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::ServerCommand;
using CloudTest::TalkAudio;
using CloudTest::kTalkBytes;
using TestSupport::Eventually;

constexpr int64_t kThreadsWall = 1700000000000LL;
constexpr int kThreadsRounds = 300;

std::vector<uint8_t> ThreadsAccessUnit(bool key) {
    std::vector<uint8_t> unit;
    if (key) {
        for (uint8_t b : {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0xab, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80}) unit.push_back(b);
    }
    for (uint8_t b : {0, 0, 0, 1}) unit.push_back(b);
    unit.push_back(key ? 0x65 : 0x41);
    while (unit.size() < 96) unit.push_back(0x5a);
    return unit;
}

class SessionThreadsTest : public ::testing::Test, protected CloudTest::SessionParts {
   protected:
    void SetUp() override {
        UseFakeHost();
        session_.reset(new CloudTest::SendingSession(config_, cache_, &workLog_, faults_));
        session_->Init(0, 0);
        StreamParam p = session_->Param();
        p.bufferSize = 1 << 21;
        session_->SetStreamParam(p);
    }
    void TearDown() override {
        CaptureLog([&] { session_.reset(); });
    }

    std::unique_ptr<CloudTest::SendingSession> session_;
};

TEST_F(SessionThreadsTest, IntakeSendRoundEventsAndCommandsRunTogether) {
    RealStream& s = *session_;
    CaptureLog([&] { s.Start(); });
    std::atomic<int> finished{0};

    // The encoder: one key frame in ten.
    std::thread encoder([&] {
        for (int i = 0; i < kThreadsRounds; ++i) {
            const bool key = i % 10 == 0;
            std::vector<uint8_t> unit = ThreadsAccessUnit(key);
            MediaFrameHeader f{};
            f.mediaType = kMediaFrameVideo;
            f.codec = kAvCodecH264;
            f.frameType = key ? 'I' : 'P';
            f.timeStamp = static_cast<uint32_t>(i * 40);
            f.timeMs = static_cast<uint64_t>(kThreadsWall + i * 40);
            f.packetValue = static_cast<uint32_t>(i);
            f.data = unit.data();
            f.length = static_cast<uint32_t>(unit.size());
            f.codecParam1 = 640;
            f.codecParam2 = 360;
            s.SetStreaming(&f, 0);
        }
        ++finished;
    });

    // The write thread's round: server commands, the relay list, events and
    // ipcam commands.
    std::thread round([&] {
        const int capacity = config_.MaxFrameLen() + 4096;
        std::vector<uint8_t> out(static_cast<size_t>(capacity));
        std::string viewer = "viewer-1";
        std::string picture = "pic-1";
        for (int i = 0; i < kThreadsRounds; ++i) {
            RelayMessage m = ServerCommand(true, 0);
            switch (i % 4) {
                case 0:  // a viewer leaves: its talk ends
                    m.server_cmd.deviceid = &viewer[0];
                    m.server_cmd.client_count = 1;
                    break;
                case 1:
                    m = ServerCommand(true, 51);
                    m.server_cmd.deviceid = &viewer[0];
                    break;
                case 2:
                    m = ServerCommand(true, 43, &picture[0]);
                    m.server_cmd.has_cmdid = true;
                    m.server_cmd.cmdid = static_cast<uint32_t>(i);
                    break;
                default:
                    m.server_cmd.client_count = 0;
                    break;
            }
            s.HandleServerCmd(nullptr, m);
            bool keyWait = false;
            RealStream::BufferedFrame frame{};
            int length = 0;
            if (s.GetBufferedFrame(false, &keyWait, &frame, out.data(), &length, capacity) && frame.produced) {
                s.CheckStaticTag(frame, out.data(), &length, capacity);
            }
            int eventLength = capacity;
            s.ConstructEventData(out.data(), &eventLength);
            s.SendEventEndTag(i % 2 == 0);
            s.CheckSendIPCmd();
        }
        ++finished;
    });

    // The event thread's relay rounds (the session's own thread runs them
    // only once a relay started) and the SD-card recorder's queries.
    std::thread events([&] {
        int32_t staticOut[3];
        for (int i = 0; i < kThreadsRounds; ++i) {
            s.CheckPulseEvent();
            s.CheckStopEvent();
            s.CountLongEvents();
            if (i % 50 == 0) s.ResetEventStatus();
            s.CheckStaticByKey(Board::Clock::WallMs(), i % 20 == 0, staticOut);
            s.StartRecord(Board::Clock::WallMs(), nullptr, i % 2 == 0);
        }
        ++finished;
    });

    // The host: events, pictures, settings, the send switch and talks.
    std::thread host([&] {
        std::vector<uint8_t> thumb(800, 0x22);
        std::vector<uint8_t> copy(1024);
        const BatchPicture picture{thumb.data(), static_cast<int32_t>(thumb.size()), 0, 40, 20, nullptr};
        const BatchPictureInfo batch{&picture, 1, &picture};
        StreamVideoConfig video{};
        video.width = 640;
        video.height = 360;
        video.paramLen = 0;
        for (int i = 0; i < kThreadsRounds; ++i) {
            const int type = i % 3;
            s.SetEvent(type, i % 2 ? 1 : 0, Board::Clock::WallMs());
            s.SetEvent(5, i % 3 ? 2 : 1, Board::Clock::WallMs());  // pulses
            if (i % 30 == 0) {
                StreamEventDuration motion{10000, 30 + i % 2, 0};
                StreamEventDurations table{&motion, 1};
                s.SetRunningConfig(RC_EVENT_DURATIONS, &table);
            }
            s.PushEventBatchPicInfo(type, &batch);
            s.SetThumbnail(thumb.data(), static_cast<int>(thumb.size()));
            s.GetThumbnail(copy.data(), static_cast<int>(copy.size()));
            s.PictureResponse(nullptr, nullptr, nullptr);
            s.VideoConfigVersion();
            if (i % 25 == 0) s.StartSendStreamData(i % 50 ? 1 : 0);
            if (i % 10 == 0) s.HandleAudioRelayPkg(TalkAudio("viewer-1"), kTalkBytes, sizeof kTalkBytes);
            if (i == kThreadsRounds / 2) s.SetVideoConfig(video);
        }
        ++finished;
    });

    bool taken = false;
    CaptureLog([&] {
        // The clock moves while they run, so the event thread's rounds and
        // the windows of events and pictures pass.
        while (finished < 4) {
            Board::Clock::Advance(20000);
            std::this_thread::yield();
        }
        encoder.join();
        round.join();
        events.join();
        host.join();
        // The queue's thread took the key frames' configuration in.
        taken = Eventually([&] { return s.VideoConfigVersion() >= 1; });
    });
    EXPECT_TRUE(taken);

    // The last server answer is the one kept.
    int cmdId = -1;
    std::string id;
    EXPECT_TRUE(s.PictureResponse(nullptr, &id, &cmdId));
    EXPECT_EQ("pic-1", id);
    EXPECT_EQ(kThreadsRounds - 2, cmdId);
    // A talk of a viewer that leaves ends, after all of that.
    CaptureLog([&] {
        s.StartSendStreamData(1);
        s.HandleAudioRelayPkg(TalkAudio("viewer-1"), kTalkBytes, sizeof kTalkBytes);
        ASSERT_EQ("viewer-1", config_.GetAudioTalkSource());
        std::string viewer = "viewer-1";
        RelayMessage m = ServerCommand(true, 0);
        m.server_cmd.deviceid = &viewer[0];
        s.HandleServerCmd(nullptr, m);
    });
    EXPECT_EQ("", config_.GetAudioTalkSource());
}

// The host changes the stream parameters and the mute and face-in-stream
// keys, and a send round the server's values, while the intake thread reads
// the static and mute switches and the token's expiry for each frame and
// the round reads the other switches: every reader sees either record
// whole, and the last one set is the one kept.
TEST_F(SessionThreadsTest, HostSettingsChangeWhileFramesAreTakenIn) {
    RealStream& s = *session_;
    StreamParam named = s.Param();
    std::snprintf(named.deviceId, sizeof named.deviceId, "dev-threads");
    CaptureLog([&] {
        s.SetStreamParam(named);
        s.Start();
    });
    std::atomic<int> finished{0};

    std::thread encoder([&] {
        std::vector<uint8_t> pcm(320, 0x55);
        for (int i = 0; i < kThreadsRounds; ++i) {
            std::vector<uint8_t> unit = ThreadsAccessUnit(i % 10 == 0);
            MediaFrameHeader f{};
            f.mediaType = kMediaFrameVideo;
            f.codec = kAvCodecH264;
            f.frameType = i % 10 == 0 ? 'I' : 'P';
            f.timeStamp = static_cast<uint32_t>(i * 40);
            f.timeMs = static_cast<uint64_t>(kThreadsWall + i * 40);
            f.data = unit.data();
            f.length = static_cast<uint32_t>(unit.size());
            f.codecParam1 = 640;
            f.codecParam2 = 360;
            s.SetStreaming(&f, 0);
            MediaFrameHeader a{};
            a.mediaType = kMediaFrameAudio;
            a.codec = kAvCodecG711A;
            a.frameType = 1;
            a.codecParam1 = 8000;
            a.codecParam2 = 16;
            a.timeMs = static_cast<uint64_t>(kThreadsWall + i * 40);
            a.data = pcm.data();
            a.length = static_cast<uint32_t>(pcm.size());
            s.SetStreaming(&a, 0);
        }
        ++finished;
    });

    std::thread round([&] {
        const int capacity = config_.MaxFrameLen() + 4096;
        std::vector<uint8_t> out(static_cast<size_t>(capacity));
        int32_t staticOut[3];
        for (int i = 0; i < kThreadsRounds; ++i) {
            bool keyWait = false;
            RealStream::BufferedFrame frame{};
            int length = 0;
            if (s.GetBufferedFrame(false, &keyWait, &frame, out.data(), &length, capacity) && frame.produced) {
                s.CheckStaticTag(frame, out.data(), &length, capacity);
            }
            s.IsStaticScene();
            s.CheckStaticByKey(Board::Clock::WallMs(), i % 20 == 0, staticOut);
            s.CheckSendIPCmd();
            // The server's camera settings: the relay token's expiry, which
            // the intake reads for each frame.
            int64_t expiry = Board::Clock::MonotonicMs() + 60000 * (i % 2);
            RealStream::IPCameraSetting(5, &expiry, &s);
            const StreamParam seen = s.Param();
            // Both records the host sets carry the same device id.
            EXPECT_STREQ("dev-threads", seen.deviceId);
        }
        ++finished;
    });

    std::thread host([&] {
        StreamParam p = named;
        for (int i = 0; i < kThreadsRounds; ++i) {
            p.bSupportStatic = static_cast<uint8_t>(i % 2);
            p.bMute = static_cast<uint8_t>(i % 3 == 0);
            p.flags.bOnlyUploadEventStream = static_cast<uint8_t>(i % 4 == 0);
            s.SetStreamParam(p);
            int mute = i % 2;
            s.SetRunningConfig(RC_MUTE, &mute);
            int face = i % 3;
            s.SetRunningConfig(RC_FACE_IN_STREAM, &face);
            StreamParam copy{};
            s.GetStreamParam(&copy);
        }
        int mute = 1;
        s.SetRunningConfig(RC_MUTE, &mute);
        ++finished;
    });

    CaptureLog([&] {
        while (finished < 3) {
            Board::Clock::Advance(20000);
            std::this_thread::yield();
        }
        encoder.join();
        round.join();
        host.join();
    });
    const StreamParam last = s.Param();
    EXPECT_EQ(1, last.bMute);
    EXPECT_EQ((kThreadsRounds - 1) % 2, last.bSupportStatic);
    EXPECT_EQ((kThreadsRounds - 1) % 3 ? 1 : 0, last.flags.bFaceInStream);
    EXPECT_STREQ("dev-threads", last.deviceId);
}

// The write thread changes the direct uploader (a new provider type, or
// none after a login without direct information) and makes the history
// upload, while the intake thread asks the uploader's state for each
// frame, the saver's thread hands it closed files and the host asks for
// the upload flags, stops the card's uploads up to a time, switches the
// direct modules and at last lets the session's resources go while frames
// still come in. Nothing is used after it went, and one uploader is left
// until the release.
TEST_F(SessionThreadsTest, DirectStorageAndReleaseWhileFramesAreTakenIn) {
    int direct = 1;
    config_.SetConfig(kCfgFwDirect, &direct);
    RealStream& s = *session_;
    StreamParam p = s.Param();
    p.flags.bTimelineFill = 1;
    p.flags.bP2pLivePreview = 1;
    CaptureLog([&] {
        s.SetStreamParam(p);
        s.Start();
    });
    std::atomic<int> finished{0};
    std::atomic<int> released{0};

    std::thread encoder([&] {
        // Frames come until the release, and a few after it.
        for (int i = 0, after = 0; after < 20; ++i) {
            if (released) ++after;
            std::vector<uint8_t> unit = ThreadsAccessUnit(i % 10 == 0);
            MediaFrameHeader f{};
            f.mediaType = kMediaFrameVideo;
            f.codec = kAvCodecH264;
            f.frameType = i % 10 == 0 ? 'I' : 'P';
            f.timeStamp = static_cast<uint32_t>(i * 40);
            f.timeMs = static_cast<uint64_t>(kThreadsWall + i * 40);
            f.data = unit.data();
            f.length = static_cast<uint32_t>(unit.size());
            f.codecParam1 = 640;
            f.codecParam2 = 360;
            s.SetStreaming(&f, 0);
        }
        ++finished;
    });

    std::thread round([&] {
        const char* providers[] = {"ModeS3OSS", "ModeS3OBS"};
        std::string notice = R"({"dvrDays":3})";
        for (int i = 0; i < kThreadsRounds && released == 0; ++i) {
            const std::string value = std::string(R"({"storageProviderType":")") + providers[i % 2] + "\"}";
            CloudTest::MessageCommand m(2, {{1, {{"provider", value}}}, {2, {{"bucket", "b1"}}}});
            s.HandleMessageCmd(m.Get());
            RelayMessage n = ServerCommand(true, 7, &notice[0]);
            n.server_cmd.has_status = true;
            n.server_cmd.status = 1;
            s.HandleServerCmd(nullptr, n);
            s.CheckRelayConnected(1);
        }
        ++finished;
    });

    std::thread saver([&] {
        RawFileRecord record{};
        std::snprintf(record.path, sizeof record.path, "/data/stream_data/none.tmp");
        for (int i = 0; i < kThreadsRounds; ++i) RealStream::RawDataCallback(kRawSaveFileReady, &record, &s);
        ++finished;
    });

    std::thread host([&] {
        for (int i = 0; i < kThreadsRounds; ++i) {
            s.GetUploadFlags();
            int64_t before = kThreadsWall + i;
            s.SetRunningConfig(RC_SDCARD_READ_BEFORE, &before);
            if (i % 50 == 0) {
                uint8_t on = i % 100 == 0 ? 1 : 0;
                s.SetRunningConfig(RC_DIRECT_MODULES, &on);
            }
            uint8_t info[4];
            s.GetLiveStreamInfo(info, i % 2 == 0);
        }
        s.ReleaseStreamResource();
        released = 1;
        ++finished;
    });

    CaptureLog([&] {
        while (finished < 4) {
            Board::Clock::Advance(20000);
            std::this_thread::yield();
        }
        encoder.join();
        round.join();
        saver.join();
        host.join();
    });
    // A round that came after the release made one uploader anew, never two.
    EXPECT_EQ(s.DirectUploaderType() != SessionDirect::kNoProvider, s.DirectUploader() != nullptr);
    EXPECT_EQ(nullptr, s.AvQueue());
    CaptureLog([&] { s.ReleaseStreamResource(); });
    EXPECT_EQ(nullptr, s.DirectUploader());
    EXPECT_EQ(SessionDirect::kNoProvider, s.DirectUploaderType());
    EXPECT_FALSE(s.HasHistoryUpload());
    // A round after the release makes its uploader again.
    CloudTest::MessageCommand again(2, {{1, {{"provider", R"({"storageProviderType":"ModeS3AWS"})"}}}});
    CaptureLog([&] { s.HandleMessageCmd(again.Get()); });
    EXPECT_NE(nullptr, s.DirectUploader());
    EXPECT_EQ(4, s.DirectUploaderType());
}

// The write thread runs its connection loop (no relay answers, so it pauses
// between connections) while the host asks for network changes and quick
// reconnects, restores and sets the device record, a sender waits for its
// message to be written and the event thread runs its rounds; then the
// write thread is stopped with every wait still open. The waits share the
// link's lock, so the ranked-lock check fails the run if any of them took a
// session lock under it.
TEST_F(SessionThreadsTest, TheLinkIsStoppedAndWokenWhileItsThreadsWait) {
    RealStream& s = *session_;
    StreamAppConfig app{};
    std::snprintf(app.last_relay_addr, sizeof app.last_relay_addr, "198.51.100.7:443");
    CaptureLog([&] {
        s.Start();
        s.StartRelay(app);
    });
    std::atomic<int> finished{0};
    std::atomic<int> sent{1};

    std::thread sender([&] {
        sent = s.SendBufferMessage(std::vector<char>(16, 'x').data(), 600000, 16);
        ++finished;
    });
    std::thread host([&] {
        StreamDeviceInfo device{};
        for (int i = 0; i < kThreadsRounds; ++i) {
            s.NetworkStatusChange();
            uint8_t clear = 0;
            s.SetRunningConfig(RC_QUICK_RECONNECT, &clear);
            std::snprintf(device.deviceId, sizeof device.deviceId, "dev-%d", i);
            s.SetRunningConfig(RC_DEVICE_INFO, &device);
            if (i % 50 == 0) s.Restore(1, 1, app, 0);
            s.RestoreRelay();
        }
        ++finished;
    });

    CaptureLog([&] {
        while (finished < 1) {
            Board::Clock::Advance(20000);
            std::this_thread::yield();
        }
        host.join();
        s.StopWriteProc();
        sender.join();
    });
    EXPECT_NE(1, sent.load());  // it ended with the write thread at the latest
    EXPECT_FALSE(s.WriteThreadRunning());
    EXPECT_STREQ("198.51.100.7", s.RestoreRelay().ip);
    EXPECT_EQ(443, s.RestoreRelay().port);
}

}  // namespace
