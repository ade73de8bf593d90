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

/* One region of a list with a crossing line: its points, its id and its
 * direction. Starts like cc_point_region. */
typedef struct cc_line_region {
    int32_t count;
    const cc_region_point* points;
    int32_t id;
    int32_t dir;
} cc_line_region;

/* Device operations 90, 99, 110, 117, 126, 131 and 134: regions to detect
 * in, regions to ignore and the crossing line (side 0 the left end, side 1
 * the right end; all zero without a line). Starts like cc_ai_regions. */
typedef struct cc_line_region_list {
    int32_t detect_count;
    const cc_line_region* detect;
    int32_t ignore_count;
    const cc_line_region* ignore;
    int32_t left_side;
    int32_t left_x;
    int32_t left_y;
    int32_t right_side;
    int32_t right_x;
    int32_t right_y;
} cc_line_region_list;

/* Video operation 45: face recognition values (-1 not set). */
typedef struct cc_face_recog_params {
    int32_t similar;
    int32_t score;
    int32_t max_person_id;
    int32_t max_face_id;
    int32_t max_recog_num;
} cc_face_recog_params;

/* Video operation 52: face detection values (-1 not set). */
typedef struct cc_face_detect_params {
    int32_t sensitivity;
    int32_t min_width;
    int32_t min_height;
    int32_t max_width;
    int32_t max_height;
} cc_face_detect_params;

/* How long an event type records and how long it waits before the next
 * one. Video operation 66 gets a pointer at `duration` of the motion
 * sensor's entry (two int32: duration, interval). */
typedef struct cc_pir_duration {
    int32_t type;
    int32_t duration;
    int32_t interval;
} cc_pir_duration;

/* One window of the motion sensor's alarm schedule; times in seconds. */
typedef struct cc_pir_schedule_entry {
    int32_t sta;
    int32_t rpt;
    int64_t start;
    int64_t end;
    int32_t wk;
} cc_pir_schedule_entry;

/* Device operation 116: the schedule and its own switch. */
typedef struct cc_pir_schedule {
    const cc_pir_schedule_entry* entries;
    int32_t count;
    int32_t sta;
} cc_pir_schedule;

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
    int32_t resolution; /* 1, 2, 4, 8, 16, 32; 0 marks every one received */
    const char* path;
    int32_t image_type;
} cc_osd_bitmap;

/* Video operations 32 (camera-name overlay) and 37 (logo overlay): where
 * the overlay sits; -1, -1 for a pair the cloud did not give. */
typedef struct cc_osd_location {
    int32_t anchor_x;
    int32_t anchor_y;
    int32_t location_x;
    int32_t location_y;
} cc_osd_location;

/* Video operation 29: the main stream's bitrate and quantiser limits. */
typedef struct cc_picture_quality {
    int32_t bitrate;
    int32_t max_qp;
    int32_t min_qp;
} cc_picture_quality;

/* The cloud session's bitrate limit (its running setting 9): bits per
 * second while the picture is static and while it moves, and how long in
 * seconds the picture must stay still to count as static. */
typedef struct cc_rate_limit {
    int32_t static_bps;
    int32_t dynamic_bps;
    int32_t duration;
} cc_rate_limit;

/* Device operation 104: the two-lens camera's values. */
typedef struct cc_lens_values {
    double short_value;
    double long_value;
} cc_lens_values;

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

/* Device operation 60 (silent period) and 130 (car environment): two
 * words each. */
typedef struct cc_silent_period {
    int32_t start;
    int32_t end;
} cc_silent_period;

typedef struct cc_car_env {
    int32_t status;
    int32_t position;
} cc_car_env;

/* Device operation 120: the alarm sound's samples (the WAVE file after its
 * "data" header), valid during the call. */
typedef struct cc_alarm_audio {
    const void* data;
    int32_t length;
} cc_alarm_audio;

/* Network operation 12 and the last reported list: up to 10 entries, texts
 * NUL-terminated within their fields, then the count. */
#define CC_NET_LIST_MAX 10
typedef struct cc_net_entry {
    char ip4[32];
    char ip6[64];
    char iface[32];
    int32_t type;
} cc_net_entry;

typedef struct cc_net_list {
    cc_net_entry entries[CC_NET_LIST_MAX];
    int32_t count;
} cc_net_list;

#ifdef __cplusplus
} /* extern "C" */
#endif

