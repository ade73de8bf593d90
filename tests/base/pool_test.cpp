// The fixed-cell pool: growth on demand, keep counts, release of kept cells
// and the process-wide byte counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "src/base/src/MemoryPool.h"

namespace {

std::vector<void*> TakeCells(Base::CMemoryPool& pool, int n) {
    std::vector<void*> cells;
    for (int i = 0; i < n; ++i) {
        cells.push_back(pool.alloc_cells());
        EXPECT_NE(cells.back(), nullptr);
    }
    return cells;
}

TEST(MemoryPool, EmptyFreeListGrowsByOneCell) {
    Base::CMemoryPool pool(4096, 256);
    int64_t all = Base::CMemoryPool::AllBytes();
    void* a = pool.alloc_cells();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(pool.PoolBytes(), 4096);
    EXPECT_EQ(Base::CMemoryPool::AllBytes(), all + 4096);

    // A returned cell is handed out again without touching the heap.
    pool.free(a);
    EXPECT_EQ(pool.FreeCount(), 1);
    EXPECT_EQ(pool.alloc_cells(), a);
    EXPECT_EQ(pool.FreeCount(), 0);
    EXPECT_EQ(pool.PoolBytes(), 4096);

    pool.free(a);
    EXPECT_TRUE(pool.release_memory());
    EXPECT_EQ(Base::CMemoryPool::AllBytes(), all);
}

TEST(MemoryPool, KeepCounts) {
    struct Case {
        int cell, keep, taken, kept;
    } cases[] = {
        {512, 0, 1000, 1000},   // keeps every cell
        {512, -3, 40, 40},      // below 1 also keeps all
        {4096, 256, 257, 256},  // the 257th goes back to the heap
        {245760, 8, 12, 8},
    };
    for (const Case& c : cases) {
        Base::CMemoryPool pool(c.cell, c.keep);
        int64_t all = Base::CMemoryPool::AllBytes();
        std::vector<void*> cells = TakeCells(pool, c.taken);
        EXPECT_EQ(pool.PoolBytes(), int64_t{c.cell} * c.taken);
        for (void* cell : cells) pool.free(cell);
        EXPECT_EQ(pool.FreeCount(), c.kept) << c.cell << "/" << c.keep;
        EXPECT_EQ(pool.PoolBytes(), int64_t{c.cell} * c.kept) << c.cell << "/" << c.keep;
        EXPECT_EQ(Base::CMemoryPool::AllBytes(), all + int64_t{c.cell} * c.kept);

        // Kept cells serve the next burst without new heap memory.
        cells = TakeCells(pool, c.kept);
        EXPECT_EQ(pool.PoolBytes(), int64_t{c.cell} * c.kept);
        for (void* cell : cells) pool.free(cell);

        EXPECT_TRUE(pool.release_memory());
        EXPECT_FALSE(pool.release_memory());  // nothing left to free
        EXPECT_EQ(pool.FreeCount(), 0);
        EXPECT_EQ(pool.PoolBytes(), 0);
        EXPECT_EQ(Base::CMemoryPool::AllBytes(), all);
    }
}

TEST(MemoryPool, FreeListSurvivesInterleavedUse) {
    // Cells carry the free-list link in their first word; data written by
    // users must not confuse the list once the cell is back.
    Base::CMemoryPool pool(64, 0);
    std::vector<void*> cells = TakeCells(pool, 16);
    for (void* c : cells) static_cast<uint64_t*>(c)[0] = 0xDEADBEEFCAFEF00Dull;
    for (size_t i = 0; i < cells.size(); i += 2) pool.free(cells[i]);
    std::vector<void*> again = TakeCells(pool, 8);
    for (size_t i = 1; i < cells.size(); i += 2) pool.free(cells[i]);
    for (void* c : again) pool.free(c);
    EXPECT_EQ(pool.FreeCount(), 16);
    EXPECT_EQ(pool.PoolBytes(), 16 * 64);
    EXPECT_TRUE(pool.release_memory());
}

}  // namespace
