// The configuration store and the relay address cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

RelayIpEntry Entry(const char* ip, int port, int ttl = 86400) {
    RelayIpEntry e{};
    std::snprintf(e.ip, sizeof(e.ip), "%s", ip);
    e.port = port;
    e.ttl = ttl;
    return e;
}

std::vector<std::string> Addresses(RelayIpMgr& cache) {
    std::vector<RelayIpEntry> list;
    cache.CopyList(list);
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(std::string(e.ip) + ":" + std::to_string(e.port));
    return out;
}

class StoreTest : public ::testing::Test {
   protected:
    RelayIpMgr cache_;
    CloudTest::RecordingWorkLog workLog_;
    ConfigData store_{cache_, &workLog_};
};

TEST_F(StoreTest, TextKeysFitTheirFieldsOrAreRefusedWhole) {
    struct Row {
        int key;
        size_t width;  // with the NUL
    };
    const Row rows[] = {{kCfgText3, 32},     {kCfgVersion, 20},   {kCfgRelayDomain, 260},
                        {kCfgCertPath, 260}, {kCfgSerial, 64},    {kCfgModuleId, 64},
                        {kCfgFwVersion, 64}, {kCfgAppVersion, 64}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        std::string fits(r.width - 1, 'a');
        std::string tooLong(r.width, 'b');
        EXPECT_EQ(1, store_.SetConfig(r.key, fits.c_str()));
        std::string log =
            CaptureLog([&] { EXPECT_EQ(0, store_.SetConfig(r.key, tooLong.c_str())); });
        EXPECT_TRUE(Has(log, "refused")) << log;
        std::vector<char> out(r.width + 8, 'x');
        ASSERT_EQ(1, store_.GetConfig(r.key, out.data()));
        EXPECT_EQ(fits, std::string(out.data())) << "the refused text left the field as it was";
    }
    // The device id is read directly, and refused the same way.
    EXPECT_EQ(1, store_.SetConfig(kCfgDeviceId, std::string(59, 'd').c_str()));
    EXPECT_EQ(0, store_.SetConfig(kCfgDeviceId, std::string(60, 'e').c_str()));
    EXPECT_EQ(std::string(59, 'd'), store_.DeviceId());
}

TEST_F(StoreTest, AuthServerGetsItsSchemeAndIsCutNotRefused) {
    char out[260];
    EXPECT_EQ(1, store_.SetConfig(kCfgAuthServer, "auth.pelux-sim.com"));
    ASSERT_EQ(1, store_.GetConfig(kCfgAuthServer, out));
    EXPECT_STREQ("https://auth.pelux-sim.com", out);
    std::string longHost(300, 'h');
    EXPECT_EQ(1, store_.SetConfig(kCfgAuthServer, longHost.c_str()));
    ASSERT_EQ(1, store_.GetConfig(kCfgAuthServer, out));
    EXPECT_EQ("https://" + std::string(251, 'h'), std::string(out));
}

TEST_F(StoreTest, NumericKeysDefaultsAndDirectReaders) {
    EXPECT_EQ(262144, store_.BufferSize());
    int value = 0;
    ASSERT_EQ(1, store_.GetConfig(kCfgDirectSpeed, &value));
    EXPECT_EQ(256, value);

    int size = 65536;
    EXPECT_EQ(1, store_.SetConfig(kCfgBufferSize, &size));
    for (int ignored : {0, -1}) {
        EXPECT_EQ(1, store_.SetConfig(kCfgBufferSize, &ignored));
        EXPECT_EQ(65536, store_.BufferSize()) << ignored << " keeps the previous size";
    }
    struct Row {
        int key;
        int value;
    };
    for (Row r : {Row{kCfgValue4, 4}, Row{kCfgValue6, 6}, Row{kCfgEventSpan, 30},
                  Row{kCfgDirectSpeed, 512}}) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(1, store_.SetConfig(r.key, &r.value));
        int got = -1;
        ASSERT_EQ(1, store_.GetConfig(r.key, &got));
        EXPECT_EQ(r.value, got);
    }
    int limit = 800;
    store_.SetConfig(kCfgRateLimit, &limit);
    EXPECT_EQ(800, store_.RateLimit());

    int on = 1;
    std::string log = CaptureLog([&] {
        store_.SetConfig(kCfgFwDirect, &on);
        store_.SetConfig(kCfgPbSpeed, &on);
    });
    EXPECT_TRUE(store_.FwSupportDirect());
    EXPECT_TRUE(store_.PbSpeedSupport());
    EXPECT_TRUE(Has(log, "fw support direct is 1\n")) << log;
    EXPECT_TRUE(Has(log, "pb speed support is 1\n")) << log;

    int frameStore = 0;
    void* store = &frameStore;
    void* got = nullptr;
    EXPECT_EQ(1, store_.SetConfig(kCfgFrameStore, &store));
    ASSERT_EQ(1, store_.GetConfig(kCfgFrameStore, &got));
    EXPECT_EQ(store, got);
}

