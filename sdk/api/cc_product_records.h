/* The argument records of the product's device, video, audio and pan-tilt
 * callbacks (cc_product_callbacks words 0 to 2 and 12): what the core fills for each
 * operation. Operations that take one 32-bit value point at an int32_t;
 * texts are NUL-terminated. Layouts are checked below: the product and the
 * core are built apart. */
#ifndef SDK_API_CC_PRODUCT_RECORDS_H
#define SDK_API_CC_PRODUCT_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "sdk/api/cc_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Device operation 2: the buffer the archive's path is written to. */
#define CC_PACK_LOG_PATH_SIZE 256

/* One point the user drew: grid cell column and row. */
typedef struct cc_region_point {
    int32_t id;
    int32_t x;
    int32_t y;
} cc_region_point;

/* Device operation 79 (region hack). */
typedef struct cc_point_region {
    int32_t count;
    const cc_region_point* points;
} cc_point_region;

/* Device operation 110 (AI detection region): `regions` points at the one
 * region the camera uses. */
typedef struct cc_ai_regions {
    int32_t count;
    const cc_point_region* regions;
} cc_ai_regions;

/* Device operation 51: mode, duration, then the rest of the alarm
 * (trigger, action, speaker time, light mode, light time, buzzer time,
 * one word more), and the speaker's repeat count of a scheduled alarm.
 * The product reads the first nine words. */
typedef struct cc_defence_alarm {
    int32_t mode;
    int32_t duration;
    int32_t words[7];
    int32_t speaker_count;
} cc_defence_alarm;

/* Device operations 132 and 133: the last key picture, allocated by the
 * product (malloc) and freed by operation 133. */
typedef struct cc_snapshot {
    void* data;
    int32_t length;
    int32_t buffer_size;
} cc_snapshot;

/* Video operation 4: rectangles of grid cells. */
typedef struct cc_rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} cc_rect;
typedef struct cc_rect_list {
    int32_t count;
    const cc_rect* rects;
} cc_rect_list;

/* Video operations 18, 25, 27 and 41: regions the video input reads. */
typedef struct cc_video_regions {
    int32_t count;
    const void* regions;
} cc_video_regions;

/* Video operations 19 and 36: one overlay bitmap of one resolution. */
typedef struct cc_osd_bitmap {
    int32_t resolution; /* 1, 2, 4, 8, 16; 0 marks every one received */
    const char* path;
    int32_t image_type;
} cc_osd_bitmap;

/* Video operation 22: the main stream's encoder values. */
typedef struct cc_encode_param {
    uint8_t filled;
    uint8_t pad[3];
    int32_t valid;
    int32_t values[4];
} cc_encode_param;

/* Video operation 57: name labels, 240 bytes each. */
typedef struct cc_osd_name_entry {
    char name[200];
    int32_t values[10]; /* the ninth is the display flag */
} cc_osd_name_entry;
typedef struct cc_osd_name_list {
    const cc_osd_name_entry* entries;
    int32_t count;
} cc_osd_name_list;

/* Network operation 3: the channels a scan saw, in order of first
 * sighting, their number and the dwell value. */
typedef struct cc_channel_info {
    uint8_t channels[13];
    uint8_t count;
    uint8_t pad[2];
    int32_t dwell;
} cc_channel_info;

/* Audio operation 2: talk audio from the phone. */
typedef struct cc_audio_data {
    const void* data;
    int32_t length;
    int32_t type;
} cc_audio_data;

/* Pan-tilt operations 0 to 2 and 4: a position, pan and tilt normalised to
 * [-1, 1]; the third value is 0 and the record zero-padded to 16 bytes. */
typedef struct cc_ptz_position {
    float pan;
    float tilt;
    float third;
    uint32_t pad;
} cc_ptz_position;

/* One point of pan-tilt operation 9 (the user's cruise points). */
typedef struct cc_ptz_cruise_point {
    float pan;
    float tilt;
    int32_t unread; /* the core fills it; the product does not read it */
    int32_t id;
} cc_ptz_cruise_point;

/* Pan-tilt operation 9: `count` points at `entries`. */
typedef struct cc_ptz_point_list {
    const cc_ptz_cruise_point* entries;
    int32_t count;
} cc_ptz_point_list;

#ifdef __cplusplus
} /* extern "C" */
#endif

CC_API_STATIC_ASSERT(sizeof(cc_region_point) == 12, "three words a point");
CC_API_STATIC_ASSERT(offsetof(cc_point_region, points) == sizeof(void*), "points after the count");
CC_API_STATIC_ASSERT(sizeof(cc_defence_alarm) == 40, "ten words");
CC_API_STATIC_ASSERT(offsetof(cc_snapshot, length) == sizeof(void*), "length after the data");
CC_API_STATIC_ASSERT(offsetof(cc_encode_param, values) == 8, "values at 8");
CC_API_STATIC_ASSERT(sizeof(cc_osd_name_entry) == 240, "240-byte entries");
CC_API_STATIC_ASSERT(offsetof(cc_channel_info, count) == 13 && offsetof(cc_channel_info, dwell) == 16,
                     "count at 13, dwell at 16");
CC_API_STATIC_ASSERT(offsetof(cc_osd_name_entry, values) + 8 * 4 == 232, "display flag at 232");
CC_API_STATIC_ASSERT(sizeof(cc_ptz_position) == 16 && offsetof(cc_ptz_position, tilt) == 4 &&
                         offsetof(cc_ptz_position, third) == 8,
                     "three floats in 16 bytes");
CC_API_STATIC_ASSERT(sizeof(cc_ptz_cruise_point) == 16 && offsetof(cc_ptz_cruise_point, id) == 12,
                     "four words a point, the id last");
CC_API_STATIC_ASSERT(offsetof(cc_ptz_point_list, count) == sizeof(void*), "count after the entries");

#endif /* SDK_API_CC_PRODUCT_RECORDS_H */
