// OSD layers and privacy covers on the platform encoder streams. A layer is
// one overlay region on a stream's picture (16 slots per stream) that lists
// of rectangles and bitmaps are drawn into; covers are solid rectangles the
// region unit paints in hardware (up to 4 per stream). Results: 0 or -1.
#pragma once

#include <cstdint>

// Anchor and size of a box: alignment 0 left/top, 1 right/bottom,
// 2 centre; modes 0 pixels, 1 units of 1/10000 of the frame.
struct psdk_osd_place {
    int32_t halign;
    int32_t valign;
    uint8_t pos_mode;
    uint8_t reserved0[3];
    int32_t x;
    int32_t y;
    uint8_t size_mode;
    uint8_t reserved1[3];
    int32_t width;   // 0: the whole frame
    int32_t height;  // 0: the whole frame
};

// A layer's format and placement, with up to three placements chosen by
// the stream's width (the first whose min_width is set and not above it).
struct psdk_osd_attr {
    uint32_t format;  // platform pixel format
    psdk_osd_place base;
    struct {
        uint32_t min_width;  // 0: not set
        psdk_osd_place place;
    } res[3];
};
static_assert(sizeof(psdk_osd_attr) == 144, "attribute record layout");

enum {
    PSDK_OSD_ITEM_OUTLINE = 0,
    PSDK_OSD_ITEM_OUTLINE2 = 1,
    PSDK_OSD_ITEM_FILL = 2,
    PSDK_OSD_ITEM_BITMAP = 3,
    PSDK_OSD_ITEM_BITMAP_MASK = 4,
    PSDK_OSD_ITEM_MEMORY = 5,
};

// One thing to draw into a layer, placed inside the layer.
struct psdk_osd_item {
    uint32_t type;
    int32_t halign;
    int32_t valign;
    uint8_t pos_mode;
    uint8_t reserved0[3];
    int32_t x;
    int32_t y;
    union {
        struct {
            uint32_t color;  // pixel value (a palette index on I8 layers)
            uint8_t size_mode;
            uint8_t reserved[3];
            int32_t width;
            int32_t height;
        } rect;
        struct {
            uint32_t color;  // 0xRRGGBB, masks only
            uint8_t alpha;
            uint8_t reserved[3];
            struct {
                int32_t min_width;
                char path[256];
            } variants[3];
        } file;
        struct {
            struct {
                int32_t min_width;
                int32_t width;
                int32_t height;
                const uint8_t* pixels;  // rows of width pixels in the layer format
            } variants[3];
        } memory;
    };
};

int psdk_osd_init();
int psdk_osd_create(int stream, int layer, const psdk_osd_attr* attr);
int psdk_osd_destroy(int stream, int layer);
// Erases what the last update drew, draws the items and shows the canvas.
int psdk_osd_update_ex(int stream, int layer, const psdk_osd_item* items, int count);
int psdk_osd_show_ex(int stream, int layer, int show);
int psdk_osd_create_all(int layer, const psdk_osd_attr* attr);
int psdk_osd_destroy_all(int layer);
int psdk_osd_update_all(int layer, const psdk_osd_item* items, int count);
int psdk_osd_show_all(int layer, int show);

struct psdk_cover_attr {
    uint32_t color;  // 0x00RRGGBB
    psdk_osd_place place;
};
static_assert(sizeof(psdk_cover_attr) == 36, "cover record layout");

int psdk_cover_create(int stream, const psdk_cover_attr* attr);
int psdk_cover_destroy(int stream);
int _cover_create(int stream, const psdk_cover_attr* attr);
int psdk_cover_create_all(const psdk_cover_attr* attr);
int psdk_cover_destroy_all();

// The region unit's cover colour, (V << 16) | (Y << 8) | U, of 0xRRGGBB.
uint32_t psdk_cover_yuv(uint32_t rgb);
