// A pool of fixed-size cells that keeps freed cells on a free list, so a
// steady stream of frames reuses memory instead of returning to the heap.
// The pool takes no lock: every user holds the pool's own mutex around
// alloc_cells and free.
#pragma once

#include <cstdint>

namespace Base {

class CMemoryPool {
public:
    // keepCount: the most free cells kept; below 1 keeps all of them.
    CMemoryPool(int cellSize, int keepCount);
    // Frees only the pool record; cells still out or kept are not touched
    // (pools live for the whole process).
    ~CMemoryPool() = default;
    CMemoryPool(const CMemoryPool&) = delete;
    CMemoryPool& operator=(const CMemoryPool&) = delete;

    // One cell (16-byte aligned), from the free list or the heap; null only
    // when the heap is exhausted.
    void* alloc_cells();
    // Keeps the cell while the keep count allows, else frees it.
    void free(void* cell);
    // Frees every kept cell; true when anything was freed.
    bool release_memory();

    int CellSize() const { return m_cellSize; }
    int KeepCount() const { return m_keepCount; }
    int FreeCount() const { return m_freeCount; }
    // Heap bytes this pool holds: cells in use and cells kept.
    int64_t PoolBytes() const { return m_poolBytes; }
    // Heap bytes of all pools of the process.
    static int64_t AllBytes();

private:
    struct FreeCell {
        FreeCell* next;
    };
    void Account(int64_t delta);

    int m_cellSize;
    int m_keepCount;
    FreeCell* m_freeList = nullptr;
    int m_freeCount = 0;
    int64_t m_poolBytes = 0;
};

}  // namespace Base
