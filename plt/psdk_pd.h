// People detection on one downscaled analysis frame: the frame, or a
// rectangle of it, converted to packed RGB by the image analysis engine
// and handed to the chip's human-detection kit. The video pipeline calls
// init with the motion frame size when it starts and uninit when it stops;
// the body detector runs detections and adjusts the parameters. Results:
// 0 on success, -1 on failure.
#pragma once

#include <cstdint>

#include "plt/psdk_divp.h"

// Probability threshold in percent and a detection region in 1/10000 of
// the frame (width or height 0: no region).
struct psdk_pd_param {
    uint8_t threshold;
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// Persons found and up to two boxes (left, top, width, height) in the
// coordinates of the converted rectangle. A run that finds nobody keeps the
// earlier boxes.
struct psdk_pd_result {
    uint16_t count;
    int32_t boxes[2][4];
};

// A crop rectangle in pixels of the frame.
struct psdk_pd_rect {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

int psdk_pd_init(int width, int height);
int psdk_pd_uninit();
int psdk_pd_get_param(psdk_pd_param* param);
// Stores the record and sets the network up again with its threshold.
int psdk_pd_set_param(const psdk_pd_param* param);
// One detection on `frame` (within `crop` when given with a non-zero
// size, and within the region): -1 when the rectangle is empty, larger
// than the init size, or the conversion or the network fails.
int psdk_pd_get(const psdk_video_frame_data* frame, const psdk_pd_rect* crop, psdk_pd_result** out);
