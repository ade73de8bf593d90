// Byte and text helpers of the relay builders: property lists, bounded
// appends into a caller's buffer, small time helpers, and the event
// thumbnail packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cloudstream/proto/relay.pb.h"

// Stores the pair (pointers to the caller's texts) at *count and counts it;
// the array must have room for it.
void AddKeyValue(KeyValue* pairs, int* count, const char* key, const char* value);

// Append at *offset and advance it; false (nothing written) when the bytes
// would pass the buffer's capacity.
bool AppendToBuffer(uint8_t* buffer, size_t capacity, size_t* offset, const void* data,
                    size_t length);
bool AppendUint32BE(uint8_t* buffer, size_t capacity, size_t* offset, uint32_t value);

// True when the monotonic time (ms) is not 0 and still ahead.
bool IsTimeInFuture(int64_t monotonicMs);
// low + (wall-clock ms modulo (high - low)); low when the range is empty.
int TimeRandomInRange(int low, int high);
// The text after the last '/'; null when there is none or nothing follows.
const char* GetFileNameFromPath(const char* path);

// The event thumbnail packet, all integers big-endian: u32 104, u32 result
// (or event id), u64 time in ms, u32 picture length, the picture. The
// buffer is allocated here (cg_malloc; the caller frees it with cg_free).
// 1, or 0 with both outputs null after logging "cannot malloc".
int ConstructEventThumbnail(int32_t result, int64_t timeMs, const void* picture,
                            uint32_t pictureLength, uint8_t** out, uint32_t* outLength);
