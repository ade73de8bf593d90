#include "bases/chunkpool/chunk_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Several pools' owners set it from their own threads.
std::atomic<bool> g_chunkPoolExhausted{false};

void ChunkPoolMarkExhausted() { g_chunkPoolExhausted.store(true, std::memory_order_relaxed); }

// The cursor's free bytes go back to its block's entry, so that the entry
// shows the block entirely free once every chunk in it is released.
void ChunkPoolReturnCursor(ChunkPool* pool) {
    if (pool->cursor) pool->blocks[pool->cursorBlock].freeBytes += pool->cursorFree;
    pool->cursorFree = 0;
}

void ChunkPoolTakeBlock(ChunkPool* pool, uint32_t index) {
    ChunkBlock& entry = pool->blocks[index];
    entry.freeBytes = 0;
    pool->cursorBlock = index;
    pool->cursor = entry.memory;
    pool->cursorFree = pool->blockSize;
}

// An entirely free block, looked for from the cursor's block on.
bool ChunkPoolTakeFreeBlock(ChunkPool* pool) {
    const uint32_t start = pool->cursor ? pool->cursorBlock : 0;
    for (uint32_t n = 0; n < pool->blockCount; ++n) {
        uint32_t index = (start + n) % pool->blockCount;
        if (pool->blocks[index].freeBytes == pool->blockSize) {
            ChunkPoolTakeBlock(pool, index);
            return true;
        }
    }
    return false;
}

bool ChunkPoolAddBlock(ChunkPool* pool) {
    if (pool->blockLimit != 0 && pool->blockCount >= pool->blockLimit) return false;
    if (pool->blockCount == pool->capacity) {
        uint32_t capacity = pool->blockLimit == 0 ? pool->capacity + 1
                                                  : pool->blockLimit + pool->capacity;
        void* table = std::realloc(pool->blocks, sizeof(ChunkBlock) * capacity);
        if (!table) return false;
        pool->blocks = static_cast<ChunkBlock*>(table);
        pool->capacity = capacity;
    }
    uint8_t* memory = static_cast<uint8_t*>(std::malloc(pool->blockSize));
    if (!memory) return false;
    uint32_t index = pool->blockCount++;
    pool->blocks[index] = ChunkBlock{index, memory, 0, 0};
    ChunkPoolTakeBlock(pool, index);
    return true;
}

}  // namespace

int chunk_pool_init(ChunkPool* pool, uint32_t blockSize, uint32_t blockLimit) {
    if (!pool) return CHUNK_ERR_ARGUMENT;
    *pool = ChunkPool{};
    pool->blockSize = blockSize;
    pool->blockLimit = blockLimit;
    return CHUNK_OK;
}

int chunk_pool_create(void*, ChunkPool** pool, uint32_t blockSize, uint32_t blockLimit) {
    if (!pool) return CHUNK_ERR_ARGUMENT;
    *pool = static_cast<ChunkPool*>(std::malloc(sizeof(ChunkPool)));
    if (!*pool) return CHUNK_ERR_NO_SPACE;
    return chunk_pool_init(*pool, blockSize, blockLimit);
}

int chunk_pool_clear(ChunkPool* pool) {
    if (!pool) return CHUNK_ERR_ARGUMENT;
    for (uint32_t i = 0; i < pool->blockCount; ++i) std::free(pool->blocks[i].memory);
    std::free(pool->blocks);
    return chunk_pool_init(pool, pool->blockSize, pool->blockLimit);
}

int chunk_pool_destroy(ChunkPool* pool) {
    if (!pool) return CHUNK_ERR_ARGUMENT;
    chunk_pool_clear(pool);
    std::free(pool);
    return CHUNK_OK;
}

int chunk_pool_alloc(ChunkPool* pool, Chunk** chunk, uint32_t size) {
    if (chunk) *chunk = nullptr;
    if (!pool || !chunk) return CHUNK_ERR_ARGUMENT;
    // Checked before anything moves: a chunk carved smaller than asked
    // would be written past its end.
    const uint64_t need = chunk_need(size);
    if (need > pool->blockSize) return CHUNK_ERR_NO_SPACE;
    if (!pool->cursor || pool->cursorFree < need) {
        ChunkPoolReturnCursor(pool);
        if (!ChunkPoolTakeFreeBlock(pool) && !ChunkPoolAddBlock(pool)) {
            ChunkPoolMarkExhausted();
            return CHUNK_ERR_NO_SPACE;
        }
    }
    Chunk* carved = reinterpret_cast<Chunk*>(pool->cursor);
    *carved = Chunk{};
    carved->pool = pool;
    carved->block = pool->cursorBlock;
    carved->size = pool->cursorFree;
    carved->data = pool->cursor + kChunkHeaderSize;
    pool->blocks[pool->cursorBlock].liveChunks++;
    pool->cursorFree = 0;
    pool->reservation = carved;
    *chunk = carved;
    return CHUNK_OK;
}

