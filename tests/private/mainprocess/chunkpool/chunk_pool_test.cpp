// The chunk pool: where chunks are carved, when blocks are taken again,
// and the refusals (too large, not the open reservation, block limit, out
// of range, null arguments).
#include "bases/chunkpool/chunk_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Four chunks of kQuarter data bytes fill one block exactly.
constexpr uint32_t kBlock = 1024;
constexpr uint32_t kQuarter = kBlock / 4 - kChunkHeaderSize;

class ChunkPoolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CHUNK_OK, chunk_pool_init(&pool, kBlock, 0)); }
    void TearDown() override { chunk_pool_clear(&pool); }

    Chunk* Take(uint32_t used) {
        Chunk* c = nullptr;
        EXPECT_EQ(CHUNK_OK, chunk_pool_alloc(&pool, &c, used));
        EXPECT_EQ(CHUNK_OK, chunk_set_size(c, used));
        return c;
    }
    std::vector<Chunk*> FillBlock() {
        std::vector<Chunk*> chunks;
        for (int i = 0; i < 4; ++i) chunks.push_back(Take(kQuarter));
        return chunks;
    }
    void ReleaseAll(const std::vector<Chunk*>& chunks) {
        for (Chunk* c : chunks) EXPECT_EQ(CHUNK_OK, chunk_release(c));
    }
    uint8_t* BlockStart(uint32_t index) { return pool.blocks[index].memory; }

    ChunkPool pool{};
};

TEST_F(ChunkPoolTest, ChunksAreCarvedInOrderWithAlignedDataAndTheRestGoesBackToTheCursor) {
    Chunk* a = Take(5);
    Chunk* b = Take(kQuarter);
    EXPECT_EQ(BlockStart(0), reinterpret_cast<uint8_t*>(a));
    EXPECT_EQ(chunk_need(5), a->size);  // 5 rounds up to 8
    EXPECT_EQ(reinterpret_cast<uint8_t*>(a) + a->size, reinterpret_cast<uint8_t*>(b));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(chunk_get_data(b)) % kChunkAlign);
    EXPECT_EQ(kBlock - a->size - b->size, pool.cursorFree);
    EXPECT_EQ(5u, chunk_get_size(a));
    EXPECT_EQ(2u, pool.blocks[0].liveChunks);
    EXPECT_EQ(0u, pool.blocks[0].freeBytes);
}

