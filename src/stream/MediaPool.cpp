// The size-class allocator of media packets. The class set is built on
// first use and never destroyed, so a packet released during static
// destruction still finds its pool.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "src/base/src/Log.h"
#include "src/base/src/MemoryPool.h"
#include "src/stream/MediaPacket.h"

namespace {

constexpr int kMediaPoolClasses = 8;
constexpr int kMediaPoolCells[kMediaPoolClasses] = {512,   4096,  8192,   16384,
                                                    32768, 81920, 122880, 245760};
constexpr int kMediaPoolKeep[kMediaPoolClasses] = {0, 256, 64, 64, 16, 8, 8, 8};
constexpr int kMediaPoolLargest = 245760;

struct MediaPoolClass {
    std::mutex mutex;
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
        std::lock_guard<std::mutex> lock(c->mutex);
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
    std::lock_guard<std::mutex> lock(c->mutex);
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
            std::lock_guard<std::mutex> lock(c->mutex);
            return c->pool.FreeCount();
        }
    }
    return -1;
}

}  // namespace Stream