int chunk_pool_alloc_copy(ChunkPool* pool, Chunk** chunk, const void* source, uint32_t length) {
    if (chunk) *chunk = nullptr;
    // A copy of nothing would cancel its own reservation and hand out a
    // chunk the next allocation overwrites.
    if (!source || length == 0) return CHUNK_ERR_ARGUMENT;
    int rc = chunk_pool_alloc(pool, chunk, length);
    if (rc != CHUNK_OK) return rc;
    std::memcpy((*chunk)->data, source, length);
    return chunk_set_size(*chunk, length);
}

int chunk_set_size(Chunk* chunk, uint32_t used) {
    if (!chunk) return CHUNK_ERR_ARGUMENT;
    ChunkPool* pool = chunk->pool;
    // Only the open reservation reaches the cursor: any other chunk would
    // move it back over bytes that are in use.
    if (!pool || pool->reservation != chunk) return CHUNK_ERR_ARGUMENT;
    uint8_t* start = reinterpret_cast<uint8_t*>(chunk);
    if (used == 0) {
        pool->cursor = start;
        pool->cursorFree = chunk->size;
        chunk->size = 0;
        pool->reservation = nullptr;
        return CHUNK_OK;
    }
    const uint64_t keep = chunk_need(used);
    if (keep > chunk->size) return CHUNK_ERR_ARGUMENT;
    pool->cursor = start + keep;
    pool->cursorFree = chunk->size - static_cast<uint32_t>(keep);
    chunk->size = static_cast<uint32_t>(keep);
    chunk->used = used;
    pool->reservation = nullptr;
    return CHUNK_OK;
}

int chunk_release(Chunk* chunk) {
    if (!chunk) return CHUNK_ERR_ARGUMENT;
    if (chunk->size == 0) return CHUNK_OK;
    ChunkPool* pool = chunk->pool;
    ChunkBlock& entry = pool->blocks[chunk->block];
    entry.freeBytes += chunk->size;
    entry.liveChunks--;
    if (pool->reservation == chunk) pool->reservation = nullptr;
    chunk->size = 0;
    return CHUNK_OK;
}

uint32_t chunk_get_size(const Chunk* chunk) { return chunk ? chunk->used : 0; }

uint8_t* chunk_get_data(const Chunk* chunk) { return chunk ? chunk->data : nullptr; }

int chunk_set_info(Chunk* chunk, int64_t a, int64_t b, int64_t c) {
    if (!chunk) return CHUNK_ERR_ARGUMENT;
    chunk->info[0] = a;
    chunk->info[1] = b;
    chunk->info[2] = c;
    return CHUNK_OK;
}

int chunk_get_info(const Chunk* chunk, int64_t* a, int64_t* b, int64_t* c) {
    if (!chunk) return CHUNK_ERR_ARGUMENT;
    if (a) *a = chunk->info[0];
    if (b) *b = chunk->info[1];
    if (c) *c = chunk->info[2];
    return CHUNK_OK;
}

int chunk_copy_out(void* destination, const Chunk* chunk, uint32_t length) {
    return chunk_copy_out_at(destination, chunk, 0, length);
}

int chunk_copy_out_at(void* destination, const Chunk* chunk, uint32_t offset, uint32_t length) {
    if (!destination || !chunk) return CHUNK_ERR_ARGUMENT;
    if (static_cast<uint64_t>(offset) + length > chunk->used) return CHUNK_ERR_RANGE;
    if (length != 0) std::memcpy(destination, chunk->data + offset, length);
    return CHUNK_OK;
}

int chunk_consume(Chunk* chunk, uint32_t count) {
    if (!chunk || count >= chunk->used) return CHUNK_ERR_ARGUMENT;
    chunk->data += count;
    chunk->used -= count;
    return CHUNK_OK;
}

bool chunk_pool_exhausted() { return g_chunkPoolExhausted.load(std::memory_order_relaxed); }

void chunk_pool_reset_exhausted() { g_chunkPoolExhausted.store(false, std::memory_order_relaxed); }