TEST_F(ChunkPoolTest, LargerThanABlockIsRefusedBeforeAnythingMoves) {
    const uint32_t fits = kBlock - kChunkHeaderSize;
    struct Case {
        const char* name;
        bool cursorBlockFull;  // true: the request would need a new block
        uint32_t size;
        int result;
    } cases[] = {
        {"fresh pool, a block's worth", false, fits, CHUNK_OK},
        {"fresh pool, one byte more", false, fits + 1, CHUNK_ERR_NO_SPACE},
        {"fresh pool, largest size", false, UINT32_MAX, CHUNK_ERR_NO_SPACE},
        {"must add a block, one byte more", true, fits + 1, CHUNK_ERR_NO_SPACE},
        {"must add a block, a block's worth", true, fits, CHUNK_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chunk_pool_clear(&pool);
        if (c.cursorBlockFull) FillBlock();
        const uint32_t blocks = pool.blockCount;
        uint8_t* cursor = pool.cursor;
        Chunk* out = reinterpret_cast<Chunk*>(&pool);  // must come back null on refusal
        EXPECT_EQ(c.result, chunk_pool_alloc(&pool, &out, c.size));
        if (c.result == CHUNK_OK) {
            ASSERT_NE(nullptr, out);
            EXPECT_EQ(CHUNK_OK, chunk_set_size(out, c.size));
            EXPECT_EQ(0u, pool.cursorFree);
        } else {
            EXPECT_EQ(nullptr, out);
            EXPECT_EQ(blocks, pool.blockCount);
            EXPECT_EQ(cursor, pool.cursor);
        }
    }
}

TEST_F(ChunkPoolTest, OnlyTheOpenReservationCanBeSizedAndOnlyWithinIt) {
    Chunk* fixed = Take(16);
    Chunk* open = nullptr;
    ASSERT_EQ(CHUNK_OK, chunk_pool_alloc(&pool, &open, 16));
    Chunk* released = Take(16);  // a new reservation: `open` is no longer the open one
    chunk_release(released);
    Chunk* current = nullptr;
    ASSERT_EQ(CHUNK_OK, chunk_pool_alloc(&pool, &current, 16));
    struct Case {
        const char* name;
        Chunk* chunk;
        uint32_t used;
    } cases[] = {
        {"already fixed", fixed, 8},
        {"reserved before another allocation", open, 8},
        {"released", released, 8},
        {"cancel of a fixed chunk", fixed, 0},
        {"more than the reservation holds", current, current->size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t* cursor = pool.cursor;
        uint32_t cursorFree = pool.cursorFree;
        uint32_t size = c.chunk->size;
        EXPECT_EQ(CHUNK_ERR_ARGUMENT, chunk_set_size(c.chunk, c.used));
        EXPECT_EQ(cursor, pool.cursor);
        EXPECT_EQ(cursorFree, pool.cursorFree);
        EXPECT_EQ(size, c.chunk->size);
    }
    EXPECT_EQ(CHUNK_OK, chunk_set_size(current, 16));
}

TEST_F(ChunkPoolTest, CancelledReservationAndReleasedChunksLeaveTheBlockFreeForReuse) {
    Chunk* a = Take(kQuarter);
    Chunk* b = Take(kQuarter);
    Chunk* cancelled = nullptr;
    ASSERT_EQ(CHUNK_OK, chunk_pool_alloc(&pool, &cancelled, kQuarter));
    ASSERT_EQ(CHUNK_OK, chunk_set_size(cancelled, 0));
    EXPECT_EQ(0u, cancelled->size);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(cancelled), pool.cursor);  // the cursor went back
    EXPECT_EQ(CHUNK_OK, chunk_release(cancelled));                  // ignored
    ReleaseAll({a, b});
    EXPECT_EQ(kBlock - pool.cursorFree, pool.blocks[0].freeBytes);

    // A whole block's worth no longer fits at the cursor: block 0 is entirely
    // free again (its live count stays raised by the cancelled chunk).
    Chunk* whole = Take(kBlock - kChunkHeaderSize);
    EXPECT_EQ(1u, pool.blockCount);
    EXPECT_EQ(BlockStart(0), reinterpret_cast<uint8_t*>(whole));
}

TEST_F(ChunkPoolTest, ABlockWhoseChunksAreAllReleasedIsTakenOnceTheCursorsBlockIsFull) {
    std::vector<Chunk*> first = FillBlock();
    Take(kQuarter);  // block 1
    ReleaseAll(first);
    EXPECT_EQ(kBlock, pool.blocks[0].freeBytes);
    Take(kQuarter);
    Take(kQuarter);
    Take(kQuarter);  // block 1 full
    Chunk* next = Take(kQuarter);
    EXPECT_EQ(2u, pool.blockCount);
    EXPECT_EQ(0u, next->block);
    EXPECT_EQ(BlockStart(0), reinterpret_cast<uint8_t*>(next));
    EXPECT_EQ(0u, pool.blocks[0].freeBytes);  // the cursor's block counts at the cursor
}

TEST_F(ChunkPoolTest, TheScanForAFreeBlockStartsAtTheCursorsBlock) {
    std::vector<Chunk*> blocks[3] = {FillBlock(), FillBlock(), FillBlock()};
    ReleaseAll(blocks[0]);
    blocks[0] = FillBlock();  // cursor in block 0
    ReleaseAll(blocks[1]);
    blocks[1] = FillBlock();  // cursor in block 1, full
    ASSERT_EQ(1u, pool.cursorBlock);
    ReleaseAll(blocks[0]);
    ReleaseAll(blocks[2]);
    // Blocks 0 and 2 are free; from the cursor's block on, 2 comes first.
    EXPECT_EQ(2u, Take(kQuarter)->block);
    EXPECT_EQ(3u, pool.blockCount);
}

TEST_F(ChunkPoolTest, TheCursorsBlockIsTakenAgainFirstWhenItIsEntirelyFree) {
    std::vector<Chunk*> first = FillBlock();
    std::vector<Chunk*> second = {Take(kQuarter), Take(8)};
    ReleaseAll(first);
    ReleaseAll(second);
    // Block 1 holds the cursor with free bytes; both blocks are free once
    // the cursor's bytes are counted back: the scan takes block 1.
    Chunk* whole = Take(kBlock - kChunkHeaderSize);
    EXPECT_EQ(1u, whole->block);
    EXPECT_EQ(2u, pool.blockCount);
}

TEST_F(ChunkPoolTest, BlockLimitReachedRefusesAndRaisesTheExhaustedFlag) {
    chunk_pool_clear(&pool);
    ASSERT_EQ(CHUNK_OK, chunk_pool_init(&pool, kBlock, 2));
    chunk_pool_reset_exhausted();
    FillBlock();
    FillBlock();
    EXPECT_FALSE(chunk_pool_exhausted());
    Chunk* out = nullptr;
    EXPECT_EQ(CHUNK_ERR_NO_SPACE, chunk_pool_alloc(&pool, &out, 8));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(2u, pool.blockCount);
    EXPECT_TRUE(chunk_pool_exhausted());
    chunk_pool_reset_exhausted();
    EXPECT_FALSE(chunk_pool_exhausted());
}

TEST_F(ChunkPoolTest, CopyOutConsumeAndInfoStayWithinTheUsedSize) {
    const char text[] = "0123456789";
    Chunk* c = nullptr;
    ASSERT_EQ(CHUNK_OK, chunk_pool_alloc_copy(&pool, &c, text, 10));
    ASSERT_EQ(CHUNK_OK, chunk_set_info(c, -1, int64_t{1} << 40, 7));
    char out[16] = {};
    struct Case {
        const char* name;
        uint32_t offset, length;
        int result;
        const char* bytes;
    } cases[] = {
        {"all", 0, 10, CHUNK_OK, "0123456789"},
        {"one past the used size", 0, 11, CHUNK_ERR_RANGE, ""},
        {"tail", 7, 3, CHUNK_OK, "789"},
        {"tail one past", 8, 3, CHUNK_ERR_RANGE, ""},
        {"offset wrapping 32 bits", UINT32_MAX, 2, CHUNK_ERR_RANGE, ""},
        {"nothing at the end", 10, 0, CHUNK_OK, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::memset(out, 0, sizeof out);
        EXPECT_EQ(k.result, chunk_copy_out_at(out, c, k.offset, k.length));
        EXPECT_STREQ(k.bytes, out);
        if (k.offset == 0) {
            EXPECT_EQ(k.result, chunk_copy_out(out, c, k.length));
        }
    }
    EXPECT_EQ(CHUNK_ERR_ARGUMENT, chunk_consume(c, 10));  // the whole used size
    EXPECT_EQ(CHUNK_OK, chunk_consume(c, 4));
    EXPECT_EQ(6u, chunk_get_size(c));
    EXPECT_EQ(0, std::memcmp("456789", chunk_get_data(c), 6));
    int64_t a = 0, b = 0, d = 0;
    EXPECT_EQ(CHUNK_OK, chunk_get_info(c, &a, &b, &d));
    EXPECT_EQ(-1, a);
    EXPECT_EQ(int64_t{1} << 40, b);
    EXPECT_EQ(7, d);
    EXPECT_EQ(CHUNK_OK, chunk_get_info(c, nullptr, nullptr, &d));
}

TEST_F(ChunkPoolTest, NullArgumentsAreRefused) {
    Chunk* c = Take(8);
    Chunk* out = c;
    char buf[8];
    int64_t v = 0;
    struct Case {
        const char* name;
        int result;
    } cases[] = {
        {"create without out", chunk_pool_create(nullptr, nullptr, kBlock, 0)},
        {"init", chunk_pool_init(nullptr, kBlock, 0)},
        {"destroy", chunk_pool_destroy(nullptr)},
        {"clear", chunk_pool_clear(nullptr)},
        {"alloc without pool", chunk_pool_alloc(nullptr, &out, 8)},
        {"alloc without out", chunk_pool_alloc(&pool, nullptr, 8)},
        {"alloc copy without source", chunk_pool_alloc_copy(&pool, &out, nullptr, 4)},
        {"alloc copy of nothing", chunk_pool_alloc_copy(&pool, &out, buf, 0)},
        {"set size", chunk_set_size(nullptr, 8)},
        {"release", chunk_release(nullptr)},
        {"set info", chunk_set_info(nullptr, 1, 2, 3)},
        {"get info", chunk_get_info(nullptr, &v, &v, &v)},
        {"copy out without destination", chunk_copy_out(nullptr, c, 1)},
        {"copy out without chunk", chunk_copy_out(buf, nullptr, 1)},
        {"copy out at without chunk", chunk_copy_out_at(buf, nullptr, 0, 1)},
        {"consume", chunk_consume(nullptr, 1)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(CHUNK_ERR_ARGUMENT, k.result);
    }
    EXPECT_EQ(nullptr, out);  // refused allocations leave the out chunk null
    EXPECT_EQ(0u, chunk_get_size(nullptr));
    EXPECT_EQ(nullptr, chunk_get_data(nullptr));
    EXPECT_EQ(8u, chunk_get_size(c));  // the pool itself is unharmed
}

TEST(ChunkPoolCreate, CreatedPoolGrowsAndIsDestroyedWhole) {
    ChunkPool* pool = nullptr;
    ASSERT_EQ(CHUNK_OK, chunk_pool_create(nullptr, &pool, 256, 0));
    ASSERT_NE(nullptr, pool);
    std::vector<Chunk*> chunks;
    for (int i = 0; i < 40; ++i) {
        Chunk* c = nullptr;
        ASSERT_EQ(CHUNK_OK, chunk_pool_alloc_copy(pool, &c, "frame", 5));
        chunks.push_back(c);
    }
    EXPECT_EQ(10u, pool->blockCount);  // four 64-byte chunks per 256-byte block
    EXPECT_EQ(CHUNK_OK, chunk_pool_destroy(pool));  // ASan reports any block left behind
}

}  // namespace
