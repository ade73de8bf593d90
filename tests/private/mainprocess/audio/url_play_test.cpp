// Audio files played from a URL: WAVE and raw A-law files made by sox and
// ffmpeg, served by python3's http.server (and a scripted server that lies
// in its Content-Length), fed into a recording sink in place of the
// arbitration; the cache with players racing on it; StopPlay.
#include "private/mainprocess/audio/UrlPlay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/eventually.h"

namespace {

using HttpcPeers::Child;

// What reached the arbitration: the bytes of every offer in order.
struct Sink {
    std::mutex mutex;
    std::vector<std::string> offers;
    std::vector<std::pair<int, int>> stops;
    int refuseFrom = -1;  // offers from this index on are refused

    UrlPlay::Links Links(UrlAudioCache* cache) {
        return UrlPlay::Links{[this](const char* data, int size, int) {
                                  std::lock_guard<std::mutex> lock(mutex);
                                  offers.emplace_back(data, static_cast<size_t>(size));
                                  return refuseFrom >= 0 && static_cast<int>(offers.size()) > refuseFrom ? -1 : 0;
                              },
                              [this](int flag, int type) {
                                  std::lock_guard<std::mutex> lock(mutex);
                                  stops.emplace_back(flag, type);
                              },
                              cache, nullptr};
    }
    std::string Bytes() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        for (const std::string& o : offers) all += o;
        return all;
    }
};

// A WAVE file's bytes: RIFF header, the chunks given, then "data".
std::string Wave(const std::string& samples, const std::string& extraChunks = "") {
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    std::string fmt = std::string("fmt ") + le32(16) + std::string("\x06\x00\x01\x00", 4) + le32(8000) +
                      le32(8000) + std::string("\x01\x00\x08\x00", 4);
    std::string body = "WAVE" + fmt + extraChunks + "data" + le32(static_cast<uint32_t>(samples.size())) + samples;
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

TEST(UrlPlayFeedTest, PiecesReachTheArbitrationFromTheDataOffsetOn) {
    const std::string samples = HttpcPeers::RandomBytes(3000, 7);
    const std::string list = std::string("LIST") + std::string("\x1a\x00\x00\x00", 4) + std::string(26, 'i');
    struct Case {
        const char* name;
        int kind;
        std::string file;
        size_t offset;
    };
    const Case cases[] = {
        {"wave, 44-byte header", 1, Wave(samples), 44},
        {"wave with a LIST chunk", 1, Wave(samples, list), 78},
        {"raw a-law", 2, samples, 0},
    };
    for (const Case& c : cases) {
        for (int piece : {1, 100, 257, 1000}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            Sink sink;
            UrlPlay play(sink.Links(nullptr));
            play.fileKind = c.kind;
            play.capacity = UrlPlay::kBufferCapacity;
            play.buffer.assign(static_cast<size_t>(play.capacity), 0);
            size_t sent = 0;
            while (sent < c.file.size()) {
                const size_t n = std::min(static_cast<size_t>(piece), c.file.size() - sent);
                ASSERT_EQ(0, GetAudioDataCallback(&play, c.file.data() + sent, static_cast<int>(n)));
                sent += n;
                const std::string fed = sink.Bytes();
                if (c.kind == 1 && sent < static_cast<size_t>(UrlPlay::kHeaderProbeBytes)) {
                    EXPECT_EQ("", fed);
                }
                // The fed bytes and what is held make up the body, in order.
                ASSERT_EQ(c.file.substr(c.offset, fed.size()), fed);
                ASSERT_LE(play.bufferLength, play.capacity);
            }
            EXPECT_EQ(c.file.size() - c.offset, sink.Bytes().size() + static_cast<size_t>(play.bufferLength));
        }
    }
}

TEST(UrlPlayFeedTest, APieceBeyondTheBufferIsRefused) {
    Sink sink;
    UrlPlay play(sink.Links(nullptr));
    play.fileKind = 1;
    play.capacity = 300;
    play.buffer.assign(300, 0);
    const std::string file = Wave(std::string(1000, 'x'));
    EXPECT_EQ(0, GetAudioDataCallback(&play, file.data(), 200));
    EXPECT_EQ(-1, GetAudioDataCallback(&play, file.data() + 200, 101));
    EXPECT_EQ("", sink.Bytes());
    play.stop = true;
    EXPECT_EQ(-1, GetAudioDataCallback(&play, file.data() + 200, 10));
}

class UrlPlayHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = HttpcPeers::MakeTempDir("urlplay");
        port = HttpcPeers::FreePort();
        ASSERT_TRUE(server.Start({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind",
                                  "127.0.0.1", "--directory", dir},
                                 dir + "/server.log"));
        ASSERT_TRUE(HttpcPeers::WaitForPort("127.0.0.1", port));
    }
    void TearDown() override {
        server.Stop();
        HttpcPeers::RemoveTree(dir);
    }
    std::string Url(const std::string& name) { return "http://127.0.0.1:" + std::to_string(port) + "/" + name; }
    void Run(const std::vector<std::string>& argv) {
        ASSERT_EQ(0, HttpcPeers::RunProgram(argv, dir + "/run.log")) << HttpcPeers::ReadFile(dir + "/run.log");
    }
    // ffmpeg's decode of a file to raw A-law: the reference bytes.
    std::string Alaw(const std::string& name) {
        Run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", dir + "/" + name, "-f", "alaw", dir + "/" + name + ".ref"});
        return HttpcPeers::ReadFile(dir + "/" + name + ".ref");
    }
    int Gets(const std::string& name) {
        const std::string log = server.Log();
        const std::string needle = "\"GET /" + name + " ";
        int n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    }

    std::string dir;
    int port = 0;
    Child server;
    UrlAudioCache cache;
    Sink sink;
};

