// Audio files played from a URL: the file is fetched with the HTTP client
// (HEAD for its length, one GET), a WAVE header is skipped, and the G.711
// samples are offered to the audio arbitration under a play type. The three
// most recent small files are kept so a repeated sound plays without a
// download.
//
// Lock order: UrlAudioCache::m_mutex is taken alone. A record is played by
// one thread (StartPlay) and stopped from another (StopPlay); the words
// they share are atomics.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using UrlAudioData = std::shared_ptr<const std::vector<char>>;

// The core's cache of small audio files, newest last. Entries hold their
// bytes by shared ownership: dropping one never frees bytes a player reads.
class UrlAudioCache {
public:
    static constexpr int kEntries = 3;
    static constexpr int kMaxBytes = 131071;

    // The bytes cached for the URL, or null.
    UrlAudioData Find(const std::string& url);
    // Appends, dropping the oldest entry when full.
    void Add(const std::string& url, UrlAudioData data);
    int Count();

private:
    struct Entry {
        std::string url;
        UrlAudioData data;
    };
    std::mutex m_mutex;
    std::deque<Entry> m_entries;
};

struct UrlPlay {
    static constexpr int kFeedPiece = 800;
    static constexpr int kHeaderProbeBytes = 257;
    static constexpr int kBufferCapacity = 131072;

    struct Links {
        // The arbitration: its offer and its end of a play type.
        std::function<int(const char* data, int size, int type)> offer;
        std::function<void(int flag, int type)> stopType;
        // The cache of small files (null: every play downloads, none is kept).
        UrlAudioCache* cache = nullptr;
        // Certificate file for https (null: the HTTP client's default CA).
        const char* caFile = nullptr;
    };

    explicit UrlPlay(Links links);

    Links links;
    int fileKind = 0;  // 1 WAVE (".wav" in the URL), 2 raw G.711
    std::atomic<int> type{0};
    bool headerFound = false;
    int headerOffset = 0;
    bool fedOnce = false;  // the header offset applies to the first feed only
    std::vector<char> buffer;
    int bufferLength = 0;
    std::shared_ptr<std::vector<char>> cacheCopy;
    int cacheLength = 0;
    int capacity = 0;
    bool save = false;
    std::atomic<bool> stop{false};
    std::atomic<int> busy{0};
};

// Plays the URL `times` times under the play type: 0 when the last
// repetition played, -1 otherwise (empty URL, times below 1, a failed
// download, refused audio, a stop). Blocks until done or stopped.
int StartPlay(UrlPlay* play, const char* url, int times, int type, int save);
// Asks the record to stop, waits until StartPlay returned, ends the type
// with the flag (non-zero lets buffered audio play out), clears the record.
void StopPlay(UrlPlay* play, int flag);
// One download of the URL into the arbitration: the GET's result.
int DownloadAndPlay(UrlPlay* play, const char* url, int save);
// Body bytes of the download: 0 go on, -1 stop (stop asked, no room, the
// audio refused).
int GetAudioDataCallback(UrlPlay* play, const char* data, int length);