TEST_F(StoreTest, KeysReadDirectlyAndUnknownKeysAreRefusedWithTheirLine) {
    char out[300];
    for (int key : {2, 7, 12, 15, 16, 19, 22, -1}) {
        SCOPED_TRACE(key);
        std::string log = CaptureLog([&] { EXPECT_EQ(0, store_.GetConfig(key, out)); });
        EXPECT_TRUE(Has(log, "invalid config type:" + std::to_string(key) + ".\n")) << log;
    }
    int v = 1;
    for (int key : {22, -1, 100}) {
        SCOPED_TRACE(key);
        std::string log = CaptureLog([&] { EXPECT_EQ(0, store_.SetConfig(key, &v)); });
        EXPECT_TRUE(Has(log, "invalid config type:" + std::to_string(key) + ".\n")) << log;
    }
    EXPECT_EQ(0, store_.SetConfig(kCfgSerial, nullptr));
    EXPECT_EQ(0, store_.GetConfig(kCfgSerial, nullptr));
}

TEST_F(StoreTest, LoginRecordIsCopiedWholeAndNeverLogged) {
    StreamAppConfig login{};
    std::snprintf(login.username, sizeof(login.username), "camera");
    std::snprintf(login.cloudtoken, sizeof(login.cloudtoken), "TOKEN-MARKER-7f3a");
    std::snprintf(login.product_secret, sizeof(login.product_secret), "SECRET-MARKER-91c2");
    std::snprintf(login.last_relay_addr, sizeof(login.last_relay_addr), "192.0.2.5:443");
    login.notify_port = 9123;

    std::string log = CaptureLog([&] {
        EXPECT_EQ(1, store_.SetConfig(kCfgLoginRecord, &login));
        EXPECT_EQ(1, store_.SetConfig(kCfgCertPath, "/opt/pelux/ca.crt"));
        StreamAppConfig back{};
        ASSERT_EQ(1, store_.GetConfig(kCfgLoginRecord, &back));
        EXPECT_STREQ("SECRET-MARKER-91c2", back.product_secret);
        EXPECT_STREQ("TOKEN-MARKER-7f3a", back.cloudtoken);
        EXPECT_STREQ("/opt/pelux/ca.crt", back.cert_path) << "key 11 writes into the record";
        EXPECT_EQ(9123, back.notify_port);
        char path[260];
        ASSERT_EQ(1, store_.GetConfig(kCfgCertPath, path));
        EXPECT_STREQ("/opt/pelux/ca.crt", path);
        // Refusals of the record's keys log nothing of it either.
        store_.SetConfig(kCfgCertPath, std::string(400, 'p').c_str());
        store_.GetConfig(22, &back);
    });
    EXPECT_FALSE(Has(log, "SECRET-MARKER")) << log;
    EXPECT_FALSE(Has(log, "TOKEN-MARKER")) << log;
}

TEST_F(StoreTest, CallbackRecordIsStoredWhole) {
    StreamCallbackParam callbacks{};
    callbacks.pfSetConfigCB = [](int, void*) { return 7; };
    callbacks.pfStatusReportCB = [](int, void*) { return 9; };
    EXPECT_EQ(1, store_.SetConfig(kCfgCallbacks, &callbacks));
    ASSERT_NE(nullptr, store_.CallbackParam().pfSetConfigCB);
    EXPECT_EQ(7, store_.CallbackParam().pfSetConfigCB(0, nullptr));
    EXPECT_EQ(9, store_.CallbackParam().pfStatusReportCB(0, nullptr)) << "slot 24 kept";
    EXPECT_EQ(nullptr, store_.CallbackParam().pfAudioTalkCB);
}