TEST_F(UrlPlayHttpTest, FilesFromSoxAndFfmpegPlayAsTheirSamples) {
    Run({"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", dir + "/sox.wav", "synth", "0.6", "sine", "400"});
    Run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=800:duration=0.6", "-ar",
         "8000", "-ac", "1", "-c:a", "pcm_alaw", dir + "/ffmpeg.wav"});
    Run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=600:duration=0.3", "-ar",
         "8000", "-ac", "1", "-f", "alaw", dir + "/tone.g711"});
    struct Case {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"sox.wav", Alaw("sox.wav")},
        {"ffmpeg.wav", Alaw("ffmpeg.wav")},
        {"tone.g711", HttpcPeers::ReadFile(dir + "/tone.g711")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.expected.size(), 1000u);
        Sink one;
        UrlPlay play(one.Links(&cache));
        EXPECT_EQ(0, StartPlay(&play, Url(c.name).c_str(), 1, 4, 0));
        EXPECT_EQ(c.expected, one.Bytes());
    }
    // Three repetitions, each downloaded (nothing saved).
    UrlPlay play(sink.Links(&cache));
    EXPECT_EQ(0, StartPlay(&play, Url("tone.g711").c_str(), 3, 4, 0));
    const std::string tone = HttpcPeers::ReadFile(dir + "/tone.g711");
    EXPECT_EQ(tone + tone + tone, sink.Bytes());
    EXPECT_EQ(4, Gets("tone.g711"));
    EXPECT_EQ(0, cache.Count());
    EXPECT_EQ(-1, StartPlay(&play, "", 1, 4, 0));
    EXPECT_EQ(-1, StartPlay(&play, Url("tone.g711").c_str(), 0, 4, 0));
    EXPECT_EQ(-1, StartPlay(&play, Url("missing.g711").c_str(), 1, 4, 0));
}

TEST_F(UrlPlayHttpTest, SmallFilesSavedAreServedFromTheCache) {
    struct File {
        std::string name;
        size_t size;
    };
    const File files[] = {{"a.g711", 50000}, {"big.g711", 200000}, {"b.g711", 3000}, {"c.g711", 4000}, {"d.g711", 5000}};
    for (const File& f : files) HttpcPeers::WriteFile(dir + "/" + f.name, HttpcPeers::RandomBytes(f.size, f.size));
    UrlPlay play(sink.Links(&cache));
    EXPECT_EQ(0, StartPlay(&play, Url("a.g711").c_str(), 2, 3, 1));
    EXPECT_EQ(1, Gets("a.g711"));
    EXPECT_EQ(1, cache.Count());
    const std::string a = HttpcPeers::ReadFile(dir + "/a.g711");
    EXPECT_EQ(a + a, sink.Bytes());
    EXPECT_EQ(0, StartPlay(&play, Url("big.g711").c_str(), 2, 3, 1));
    EXPECT_EQ(2, Gets("big.g711"));
    EXPECT_EQ(nullptr, cache.Find(Url("big.g711")));
    for (const char* name : {"b.g711", "c.g711", "d.g711"}) EXPECT_EQ(0, StartPlay(&play, Url(name).c_str(), 1, 3, 1));
    EXPECT_EQ(3, cache.Count());
    EXPECT_EQ(nullptr, cache.Find(Url("a.g711")));
    ASSERT_NE(nullptr, cache.Find(Url("b.g711")));
    EXPECT_EQ(HttpcPeers::ReadFile(dir + "/b.g711"), std::string(cache.Find(Url("b.g711"))->begin(),
                                                                  cache.Find(Url("b.g711"))->end()));
}

