// The chunk pool: variable-sized chunks carved from large blocks of one
// size. A block is used like a stack that only grows; once every chunk in
// it is released the block is entirely free and is taken again. The pool
// takes no lock: its owner serialises every call. It grows block by block
// and gives memory back only when it is destroyed or cleared.
//
// A chunk is reserved with chunk_pool_alloc (it spans the rest of the
// block) and then fixed with chunk_set_size, which hands the unused bytes
// back; chunk_set_size(chunk, 0) cancels the reservation.
//
// Results: 0 success, 2 bad argument, 4 no space, 9 out of range.
#pragma once

#include <cstdint>

enum : int {
    CHUNK_OK = 0,
    CHUNK_ERR_ARGUMENT = 2,
    CHUNK_ERR_NO_SPACE = 4,
    CHUNK_ERR_RANGE = 9,
};

struct ChunkPool;

// Header in front of every chunk's data.
struct Chunk {
    ChunkPool* pool;
    uint32_t block;   // index into the pool's block table
    uint32_t size;    // bytes taken from the block, header included; 0 once released
    uint8_t* data;    // first byte of the data; chunk_consume moves it on
    uint32_t used;    // bytes of data in use
    int64_t info[3];  // three values of the owner (times in ms, a key flag ...)
};

constexpr uint32_t kChunkHeaderSize = sizeof(Chunk);
// Chunks keep this alignment, so a record with 64-bit fields fits at the data.
constexpr uint32_t kChunkAlign = 8;
static_assert(kChunkHeaderSize % kChunkAlign == 0, "chunk data stays aligned");

// One entry of the block table. The cursor's block shows 0 free bytes (its
// free bytes are counted at the cursor); any other block counts the bytes
// released so far, and equals the block size when it is entirely free.
struct ChunkBlock {
    uint32_t index;
    uint8_t* memory;
    uint32_t freeBytes;
    uint32_t liveChunks;  // chunks carved; lowered by release only
};

struct ChunkPool {
    ChunkBlock* blocks;  // the block table
    uint32_t blockCount;
    uint32_t capacity;   // entries of the block table
    uint32_t blockSize;
    uint32_t blockLimit;  // 0: no limit
    // The cursor: where the next chunk is carved (null before the first block).
    uint32_t cursorBlock;
    uint8_t* cursor;
    uint32_t cursorFree;
    Chunk* reservation;  // the open reservation chunk_set_size may fix, or null
};

// Bytes a chunk of `used` data bytes takes from its block.
constexpr uint64_t chunk_need(uint64_t used) {
    return (used + kChunkAlign - 1) / kChunkAlign * kChunkAlign + kChunkHeaderSize;
}

// A new empty pool in *pool (the first argument is not read); 2 with no out
// pointer, 4 when memory is short.
int chunk_pool_create(void* unused, ChunkPool** pool, uint32_t blockSize, uint32_t blockLimit);
// The same on a record the caller owns.
int chunk_pool_init(ChunkPool* pool, uint32_t blockSize, uint32_t blockLimit);
// Frees every block, the table and a pool made by chunk_pool_create.
int chunk_pool_destroy(ChunkPool* pool);
// Frees every block and the table of a caller-owned pool; it is empty after.
int chunk_pool_clear(ChunkPool* pool);

// Reserves a chunk able to hold `size` bytes: from the cursor, else from an
// entirely free block (looked for cyclically from the cursor's block), else
// from a new block. 4 when the need is larger than a block, when the block
// limit is reached or memory is short (the last two also set the
// process-wide exhausted flag). On failure *chunk is null.
int chunk_pool_alloc(ChunkPool* pool, Chunk** chunk, uint32_t size);
// Reserves, copies `length` bytes in and fixes the size in one step; a
// length of 0 is refused with 2.
int chunk_pool_alloc_copy(ChunkPool* pool, Chunk** chunk, const void* source, uint32_t length);
// Fixes the open reservation at `used` bytes and hands the rest back to the
// cursor; 0 cancels it. 2 for a chunk that is not the pool's open
// reservation or a size it cannot hold; nothing moves then.
int chunk_set_size(Chunk* chunk, uint32_t used);
// Gives the chunk's bytes back to its block; a cancelled or released chunk
// is ignored. 2 for null.
int chunk_release(Chunk* chunk);

// The used size and the data address (0 and null for a null chunk).
uint32_t chunk_get_size(const Chunk* chunk);
uint8_t* chunk_get_data(const Chunk* chunk);
int chunk_set_info(Chunk* chunk, int64_t a, int64_t b, int64_t c);
// Null out pointers are skipped.
int chunk_get_info(const Chunk* chunk, int64_t* a, int64_t* b, int64_t* c);
// Copies the first `length` bytes; 9 past the used size.
int chunk_copy_out(void* destination, const Chunk* chunk, uint32_t length);
// Copies `length` bytes from `offset`; 9 past the used size.
int chunk_copy_out_at(void* destination, const Chunk* chunk, uint32_t offset, uint32_t length);
// Drops `count` bytes from the front; 2 unless count is below the used size.
int chunk_consume(Chunk* chunk, uint32_t count);

// Set when any pool could not add a block (limit or memory), for the
// owners' memory reports; cleared only by chunk_pool_reset_exhausted.
bool chunk_pool_exhausted();
void chunk_pool_reset_exhausted();