TEST_F(StoreTest, StreamConfigListsFollowTheSessionIndexRule) {
    EXPECT_EQ(0, store_.CreateStreamConfigList(0, 1));
    std::string log = CaptureLog([&] { EXPECT_EQ(1, store_.CreateStreamConfigList(2, 3)); });
    EXPECT_TRUE(Has(log, "create 3 online list\n")) << log;
    EXPECT_TRUE(Has(log, "channel 2 init online 0\n")) << log;
    EXPECT_TRUE(Has(log, "streamnum is 2, channel is 3\n")) << log;
    EXPECT_EQ(6, store_.GetSessionCount());
    EXPECT_EQ(2, store_.GetStreamCount());
    EXPECT_EQ(3, store_.GetChannelCount());
    EXPECT_EQ(1 + 2 * 2, store_.GetSessionIndex(1, 2));

    StreamVideoConfig video{};
    video.width = 1920;
    video.height = 1080;
    video.paramLen = 40;
    StreamAudioConfig audio{};
    audio.codec = 0x61616320;
    ASSERT_EQ(1, store_.SetStreamConfig(1, &video, &audio, 2));
    StreamVideoConfig gotVideo{};
    StreamAudioConfig gotAudio{};
    log = CaptureLog([&] { ASSERT_EQ(1, store_.GetStreamConfig(1, &gotVideo, &gotAudio, 2)); });
    EXPECT_TRUE(Has(log, "get stream-c2.s1 config.\n")) << log;
    EXPECT_EQ(0, std::memcmp(&video, &gotVideo, sizeof(video)));
    EXPECT_EQ(audio.codec, gotAudio.codec);
    ASSERT_EQ(1, store_.GetStreamConfig(0, &gotVideo, nullptr, 2));
    EXPECT_EQ(0, gotVideo.width) << "the other stream of the channel is untouched";
    EXPECT_EQ(1, store_.IsHDMode(1, 2));

    struct Bad {
        int stream, channel;
        const char* line;
    };
    for (Bad b : {Bad{2, 0, "invalid streamid 2.\n"}, Bad{-1, 0, "invalid streamid -1.\n"},
                  Bad{0, 3, "invalid channel 3.\n"}}) {
        SCOPED_TRACE(b.line);
        log = CaptureLog([&] {
            EXPECT_EQ(0, store_.SetStreamConfig(b.stream, &video, nullptr, b.channel));
            EXPECT_EQ(0, store_.GetStreamConfig(b.stream, &gotVideo, nullptr, b.channel));
        });
        EXPECT_TRUE(Has(log, b.line)) << log;
    }
    store_.DestroyStreamConfigList();
    EXPECT_EQ(0, store_.GetSessionCount());
    EXPECT_EQ(0, store_.GetStreamConfig(0, &gotVideo, nullptr, 0));
}

TEST_F(StoreTest, StreamConfigItemIsTheTrailingCircleOnly) {
    ASSERT_EQ(1, store_.CreateStreamConfigList(1, 1));
    struct Row {
        int paramLen;
        uint16_t extraLen;
        int result;
    };
    const Row rows[] = {{56, 16, 1}, {56, 0, 0}, {8, 16, 0}, {512, 16, 1}, {600, 16, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.paramLen);
        StreamVideoConfig video{};
        for (int i = 0; i < kStreamConfigBytes; ++i) video.paramSets[i] = static_cast<uint8_t>(i);
        video.paramLen = r.paramLen;
        video.extraLen = r.extraLen;
        video.height = 1081;
        store_.SetStreamConfig(0, &video, nullptr, 0);
        uint8_t item[16] = {};
        EXPECT_EQ(r.result, store_.GetStreamConfigItem(0, item, 0));
        if (r.result) {
            EXPECT_EQ(static_cast<uint8_t>(r.paramLen - 16), item[0]);
        }
        EXPECT_EQ(0, store_.IsHDMode(0, 0));
    }
}

