// Per-frame cost of a media packet's life: create, two copies handed to
// another thread, release there. The size-class pools side by side with
// the same packets over plain malloc and free, with 1 and 4 producers, and
// the heap calls per frame seen by a counting hook (0 on the pool path
// after warm-up); then the allocators alone, same blocks, no hand-off,
// and the packet-life row less that cost.
//
// The frame sizes are a camera's: ffmpeg encodes 1920x1080 and 640x360
// H.264 at 25 fps and a JPEG a second; audio is 320-byte G.711 chunks.
//
//   packets_bench [--seconds N] [--passes N]
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figure.h"
#include "bench/support/heap_count.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/stream/MediaPacket.h"
#include "tests/support/test_board.h"

namespace {

struct BenchFrame {
    int size;
    bool key;
};

// Packet sizes (and key flags) of an encoded file, as ffprobe lists them.
bool ProbeSizes(const std::string& file, const char* format, std::vector<BenchFrame>& out) {
    Board::CommandResult r = Board::RunArgv({"ffprobe", "-v", "error", "-f", format,
                                             "-show_entries", "packet=size,flags", "-of",
                                             "csv=p=0", file});
    if (r.status != 0) return false;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        int size = std::atoi(line.c_str());
        if (size > 0) out.push_back({size, line.find(",K") != std::string::npos});
    }
    return !out.empty();
}

bool Encode(const std::string& source, int seconds, const std::vector<std::string>& codec,
            const std::string& file) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                                     "-t", std::to_string(seconds)};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(file);
    return Board::RunArgv(argv).status == 0;
}

// One 40 ms tick: a main and a sub-stream frame, an audio chunk, and each
// 25th tick a JPEG.
bool BuildMix(int seconds, std::vector<int>& mix) {
    const std::string dir = TestSupport::BoardFile("/tmp");
    const std::string mainFile = dir + "/bench_main.h264";
    const std::string subFile = dir + "/bench_sub.h264";
    const std::string jpegFile = dir + "/bench_snap.mjpeg";
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "veryfast", "-g", "50",
                                           "-f", "h264"};
    std::vector<std::string> mainCodec = h264, subCodec = h264;
    mainCodec.insert(mainCodec.begin(), {"-b:v", "2M", "-maxrate", "2M", "-bufsize", "2M"});
    subCodec.insert(subCodec.begin(), {"-b:v", "512k", "-maxrate", "512k", "-bufsize", "512k"});
    if (!Encode("testsrc2=size=1920x1080:rate=25", seconds, mainCodec, mainFile) ||
        !Encode("testsrc2=size=640x360:rate=25", seconds, subCodec, subFile) ||
        !Encode("testsrc2=size=1920x1080:rate=1", seconds, {"-c:v", "mjpeg", "-q:v", "5", "-f", "mjpeg"},
                jpegFile))
        return false;
    std::vector<BenchFrame> main, sub, jpeg;
    if (!ProbeSizes(mainFile, "h264", main) || !ProbeSizes(subFile, "h264", sub) ||
        !ProbeSizes(jpegFile, "mjpeg", jpeg))
        return false;
    size_t ticks = std::min(main.size(), sub.size());
    for (size_t t = 0; t < ticks; ++t) {
        mix.push_back(main[t].size);
        mix.push_back(sub[t].size);
        mix.push_back(320);
        if (t % 25 == 0 && t / 25 < jpeg.size()) mix.push_back(jpeg[t / 25].size);
    }
    return true;
}

// A bounded hand-over queue whose slots are allocated once.
class BenchRing {
public:
    explicit BenchRing(size_t slots) : m_slots(slots) {}
    void Push(Base::CPacket p) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_count < m_slots.size(); });
        m_slots[(m_head + m_count) % m_slots.size()] = std::move(p);
        ++m_count;
        m_cv.notify_all();
    }
    // False once the producer is done and the ring is empty.
    bool Pop(Base::CPacket& out) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_count > 0 || m_done; });
        if (m_count == 0) return false;
        out = std::move(m_slots[m_head]);
        m_head = (m_head + 1) % m_slots.size();
        --m_count;
        m_cv.notify_all();
        return true;
    }
    void Done() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_cv.notify_all();
    }

