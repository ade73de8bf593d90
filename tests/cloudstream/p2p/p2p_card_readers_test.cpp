// Card readers behind a viewer's play commands, through the product's media
// source over a stream manager of one channel and a reader list of the
// test's own: a channel the camera lacks makes no reader, and every reader
// a command made is destroyed by the next command or when the session goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/p2p/P2PNew.h"
#include "cloudstream/p2p/P2PPlayback.h"
#include "cloudstream/p2p/P2pPlayback_v2.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/sdcard/SDCardP2PBuffer.h"
#include "cloudstream/session/P2PMediaSource.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/session/StreamMgr.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/p2p/scripted_client.h"
#include "tests/cloudstream/session_parts.h"

namespace {

class P2PCardReadersTest : public ::testing::Test, protected CloudTest::SessionParts {
   protected:
    P2PCardReadersTest()
        : manager_(config_, cache_, [this] { return new RealStream(config_, cache_, &workLog_, faults_); }),
          media_(CStreamMgrMediaSource::Links{[this]() -> StreamMgr& { return manager_; },
                                              [this]() -> ConfigData& { return config_; },
                                              [] { return static_cast<CAudioTalk*>(nullptr); }}),
          p2p_(new P2PViewTest::ScriptedClient),
          service_(p2p_, media_) {
        manager_.SetPlaybackList(&readers_);
    }

    // A viewer's play command for a card playback on `channel`.
    bool Play(P2pPlayback_v2& viewer, int64_t channel, int64_t startMs) {
        std::string body = R"({"starttime":)" + std::to_string(startMs) + R"(,"channel":)" +
                           std::to_string(channel) + "}";
        RelayMessage m{};
        m.type = 9;
        m.has_client_cmd = true;
        m.client_cmd.cmdtype = 1;
        m.client_cmd.message = &body[0];
        P2pPlayback_v2::PlayCmd cmd;
        return viewer.ParsePlayCmd(m, &cmd);
    }

    StreamMgr manager_;
    SDCardP2PBufferList readers_{config_};
    CStreamMgrMediaSource media_;
    P2PNew p2p_;
    P2PPlayback service_;
};

TEST_F(P2PCardReadersTest, EveryReaderMadeIsDestroyedAndUnknownChannelsMakeNone) {
    ASSERT_EQ(BROOK_OK, manager_.Init(1, 1));
    const int64_t channels[] = {0, 1, 7, -5, int64_t{1} << 40};
    constexpr int kCommands = 2000;
    uint64_t accepted = 0;
    auto viewer = std::make_unique<P2pPlayback_v2>(service_, "app-1");
    CloudTest::CaptureLog([&] {
        for (int i = 0; i < kCommands; ++i) {
            const int64_t channel = channels[i % 5];
            SCOPED_TRACE("command " + std::to_string(i) + ", channel " + std::to_string(channel));
            const bool played = Play(*viewer, channel, 1700000000000LL + i * 1000);
            ASSERT_EQ(channel == 0, played);
            accepted += played ? 1 : 0;
            // Memory stays flat: the reader of the command before is gone.
            ASSERT_EQ(1u, readers_.Count());
        }
    });
    EXPECT_EQ(accepted, readers_.Created());
    EXPECT_EQ(uint64_t{kCommands / 5}, accepted);
    viewer.reset();
    EXPECT_EQ(0u, readers_.Count());
}

}  // namespace
