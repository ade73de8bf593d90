// BMP files for logos, read through a private mapping and never copied.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "plt/psdk_log.h"
#include "plt/psdk_rgn.h"
#include "src/cg/board/board_root.h"

namespace {

constexpr size_t kBitmapHeaderBytes = 54;  // file header 14 + information header 40

int32_t BitmapLe32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void BitmapRelease(psdk_bitmap* bitmap) {
    if (bitmap->map && bitmap->map != MAP_FAILED) munmap(bitmap->map, bitmap->map_len);
    if (bitmap->fd >= 0) close(bitmap->fd);
    delete bitmap;
}

// Logos come from the cloud: the header must describe pixels that lie
// inside the file.
bool BitmapHeaderFits(const psdk_bitmap* b, const uint8_t* data) {
    if (b->info.width <= 0 || b->info.height <= 0) {
        PSDK_ERROR("invalid bitmap size: %dx%d\n", b->info.width, b->info.height);
        return false;
    }
    uint64_t offset = static_cast<uint32_t>(BitmapLe32(data + 10));
    uint64_t end = offset + static_cast<uint64_t>(b->stride) * static_cast<uint64_t>(b->info.height);
    if (end > b->map_len) {
        PSDK_ERROR("bitmap pixel data past the end of the file (%llu > %llu)\n",
                   static_cast<unsigned long long>(end), static_cast<unsigned long long>(b->map_len));
        return false;
    }
    return true;
}

}  // namespace

int psdk_bitmap_open(psdk_bitmap** out, const char* path) {
    PSDK_INFO("open bitmap file: %s\n", path);
    auto* b = new (std::nothrow) psdk_bitmap{};
    if (!b) return -1;
    b->fd = open(Board::Path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (b->fd < 0 || fstat(b->fd, &b->st) != 0) {
        PSDK_ERROR("failed to open bitmap file: %d\n", errno);
        BitmapRelease(b);
        return -1;
    }
    b->map_len = static_cast<size_t>(b->st.st_size);
    b->map = b->map_len ? mmap(nullptr, b->map_len, PROT_READ, MAP_PRIVATE, b->fd, 0) : MAP_FAILED;
    if (b->map == MAP_FAILED) {
        PSDK_ERROR("failed to mmap bitmap file: %d\n", b->map_len ? errno : EINVAL);
        b->map = nullptr;
        BitmapRelease(b);
        return -1;
    }
    const auto* data = static_cast<const uint8_t*>(b->map);
    PSDK_INFO("sizeof fh: %d, sizeof ih: %d\n", 14, 40);
    if (b->map_len < kBitmapHeaderBytes) {
        PSDK_ERROR("bitmap file too short: %d bytes\n", static_cast<int>(b->map_len));
        BitmapRelease(b);
        return -1;
    }
    if (data[0] != 'B' || data[1] != 'M') {
        PSDK_ERROR("not a valid bitmap file!\n");
        BitmapRelease(b);
        return -1;
    }
    b->info.width = BitmapLe32(data + 18);
    b->info.height = BitmapLe32(data + 22);
    b->bits = data[28] | data[29] << 8;
    PSDK_INFO("res(%dx%d), bitcount(%d)\n", b->info.width, b->info.height, b->bits);
    if (b->bits != 24 && b->bits != 32) {
        PSDK_ERROR("only support 24bit and 32bit right now!\n");
        BitmapRelease(b);
        return -1;
    }
    b->info.format = b->bits == 24 ? PSDK_PIXEL_FORMAT_RGB888 : PSDK_PIXEL_FORMAT_ARGB8888;
    b->step = b->bits / 8;
    uint64_t rowBytes = (static_cast<uint64_t>(b->info.width > 0 ? b->info.width : 0) * b->bits / 8 + 3) / 4 * 4;
    b->stride = rowBytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rowBytes);
    if (!BitmapHeaderFits(b, data)) {
        BitmapRelease(b);
        return -1;
    }
    b->pixels = data + static_cast<uint32_t>(BitmapLe32(data + 10));
    *out = b;
    return 0;
}

int psdk_bitmap_close(psdk_bitmap* bitmap) {
    if (bitmap) BitmapRelease(bitmap);
    return 0;
}

int psdk_bitmap_get_info(const psdk_bitmap* bitmap, psdk_bitmap_info* info) {
    *info = bitmap->info;
    return 0;
}

int psdk_bitmap_get_pixel(const psdk_bitmap* bitmap, int x, int y, uint32_t* value) {
    if (x < 0 || y < 0 || x >= bitmap->info.width || y >= bitmap->info.height) return -1;
    // Rows are stored bottom-up.
    const uint8_t* p = bitmap->pixels + static_cast<size_t>(bitmap->info.height - 1 - y) * bitmap->stride +
                       static_cast<size_t>(x) * bitmap->step;
    uint32_t v = p[0] | p[1] << 8 | p[2] << 16;
    if (bitmap->step == 4) v |= static_cast<uint32_t>(p[3]) << 24;
    *value = v;
    return 0;
}

int psdk_bitmap_foreach(const psdk_bitmap* bitmap, psdk_bitmap_pixel_fn fn, void* context) {
    for (int y = 0; y < bitmap->info.height; ++y) {
        for (int x = 0; x < bitmap->info.width; ++x) {
            uint32_t value = 0;
            psdk_bitmap_get_pixel(bitmap, x, y, &value);
            if (fn(context, x, y, value) != 0) return 0;
        }
    }
    return 0;
}

int psdk_bitmap_get_data(const psdk_bitmap* bitmap, const uint8_t** data) {
    *data = bitmap->pixels;
    return 0;
}