TEST_F(StoreTest, OnlineAndRelayLinkBytes) {
    store_.CreateStreamConfigList(1, 1);
    for (int channel : {0, 5, -1}) EXPECT_EQ(1, store_.GetOnline(channel)) << "one channel";

    store_.CreateStreamConfigList(1, 3);
    EXPECT_EQ(0, store_.GetOnline(1));
    std::string log = CaptureLog([&] {
        EXPECT_EQ(1, store_.SetOnline(1, 1));
        EXPECT_EQ(0, store_.SetOnline(3, 1));
    });
    EXPECT_TRUE(Has(log, "Handle notify of online 1 of channel 1, ret=1\n")) << log;
    EXPECT_TRUE(Has(log, "Handle notify of online 1 of channel 3, ret=0\n")) << log;
    EXPECT_EQ(1, store_.GetOnline(1));
    EXPECT_EQ(0, store_.GetOnline(3));

    EXPECT_EQ(1, store_.IPCOnlineCallback("sender", "2", 1));
    EXPECT_EQ(1, store_.GetOnline(2));
    EXPECT_EQ(0, store_.IPCOfflineCallback("sender", "2", 2)) << "length other than the text's";
    EXPECT_EQ(0, store_.IPCOfflineCallback("sender", "x", 1));
    EXPECT_EQ(1, store_.IPCOfflineCallback(nullptr, "2", 1));
    EXPECT_EQ(0, store_.GetOnline(2));

    int up = 1;
    EXPECT_EQ(1, store_.SetConfig(kCfgRelayLink, &up, 2));
    EXPECT_EQ(0, store_.SetConfig(kCfgRelayLink, &up, 3));
    EXPECT_EQ(1, store_.PickByIndex(2));
    EXPECT_EQ(0, store_.PickByIndex(1));
    EXPECT_EQ(0, store_.PickByIndex(7));
}

TEST_F(StoreTest, TalkBackSourceCountsItsStartsAndLogsTheTalk) {
    Board::Clock::ManualScope clock;
    std::string log = CaptureLog([&] {
        EXPECT_EQ(0, store_.StartAudioTalk(""));
        EXPECT_EQ(1, store_.StartAudioTalk("viewerA"));
        EXPECT_EQ(1, store_.StartAudioTalk("viewerA"));
        EXPECT_EQ(0, store_.StartAudioTalk("viewerB"));
        store_.StopAudioTalk("viewerB");
        store_.StopAudioTalk("viewerA");
    });
    EXPECT_TRUE(Has(log, "audio talk has no deviceid!\n")) << log;
    EXPECT_TRUE(Has(log, "audio talk from viewerA started!\n")) << log;
    EXPECT_TRUE(Has(log, "audio talk from viewerA started with ref times 2!\n")) << log;
    EXPECT_TRUE(Has(log, "ignore audio talk from viewerB, current viewerA, 2!\n")) << log;
    EXPECT_TRUE(Has(log, "audio talk from viewerA stopped, ref times 1!\n")) << log;
    EXPECT_EQ("viewerA", store_.GetAudioTalkSource()) << "one stop of two keeps the source";

    store_.AddAudioTalkBytes(640);
    store_.AddAudioTalkBytes(320);
    Board::Clock::Advance(1500 * 1000);
    store_.StopAudioTalk("viewerA");
    EXPECT_EQ("", store_.GetAudioTalkSource());
    auto lines = workLog_.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(12, lines[0].level);
    EXPECT_EQ("srel", lines[0].module);
    EXPECT_EQ("talk", lines[0].action);
    EXPECT_EQ("act,1|src,viewerA", lines[0].text);
    EXPECT_EQ("act,0|dur,1500|size,960|src,viewerA", lines[1].text);

    // A new talk after the end; an id that would not fit its field is refused.
    EXPECT_EQ(1, store_.StartAudioTalk("viewerB"));
    store_.StopAudioTalk("viewerB");
    EXPECT_EQ(0, store_.StartAudioTalk(std::string(60, 'v').c_str()));
    EXPECT_EQ(0, store_.StartAudioTalk(nullptr));
}

