// The size-class allocator of media packets. The class set is built on
// first use and never destroyed, so a packet released during static
// destruction still finds its pool.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "src/base/src/Log.h"
#include "src/base/src/MemoryPool.h"
#include "src/stream/MediaPacket.h"

namespace {

// The last two classes hold 1080p pictures, key frames among them: a
// picture the heap served would come in fresh pages each time, and the copy
// into them would cost many times the copy itself.
constexpr int kMediaPoolClasses = 10;
constexpr int kMediaPoolCells[kMediaPoolClasses] = {512,   4096,   8192,   16384,  32768,
                                                    81920, 122880, 245760, 524288, 1048576};
constexpr int kMediaPoolKeep[kMediaPoolClasses] = {0, 256, 64, 64, 16, 8, 8, 8, 4, 2};

// The class mutex is held for a few instructions only (one cell on or off
// the free list), so a taker that finds it held spins a while before it
// sleeps: a futex sleep and wake-up costs far more than the wait, and on a
// busy stream every sleeper adds a context switch per frame. On one core
// the holder cannot run while we spin, so there we sleep at once.
class MediaPoolLock {
public:
    void lock() {
        static const int spins = std::thread::hardware_concurrency() > 1 ? kMediaPoolSpins : 0;
        for (int i = 0; i < spins; ++i) {
            if (m_mutex.try_lock()) return;
            MediaPoolPause();
        }
        m_mutex.lock();
    }
    void unlock() { m_mutex.unlock(); }

private:
    static constexpr int kMediaPoolSpins = 64;
    static void MediaPoolPause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
        __asm__ __volatile__("yield");
#endif
    }
    std::mutex m_mutex;
};

// Each class on cache lines of its own: producers and consumers of
// different frame sizes then never pull each other's lock and list head.
// Cells are not cached per thread: a cell parked in a thread would be kept
// beyond the class's keep count and unseen by its free count, and frames
// are made on one thread and released on another, so such a cache would
// only move the hand-over, not remove it.
struct alignas(64) MediaPoolClass {
    MediaPoolLock mutex;
    Base::CMemoryPool pool;
    explicit MediaPoolClass(int i) : pool(kMediaPoolCells[i], kMediaPoolKeep[i]) {}
};

struct MediaPoolSet {
    MediaPoolClass* classes[kMediaPoolClasses];
    MediaPoolSet() {
        for (int i = 0; i < kMediaPoolClasses; ++i) classes[i] = new MediaPoolClass(i);
    }
};

std::atomic<int64_t> g_mediaLargeFrames{0};
std::atomic<int64_t> g_mediaLargeLive{0};

MediaPoolSet& MediaPools() {
    // Built once, by the first caller; deliberately never destroyed.
    static MediaPoolSet* set = new MediaPoolSet;
    return *set;
}

// Index of the smallest class whose cell holds n bytes; -1 above the largest.
int MediaPoolClassFor(int n) {
    for (int i = 0; i < kMediaPoolClasses; ++i) {
        if (n <= kMediaPoolCells[i]) return i;
    }
    return -1;
}

}  // namespace

void* PoolAlloc(int size, int* allocated, int /*payloadSize*/) {
    if (size < 0) return nullptr;
    int index = MediaPoolClassFor(size);
    if (index < 0) {
        void* mem = nullptr;
        if (posix_memalign(&mem, 16, static_cast<size_t>(size)) != 0) return nullptr;
        BASE_LOG(2, "create large frame, bytes(%d)\n", size);
        g_mediaLargeFrames.fetch_add(1);
        g_mediaLargeLive.fetch_add(1);
        if (allocated) *allocated = size;
        return mem;
    }
    MediaPoolClass* c = MediaPools().classes[index];
    void* cell;
    {
        std::lock_guard<MediaPoolLock> lock(c->mutex);
        cell = c->pool.alloc_cells();
    }
    if (cell && allocated) *allocated = kMediaPoolCells[index];
    return cell;
}

void PoolFree(void* memory, int allocated) {
    if (!memory) return;
    int index = MediaPoolClassFor(allocated);
    if (index < 0) {
        std::free(memory);
        g_mediaLargeLive.fetch_sub(1);
        return;
    }
    MediaPoolClass* c = MediaPools().classes[index];
    std::lock_guard<MediaPoolLock> lock(c->mutex);
    c->pool.free(memory);
}

namespace Stream {

MediaPoolStats GetMediaPoolStats() {
    return MediaPoolStats{Base::CMemoryPool::AllBytes(), g_mediaLargeFrames.load(),
                          g_mediaLargeLive.load()};
}

int MediaPoolFreeCells(int cellSize) {
    for (int i = 0; i < kMediaPoolClasses; ++i) {
        if (kMediaPoolCells[i] == cellSize) {
            MediaPoolClass* c = MediaPools().classes[i];
            std::lock_guard<MediaPoolLock> lock(c->mutex);
            return c->pool.FreeCount();
        }
    }
    return -1;
}

}  // namespace Stream
