// Remote channels on a device with one ("RemoteChannels" = 1): what is
// stored in "RemoteChannel", the answers without an IoT client, and the
// remote stream's paths with a client plugged in.
#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/manager/ConfigManager.h"
#include "src/manager/ManagerPaths.h"
#include "src/media/IotClient.h"
#include "src/media/Media.h"
#include "src/media/MediaComponent.h"
#include "src/media/RemoteChannel.h"
#include "tests/media/media_test_util.h"
#include "tests/support/board_device_box.h"

namespace {

// A stream of the remote device: records what the remote stream does
// with it and lets the test push packets.
class FakeSourceStream : public Media::IMediaStream {
public:
    bool Attach(const Media::Sink& sink, int* handle) override {
        m_sink = sink;
        *handle = ++m_attaches;
        return true;
    }
    bool Detach(int handle) override {
        if (handle == m_attaches) m_sink.Reset();
        ++m_detaches;
        return true;
    }
    bool Start() override {
        m_running = true;
        return true;
    }
    bool Stop() override {
        m_running = false;
        return true;
    }
    bool GetVideoFormat(Device::VideoFormat& format) override {
        format = Device::VideoFormat{1, 640, 360, 15};
        return true;
    }
    bool GetAudioFormat(Device::AudioFormat&) override { return false; }

    void Push(const Base::CPacket& packet) {
        if (!m_sink.Empty()) m_sink(packet);
    }
    bool Attached() const { return !m_sink.Empty(); }
    bool Running() const { return m_running; }
    int Detaches() const { return m_detaches; }

private:
    Media::Sink m_sink;
    int m_attaches = 0;
    int m_detaches = 0;
    bool m_running = false;
};

// The remote device's media component: one source per (channel or id,
// stream), made on first request.
class FakeRemoteMedia : public Media::IMedia {
public:
    bool Start() override { return true; }
    bool Stop() override { return true; }
    bool GetChannelCount(int& local, int& remote) override {
        local = 8;
        remote = 0;
        return true;
    }
    bool GetChannelList(Json::Value&) override { return true; }
    bool SetChannelInfo(int, const Json::Value&) override { return false; }
    std::shared_ptr<Media::IMediaStream> GetStream(int channel, int stream) override {
        return Source("#" + std::to_string(channel) + "/" + std::to_string(stream));
    }
    std::shared_ptr<Media::IMediaStream> GetStreamById(const char* id, int stream) override {
        return Source(std::string(id) + "/" + std::to_string(stream));
    }
    std::shared_ptr<FakeSourceStream> Source(const std::string& key) {
        auto& s = m_sources[key];
        if (!s) s = std::make_shared<FakeSourceStream>();
        return s;
    }
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (auto& e : m_sources) keys.push_back(e.first);
        return keys;
    }

private:
    std::map<std::string, std::shared_ptr<FakeSourceStream>> m_sources;
};

class FakeClient : public Iot::IClient {
public:
    std::shared_ptr<Media::IMedia> GetMedia() override { return media; }
    std::shared_ptr<FakeRemoteMedia> media = std::make_shared<FakeRemoteMedia>();
};

// Knows one device, "dev-fake".
std::shared_ptr<Iot::IClient> FakeClientOf(const std::shared_ptr<FakeClient>& client,
                                           const std::string& deviceId) {
    return deviceId == "dev-fake" ? client : nullptr;
}

using MediaTest::CountLogLines;

Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

class RemoteChannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MediaTest::StartLog();
        remoteChannelLines_ = CountLogLines("mRemoteChannels(1)");
        config_ = std::make_shared<Manager::CConfigManager>(
            Manager::DeviceBoxPaths(TestSupport::UseBoardDeviceBox()));
        config_->Start();
        client_ = std::make_shared<FakeClient>();
        CRemoteChannelManager::Links links;
        // The product declares one remote channel.
        links.deviceValue = [](const char* key, std::string* value) {
            if (std::string(key) != "RemoteChannels") return false;
            *value = "1";
            return true;
        };
        links.config = [] { return std::static_pointer_cast<Manager::IConfigManager>(config_); };
        links.client = [client = client_](const std::string& deviceId) {
            return FakeClientOf(client, deviceId);
        };
        media_ = std::make_shared<Media::CMedia>(links);
        media_->Start();
    }
    static void TearDownTestSuite() {
        media_->Stop();
        config_->Stop();
        media_.reset();
        config_.reset();
        client_.reset();
    }

    static Json::Value Stored() {
        Json::Value item;
        config_->GetConfig(item, "RemoteChannel");
        return item;
    }

    static std::shared_ptr<Manager::CConfigManager> config_;
    static std::shared_ptr<Media::IMedia> media_;
    static std::shared_ptr<FakeClient> client_;
    static int remoteChannelLines_;  // before this suite's media
};

std::shared_ptr<Manager::CConfigManager> RemoteChannelTest::config_;
std::shared_ptr<Media::IMedia> RemoteChannelTest::media_;
std::shared_ptr<FakeClient> RemoteChannelTest::client_;
int RemoteChannelTest::remoteChannelLines_ = 0;

TEST_F(RemoteChannelTest, OneRemoteChannelAfterTheLocalOne) {
    int local = 0;
    int remote = 0;
    media_->GetChannelCount(local, remote);
    EXPECT_EQ(1, local);
    EXPECT_EQ(1, remote);
    EXPECT_EQ(remoteChannelLines_ + 1, CountLogLines("mRemoteChannels(1)"));
    EXPECT_FALSE(media_->SetChannelInfo(2, Parse(R"({"Remote": null})")));
    EXPECT_FALSE(media_->SetChannelInfo(0, Parse(R"({"Remote": null})")));
}

TEST_F(RemoteChannelTest, ChannelUpdatesWithoutAClientForTheDevice) {
    const struct {
        const char* info;
        bool result;
        const char* stored;   // the item afterwards
        const char* message;  // a level-8 line, or null
    } cases[] = {
        {R"({"Remote": null})", true, "[null]", nullptr},
        {R"({"Name": "porch", "Remote": {"RemoteDevice": "dev-absent", "ChannelID": "c7",
             "Channel": 3}})",
         false,
         R"([{"Name": "porch", "Remote": {"RemoteDevice": "dev-absent", "ChannelID": "c7",
              "Channel": 3}}])",
         "get client failed!"},
        // Not a device: refused, the entry kept.
        {R"({"Remote": {"ChannelID": "c8"}})", false,
         R"([{"Name": "porch", "Remote": {"RemoteDevice": "dev-absent", "ChannelID": "c7",
              "Channel": 3}}])",
         "no remote device!"},
        {R"({"Remote": {"ConnectInfo": {"ip": "10.0.0.9"}}})", false,
         R"([{"Name": "porch", "Remote": {"RemoteDevice": "dev-absent", "ChannelID": "c7",
              "Channel": 3}}])",
         "no remote device!"},
        {R"({"Remote": "dev-absent"})", false,
         R"([{"Name": "porch", "Remote": {"RemoteDevice": "dev-absent", "ChannelID": "c7",
              "Channel": 3}}])",
         "no remote device!"},
        // A channel number that is no integer, no name, no id.
        {R"({"Remote": {"RemoteDevice": "dev-other", "Channel": "5"}})", false,
         R"([{"Name": null, "Remote": {"RemoteDevice": "dev-other", "ChannelID": "",
              "Channel": -1}}])",
         "get client failed!"},
        // Whatever has no "Remote" clears the channel.
        {R"("not an object")", true, "[null]", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        const int before = c.message ? CountLogLines(std::string("Error: ") + c.message) : 0;
        EXPECT_EQ(c.result, media_->SetChannelInfo(1, Parse(c.info)));
        EXPECT_EQ(Parse(c.stored), Stored());
        if (c.message) {
            EXPECT_EQ(before + 1, CountLogLines(std::string("Error: ") + c.message));
        }
    }

    // A described channel whose device has no client gives no stream.
    ASSERT_FALSE(media_->SetChannelInfo(
        1, Parse(R"({"Name": "yard", "Remote": {"RemoteDevice": "dev-absent"}})")));
    EXPECT_FALSE(media_->GetStream(1, 0));
    EXPECT_FALSE(media_->GetStream(1, 2));

    // The list takes the remote entries after the local ones.
    Json::Value list(Json::arrayValue);
    list.append("local");
    EXPECT_TRUE(media_->GetChannelList(list));
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("local", list[0].asString());
    EXPECT_EQ("yard", list[1]["Name"].asString());
    EXPECT_EQ("dev-absent", list[1]["Remote"]["RemoteDevice"].asString());
}