private:
    std::vector<Base::CPacket> m_slots;
    size_t m_head = 0;
    size_t m_count = 0;
    bool m_done = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

void* BenchMalloc(int total, int* allocated, int) {
    *allocated = total;
    return std::malloc(static_cast<size_t>(total));
}
void BenchFree(void* mem, int) { std::free(mem); }

Base::CPacket BenchCreate(bool pool, int size) {
    if (pool) return Stream::CreateMediaPacket(size);
    Base::CPacket p = Base::CreatePacket(size, sizeof(Stream::StreamInfo), BenchMalloc, BenchFree);
    if (!p.Empty()) std::memset(p.Info(), 0, sizeof(Stream::StreamInfo));
    return p;
}

struct BenchResult {
    double nsPerFrame;
    double heapPerFrame;
    int64_t frames;
};

constexpr size_t kBenchRingSlots = 16;

// Warm-up of the pools: as many packets of each size class alive at once
// as the lanes can ever hold (a ring's frames, one in each thread's hand),
// so every class keeps what steady streaming needs.
void PrimePools(const std::vector<int>& mix, int producers) {
    std::map<int, int> largestOfClass;  // cell size -> largest frame in it
    for (int size : mix) {
        Base::CPacket p = Stream::CreateMediaPacket(size);
        if (p.Empty()) continue;
        int cell = p.Capacity() + static_cast<int>(reinterpret_cast<uint8_t*>(p.Data()) -
                                                   reinterpret_cast<uint8_t*>(p.Block()));
        int& largest = largestOfClass[cell];
        largest = std::max(largest, size);
    }
    std::vector<Base::CPacket> held;
    const int perClass = producers * static_cast<int>(kBenchRingSlots / 2 + 3);
    for (const auto& c : largestOfClass)
        for (int i = 0; i < perClass; ++i) held.push_back(Stream::CreateMediaPacket(c.second));
}

// Lines a run's threads up: each warms up and Arrive()s, then waits for
// the start; a thread whose measured work is done Finish()es; every thread
// then Park()s until the figures are read, so its exit (which frees the
// thread's state) falls outside them.
class RunGate {
public:
    void Arrive() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_ready;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_phase >= 1; });
    }
    void Finish() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_finished;
        m_cv.notify_all();
    }
    void Park() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_phase == 2; });
    }
    void WaitReady(int threads) { WaitFor(m_ready, threads); }
    void Open() { SetPhase(1); }
    void WaitFinished(int threads) { WaitFor(m_finished, threads); }
    void Release() { SetPhase(2); }

private:
    void WaitFor(const int& count, int threads) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return count == threads; });
    }
    void SetPhase(int phase) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_phase = phase;
        m_cv.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_phase = 0;  // 0 warm-up, 1 measure, 2 leave
    int m_ready = 0;
    int m_finished = 0;
};

