// Two small FIFOs of variable-size records kept in a chunk pool, each with
// its own recursive mutex (writer and reader run on different threads).
// `AudioBufferManager` buffers received talk-back audio for the player and
// drops the oldest packets beyond its duration; `FifoBufferManager` is a
// record FIFO with a high and a low count and reads by size and by the
// 64-bit time at the start of a record (a session's motion values).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "bases/chunkpool/chunk_pool.h"

class AudioBufferManager {
   public:
    AudioBufferManager();
    ~AudioBufferManager();
    AudioBufferManager(const AudioBufferManager&) = delete;
    AudioBufferManager& operator=(const AudioBufferManager&) = delete;

    void Init();
    void ResetBuffer();
    // The packet limit becomes the duration over this frame time.
    void ChangeBufferCount(int frameMs);
    void SetBufDur(int ms);
    // Appends a packet with three values of the writer (dropped when no
    // memory can be had), then drops the oldest beyond the limit; 1.
    int WriteAudioBuffer(const uint8_t* data, int length, int a, int b, int c);
    // The oldest packet's length (its third value through *value), or -1
    // when empty or when it does not fit below the capacity (it is lost).
    int ReadAudioBuffer(uint8_t* destination, int capacity, int* value);

    int Count();
    int Limit();

   private:
    void FreeOldest();

    int m_limit = 100;
    bool m_initialised = false;
    std::deque<Chunk*> m_records;
    std::recursive_mutex m_mutex;
    ChunkPool* m_pool = nullptr;
    int m_bufDur = 1200;
};

class FifoBufferManager {
   public:
    FifoBufferManager() = default;
    ~FifoBufferManager();
    FifoBufferManager(const FifoBufferManager&) = delete;
    FifoBufferManager& operator=(const FifoBufferManager&) = delete;

    void Init(int high, int low, uint32_t blockSize);
    // Bytes kept free in front of each record's data (0 unless set).
    void SetHeaderSize(uint32_t bytes);
    void ResetBuffer();
    void ChangeBufferCount(int high, int low);
    // Appends a record (dropped when no memory can be had); beyond the high
    // count the oldest go until the low count is left. 1.
    int WriteBuffer(const uint8_t* data, int length, int a, int b, int c);
    // The first record of exactly `length` bytes whose leading 64-bit time
    // lies in [start, end]; older or other-sized records are dropped on the
    // way, a later one stays. Its length, or -1.
    int ReadBufferInRange(uint8_t* destination, int length, int64_t start, int64_t end);
    // The oldest record shorter than the capacity (larger ones before it
    // are dropped); its length, or -1 when the FIFO runs empty.
    int ReadBuffer(uint8_t* destination, int capacity);
    bool HasData();
    int Count();

   private:
    void FreeOldest();
    int DataLength(Chunk* chunk) const;

    int m_high = 0;
    int m_low = 0;
    uint32_t m_headerSize = 0;
    bool m_initialised = false;
    std::deque<Chunk*> m_records;
    std::recursive_mutex m_mutex;
    ChunkPool* m_pool = nullptr;
};
