// The region unit (overlays and covers): thin wrappers over the chip's
// region calls, the overlay palette, drawing into a region's canvas and
// reading BMP files for logos. The video pipeline opens the unit when it
// starts and closes it when it stops. Results: 0, or -1 after a log line.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "plt/psdk_pixel.h"

int rgn_init();
int rgn_uninit();
int rgn_create(int handle, int type, int width, int height, int format);
int rgn_destroy(int handle);
int rgn_attach(int handle, int mod, int dev, int chn, int port, int x, int y, int layer);
int rgn_attach_cover(int handle, int mod, int dev, int chn, int port, int x, int y, int width, int height,
                     uint32_t color, int layer);
int rgn_detach(int handle, int mod, int dev, int chn, int port);
int rgn_show(int handle, int mod, int dev, int chn, int port, int show);

// A region's pixels as the unit hands them out; format is the unit's
// (0 ARGB1555, 1 ARGB4444, 2 I2, 3 I4, 4 I8, 5 RGB565, 6 ARGB8888).
struct psdk_canvas {
    uint8_t* addr;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    int format;
};

int rgn_getcanvas(int handle, psdk_canvas* canvas);
int rgn_updatecanvas(int handle);

// The palette given to the unit at start: {alpha, red, green, blue}.
const uint8_t (*rgn_palette())[4];

struct psdk_rect {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

// Drawing clips the rectangle to the canvas and stores the clipped size
// back; a rectangle whose origin lies outside draws nothing (size 0).
// Each returns 0, or -1 for a canvas format it does not handle.
int rgn_fill_rect(const psdk_canvas* canvas, psdk_rect* rect, uint32_t value);
int rgn_draw_rect(const psdk_canvas* canvas, psdk_rect* rect, uint32_t value, uint32_t thickness);
int rgn_clear_rect(const psdk_canvas* canvas, psdk_rect* rect);
// Copies rows of source_width pixels in the canvas format; -1 for an origin
// outside the canvas, -2 for a format it does not handle.
int rgn_copy_bitmap(const psdk_canvas* canvas, psdk_rect* rect, const uint8_t* source, uint32_t source_width);
int rgn_set_pixel(const psdk_canvas* canvas, uint32_t x, uint32_t y, uint32_t value);

// A BMP file mapped whole, 24 or 32 bits per pixel.
struct psdk_bitmap_info {
    int32_t width;
    int32_t height;
    int32_t format;  // PSDK_PIXEL_FORMAT_RGB888 or PSDK_PIXEL_FORMAT_ARGB8888
};

struct psdk_bitmap {
    psdk_bitmap_info info;
    int fd;
    struct stat st;
    int bits;
    int step;         // bytes per column
    uint32_t stride;  // bytes per file row
    void* map;
    size_t map_len;
    const uint8_t* pixels;
};

// Called per pixel, top row first; a non-zero return ends the walk.
typedef int (*psdk_bitmap_pixel_fn)(void* context, int x, int y, uint32_t value);

int psdk_bitmap_open(psdk_bitmap** out, const char* path);
int psdk_bitmap_close(psdk_bitmap* bitmap);
int psdk_bitmap_get_info(const psdk_bitmap* bitmap, psdk_bitmap_info* info);
int psdk_bitmap_foreach(const psdk_bitmap* bitmap, psdk_bitmap_pixel_fn fn, void* context);
int psdk_bitmap_get_pixel(const psdk_bitmap* bitmap, int x, int y, uint32_t* value);
int psdk_bitmap_get_data(const psdk_bitmap* bitmap, const uint8_t** data);

// Draws a 24-bit bitmap into an ARGB8888 canvas with the given alpha.
int _rgn_draw_bitmap(const psdk_canvas* canvas, const psdk_bitmap* bitmap, psdk_rect* rect, uint32_t color,
                     uint8_t alpha);
// Uses a 24-bit bitmap's blue bytes as a mask: palette indexes of the white
// ramp on I8 canvases, the colour with mask alpha on ARGB8888 canvases.
int _rgn_draw_bitmap_alpha(const psdk_canvas* canvas, const psdk_bitmap* bitmap, psdk_rect* rect, uint32_t color,
                           uint8_t alpha);