// One producer per thread, each handing its copies to its own consumer.
BenchResult RunPath(bool pool, int producers, const std::vector<int>& mix, int passes) {
    struct Lane {
        BenchRing ring{kBenchRingSlots};
        std::thread consumer;
    };
    if (pool) PrimePools(mix, producers);
    std::vector<Lane> lanes(static_cast<size_t>(producers));
    RunGate gate;

    auto produce = [&](Lane& lane, int passCount) {
        uint32_t seq = 0;
        for (int pass = 0; pass < passCount; ++pass) {
            for (int size : mix) {
                Base::CPacket p = BenchCreate(pool, size);
                if (p.Empty()) continue;
                auto* info = Stream::GetStreamInfo(p);
                info->length = static_cast<uint32_t>(size);
                info->seq = ++seq;
                p.SetDataOffset(0, size);
                p.Data()[0] = 0;
                Base::CPacket a = p;
                Base::CPacket b = p;
                lane.ring.Push(std::move(a));
                lane.ring.Push(std::move(b));
            }
        }
    };

    for (Lane& lane : lanes) {
        lane.consumer = std::thread([&] {
            Base::CPacket p;
            while (lane.ring.Pop(p)) p.Reset();
            gate.Finish();
            gate.Park();
        });
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < producers; ++i) {
        threads.emplace_back([&, i] {
            Lane& lane = lanes[static_cast<size_t>(i)];
            produce(lane, 1);  // warm-up pass
            gate.Arrive();
            produce(lane, passes);
            lane.ring.Done();
            gate.Park();
        });
    }
    gate.WaitReady(producers);
    BenchHeap::Reset();
    BenchHeap::SetCounting(true);
    int64_t start = Board::Clock::MonotonicUs();
    gate.Open();
    gate.WaitFinished(producers);  // the consumers, each when its lane is drained
    int64_t elapsed = Board::Clock::MonotonicUs() - start;
    BenchHeap::SetCounting(false);
    gate.Release();
    for (auto& t : threads) t.join();
    for (Lane& lane : lanes) lane.consumer.join();
    int64_t frames = static_cast<int64_t>(mix.size()) * passes * producers;
    return {elapsed * 1000.0 / frames, static_cast<double>(BenchHeap::Calls()) / frames, frames};
}

// The bytes a frame's packet asks its allocator for: block header, record
// and payload, as packet creation rounds them.
int BenchBlockBytes(int size) {
    using namespace Base::Internal;
    return static_cast<int>(kBlockHeaderSize + RoundUp16(sizeof(Stream::StreamInfo)) + RoundUp16(size));
}

// The allocators alone under contention: every thread takes the block of
// each frame of the mix, writes its header as packet creation does, and
// gives back the block it took a ring's worth of frames before, on the
// same thread. No packets, no hand-off: what is left of the frame's life
// is the take and the give. Heap calls are not counted here: the counting
// hook's shared counter would load the malloc path with a contended line.
// Nanoseconds per frame.
double RunCells(bool pool, int threads, const std::vector<int>& mix, int passes) {
    struct Held {
        void* mem;
        int allocated;
    };
    constexpr size_t kWindow = kBenchRingSlots / 2;
    if (pool) PrimePools(mix, threads);
    RunGate gate;

    auto give = [&](Held& slot) {
        if (!slot.mem) return;
        if (pool) PoolFree(slot.mem, slot.allocated);
        else BenchFree(slot.mem, slot.allocated);
        slot.mem = nullptr;
    };
    auto cycle = [&](std::vector<Held>& held, int passCount) {
        size_t next = 0;
        for (int pass = 0; pass < passCount; ++pass) {
            for (int size : mix) {
                Held& slot = held[next];
                give(slot);
                const int bytes = BenchBlockBytes(size);
                const int payload = static_cast<int>(Base::Internal::RoundUp16(size));
                slot.mem = pool ? PoolAlloc(bytes, &slot.allocated, payload)
                                : BenchMalloc(bytes, &slot.allocated, payload);
                if (slot.mem) std::memset(slot.mem, 0, Base::Internal::kBlockHeaderSize);
                next = (next + 1) % held.size();
            }
        }
        for (Held& slot : held) give(slot);
    };

    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            std::vector<Held> held(kWindow, Held{nullptr, 0});
            cycle(held, 1);  // warm-up pass
            gate.Arrive();
            cycle(held, passes);
            gate.Finish();
            gate.Park();
        });
    }
    gate.WaitReady(threads);
    int64_t start = Board::Clock::MonotonicUs();
    gate.Open();
    gate.WaitFinished(threads);
    int64_t elapsed = Board::Clock::MonotonicUs() - start;
    gate.Release();
    for (auto& t : workers) t.join();
    return elapsed * 1000.0 / (static_cast<double>(mix.size()) * passes * threads);
}

double BenchMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    int passes = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (seconds < 1 || passes < 1) {
        std::fprintf(stderr, "usage: packets_bench [--seconds N] [--passes N]\n");
        return 2;
    }
    TestSupport::MakeFreshBoard();
    std::vector<int> mix;
    if (!BuildMix(seconds, mix)) {
        std::fprintf(stderr, "packets: could not make the frame mix with ffmpeg/ffprobe\n");
        return 1;
    }
    int64_t bytes = 0;
    for (int s : mix) bytes += s;

    struct Row {
        int producers;
        BenchResult pool, heap;
    };
    std::vector<Row> rows;
    for (int producers : {1, 4}) {
        Row row{producers, RunPath(true, producers, mix, passes), RunPath(false, producers, mix, passes)};
        rows.push_back(row);
    }
    // A round of the allocators alone takes milliseconds, so one stall of
    // a thread shows: rounds alternate between the two, median of each.
    constexpr int kCellRounds = 7;
    struct CellRow {
        int threads;
        double pool, heap;
    };
    std::vector<CellRow> cellRows;
    for (int threads : {1, 4}) {
        std::vector<double> pool, heap;
        for (int round = 0; round < kCellRounds; ++round) {
            pool.push_back(RunCells(true, threads, mix, passes));
            heap.push_back(RunCells(false, threads, mix, passes));
        }
        cellRows.push_back({threads, BenchMedian(pool), BenchMedian(heap)});
    }
    Stream::MediaPoolStats stats = Stream::GetMediaPoolStats();

    std::printf("packets: %zu frames per pass (mean %lld bytes), %d passes, heap calls by %s\n",
                mix.size(), static_cast<long long>(bytes / static_cast<int64_t>(mix.size())), passes,
                BenchHeap::Method());
    std::printf("%-9s %-7s %12s %15s\n", "producers", "path", "ns/frame", "heap calls/frame");
    for (const Row& r : rows) {
        std::printf("%-9d %-7s %12.1f %15.3f\n", r.producers, "pool", r.pool.nsPerFrame,
                    r.pool.heapPerFrame);
        std::printf("%-9d %-7s %12.1f %15.3f\n", r.producers, "malloc", r.heap.nsPerFrame,
                    r.heap.heapPerFrame);
        std::printf("%-9d ratio malloc/pool %.2f\n", r.producers, r.heap.nsPerFrame / r.pool.nsPerFrame);
        const std::string what = std::to_string(r.producers) + " producer" + (r.producers == 1 ? "" : "s") + ", ";
        BenchSupport::PrintFigure(what + "packet life", "ns/frame", BenchSupport::Better::kLower, r.pool.nsPerFrame,
                                  "malloc and free", r.heap.nsPerFrame);
        BenchSupport::PrintFigure(what + "heap calls", "calls/frame", BenchSupport::Better::kLower,
                                  r.pool.heapPerFrame, "malloc and free", r.heap.heapPerFrame);
    }
    std::printf("allocators alone (take and give, same blocks, no hand-off), median of %d rounds:\n",
                kCellRounds);
    std::printf("%-9s %-7s %12s\n", "threads", "path", "ns/frame");
    for (const CellRow& r : cellRows) {
        std::printf("%-9d %-7s %12.1f\n", r.threads, "pool", r.pool);
        std::printf("%-9d %-7s %12.1f\n", r.threads, "malloc", r.heap);
        const std::string what = std::to_string(r.threads) + " thread" + (r.threads == 1 ? "" : "s") + ", ";
        BenchSupport::PrintFigure(what + "pool take and give", "ns/frame", BenchSupport::Better::kLower, r.pool,
                                  "malloc and free", r.heap);
    }
    // The most a cheaper pool could move the packet-life row: the row with
    // the pool's whole take and give at the same contention taken off.
    for (const Row& r : rows) {
        for (const CellRow& c : cellRows) {
            if (c.threads != r.producers) continue;
            const double bare = r.pool.nsPerFrame - c.pool;
            std::printf("%d producer%s, packet life without the pool's take and give: %.1f ns/frame, %.2fx the "
                        "malloc row\n",
                        r.producers, r.producers == 1 ? "" : "s", bare, bare / r.heap.nsPerFrame);
        }
    }
    std::printf("pool bytes %lld, large frames %lld\n", static_cast<long long>(stats.poolBytes),
                static_cast<long long>(stats.largeFrames));
    return 0;
}
