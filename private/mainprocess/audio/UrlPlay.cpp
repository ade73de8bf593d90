#include "private/mainprocess/audio/UrlPlay.h"

#include <cstring>

#include "bases/common/sdk_log.h"
#include "bases/common/sdk_util.h"
#include "bases/httpc/include/HttpcApi.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int64_t kUrlPlayPollUs = 100000;

std::string UrlPlayLoggable(const char* url) {
    char safe[512];
    httpc_url_for_log(url, safe, sizeof safe);
    return safe;
}

UrlAudioCache* UrlPlayCache(const UrlPlay* play) { return play->links.cache; }

int UrlPlayData(void* context, const char* data, int length) {
    return GetAudioDataCallback(static_cast<UrlPlay*>(context), data, length);
}

void UrlPlayClear(UrlPlay* play) {
    play->fileKind = 0;
    play->type = 0;
    play->headerFound = false;
    play->headerOffset = 0;
    play->fedOnce = false;
    play->buffer.clear();
    play->buffer.shrink_to_fit();
    play->bufferLength = 0;
    play->cacheCopy.reset();
    play->cacheLength = 0;
    play->capacity = 0;
    play->save = false;
    play->stop = false;
}

// Offers the held bytes from `from` on; they leave the buffer once accepted.
int UrlPlayFeed(UrlPlay* play, int from) {
    const int count = play->bufferLength - from;
    if (count > 0) {
        if (play->cacheCopy && count > static_cast<int>(play->cacheCopy->size()) - play->cacheLength) {
            // The body is longer than the length the server announced.
            SDK_LOG(8, "no buffer!!!\n");
            return -1;
        }
        if (play->links.offer(play->buffer.data() + from, count, play->type) < 0) {
            SDK_LOG(8, "download audio play error, quit now.\n");
            return -1;
        }
        if (play->cacheCopy) {
            std::memcpy(play->cacheCopy->data() + play->cacheLength, play->buffer.data() + from,
                        static_cast<size_t>(count));
            play->cacheLength += count;
        }
    }
    play->bufferLength = 0;
    play->fedOnce = true;
    return 0;
}

int UrlPlayFeedFrom(const UrlPlay* play) { return play->fedOnce ? 0 : play->headerOffset; }

// Plays cached bytes in pieces: -1 when a piece was refused.
int UrlPlayCached(UrlPlay* play, const std::vector<char>& data) {
    const int total = static_cast<int>(data.size());
    int offset = 0;
    bool failed = false;
    while (total - offset > UrlPlay::kFeedPiece) {
        if (play->stop) break;
        if (play->links.offer(data.data() + offset, UrlPlay::kFeedPiece, play->type) < 0) {
            failed = true;
            break;
        }
        offset += UrlPlay::kFeedPiece;
    }
    // The last piece, or what a refusal or a stop left, in one final call.
    play->links.offer(data.data() + offset, total - offset, play->type);
    return failed ? -1 : 0;
}

}  // namespace

// --- the cache ------------------------------------------------------------------

UrlAudioData UrlAudioCache::Find(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& e : m_entries) {
        if (e.url == url) return e.data;
    }
    return nullptr;
}

void UrlAudioCache::Add(const std::string& url, UrlAudioData data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (static_cast<int>(m_entries.size()) >= kEntries) {
        SDK_LOG(3, "drop one cache audio [%s]\n", UrlPlayLoggable(m_entries.front().url.c_str()).c_str());
        m_entries.pop_front();
    }
    m_entries.push_back(Entry{url, std::move(data)});
    SDK_LOG(3, "save audio data to cache, size:%d, count:%d\n",
            static_cast<int>(m_entries.back().data->size()), static_cast<int>(m_entries.size()));
}

int UrlAudioCache::Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

// --- the player -----------------------------------------------------------------

UrlPlay::UrlPlay(Links l) : links(std::move(l)) {}

int GetAudioDataCallback(UrlPlay* play, const char* data, int length) {
    if (play->stop) return -1;
    if (length < 0 || (length > 0 && !data) || length > play->capacity - play->bufferLength) {
        SDK_LOG(8, "no buffer!!!\n");
        return -1;
    }
    if (length > 0) std::memcpy(play->buffer.data() + play->bufferLength, data, static_cast<size_t>(length));
    play->bufferLength += length;
    bool headerJustFound = false;
    if (play->fileKind == 1 && !play->headerFound) {
        if (play->bufferLength < UrlPlay::kHeaderProbeBytes) return 0;
        const int offset = GetWaveHeaderOffset(play->buffer.data(), play->bufferLength);
        SDK_LOG(3, "header offset:%d\n", offset);
        if (offset <= 0) return 0;  // the data chunk is further on
        play->headerFound = true;
        play->headerOffset = offset;
        headerJustFound = true;
    }
    if (headerJustFound || play->bufferLength > UrlPlay::kFeedPiece) {
        return UrlPlayFeed(play, UrlPlayFeedFrom(play));
    }
    return 0;
}