TEST_F(StoreTest, RelayStrategyNeedsUpdateWhenItsNumberDiffersFromTheUsedOne) {
    std::string log = CaptureLog([&] {
        EXPECT_EQ(1, store_.SetRelayStrategy("3"));
        store_.SetUsedStrategy(3);
        EXPECT_EQ(0, store_.SetRelayStrategy("3"));
        EXPECT_EQ(1, store_.SetRelayStrategy("4"));
        EXPECT_EQ(0, store_.SetRelayStrategy(""));
        EXPECT_EQ(0, store_.SetRelayStrategy(nullptr));
    });
    EXPECT_TRUE(Has(log, "relay update now, origin \n")) << log;
    EXPECT_TRUE(Has(log, "used 0, relay 3, need update is 1 now\n")) << log;
    EXPECT_TRUE(Has(log, "used update now, origin 0\n")) << log;
    EXPECT_TRUE(Has(log, "used 3, relay 3, need update is 0 now\n")) << log;
    EXPECT_TRUE(Has(log, "relay update now, origin 4\n")) << log;
    EXPECT_EQ("", store_.GetRelayStrategy());
    EXPECT_EQ(3, store_.GetUsedStrategy());

    Board::Clock::ManualScope clock(5000000000LL);
    store_.MarkRelayTokenTime();
    EXPECT_EQ(5000000, store_.GetRelayTokenTime());
}

TEST_F(StoreTest, TokenSwitchChangeClearsTheRelayCache) {
    cache_.AddIpInfo(Entry("192.0.2.1", 443));
    cache_.AddIpInfo(Entry("192.0.2.2", 443));
    store_.SetRelayStrategy("2");
    EXPECT_EQ(0, store_.SetTokenOnOff(1)) << "on at start";
    EXPECT_EQ(2u, Addresses(cache_).size());
    std::string log = CaptureLog([&] { EXPECT_EQ(1, store_.SetTokenOnOff(0)); });
    EXPECT_TRUE(Has(log, "switch token onoff 0, switch num 1\n")) << log;
    EXPECT_TRUE(Addresses(cache_).empty());
    EXPECT_EQ("", store_.GetRelayStrategy());
    EXPECT_EQ(0, store_.GetTokenOnOff());

    cache_.AddIpInfo(Entry("192.0.2.3", 443));
    EXPECT_EQ(0, store_.SetTokenOnOff(0));
    EXPECT_EQ(1u, Addresses(cache_).size()) << "no change, no clear";
    EXPECT_EQ(1, store_.SetTokenOnOff(1));
    EXPECT_EQ(2, store_.GetTokenSwitchCount());
    EXPECT_TRUE(Addresses(cache_).empty());
}

TEST_F(StoreTest, ModesPathsAndDeviceType) {
    EXPECT_EQ(0, store_.SetDirectionalMode(0));
    EXPECT_EQ(1, store_.SetDirectionalMode(2));
    EXPECT_EQ(2, store_.GetDirectionalMode());

    store_.SetDirectCheckFile("");
    store_.SetDirectCheckFile(nullptr);
    EXPECT_EQ("", store_.GetDirectCheckFile());
    std::string log = CaptureLog([&] { store_.SetDirectCheckFile("/mnt/sd/check"); });
    EXPECT_TRUE(Has(log, "create /mnt/sd/check\n")) << log;
    EXPECT_EQ("/mnt/sd/check", store_.GetDirectCheckFile());

    struct Row {
        const char* type;
        bool lowPower;
    };
    for (Row r : {Row{"Doorbell", true}, Row{"LowPowerCam", true}, Row{"doorbell", false},
                  Row{"IPCam", false}, Row{nullptr, false}}) {
        SCOPED_TRACE(r.type ? r.type : "null");
        store_.SetDeviceType("Doorbell");
        log = CaptureLog([&] { store_.SetDeviceType(r.type); });
        EXPECT_EQ(r.lowPower, store_.IsLowPowerDevice());
        EXPECT_TRUE(Has(log, std::string("device type:") + (r.type ? r.type : "") + "\n")) << log;
    }
}