CC_API_STATIC_ASSERT(sizeof(cc_region_point) == 12, "three words a point");
CC_API_STATIC_ASSERT(offsetof(cc_point_region, points) == sizeof(void*), "points after the count");
CC_API_STATIC_ASSERT(sizeof(cc_defence_alarm) == 40, "ten words");
CC_API_STATIC_ASSERT(offsetof(cc_snapshot, length) == sizeof(void*), "length after the data");
CC_API_STATIC_ASSERT(offsetof(cc_encode_param, values) == 8, "values at 8");
CC_API_STATIC_ASSERT(sizeof(cc_osd_name_entry) == 240, "240-byte entries");
CC_API_STATIC_ASSERT(sizeof(cc_osd_location) == 16 && offsetof(cc_osd_location, location_x) == 8,
                     "anchor pair, then location pair");
CC_API_STATIC_ASSERT(sizeof(cc_picture_quality) == 12 && offsetof(cc_picture_quality, min_qp) == 8,
                     "bitrate, max, min");
CC_API_STATIC_ASSERT(sizeof(cc_rate_limit) == 12 && offsetof(cc_rate_limit, dynamic_bps) == 4,
                     "static, dynamic, duration");
CC_API_STATIC_ASSERT(sizeof(cc_lens_values) == 16 && offsetof(cc_lens_values, long_value) == 8,
                     "two doubles");
CC_API_STATIC_ASSERT(sizeof(cc_osd_bitmap) == 3 * sizeof(void*) && offsetof(cc_osd_bitmap, path) == sizeof(void*),
                     "resolution, path, image type");
CC_API_STATIC_ASSERT(offsetof(cc_channel_info, count) == 13 && offsetof(cc_channel_info, dwell) == 16,
                     "count at 13, dwell at 16");
CC_API_STATIC_ASSERT(offsetof(cc_osd_name_entry, values) + 8 * 4 == 232, "display flag at 232");
CC_API_STATIC_ASSERT(sizeof(cc_ptz_position) == 16 && offsetof(cc_ptz_position, tilt) == 4 &&
                         offsetof(cc_ptz_position, third) == 8,
                     "three floats in 16 bytes");
CC_API_STATIC_ASSERT(sizeof(cc_ptz_cruise_point) == 16 && offsetof(cc_ptz_cruise_point, id) == 12,
                     "four words a point, the id last");
CC_API_STATIC_ASSERT(offsetof(cc_ptz_point_list, count) == sizeof(void*), "count after the entries");

CC_API_STATIC_ASSERT(sizeof(cc_silent_period) == 8 && sizeof(cc_car_env) == 8, "two words");
CC_API_STATIC_ASSERT(offsetof(cc_alarm_audio, length) == sizeof(void*), "length after the samples");
CC_API_STATIC_ASSERT(sizeof(cc_net_entry) == 132, "132-byte entries");
CC_API_STATIC_ASSERT(sizeof(cc_net_list) == 1324 && offsetof(cc_net_list, count) == 1320, "count last");
CC_API_STATIC_ASSERT(offsetof(cc_line_region, count) == offsetof(cc_point_region, count) &&
                         offsetof(cc_line_region, points) == offsetof(cc_point_region, points),
                     "a line region starts as a point region");
CC_API_STATIC_ASSERT(offsetof(cc_line_region, id) == 2 * sizeof(void*) &&
                         offsetof(cc_line_region, dir) == 2 * sizeof(void*) + 4,
                     "id and dir after the points");
CC_API_STATIC_ASSERT(offsetof(cc_line_region_list, detect_count) == offsetof(cc_ai_regions, count) &&
                         offsetof(cc_line_region_list, detect) == offsetof(cc_ai_regions, regions),
                     "the AI region reads the first detect region");
CC_API_STATIC_ASSERT(offsetof(cc_line_region_list, ignore) == 3 * sizeof(void*) &&
                         offsetof(cc_line_region_list, left_side) == 4 * sizeof(void*) &&
                         offsetof(cc_line_region_list, right_y) == 4 * sizeof(void*) + 20,
                     "the line after both lists");
CC_API_STATIC_ASSERT(sizeof(cc_face_recog_params) == 20 && sizeof(cc_face_detect_params) == 20, "five words");
CC_API_STATIC_ASSERT(sizeof(cc_pir_duration) == 12 && offsetof(cc_pir_duration, duration) == 4, "three words");
CC_API_STATIC_ASSERT(offsetof(cc_pir_schedule_entry, start) == 8 && offsetof(cc_pir_schedule_entry, end) == 16 &&
                         offsetof(cc_pir_schedule_entry, wk) == 24,
                     "64-bit times at their natural places");
CC_API_STATIC_ASSERT(offsetof(cc_pir_schedule, count) == sizeof(void*) &&
                         offsetof(cc_pir_schedule, sta) == sizeof(void*) + 4,
                     "count and switch after the entries");

#endif /* SDK_API_CC_PRODUCT_RECORDS_H */