int DownloadAndPlay(UrlPlay* play, const char* url, int save) {
    const std::string loggable = UrlPlayLoggable(url);
    uint32_t announced = 0;
    const int head = http_inf_head(url, play->links.caFile, nullptr, &announced);
    const int length = head == 0 && announced > 0 && announced <= 0x7fffffffu ? static_cast<int>(announced) : -1;
    SDK_LOG(3, "url:%s, download file size: %d\n", loggable.c_str(), length);
    play->headerFound = false;
    play->headerOffset = 0;
    play->fedOnce = false;
    play->bufferLength = 0;
    play->cacheLength = 0;
    play->cacheCopy.reset();
    play->save = save != 0 && length >= 1 && length <= UrlAudioCache::kMaxBytes;
    play->capacity = play->save ? length : UrlPlay::kBufferCapacity;
    try {
        play->buffer.assign(static_cast<size_t>(play->capacity), 0);
        if (play->save) play->cacheCopy = std::make_shared<std::vector<char>>(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        play->buffer.clear();
        return -1;
    }
    const uint32_t want = length > 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(play->capacity);
    int ret = GetPackageDataByHttpc(url, play->links.caFile, UrlPlayData, play, want, nullptr);
    SDK_LOG(3, "GetPackageDataByHttpc ret:%d\n", ret);
    if (ret == 0) {
        if (play->fileKind == 1 && !play->headerFound) {
            // A file shorter than the probe: its header is looked for now.
            const int offset = GetWaveHeaderOffset(play->buffer.data(), play->bufferLength);
            if (offset > 0) {
                play->headerFound = true;
                play->headerOffset = offset;
            } else {
                SDK_LOG(7, "no audio data in [%s]\n", loggable.c_str());
                play->bufferLength = 0;
            }
        }
        if (play->bufferLength > 0 && UrlPlayFeed(play, UrlPlayFeedFrom(play)) < 0) ret = -1;
    }
    UrlAudioCache* cache = UrlPlayCache(play);
    if (ret == 0 && play->save && play->cacheCopy && cache) {
        play->cacheCopy->resize(static_cast<size_t>(play->cacheLength));
        cache->Add(url, std::move(play->cacheCopy));
    }
    play->cacheCopy.reset();
    play->buffer.clear();
    play->buffer.shrink_to_fit();
    play->bufferLength = 0;
    SDK_LOG(3, "ret:%d\n", ret);
    return ret;
}

int StartPlay(UrlPlay* play, const char* url, int times, int type, int save) {
    const std::string loggable = UrlPlayLoggable(url ? url : "");
    SDK_LOG(3, "StartPlay begin, url:%s, times:%d, type:%d, trySave:%d\n", loggable.c_str(), times, type, save);
    if (!play || !url || !*url || times < 1) return -1;
    UrlPlayClear(play);
    play->type = type;
    play->busy = 1;
    int ret = 0;
    for (int i = 0; i < times && ret == 0; ++i) {
        if (play->stop) {
            ret = -1;
            break;
        }
        UrlAudioCache* cache = UrlPlayCache(play);
        UrlAudioData cached = cache ? cache->Find(url) : nullptr;
        if (cached && !cached->empty()) {
            SDK_LOG(3, "play cache data, size:%d\n", static_cast<int>(cached->size()));
            if (UrlPlayCached(play, *cached) < 0) {
                SDK_LOG(8, "play error\n");
                ret = -1;
            }
        } else {
            play->fileKind = std::strstr(url, ".wav") ? 1 : 2;
            if (DownloadAndPlay(play, url, save) < 0) ret = -1;
        }
    }
    SDK_LOG(3, "StartPlay end.\n");
    play->busy = 0;
    return ret;
}

void StopPlay(UrlPlay* play, int flag) {
    if (!play) return;
    SDK_LOG(3, "stop play begin\n");
    play->stop = true;
    while (play->busy) Board::Clock::SleepUs(kUrlPlayPollUs);
    const int type = play->type;
    if (type != 0 && play->links.stopType) play->links.stopType(flag, type);
    UrlPlayClear(play);
    SDK_LOG(3, "stop play end\n");
}