TEST(RelayCache, FourthAddressDropsTheOldestAndAKnownOneKeepsItsPlace) {
    RelayIpMgr cache;
    cache.AddIpInfo(Entry("192.0.2.1", 443));
    cache.AddIpInfo(Entry("192.0.2.2", 443));
    cache.AddIpInfo(Entry("192.0.2.3", 443));
    std::string log = CaptureLog([&] { cache.AddIpInfo(Entry("192.0.2.1", 443, 7200)); });
    EXPECT_TRUE(Has(log, "relay_connect: ip info already in cache, no update.")) << log;
    std::vector<RelayIpEntry> list;
    cache.CopyList(list);
    ASSERT_EQ(3u, list.size());
    EXPECT_STREQ("192.0.2.1", list[0].ip) << "refreshing keeps the place";
    EXPECT_EQ(7200, list[0].ttl) << "and takes the new ttl";

    cache.AddIpInfo(Entry("192.0.2.1", 8443));  // same host, another port: pushes 192.0.2.1:443 out
    log = CaptureLog([&] { cache.AddIpInfo(Entry("2001:db8::5", 443)); });
    EXPECT_TRUE(Has(log, "reley_connect: add ip[2001:db8::5:443] into cache, ttl=86400(s)")) << log;
    EXPECT_TRUE(Has(log, "reley_connect: remove ip[192.0.2.2:443] from cache.")) << log;
    EXPECT_EQ((std::vector<std::string>{"192.0.2.3:443", "192.0.2.1:8443", "2001:db8::5:443"}),
              Addresses(cache));
}

TEST(RelayCache, UsedOldestMovesToTheTailAndRemovalsAndClear) {
    RelayIpMgr cache;
    RelayIpEntry tail{};
    std::string log = CaptureLog([&] { EXPECT_EQ(0, cache.GetTailRelayIp(tail)); });
    EXPECT_TRUE(Has(log, "no cached ip and port!!!")) << log;

    cache.AddIpInfo(Entry("192.0.2.1", 443, 100));
    cache.AddIpInfo(Entry("192.0.2.2", 443, 200));
    cache.AddIpInfo(Entry("192.0.2.3", 443, 300));
    RelayIpEntry used = Entry("192.0.2.1", 443, 0);
    EXPECT_EQ(1, cache.MoveIpToTail(used));
    EXPECT_EQ(100, used.ttl) << "the caller's entry takes the cached ttl";
    EXPECT_EQ((std::vector<std::string>{"192.0.2.2:443", "192.0.2.3:443", "192.0.2.1:443"}),
              Addresses(cache));
    ASSERT_EQ(1, cache.GetTailRelayIp(tail));
    EXPECT_STREQ("192.0.2.1", tail.ip);
    EXPECT_EQ(443, tail.port);

    RelayIpEntry unknown = Entry("198.51.100.1", 443, 5);
    EXPECT_EQ(1, cache.MoveIpToTail(unknown));
    EXPECT_EQ(5, unknown.ttl);
    EXPECT_EQ(3u, Addresses(cache).size());

    log = CaptureLog([&] { cache.RemoveIpInfo(Entry("192.0.2.3", 443)); });
    EXPECT_TRUE(Has(log, "relay_connect: remove ip:192.0.2.3:443 from cache.")) << log;
    EXPECT_EQ((std::vector<std::string>{"192.0.2.2:443", "192.0.2.1:443"}), Addresses(cache));
    EXPECT_EQ(1, cache.Clear());
    EXPECT_TRUE(Addresses(cache).empty());
}

TEST(RelayCache, AddressTextFillingItsWholeFieldStaysInside) {
    RelayIpMgr cache;
    RelayIpEntry full;
    std::memset(full.ip, 'a', sizeof(full.ip));  // no NUL anywhere
    full.port = 1;
    full.ttl = 1;
    cache.AddIpInfo(full);
    cache.AddIpInfo(full);
    RelayIpEntry tail{};
    ASSERT_EQ(1, cache.GetTailRelayIp(tail));
    EXPECT_EQ(std::string(63, 'a'), std::string(tail.ip));
    EXPECT_EQ(1u, Addresses(cache).size());
}

TEST(RelayCache, ConnectionsOfManyThreadsShareIt) {
    RelayIpMgr cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 200; ++i) {
                RelayIpEntry e = Entry(("192.0.2." + std::to_string(t)).c_str(), i % 5);
                cache.AddIpInfo(e);
                cache.MoveIpToTail(e);
                std::vector<RelayIpEntry> list;
                cache.CopyList(list);
                EXPECT_LE(list.size(), 3u);
                if (i % 7 == 0) cache.RemoveIpInfo(e);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_LE(Addresses(cache).size(), 3u);
}

}  // namespace
