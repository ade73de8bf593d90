#include "cloudstream/relay/ByteHelpers.h"

#include <cstring>

#include "bases/common/sdk_log.h"
#include "src/cg/unix/cg_base.h"

namespace {

const uint32_t kEventThumbnailKind = 104;
const size_t kEventThumbnailHeader = 20;

}  // namespace

void AddKeyValue(KeyValue* pairs, int* count, const char* key, const char* value) {
    if (!pairs || !count || *count < 0) return;
    pairs[*count].key = const_cast<char*>(key);
    pairs[*count].value = const_cast<char*>(value);
    ++*count;
}

bool AppendToBuffer(uint8_t* buffer, size_t capacity, size_t* offset, const void* data,
                    size_t length) {
    if (!buffer || !offset || *offset > capacity || length > capacity - *offset) return false;
    if (length == 0) return true;
    if (!data) return false;
    std::memcpy(buffer + *offset, data, length);
    *offset += length;
    return true;
}

bool AppendUint32BE(uint8_t* buffer, size_t capacity, size_t* offset, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return AppendToBuffer(buffer, capacity, offset, bytes, sizeof(bytes));
}

bool IsTimeInFuture(int64_t monotonicMs) {
    return monotonicMs != 0 && monotonicMs > sdk_get_monotonic_ms();
}

int TimeRandomInRange(int low, int high) {
    if (high <= low) return low;  // an empty range would divide by zero
    int64_t span = static_cast<int64_t>(high) - low;
    int64_t now = sdk_get_time_ms();
    if (now < 0) now = -now;
    return static_cast<int>(low + now % span);
}

const char* GetFileNameFromPath(const char* path) {
    if (!path) return nullptr;
    const char* slash = std::strrchr(path, '/');
    if (!slash || slash[1] == '\0') return nullptr;
    return slash + 1;
}

int ConstructEventThumbnail(int32_t result, int64_t timeMs, const void* picture,
                            uint32_t pictureLength, uint8_t** out, uint32_t* outLength) {
    if (!out || !outLength) return 0;
    *out = nullptr;
    *outLength = 0;
    uint32_t n = picture ? pictureLength : 0;
    size_t total = kEventThumbnailHeader + n;
    auto* packet = static_cast<uint8_t*>(cg_malloc(total));
    if (!packet) {
        SDK_LOGLN(8, "cannot malloc");
        return 0;
    }
    size_t at = 0;
    uint64_t time = static_cast<uint64_t>(timeMs);
    AppendUint32BE(packet, total, &at, kEventThumbnailKind);
    AppendUint32BE(packet, total, &at, static_cast<uint32_t>(result));
    AppendUint32BE(packet, total, &at, static_cast<uint32_t>(time >> 32));
    AppendUint32BE(packet, total, &at, static_cast<uint32_t>(time));
    AppendUint32BE(packet, total, &at, n);
    AppendToBuffer(packet, total, &at, picture, n);
    *out = packet;
    *outLength = static_cast<uint32_t>(total);
    return 1;
}
