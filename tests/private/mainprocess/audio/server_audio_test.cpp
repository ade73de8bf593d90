// Audio the server orders, over players and products the test holds: the
// HTTP broadcast queue and its start-time rule, the sound-file task and its
// stop, the announced download's record walk, consent, retries and token,
// on the manual clock where they wait.
#include "private/mainprocess/audio/AudioBroadcast.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/http/AudioDownload.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_base.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/clock_steps.h"
#include "tests/support/eventually.h"

namespace {

using TestSupport::Eventually;

cg_result RefuseThread(cg_thread**, size_t, cg_thread_fn, void*, const char*) { return 0xC0000001; }

// A URL player that plays until released or stopped, as StartPlay does.
class HeldPlayer {
public:
    ServerAudioLinks Links() {
        ServerAudioLinks links;
        links.startPlay = [this](UrlPlay* play, const char* url, int times, int type, int save) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_plays.push_back(Play{url, times, type, save});
            m_playing = true;
            play->busy = 1;
            m_cond.notify_all();
            m_cond.wait(lock, [&] { return m_release > 0 || play->stop; });
            if (m_release > 0 && !play->stop) --m_release;
            play->busy = 0;
            m_playing = false;
            m_cond.notify_all();
            return play->stop ? -1 : 0;
        };
        links.stopPlay = [this](UrlPlay* play, int flag) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_stops.push_back(flag);
            if (play->busy) m_interrupts.push_back(flag);
            play->stop = true;
            m_cond.notify_all();
            m_cond.wait(lock, [&] { return !play->busy; });
            play->stop = false;
        };
        links.setAlarmVolume = [this](int volume) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_volumes.push_back(volume);
        };
        return links;
    }
    // Lets the current play end by itself.
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_release;
        m_cond.notify_all();
    }
    bool WaitPlays(size_t count) {
        return Eventually([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_plays.size() >= count && m_playing;
        });
    }
    bool Idle() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_playing;
    }
    std::vector<std::string> Urls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> urls;
        for (const Play& p : m_plays) urls.push_back(p.url);
        return urls;
    }
    struct Play {
        std::string url;
        int times, type, save;
    };
    std::vector<Play> Plays() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_plays;
    }
    std::vector<int> Stops() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stops;
    }
    // Stops that ended a running play.
    std::vector<int> Interrupts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_interrupts;
    }
    std::vector<int> Volumes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_volumes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Play> m_plays;
    std::vector<int> m_stops;
    std::vector<int> m_interrupts;
    std::vector<int> m_volumes;
    int m_release = 0;
    bool m_playing = false;
};

std::string Order(const std::string& url, long long start, const char* extra = "") {
    return std::string(R"({"msgContent":{"requestParams":{"action":"broadcast","fmt":"g711a","url":")") + url +
           R"(","id":"id-)" + url + R"(","starttime":)" + std::to_string(start) + extra + "}}}";
}

TEST(HttpBroadcastTest, OrdersFollowTheirStartTimes) {
    Board::Clock::ManualScope clock;
    HeldPlayer player;
    CHttpBroadcast broadcast(player.Links());
    ASSERT_EQ(0, broadcast.Handle(Order("http://a/1", 100).c_str()));
    ASSERT_TRUE(player.WaitPlays(1));

    // Earlier: ignored. Equal: queued behind the playing one.
    ASSERT_EQ(0, broadcast.Handle(Order("http://a/early", 50).c_str()));
    ASSERT_EQ(0, broadcast.Handle(Order("http://a/same", 100).c_str()));
    EXPECT_EQ(1, broadcast.Queued());
    player.Release();
    ASSERT_TRUE(player.WaitPlays(2));
    EXPECT_EQ((std::vector<std::string>{"http://a/1", "http://a/same"}), player.Urls());

    // Later: the playing order is stopped, the queue emptied, the new one plays.
    ASSERT_EQ(0, broadcast.Handle(Order("http://a/queued", 100).c_str()));
    ASSERT_EQ(0, broadcast.Handle(Order("http://a/late", 200).c_str()));
    ASSERT_TRUE(player.WaitPlays(3));
    EXPECT_EQ((std::vector<std::string>{"http://a/1", "http://a/same", "http://a/late"}), player.Urls());
    EXPECT_EQ((std::vector<int>{0}), player.Interrupts());
    for (const HeldPlayer::Play& p : player.Plays()) {
        SCOPED_TRACE(p.url);
        EXPECT_EQ(1, p.times);
        EXPECT_EQ(4, p.type);
        EXPECT_EQ(0, p.save);
    }

    // Nothing follows within 3 s: the player is stopped letting its audio play out.
    player.Release();
    ASSERT_TRUE(Eventually([&] { return player.Idle(); }));
    const size_t stops = player.Stops().size();
    const int64_t idle = Board::Clock::MonotonicUs();
    ASSERT_TRUE(Eventually([&] {
        Board::Clock::Advance(10000);
        return player.Stops().size() == stops + 1;
    }));
    EXPECT_GE(Board::Clock::MonotonicUs() - idle, 3000000);
    EXPECT_EQ(1, player.Stops().back());
}