TEST(UrlPlayLyingServerTest, ABodyLongerThanAnnouncedIsRefused) {
    using namespace HttpcPeers;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n";
    const std::string body(6000, 'z');
    const std::string get = "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\nConnection: close\r\n\r\n" + body;
    PyPeer peer;
    ASSERT_TRUE(peer.StartScript(Script({Connection({StepRecv(), StepSend(head), StepClose()}),
                                         Connection({StepRecv(), StepSend(get), StepClose()})})));
    UrlAudioCache cache;
    Sink sink;
    UrlPlay play(sink.Links(&cache));
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/x.g711";
    EXPECT_EQ(-1, StartPlay(&play, url.c_str(), 1, 3, 1));
    EXPECT_LE(sink.Bytes().size(), 1000u);
    EXPECT_EQ(0, cache.Count());
}

TEST(UrlPlayCacheTest, ARefusedPieceEndsTheRepetition) {
    UrlAudioCache cache;
    const std::string data = HttpcPeers::RandomBytes(2000, 3);
    cache.Add("http://127.0.0.1:1/cached-x.g711", std::make_shared<std::vector<char>>(data.begin(), data.end()));
    Sink sink;
    sink.refuseFrom = 1;
    UrlPlay play(sink.Links(&cache));
    EXPECT_EQ(-1, StartPlay(&play, "http://127.0.0.1:1/cached-x.g711", 3, 2, 0));
    // The refused piece and the rest go once more in one final call.
    ASSERT_EQ(3u, sink.offers.size());
    EXPECT_EQ(data.substr(0, 800), sink.offers[0]);
    EXPECT_EQ(data.substr(800, 800), sink.offers[1]);
    EXPECT_EQ(data.substr(800), sink.offers[2]);
    EXPECT_EQ(0, play.busy.load());
}

TEST(UrlPlayCacheTest, StopPlayReturnsAfterStartPlay) {
    UrlAudioCache cache;
    const std::string data = HttpcPeers::RandomBytes(8000, 4);
    cache.Add("http://127.0.0.1:1/cached-y.g711", std::make_shared<std::vector<char>>(data.begin(), data.end()));
    std::mutex mutex;
    std::condition_variable cond;
    bool release = false;
    std::vector<std::string> story;
    std::vector<std::pair<int, int>> stops;
    UrlPlay::Links links{[&](const char*, int, int) {
                             std::unique_lock<std::mutex> lock(mutex);
                             cond.wait(lock, [&] { return release; });
                             return 0;
                         },
                         [&](int flag, int type) {
                             std::lock_guard<std::mutex> lock(mutex);
                             stops.emplace_back(flag, type);
                         },
                         &cache, nullptr};
    UrlPlay play(links);
    std::thread player([&] {
        int ret = StartPlay(&play, "http://127.0.0.1:1/cached-y.g711", 5, 6, 0);
        std::lock_guard<std::mutex> lock(mutex);
        story.push_back("start returned " + std::to_string(ret));
    });
    ASSERT_TRUE(TestSupport::Eventually([&] { return play.busy.load() == 1; }));
    std::thread stopper([&] {
        StopPlay(&play, 1);
        std::lock_guard<std::mutex> lock(mutex);
        story.push_back("stop returned");
    });
    ASSERT_TRUE(TestSupport::Eventually([&] { return play.stop.load(); }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cond.notify_all();
    player.join();
    stopper.join();
    // The stop cut the five repetitions short.
    EXPECT_EQ((std::vector<std::string>{"start returned -1", "stop returned"}), story);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 6}}), stops);
    EXPECT_EQ(0, play.type.load());
    EXPECT_FALSE(play.stop.load());
}

TEST(UrlPlayCacheTest, PlayersReadWhileAFourthFileIsAdded) {
    UrlAudioCache cache;
    auto entry = [](unsigned seed) {
        const std::string bytes = HttpcPeers::RandomBytes(4000, seed);
        return std::make_shared<std::vector<char>>(bytes.begin(), bytes.end());
    };
    for (int i = 0; i < 3; ++i) cache.Add("http://127.0.0.1:1/cached-" + std::to_string(i), entry(static_cast<unsigned>(i)));
    std::vector<std::thread> players;
    for (int i = 0; i < 3; ++i) {
        players.emplace_back([&, i] {
            Sink sink;
            UrlPlay play(sink.Links(&cache));
            for (int k = 0; k < 20; ++k) {
                // Once dropped, the file would be downloaded: the URL goes nowhere.
                StartPlay(&play, ("http://127.0.0.1:1/cached-" + std::to_string(i)).c_str(), 1, 3, 0);
            }
        });
    }
    for (int k = 3; k < 40; ++k) cache.Add("http://127.0.0.1:1/cached-" + std::to_string(k), entry(static_cast<unsigned>(k)));
    for (std::thread& t : players) t.join();
    EXPECT_EQ(3, cache.Count());
}

}  // namespace
