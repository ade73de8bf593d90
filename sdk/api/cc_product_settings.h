/* Argument records of the product operations that carry stored settings
 * (a list of regions, a pair of words, the face-recognition values). The
 * core builds them; the product reads them during the call only and keeps
 * nothing of the pointers. */
#ifndef SDK_API_CC_PRODUCT_SETTINGS_H
#define SDK_API_CC_PRODUCT_SETTINGS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Video operation 4: motion regions as rectangles. */
typedef struct cc_motion_rect {
    int32_t left, top, right, bottom;
} cc_motion_rect;
typedef struct cc_motion_rect_list {
    int32_t count;
    const cc_motion_rect* rects;
} cc_motion_rect_list;

/* Video operation 18: privacy masks with their colour. */
typedef struct cc_privacy_region {
    int32_t id, left, top, width, height, a, r, g, b;
} cc_privacy_region;
typedef struct cc_privacy_region_list {
    int32_t count;
    const cc_privacy_region* regions;
} cc_privacy_region_list;

/* Video operations 25, 27 and 39: detection regions. */
typedef struct cc_value_region {
    int32_t id, x, y, width, height;
} cc_value_region;
typedef struct cc_value_region_list {
    int32_t count;
    const cc_value_region* regions;
} cc_value_region_list;

/* Video operation 6: the stream (0) and its HD flag. */
typedef struct cc_quality_switch {
    int32_t stream;
    int32_t hd;
} cc_quality_switch;

/* Video operation 40: the thirteen face-recognition values in order. */
typedef struct cc_face_recognition_args {
    int32_t on, maxNum, fdThre, genderThre, clarityThre, angleThre, imgQualityThre, minSize, maxSize,
        isResize, reSizeLen, imgScale, isFaceTrack;
} cc_face_recognition_args;

#ifdef __cplusplus
}
#endif

#endif