TEST_F(RemoteChannelTest, CredentialsInChannelInfoAreNotLogged) {
    media_->SetChannelInfo(
        1, Parse(R"({"Remote": {"ConnectInfo": {"token": "tk-5e3", "ip": "10.0.0.9"}}})"));
    EXPECT_EQ(std::string::npos, MediaTest::LogText().find("tk-5e3"));
}

TEST_F(RemoteChannelTest, PluggedInClientFeedsTheRemoteStream) {
    ASSERT_TRUE(media_->SetChannelInfo(
        1, Parse(R"({"Name": "gate", "Remote": {"RemoteDevice": "dev-fake", "Channel": 4}})")));
    auto h = media_->GetStream(1, 0);
    ASSERT_TRUE(h);
    auto remoteMedia = client_->media;
    auto byNumber = remoteMedia->Source("#4/0");
    EXPECT_TRUE(byNumber->Attached());
    EXPECT_FALSE(byNumber->Running());

    MediaTest::Recorder sink;
    int handle = 0;
    h->Attach(sink.Sink(), &handle);
    EXPECT_EQ(1, handle);
    h->Start();
    EXPECT_TRUE(byNumber->Running());
    byNumber->Push(MediaTest::VideoPacket(32, 'I', 0));
    EXPECT_EQ(1u, sink.Count());
    Device::VideoFormat format{};
    EXPECT_TRUE(h->GetVideoFormat(format));
    EXPECT_EQ(640, format.width);

    // Moved to a channel id: the old source is stopped and let go.
    ASSERT_TRUE(media_->SetChannelInfo(
        1, Parse(R"({"Remote": {"RemoteDevice": "dev-fake", "ChannelID": "cam-9"}})")));
    auto byId = remoteMedia->Source("cam-9/0");
    EXPECT_FALSE(byNumber->Running());
    EXPECT_FALSE(byNumber->Attached());
    EXPECT_TRUE(byId->Running());
    byId->Push(MediaTest::VideoPacket(32, 'P', 40));
    EXPECT_EQ(2u, sink.Count());

    // The same source again changes nothing.
    const int detaches = byId->Detaches();
    const int sameLines = CountLogLines("same stream source!");
    ASSERT_TRUE(media_->SetChannelInfo(
        1, Parse(R"({"Remote": {"RemoteDevice": "dev-fake", "ChannelID": "cam-9"}})")));
    EXPECT_EQ(sameLines + 1, CountLogLines("same stream source!"));
    EXPECT_EQ(detaches, byId->Detaches());

    // Cleared, then the same source once more: it is taken up again.
    ASSERT_TRUE(media_->SetChannelInfo(1, Parse(R"({"Remote": null})")));
    EXPECT_FALSE(byId->Running());
    EXPECT_FALSE(byId->Attached());
    ASSERT_TRUE(media_->SetChannelInfo(
        1, Parse(R"({"Remote": {"RemoteDevice": "dev-fake", "ChannelID": "cam-9"}})")));
    EXPECT_TRUE(byId->Attached());
    EXPECT_TRUE(byId->Running());

    h->Stop();
    EXPECT_FALSE(byId->Running());
    // The component forgets its remote streams; the last handle lets the
    // source go.
    media_->Stop();
    EXPECT_TRUE(byId->Attached());
    h.reset();
    EXPECT_FALSE(byId->Attached());
    media_->Start();
}

}  // namespace
