// The growable byte buffer the tunnel channel collects stream bytes in:
// appended at its end, consumed from its front by the user, who moves
// start directly. A plain record with four free functions.
#pragma once

#include <cstdint>

namespace ZODBase {

struct liteBuffer {
    uint8_t* data = nullptr;
    uint32_t end = 0;
    uint32_t start = 0;
    uint32_t capacity = 0;
};

// A block of size bytes holding the unconsumed bytes at its front. A size
// below the unconsumed bytes is raised to them: nothing is cut or written
// past the block.
int8_t bufferExtend(liteBuffer* buffer, uint32_t size);
int8_t bufferAppend(liteBuffer* buffer, const void* bytes, uint32_t length);
void bufferClear(liteBuffer* buffer);
void bufferFree(liteBuffer* buffer);

}  // namespace ZODBase
