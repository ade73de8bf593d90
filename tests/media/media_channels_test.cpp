// The media component on a device without remote channels: registration,
// channel numbering and the answers for channels it does not have.
#include <gtest/gtest.h>

#include <json/value.h>

#include "src/base/src/FactoryManager.h"
#include "src/manager/ManagerLibrary.h"
#include "src/media/Media.h"
#include "src/media/MediaLibrary.h"
#include "src/media/MediaStream.h"
#include "tests/media/media_test_util.h"
#include "tests/support/registry_in_use.h"

namespace {

// The libraries registered into the program's library registry, in the
// holder while a case runs.
class MediaComponent : public ::testing::Test {
protected:
    void SetUp() override {
        MediaTest::StartLog();
        EXPECT_EQ(3, InitMediaLibrary(InitManagerLibrary(3)));
    }

    TestSupport::RegistryInUse inUse{TestSupport::LibraryRegistry()};
};

std::shared_ptr<Media::IMedia> TheMedia() {
    return Base::Detail::GetComponent<Media::IMedia>("Media::IMedia");
}

TEST_F(MediaComponent, RegisteredOnceAsOneInstance) {
    auto media = TheMedia();
    ASSERT_TRUE(media);
    EXPECT_EQ(media, TheMedia());
    EXPECT_EQ(7, InitMediaLibrary(7));  // again: passes through, changes nothing
    EXPECT_EQ(media, TheMedia());
}

TEST_F(MediaComponent, WithoutRemoteChannelsOnlyTheLocalChannelExists) {
    auto media = TheMedia();
    ASSERT_TRUE(media);
    EXPECT_TRUE(media->Start());

    int local = -1;
    int remote = -1;
    EXPECT_TRUE(media->GetChannelCount(local, remote));
    EXPECT_EQ(1, local);
    EXPECT_EQ(0, remote);

    Json::Value list(Json::arrayValue);
    list.append("local");
    Json::Value copy = list;
    EXPECT_TRUE(media->GetChannelList(list));
    EXPECT_EQ(copy, list);

    const Json::Value info = [] {
        Json::Value v;
        v["Remote"]["RemoteDevice"] = "dev-1";
        return v;
    }();
    for (int channel : {-1, 0, 1, 2}) EXPECT_FALSE(media->SetChannelInfo(channel, info)) << channel;

    for (auto ask : {std::make_pair(1, 0), std::make_pair(1, 2), std::make_pair(-1, 0),
                     std::make_pair(0, 3), std::make_pair(128, 0)}) {
        EXPECT_FALSE(media->GetStream(ask.first, ask.second)) << ask.first << "," << ask.second;
    }
    EXPECT_FALSE(media->GetStreamById("cam-1", 0));

    // Every call wraps the one shared stream in a new handle.
    auto a = media->GetStream(0, 0);
    auto b = media->GetStream(0, 0);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(static_cast<Media::CMediaStreamImpl*>(a.get())->Stream(),
              static_cast<Media::CMediaStreamImpl*>(b.get())->Stream());

    // No video encoder channel runs here; the audio format comes from the
    // settings (the board's product configuration has a microphone).
    Device::VideoFormat video{};
    Device::AudioFormat audio{};
    EXPECT_FALSE(a->GetVideoFormat(video));
    ASSERT_TRUE(a->GetAudioFormat(audio));
    EXPECT_EQ(1, audio.enabled);
    EXPECT_EQ(6, audio.codec);
    EXPECT_EQ(8000, audio.sampleRate);
    EXPECT_TRUE(media->Stop());
}

}  // namespace
