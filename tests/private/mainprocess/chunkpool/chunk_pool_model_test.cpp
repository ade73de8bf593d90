// Random sequences of alloc, set size, cancel, release, copy out and
// consume against a small model of the pool (free bytes and live chunks per
// block, the cursor), compared after every step; each live chunk's bytes
// are checked too, so chunks that overlap show up.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bases/chunkpool/chunk_pool.h"

namespace {

struct ModelChunk {
    Chunk* chunk;
    uint32_t block;
    uint32_t offset;    // of the header in its block
    uint32_t size;      // bytes taken
    uint32_t used;      // data bytes
    uint32_t consumed;  // bytes dropped from the front
    uint32_t id;
};

uint8_t ModelByte(uint32_t id, uint32_t index) { return static_cast<uint8_t>(id * 131 + index * 7); }

class PoolModel {
public:
    PoolModel(uint32_t blockSize, uint32_t limit) : m_blockSize(blockSize), m_limit(limit) {}

    // The pool's choice for a chunk of `size` bytes; false for "no space".
    bool Alloc(uint32_t size, ModelChunk* out) {
        uint64_t need = chunk_need(size);
        if (need > m_blockSize) return false;
        if (!m_hasCursor || m_cursorFree < need) {
            if (m_hasCursor) m_blocks[m_cursorBlock].freeBytes += m_cursorFree;
            m_cursorFree = 0;
            if (!TakeFreeBlock()) {
                if (m_limit != 0 && m_blocks.size() >= m_limit) return false;
                m_blocks.push_back({0, 0});
                Take(static_cast<uint32_t>(m_blocks.size() - 1));
            }
        }
        *out = ModelChunk{nullptr, m_cursorBlock, m_cursorOffset, m_cursorFree, 0, 0, 0};
        m_blocks[m_cursorBlock].live++;
        m_cursorFree = 0;
        return true;
    }
    void SetSize(ModelChunk& c, uint32_t used) {
        if (used == 0) {
            m_cursorOffset = c.offset;
            m_cursorFree = c.size;
            c.size = 0;
            return;
        }
        uint32_t keep = static_cast<uint32_t>(chunk_need(used));
        m_cursorOffset = c.offset + keep;
        m_cursorFree = c.size - keep;
        c.size = keep;
        c.used = used;
    }
    void Release(const ModelChunk& c) {
        m_blocks[c.block].freeBytes += c.size;
        m_blocks[c.block].live--;
    }

    void ExpectSame(const ChunkPool& pool) const {
        ASSERT_EQ(m_blocks.size(), pool.blockCount);
        for (size_t i = 0; i < m_blocks.size(); ++i) {
            EXPECT_EQ(m_blocks[i].freeBytes, pool.blocks[i].freeBytes) << "block " << i;
            EXPECT_EQ(m_blocks[i].live, pool.blocks[i].liveChunks) << "block " << i;
        }
        ASSERT_EQ(m_hasCursor, pool.cursor != nullptr);
        if (!m_hasCursor) return;
        EXPECT_EQ(m_cursorBlock, pool.cursorBlock);
        EXPECT_EQ(m_cursorFree, pool.cursorFree);
        EXPECT_EQ(pool.blocks[m_cursorBlock].memory + m_cursorOffset, pool.cursor);
    }

    // Every byte of every block is either free, in a live chunk, or at the cursor.
    void ExpectBytesAccountedFor(const std::vector<ModelChunk>& live) const {
        std::vector<uint64_t> total(m_blocks.size());
        for (size_t i = 0; i < m_blocks.size(); ++i) total[i] = m_blocks[i].freeBytes;
        for (const ModelChunk& c : live) total[c.block] += c.size;
        if (m_hasCursor) total[m_cursorBlock] += m_cursorFree;
        for (size_t i = 0; i < total.size(); ++i) EXPECT_EQ(m_blockSize, total[i]) << "block " << i;
    }

private:
    struct Block {
        uint32_t freeBytes;
        uint32_t live;
    };
    bool TakeFreeBlock() {
        uint32_t start = m_hasCursor ? m_cursorBlock : 0;
        for (size_t n = 0; n < m_blocks.size(); ++n) {
            uint32_t i = static_cast<uint32_t>((start + n) % m_blocks.size());
            if (m_blocks[i].freeBytes == m_blockSize) {
                Take(i);
                return true;
            }
        }
        return false;
    }
    void Take(uint32_t index) {
        m_blocks[index].freeBytes = 0;
        m_hasCursor = true;
        m_cursorBlock = index;
        m_cursorOffset = 0;
        m_cursorFree = m_blockSize;
    }