TEST(HttpBroadcastTest, CommandsAreCheckedAndVolumesKept) {
    struct Case {
        const char* name;
        std::string text;
        int result;
        std::vector<int> volumes;
    };
    const Case cases[] = {
        {"volume 0 plays at 100", Order("http://v/0", 1, R"(,"volume":0)"), 0, {100}},
        {"no volume: 100", Order("http://v/none", 1), 0, {100}},
        {"volume 35", Order("http://v/35", 1, R"(,"volume":35)"), 0, {35}},
        {"volume above 100 is not the alarm's", Order("http://v/200", 1, R"(,"volume":200)"), 0, {}},
        {"mp3", R"({"msgContent":{"requestParams":{"action":"broadcast","fmt":"mp3","url":"http://x"}}})", -1, {}},
        {"other action", R"({"msgContent":{"requestParams":{"action":"audio","fmt":"g711a"}}})", -1, {}},
        {"not json", "{broadcast", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPlayer player;
        CHttpBroadcast broadcast(player.Links());
        EXPECT_EQ(c.result, broadcast.Handle(c.text.c_str()));
        EXPECT_EQ(c.volumes, player.Volumes());
        if (c.result == 0) {
            ASSERT_TRUE(player.WaitPlays(1));
            player.Release();
        }
    }
    HeldPlayer player;
    CHttpBroadcast broadcast(player.Links());
    EXPECT_EQ(-1, broadcast.Handle(nullptr));
    ServerAudioLinks refused = player.Links();
    refused.createThread = RefuseThread;
    CHttpBroadcast noThread(refused);
    EXPECT_EQ(-1, noThread.Handle(Order("http://x/1", 1).c_str()));
}

std::string SoundOrder(const char* members) {
    return std::string(R"({"msgContent":{"requestParams":{"action":"audio","fmt":"g711a",)") + members + "}}}";
}

TEST(SoundFileTest, OrdersPlayOnceAtATime) {
    Board::Clock::ManualScope clock;
    struct Case {
        const char* name;
        std::string text;
        int result;
        int times;
        std::vector<int> volumes;
    };
    const Case cases[] = {
        {"times 0 plays once", SoundOrder(R"("url":"http://s/a.wav","times":0)"), 0, 1, {}},
        {"times 101 plays once", SoundOrder(R"("url":"http://s/a.wav","times":101,"volume":-1)"), 0, 1, {}},
        {"times 3, volume 40", SoundOrder(R"("url":"http://s/a.wav","times":3,"volume":40)"), 0, 3, {40}},
        {"empty url", SoundOrder(R"("url":"")"), -1, 0, {}},
        {"mp3", R"({"msgContent":{"requestParams":{"action":"audio","fmt":"mp3","url":"http://s"}}})", -1, 0, {}},
        {"not json", "]", -1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPlayer player;
        CSoundFilePlayer sound(player.Links());
        ASSERT_EQ(c.result, sound.Handle(c.text.c_str()));
        EXPECT_EQ(c.volumes, player.Volumes());
        if (c.result != 0) continue;
        EXPECT_EQ(c.volumes.empty() ? -1 : c.volumes[0], sound.Volume());
        ASSERT_TRUE(player.WaitPlays(1));
        // A second order while the first plays is refused.
        EXPECT_EQ(-1, sound.Handle(c.text.c_str()));
        player.Release();
        ASSERT_TRUE(Eventually([&] { return player.Idle(); }));
        // The played sound's type is ended 3 s later, its audio let play out.
        const int64_t played = Board::Clock::MonotonicUs();
        ASSERT_TRUE(Eventually([&] {
            Board::Clock::Advance(10000);
            return !sound.Running();
        }));
        EXPECT_GE(Board::Clock::MonotonicUs() - played, 3000000);
        EXPECT_EQ(std::vector<int>{1}, player.Stops());
        const std::vector<HeldPlayer::Play> plays = player.Plays();
        ASSERT_EQ(1u, plays.size());
        EXPECT_EQ(c.times, plays[0].times);
        EXPECT_EQ(3, plays[0].type);
        EXPECT_EQ(1, plays[0].save);
        // The task is over: the next order plays.
        EXPECT_EQ(0, sound.Handle(c.text.c_str()));
        ASSERT_TRUE(player.WaitPlays(2));
        sound.Stop();
    }
}

TEST(SoundFileTest, StopEndsThePlayAndTheThreadOnce) {
    HeldPlayer player;
    CSoundFilePlayer sound(player.Links());
    const std::string order = SoundOrder(R"("url":"http://s/long.wav","times":5)");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const size_t plays = player.Plays().size();
        ASSERT_EQ(0, sound.Handle(order.c_str()));
        if (round > 0) { ASSERT_TRUE(player.WaitPlays(plays + 1)); }
        sound.Stop();  // round 0 may stop it before its play begins
        EXPECT_FALSE(sound.Running());
        EXPECT_TRUE(player.Idle());
    }
    sound.Stop();
    ServerAudioLinks refused = player.Links();
    refused.createThread = RefuseThread;
    CSoundFilePlayer noThread(refused);
    EXPECT_EQ(-1, noThread.Handle(order.c_str()));
    EXPECT_FALSE(noThread.Running());
}

// --- announced audio downloads --------------------------------------------------

std::string Record(uint32_t c, char fill) {
    std::string r{char(c), char(c >> 8), char(c >> 16), char(c >> 24)};
    r += std::string(8, 'h');
    if (c > 8) r += std::string(c - 8, fill);
    return r;
}

TEST(AudioDownloadWalkTest, RecordsGiveTheirAudioOrFail) {
    struct Case {
        const char* name;
        std::string file;
        int result;
        std::string audio;
    };
    const Case cases[] = {
        {"20 and 30", Record(20, 'a') + Record(30, 'b'), 0, std::string(12, 'a') + std::string(22, 'b')},
        {"largest record", Record(1024, 'm'), 0, std::string(1016, 'm')},
        {"empty file", "", 0, ""},
        {"length 8", Record(20, 'a') + Record(8, 'b'), -1, std::string(12, 'a')},
        {"length 0", Record(0, 'z'), -1, ""},
        {"length 1025", Record(1025, 'z'), -1, ""},
        {"past the end", Record(20, 'a') + Record(30, 'b').substr(0, 33), -1, std::string(12, 'a')},
        {"a cut length word", Record(20, 'a') + "\x10\x00", -1, std::string(12, 'a')},
        {"length near 4 GiB", std::string("\xf8\xff\xff\xff", 4) + std::string(16, 'x'), -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string audio;
        EXPECT_EQ(c.result, AudioDownloadWalk(c.file.data(), c.file.size(), &audio));
        EXPECT_EQ(c.audio, audio);
    }
}

// The product and the server of the download, as the test sets them.
struct DownloadPeers {
    std::mutex mutex;
    int consent = 1;
    std::string file = Record(20, 'a') + Record(30, 'b');
    std::vector<std::string> urls;
    std::vector<std::string> played;
    std::condition_variable cond;
    bool holdDownload = false;

    CAudioDownloader::Links Links() {
        return CAudioDownloader::Links{
            [this](int op, void* arg) {
                std::lock_guard<std::mutex> lock(mutex);
                if (op == kAudioDownloadOpConsent) *static_cast<int32_t*>(arg) = consent;
                if (op == kAudioDownloadOpPlay) {
                    auto* record = static_cast<AudioDownloadRecord*>(arg);
                    played.emplace_back(record->data, static_cast<size_t>(record->length));
                }
                return 0;
            },
            [this](const char* url, char** buffer, uint32_t* length) {
                std::unique_lock<std::mutex> lock(mutex);
                urls.push_back(url);
                cond.wait(lock, [&] { return !holdDownload; });
                *buffer = static_cast<char*>(cg_malloc(file.size() + 1));
                std::memcpy(*buffer, file.data(), file.size());
                *length = static_cast<uint32_t>(file.size());
                return 0;
            },
            [] { return std::string("SECRET-cloud-token"); }, nullptr};
    }
    size_t Attempts() {
        std::lock_guard<std::mutex> lock(mutex);
        return urls.size();
    }
};

std::string Announce(const std::string& url) {
    return R"({"msgContent":{"requestParams":{"audioUrl":[")" + url + R"(","https://second/x"]}}})";
}

TEST(AudioDownloadTest, ConsentTokenAndRecordsReachTheProduct) {
    struct Case {
        const char* name;
        int consent;
        std::string url;
        int result;
        std::string fetched;  // empty: nothing fetched
    };
    const Case cases[] = {
        {"https gets the token", 1, "https://store/a?sig=1", 0, "https://store/a?sig=1&token=SECRET-cloud-token"},
        {"a first query mark", 1, "https://store/a", 0, "https://store/a?token=SECRET-cloud-token"},
        {"http goes without it", 1, "http://store/a?sig=1", 0, "http://store/a?sig=1"},
        {"no consent", 0, "https://store/a", -1, ""},
        {"consent 2", 2, "https://store/a", -1, ""},
        {"too long", 1, "https://store/" + std::string(620, 'p'), -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadPeers peers;
        peers.consent = c.consent;
        CAudioDownloader downloader(peers.Links());
        EXPECT_EQ(c.result, downloader.Handle(Announce(c.url).c_str()));
        downloader.Join();
        std::lock_guard<std::mutex> lock(peers.mutex);
        if (c.fetched.empty()) {
            EXPECT_TRUE(peers.urls.empty());
            continue;
        }
        EXPECT_EQ(std::vector<std::string>{c.fetched}, peers.urls);
        EXPECT_EQ(std::vector<std::string>{std::string(12, 'a') + std::string(22, 'b')}, peers.played);
    }
    for (const char* bad : std::initializer_list<const char*>{"", "{}", R"({"msgContent":{"requestParams":{"audioUrl":[]}}})",
                            R"({"msgContent":{"requestParams":{"audioUrl":[7]}}})", "[[[", nullptr}) {
        SCOPED_TRACE(bad ? bad : "null");
        DownloadPeers peers;
        CAudioDownloader downloader(peers.Links());
        EXPECT_EQ(-1, downloader.Handle(bad));
    }
}

TEST(AudioDownloadTest, BadFilesAreTriedThreeTimesASecondApart) {
    Board::Clock::ManualScope clock;
    for (uint32_t length : {8u, 1025u}) {
        SCOPED_TRACE(length);
        DownloadPeers peers;
        peers.file = Record(length, 'x');
        std::vector<int64_t> at;  // seam time of each attempt
        CAudioDownloader::Links links = peers.Links();
        links.download = [&, inner = links.download](const char* url, char** buffer, uint32_t* size) {
            {
                std::lock_guard<std::mutex> lock(peers.mutex);
                at.push_back(Board::Clock::MonotonicUs());
            }
            return inner(url, buffer, size);
        };
        CAudioDownloader downloader(links);
        ASSERT_EQ(0, downloader.Handle(Announce("https://store/bad").c_str()));
        // The clock moves from one wait of the downloader to the next until
        // it gives up.
        ASSERT_TRUE(TestSupport::StepClockUntil([&] { return !downloader.Running(); }));
        std::lock_guard<std::mutex> lock(peers.mutex);
        ASSERT_EQ(3u, at.size());
        for (size_t i = 1; i < at.size(); ++i) {
            EXPECT_GE(at[i] - at[i - 1], 1000000);
            EXPECT_LT(at[i] - at[i - 1], 1100000);
        }
        EXPECT_TRUE(peers.played.empty());
    }
}

TEST(AudioDownloadTest, OneDownloadAtATime) {
    DownloadPeers peers;
    peers.holdDownload = true;
    CAudioDownloader downloader(peers.Links());
    ASSERT_EQ(0, downloader.Handle(Announce("https://store/1").c_str()));
    ASSERT_TRUE(Eventually([&] { return peers.Attempts() == 1; }));
    EXPECT_EQ(-1, downloader.Handle(Announce("https://store/2").c_str()));
    {
        std::lock_guard<std::mutex> lock(peers.mutex);
        peers.holdDownload = false;
    }
    peers.cond.notify_all();
    ASSERT_TRUE(Eventually([&] { return !downloader.Running(); }));
    EXPECT_EQ(0, downloader.Handle(Announce("https://store/3").c_str()));
    downloader.Join();
    EXPECT_EQ(2u, peers.played.size());
    CAudioDownloader::Links refused = peers.Links();
    refused.createThread = RefuseThread;
    CAudioDownloader noThread(refused);
    EXPECT_EQ(-1, noThread.Handle(Announce("https://store/4").c_str()));
    EXPECT_FALSE(noThread.Running());
}

}  // namespace
