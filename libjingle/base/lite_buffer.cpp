#include "libjingle/base/lite_buffer.h"

#include <cstdlib>
#include <cstring>

namespace ZODBase {

int8_t bufferExtend(liteBuffer* buffer, uint32_t size) {
    const uint32_t unconsumed = buffer->end - buffer->start;
    if (size < unconsumed) size = unconsumed;
    auto* block = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!block) std::abort();  // Out of memory is fatal here, as for new.
    if (buffer->data) {
        if (unconsumed) std::memcpy(block, buffer->data + buffer->start, unconsumed);
        std::free(buffer->data);
    }
    buffer->data = block;
    buffer->end = unconsumed;
    buffer->start = 0;
    buffer->capacity = size;
    return 0;
}

int8_t bufferAppend(liteBuffer* buffer, const void* bytes, uint32_t length) {
    const uint32_t needed = (buffer->end - buffer->start) + length;
    if (buffer->capacity < needed && bufferExtend(buffer, needed) < 0) return -1;
    if (buffer->start != 0) {
        std::memmove(buffer->data, buffer->data + buffer->start, buffer->end - buffer->start);
        buffer->end -= buffer->start;
        buffer->start = 0;
    }
    if (length) std::memcpy(buffer->data + buffer->end, bytes, length);
    buffer->end += length;
    return 0;
}

void bufferClear(liteBuffer* buffer) {
    buffer->end = 0;
    buffer->start = 0;
}

void bufferFree(liteBuffer* buffer) {
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->end = buffer->start = buffer->capacity = 0;
}

}  // namespace ZODBase