    uint32_t m_blockSize;
    uint32_t m_limit;
    std::vector<Block> m_blocks;
    bool m_hasCursor = false;
    uint32_t m_cursorBlock = 0;
    uint32_t m_cursorOffset = 0;
    uint32_t m_cursorFree = 0;
};

void ExpectContent(const ModelChunk& c) {
    const uint8_t* data = chunk_get_data(c.chunk);
    ASSERT_EQ(c.used - c.consumed, chunk_get_size(c.chunk)) << "chunk " << c.id;
    for (uint32_t i = 0; i < c.used - c.consumed; ++i)
        ASSERT_EQ(ModelByte(c.id, c.consumed + i), data[i]) << "chunk " << c.id << " byte " << i;
}

struct ModelRun {
    uint32_t seed;
    uint32_t blockSize;
    uint32_t limit;
};

void RunModel(const ModelRun& run, int steps) {
    std::mt19937 rng(run.seed);
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    ChunkPool pool{};
    ASSERT_EQ(CHUNK_OK, chunk_pool_init(&pool, run.blockSize, run.limit));
    PoolModel model(run.blockSize, run.limit);
    std::vector<ModelChunk> live;  // fixed chunks
    bool open = false;
    ModelChunk reservation{};
    uint32_t nextId = 1;
    std::vector<uint8_t> scratch(run.blockSize);

    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        uint32_t op = pick(100);
        if (op < 30) {  // alloc, now and then too large
            uint32_t size = pick(10) == 0 ? run.blockSize : pick(run.blockSize / 3);
            Chunk* c = nullptr;
            ModelChunk expected{};
            bool fits = model.Alloc(size, &expected);
            ASSERT_EQ(fits ? CHUNK_OK : CHUNK_ERR_NO_SPACE, chunk_pool_alloc(&pool, &c, size));
            if (fits) {
                ASSERT_EQ(expected.block, c->block);
                ASSERT_EQ(pool.blocks[c->block].memory + expected.offset, reinterpret_cast<uint8_t*>(c));
                ASSERT_EQ(expected.size, c->size);
                ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(chunk_get_data(c)) % kChunkAlign);
                expected.chunk = c;
                expected.id = nextId++;
                // A reservation left open stays taken until released.
                if (open) live.push_back(reservation);
                reservation = expected;
                open = true;
            } else {
                ASSERT_EQ(nullptr, c);
            }
        } else if (op < 55 && open && reservation.size - kChunkHeaderSize >= kChunkAlign) {
            // fix the reservation with its bytes written
            uint32_t capacity = reservation.size - kChunkHeaderSize;
            uint32_t used = 1 + pick(capacity < 600 ? capacity : 600);
            if (chunk_need(used) > reservation.size) used = capacity / kChunkAlign * kChunkAlign;
            uint8_t* data = chunk_get_data(reservation.chunk);
            for (uint32_t i = 0; i < used; ++i) data[i] = ModelByte(reservation.id, i);
            ASSERT_EQ(CHUNK_OK, chunk_set_size(reservation.chunk, used));
            model.SetSize(reservation, used);
            live.push_back(reservation);
            open = false;
        } else if (op < 60 && open) {  // cancel
            ASSERT_EQ(CHUNK_OK, chunk_set_size(reservation.chunk, 0));
            model.SetSize(reservation, 0);
            open = false;
        } else if (op < 63 && !live.empty()) {  // size a chunk that is not the reservation
            const ModelChunk& c = live[pick(static_cast<uint32_t>(live.size()))];
            ASSERT_EQ(CHUNK_ERR_ARGUMENT, chunk_set_size(c.chunk, 1));
        } else if (op < 85 && !live.empty()) {  // release
            uint32_t i = pick(static_cast<uint32_t>(live.size()));
            ASSERT_EQ(CHUNK_OK, chunk_release(live[i].chunk));
            model.Release(live[i]);
            live.erase(live.begin() + i);
        } else if (op < 93 && !live.empty()) {  // copy out, now and then past the end
            const ModelChunk& c = live[pick(static_cast<uint32_t>(live.size()))];
            uint32_t size = c.used - c.consumed;
            uint32_t offset = pick(size + 1);
            uint32_t length = pick(size - offset + 2);
            int expected = offset + length > size ? CHUNK_ERR_RANGE : CHUNK_OK;
            ASSERT_EQ(expected, chunk_copy_out_at(scratch.data(), c.chunk, offset, length));
            for (uint32_t i = 0; expected == CHUNK_OK && i < length; ++i)
                ASSERT_EQ(ModelByte(c.id, c.consumed + offset + i), scratch[i]);
        } else if (!live.empty()) {  // consume, now and then all of it
            ModelChunk& c = live[pick(static_cast<uint32_t>(live.size()))];
            uint32_t size = c.used - c.consumed;
            uint32_t count = pick(size + 1);
            int expected = count >= size ? CHUNK_ERR_ARGUMENT : CHUNK_OK;
            ASSERT_EQ(expected, chunk_consume(c.chunk, count));
            if (expected == CHUNK_OK) c.consumed += count;
        }
        model.ExpectSame(pool);
        std::vector<ModelChunk> all = live;
        if (open) all.push_back(reservation);
        model.ExpectBytesAccountedFor(all);
        for (const ModelChunk& c : live) ExpectContent(c);
        if (::testing::Test::HasFailure()) break;
    }
    chunk_pool_clear(&pool);
}

TEST(ChunkPoolModel, RandomSequencesMatchTheModel) {
    const ModelRun runs[] = {
        {1, 4096, 0}, {2, 4096, 0}, {3, 1024, 0}, {4, 1024, 3},
        {5, 2002, 0},  // block sizes that are no multiple of the alignment
        {6, 8192, 2}, {7, 522, 0}, {8, 4096, 4},
    };
    for (const ModelRun& run : runs) {
        SCOPED_TRACE("seed " + std::to_string(run.seed) + ", block " + std::to_string(run.blockSize) +
                     ", limit " + std::to_string(run.limit));
        RunModel(run, 3000);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
