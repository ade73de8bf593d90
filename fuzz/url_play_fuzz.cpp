// Audio files played from a URL as the download hands them over: the first
// byte chooses the file kind (".wav" or raw), whether the file is saved to
// the cache (the buffer is then the announced length) and the piece sizes;
// the rest is the HTTP body, fed in pieces to GetAudioDataCallback. What
// reaches the arbitration is the body from the data offset on, in order,
// and nothing is ever held past the buffer or the cache copy.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/audio/UrlPlay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string fed;
    UrlAudioCache cache;
    UrlPlay play(UrlPlay::Links{[&fed](const char* bytes, int n, int) {
                                    fed.append(bytes, static_cast<size_t>(n));
                                    return 0;
                                },
                                [](int, int) {}, &cache, nullptr});
    play.fileKind = (mode & 1) ? 1 : 2;
    // Saving: the buffer and the cache copy are as long as the server said,
    // here a little shorter than what it sends when bit 2 is set.
    const bool save = (mode & 2) != 0 && !body.empty();
    const int announced = static_cast<int>(body.size()) - ((mode & 4) ? static_cast<int>(body.size() / 3) : 0);
    play.capacity = save ? (announced > 0 ? announced : 1) : UrlPlay::kBufferCapacity;
    play.buffer.assign(static_cast<size_t>(play.capacity), 0);
    if (save) play.cacheCopy = std::make_shared<std::vector<char>>(static_cast<size_t>(play.capacity));
    FuzzSupport::PieceSizes pieces(data[1], 2048);
    size_t at = 0;
    while (at < body.size()) {
        const size_t n = std::min(pieces.Next(), body.size() - at);
        if (GetAudioDataCallback(&play, body.data() + at, static_cast<int>(n)) < 0) break;
        at += n;
        if (play.bufferLength < 0 || play.bufferLength > play.capacity) FuzzSupport::Fail("held past the buffer");
        if (play.cacheCopy && play.cacheLength > static_cast<int>(play.cacheCopy->size())) {
            FuzzSupport::Fail("cache copy past its size");
        }
    }
    const size_t offset = static_cast<size_t>(play.headerOffset);
    if (!fed.empty() && (offset > body.size() || body.compare(offset, fed.size(), fed) != 0)) {
        FuzzSupport::Fail("fed bytes are not the body from the data offset on");
    }
    if (play.fileKind == 2 && offset != 0) FuzzSupport::Fail("raw audio skipped bytes");
    if (play.cacheCopy && std::string(play.cacheCopy->data(), static_cast<size_t>(play.cacheLength)) != fed) {
        FuzzSupport::Fail("cache copy differs from what played");
    }
    return 0;
}
