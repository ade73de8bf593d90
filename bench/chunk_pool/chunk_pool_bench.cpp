// Per-frame cost of keeping a camera's frames in the chunk pool (reserve,
// copy, fix the size, and release once the frame leaves a 15 s window),
// beside the same queue over malloc, memcpy and free, and over a
// std::deque<std::vector<uint8_t>>, in one run, each queue warmed up by one
// run first; and the pool's resident bytes after the stream time (ten
// minutes by default) beside the most payload bytes the window held.
//
// The frame mix is a camera's, from the media fixtures: per 40 ms tick an
// H.264 frame of the 1920x1080 replay clip (sizes by ffprobe), one of the
// 640x360 clip (by its index) and a 320-byte G.711 chunk.
//
//   chunk_pool_bench [--seconds N] [--passes N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/figure.h"
#include "bases/chunkpool/chunk_pool.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/peer_command.h"

namespace {

constexpr uint32_t kPoolBenchBlockSize = 327680 + 1024;  // as the stream data buffer's
constexpr int kPoolBenchTickMs = 40;
constexpr int kPoolBenchWindowMs = 15000;
constexpr uint32_t kPoolBenchAudioBytes = 320;

bool PoolBenchMix(int seconds, std::vector<uint32_t>& mix) {
    std::string mainClip = TestSupport::MediaFixture("main.h264");
    std::vector<TestSupport::MediaUnit> sub = TestSupport::MediaIndex("h264_640x360.h264.index");
    if (mainClip.empty() || sub.empty()) return false;
    TestSupport::PeerResult probe = TestSupport::RunPeer(
        {"ffprobe", "-v", "error", "-show_entries", "packet=size", "-of", "csv=p=0", mainClip});
    if (probe.status != 0) return false;
    std::vector<uint32_t> main;
    std::istringstream lines(probe.output);
    for (std::string line; std::getline(lines, line);) {
        long size = std::atol(line.c_str());
        if (size > 0) main.push_back(static_cast<uint32_t>(size));
    }
    if (main.empty()) return false;
    const size_t ticks = static_cast<size_t>(seconds) * 1000 / kPoolBenchTickMs;
    for (size_t t = 0; t < ticks; ++t) {
        mix.push_back(main[t % main.size()]);
        mix.push_back(sub[t % sub.size()].size);
        mix.push_back(kPoolBenchAudioBytes);
    }
    return true;
}

// A queue of frames that lets the oldest go once it holds the window.
template <typename Path>
double PoolBenchRun(Path& path, const std::vector<uint32_t>& mix, const std::vector<uint8_t>& source,
                    size_t window) {
    double start = BenchSupport::Now();
    for (size_t i = 0; i < mix.size(); ++i) {
        path.Push(source.data(), mix[i]);
        if (path.Count() > window) path.Pop();
    }
    while (path.Count() > 0) path.Pop();
    return (BenchSupport::Now() - start) * 1e9 / static_cast<double>(mix.size());
}

class PoolBenchChunks {
public:
    PoolBenchChunks() { chunk_pool_init(&m_pool, kPoolBenchBlockSize, 0); }
    ~PoolBenchChunks() { chunk_pool_clear(&m_pool); }
    void Push(const uint8_t* data, uint32_t size) {
        Chunk* chunk = nullptr;
        if (chunk_pool_alloc(&m_pool, &chunk, size) != CHUNK_OK) {
            ++m_refused;
            return;
        }
        std::memcpy(chunk_get_data(chunk), data, size);
        chunk_set_size(chunk, size);
        m_queue.push_back(chunk);
    }
    void Pop() {
        m_sum += chunk_get_data(m_queue.front())[0];
        chunk_release(m_queue.front());
        m_queue.pop_front();
    }
    size_t Count() const { return m_queue.size(); }
    uint64_t Resident() const { return static_cast<uint64_t>(m_pool.blockCount) * m_pool.blockSize; }
    int Refused() const { return m_refused; }

private:
    ChunkPool m_pool{};
    std::deque<Chunk*> m_queue;
    int m_refused = 0;
    unsigned m_sum = 0;
};

class PoolBenchMalloc {
public:
    void Push(const uint8_t* data, uint32_t size) {
        uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
        if (!copy) return;
        std::memcpy(copy, data, size);
        m_queue.push_back(copy);
    }
    void Pop() {
        m_sum += m_queue.front()[0];
        std::free(m_queue.front());
        m_queue.pop_front();
    }
    size_t Count() const { return m_queue.size(); }

private:
    std::deque<uint8_t*> m_queue;
    unsigned m_sum = 0;
};

class PoolBenchVectors {
public:
    void Push(const uint8_t* data, uint32_t size) { m_queue.emplace_back(data, data + size); }
    void Pop() {
        m_sum += m_queue.front()[0];
        m_queue.pop_front();
    }
    size_t Count() const { return m_queue.size(); }

private:
    std::deque<std::vector<uint8_t>> m_queue;
    unsigned m_sum = 0;
};

// The most payload bytes the window holds at once.
uint64_t PoolBenchPeakQueued(const std::vector<uint32_t>& mix, size_t window) {
    uint64_t held = 0, peak = 0;
    for (size_t i = 0; i < mix.size(); ++i) {
        held += mix[i];
        if (i >= window) held -= mix[i - window];
        peak = std::max(peak, held);
    }
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 600;
    int passes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (seconds < 1 || passes < 1) {
        std::fprintf(stderr, "usage: chunk_pool_bench [--seconds N] [--passes N]\n");
        return 2;
    }
    std::vector<uint32_t> mix;
    if (!PoolBenchMix(seconds, mix)) {
        std::fprintf(stderr, "chunk_pool: could not read the frame mix from the media fixtures\n");
        return 1;
    }
    const uint32_t largest = *std::max_element(mix.begin(), mix.end());
    std::vector<uint8_t> source(largest, 0x5A);
    const size_t window = static_cast<size_t>(kPoolBenchWindowMs / kPoolBenchTickMs) * 3;

    // Each queue lives through all passes, as a camera's does; the first
    // run only warms it up (the pool's blocks are new memory then).
    PoolBenchChunks chunks;
    PoolBenchMalloc mallocs;
    PoolBenchVectors deque;
    PoolBenchRun(chunks, mix, source, window);
    const uint64_t resident = chunks.Resident();
    PoolBenchRun(mallocs, mix, source, window);
    PoolBenchRun(deque, mix, source, window);
    double pool = 1e30, heap = 1e30, vectors = 1e30;
    for (int pass = 0; pass < passes; ++pass) {
        pool = std::min(pool, PoolBenchRun(chunks, mix, source, window));
        heap = std::min(heap, PoolBenchRun(mallocs, mix, source, window));
        vectors = std::min(vectors, PoolBenchRun(deque, mix, source, window));
    }
    const int refused = chunks.Refused();
    uint64_t bytes = 0;
    for (uint32_t s : mix) bytes += s;
    const uint64_t peak = PoolBenchPeakQueued(mix, window);

    std::printf("chunk_pool: %zu frames over %d s (mean %llu bytes, largest %u), window %zu frames, "
                "best of %d passes\n",
                mix.size(), seconds, static_cast<unsigned long long>(bytes / mix.size()), largest,
                window, passes);
    std::printf("  pool %.1f ns/frame, malloc %.1f ns/frame (malloc/pool %.2f), deque of vectors %.1f "
                "ns/frame (deque/pool %.2f)\n",
                pool, heap, heap / pool, vectors, vectors / pool);
    std::printf("  pool resident %llu bytes (%llu blocks of %u), window peak %llu payload bytes, "
                "%d frames refused\n",
                static_cast<unsigned long long>(resident),
                static_cast<unsigned long long>(resident / kPoolBenchBlockSize), kPoolBenchBlockSize,
                static_cast<unsigned long long>(peak), refused);
    BenchSupport::PrintFigure("frame queue, alloc copy size release", "ns/frame",
                              BenchSupport::Better::kLower, pool, "malloc memcpy free", heap);
    BenchSupport::PrintFigure("frame queue, alloc copy size release", "ns/frame",
                              BenchSupport::Better::kLower, pool, "std::deque of std::vector", vectors);
    BenchSupport::PrintFigure("pool resident bytes after " + std::to_string(seconds) + " s of stream",
                              "bytes", BenchSupport::Better::kLower, static_cast<double>(resident),
                              "payload bytes the window holds at most", static_cast<double>(peak));
    return refused == 0 ? 0 : 1;
}
