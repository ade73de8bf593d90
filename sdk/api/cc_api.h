/* The camera core's flat interface to the product: the product callback
 * table the adaptor fills and hands over with cc_set_device, and the
 * records that cross it. Every record keeps its layout (offsets checked
 * below): the product and the core are built apart. */
#ifndef SDK_API_CC_API_H
#define SDK_API_CC_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The product's callbacks. Each is given an operation number and a pointer
 * to the argument record of that operation; the core calls them only
 * through its wrappers, which turn an empty slot into a fixed result. */
typedef int (*cc_product_device_fn)(int op, void* arg, void* user);
typedef int (*cc_product_op_fn)(int op, void* arg);
typedef int (*cc_product_status_fn)(int status);
typedef int (*cc_product_feature_fn)(int type, char* text, int size);
typedef int (*cc_product_partition_fn)(void* list, int* count);
typedef int (*cc_product_format_fn)(void);
typedef int (*cc_product_exception_fn)(int type);

/* Fifteen words: twelve callbacks, two empty words and the user value that
 * the core passes back as the device callback's third argument. */
typedef struct cc_product_callbacks {
    cc_product_device_fn cc_product_device_cb;                         /* 0 */
    cc_product_op_fn cc_product_video_cb;                              /* 1 */
    cc_product_op_fn cc_product_audio_cb;                              /* 2 */
    cc_product_op_fn cc_product_network_cb;                            /* 3 */
    cc_product_status_fn cc_product_server_status_cb;                  /* 4 */
    cc_product_feature_fn cc_product_get_feature_default_value_cb;     /* 5 */
    cc_product_feature_fn cc_product_get_feature_capacity_cb;          /* 6 */
    cc_product_op_fn cc_product_upgrade_cb;                            /* 7 */
    void* reserved8;                                                   /* 8: not used */
    cc_product_partition_fn cc_product_storage_partition_info_cb;      /* 9 */
    cc_product_format_fn cc_product_storage_format_cb;                 /* 10 */
    void* reserved11;                                                  /* 11 */
    cc_product_op_fn cc_product_ptz_cb;                                /* 12 */
    cc_product_exception_fn cc_running_exception_cb1;                  /* 13 */
    void* user;                                                        /* 14 */
} cc_product_callbacks;

/* The core's form of one Wi-Fi network (also the payload of the server's
 * set-Wi-Fi message). */
typedef struct CoreWifiInfo {
    char bssid[128];    /* 0 */
    char ssid[128];     /* 128: the network name */
    char password[128]; /* 256 */
    int32_t signal;     /* 384 */
    int32_t security;   /* 388: the security mode */
    uint8_t kind;       /* 392 */
    uint8_t connected;  /* 393: 0 or 1 */
    uint8_t pad[2];
    int32_t value1; /* 396 */
    int32_t value2; /* 400 */
} CoreWifiInfo;

/* The product's form: the same fields, then the connect mode of a switch
 * request and three bytes left zero. */
typedef struct cc_product_wifi_entry {
    CoreWifiInfo info;
    uint8_t connect_mode; /* 404 */
    uint8_t reserved[3];
} cc_product_wifi_entry;

/* Network operation 0: the product allocates `list` (malloc, `count`
 * entries); the core frees it. */
typedef struct cc_product_wifi_list {
    cc_product_wifi_entry* list;
    int32_t count;
} cc_product_wifi_list;

/* Upgrade operation 0: what the product needs to take a package. */
typedef struct cc_product_upgrade_info {
    int32_t type;  /* 0, 1 or 2 */
    int32_t value; /* 4 */
    uint64_t size; /* 8 */
    char md5[64];  /* 16: hexadecimal, NUL-terminated */
    char url[1040];
} cc_product_upgrade_info;

/* Upgrade operation 1: one piece of the package. */
typedef struct cc_product_upgrade_data {
    const void* data;
    int32_t value;
    uint64_t length;
} cc_product_upgrade_data;


/* --- the flat interface ---------------------------------------------------
 * Results: 0 success; 0xCC008802 an invalid parameter (null record, empty
 * required text, count out of range, or a failed forward where said);
 * 0xCC008803 an empty required path; -1 a frame refused by
 * cc_api_send_frame; anything else is the forwarded operation's own result.
 * Every function may be called from any thread once cc_api_init returned. */

/* What cc_api_init needs. The default event record time is written back
 * when it is replaced. */
typedef struct cc_init_param {
    const char* config_path;   /* required: the core's stores live here (255 characters) */
    const char* ca_file_path;  /* required: copied to "cert.ini" there when outside it */
    const char* log_path;      /* null or empty: the core logs to standard output */
    const char* osd_path;      /* optional: the overlay bitmaps */
    int32_t buffer_size;       /* required, non-zero */
    int32_t max_log_lines;     /* 0 keeps the logger's limit, else 1000..10000 */
    int32_t record_time;       /* seconds, 16..119, else 20 */
    int32_t max_frame_len;     /* required, non-zero; positive values replace 327680 */
    int32_t resolutions;       /* bit set of the overlay sizes kept */
    const char* running_config_path; /* optional: handed to the cloud session */
    int32_t memory_size;       /* taken only above 4194303 */
    int32_t max_buffer_duration; /* seconds, at least 10 */
} cc_init_param;

/* The device's description. Texts need no terminator inside their width. */
typedef struct cc_device_info {
    char dev_type[40];    /* required */
    char chip_info[64];   /* required */
    char app_ver[40];     /* required */
    char fw_ver[40];      /* required */
    char mac[40];         /* required: "AA:BB:.." becomes the device id "xxxxS_aabb.." */
    char sn[40];          /* required */
    int32_t channel_count; /* 1 or 2; other values leave the count */
    char mcu_version[40]; /* logged only */
    char dev_key[128];    /* optional: stored when not empty, never logged */
} cc_device_info;

typedef struct cc_module_info {
    char module_id[40];   /* required */
    char hardware_id[40]; /* stored as given */
} cc_module_info;

/* One encoded frame; the caller zero-fills it. */
typedef struct cc_media_frame {
    uint16_t channel;      /* 0 main, 1 second, 2 further (only 0 is recorded) */
    uint16_t stream;
    uint64_t time;         /* wall clock, ms since the epoch */
    uint32_t time_stamp;
    uint32_t packet_value;
    uint8_t media_type;    /* 1 audio, 2 video, 4 picture */
    uint8_t flags;         /* bits 0..2 are carried, the others dropped */
    uint8_t marker;        /* bit 0 is carried */
    const void* data;      /* mode 0: the payload; mode 1: a MediaFramePieces list */
    uint32_t length;
    uint32_t extra;
    uint8_t codec;         /* audio and video only */
    uint8_t frame_type;    /* video: 'I' key frame, 'R' ...; audio: first description value */
    uint32_t codec_param1; /* video: width; audio: second description value */
    uint32_t codec_param2; /* video: height; audio: third description value */
} cc_media_frame;

/* Registration from a record the product filled. */
typedef struct cc_direct_register_info {
    char user[128];
    char binding_code[128];
    char short_product_key[5];
    char locale[64];
} cc_direct_register_info;

typedef struct cc_simcard_info {
    char iccid[64];
    char imsi[64];
    char msisdn[64];
} cc_simcard_info;

typedef struct cc_work_log_pair {
    const char* key;
    const char* value;
} cc_work_log_pair;

typedef struct cc_iot_doorlock_callbacks {
    int (*write)(const void* data, int length, void* user);
    void* user;
} cc_iot_doorlock_callbacks;

/* The SD-card status passed with cc_api_set_event (time 0, event type 70,
 * action 0). */
#define CC_EVENT_SDCARD_STATUS 70
typedef struct cc_sdcard_status {
    int32_t status;      /* 1 card removed, 2 not mounted or format failed, 3 mounted */
    int32_t record_kind; /* 0 none, 1 raw files, 2 MP4 */
    char mount_point[256];
} cc_sdcard_status;

/* The attribute record of the detection events (cc_api_set_event's last
 * argument), 360 32-bit words, zero where unused. Picture events (motion 0,
 * sound 1, people 23, off duty 25/26, payment 24, event 41): words 0 and 1
 * the rich-text picture fields, word 2 the picture length and `picture` the
 * picture's address (a whole pointer on any host, 0 for none); pan-tilt
 * status (71): word 1 0, word 2 1, word 3 the status value. `extra` holds
 * the mode bits below; the microSD status (70) has its own record. */
#define CC_EVENT_PTZ_STATUS 71
#define CC_EVENT_MODE_RICH_TEXT 1 /* a rich-text picture is attached */
#define CC_EVENT_MODE_FORWARD 2   /* forward to outside receivers of detections */
typedef struct cc_event_attribute {
    int32_t words[4];
    uint64_t picture;
    int32_t reserved[352];
    int32_t extra;  /* word 358 */
    int32_t second; /* word 359 */
} cc_event_attribute;

/* The face of a face event (type 2): nine values the product's face
 * detector gives (box, score and its own), copied in order. */
typedef struct cc_face_attribute {
    int32_t values[9];
    int32_t reserved[349];
    int32_t extra;  /* word 358 */
    int32_t second; /* word 359 */
} cc_face_attribute;

/* A message a partner sent through the device (type 107). Texts need no
 * terminator inside their width; at most width - 1 characters are read. */
typedef struct cc_trans_message_attribute {
    int32_t ids[2];         /* sender and message ids */
    int64_t time_ms;        /* when it was sent, wall clock */
    char names[3][64];      /* sender, receiver and topic */
    int32_t lists[3][4];    /* the partner's three value lists */
    int32_t durations[2];   /* seconds: valid for, shown for */
    char text[1024];
    int32_t reserved[36];
    int32_t extra;  /* word 358 */
    int32_t second; /* word 359 */
} cc_trans_message_attribute;

/* One face of a face list. Without conversion `text` is the face's text;
 * with it, `picture` holds the feature id the face module turns into the
 * recognition text (`values[0]` the score). */
typedef struct cc_face_entry {
    int32_t id;
    int32_t rect[4];
    int32_t values[4];
    const void* picture;
    int32_t length;
    const char* text;
} cc_face_entry;

/* A list of recognised faces (type 31 with bit 3 of `extra` set). `head`
 * and `faces` hold whole pointers on any host, 0 for none: `head` five
 * values, `faces` `count` entries. */
#define CC_EVENT_MODE_FACE_LIST 8
typedef struct cc_face_list_attribute {
    uint64_t head;
    uint64_t faces;
    int32_t count;
    int32_t convert; /* 1: the face module writes each face's text */
    int32_t reserved[352];
    int32_t extra;  /* word 358 */
    int32_t second; /* word 359 */
} cc_face_list_attribute;

int cc_api_get_version(char* buffer, int length);
int cc_api_init(cc_init_param* param);
int cc_api_uninit(void);
int cc_api_start(void);
int cc_api_stop(void);
int cc_api_set_callback(const cc_product_callbacks* table);
int cc_api_set_iot_doorlock_callback(const cc_iot_doorlock_callbacks* table);
int cc_api_set_device_info(const cc_device_info* device, const cc_module_info* module);
int cc_api_set_device_feature(int count, const int* ids);
int cc_api_set_product_define(const int* ids, int count);
int cc_api_get_device_status(int* status);
/* mode 0: data is the contiguous payload; 1: data is a MediaFramePieces list. */
int cc_api_send_frame(const cc_media_frame* frame, int mode);
int cc_api_set_thumbnail(int channel, const void* jpeg, int length);
int cc_api_set_event(uint64_t time_ms, int type, int action, void* attribute);
int cc_api_upload_event_picture(int type, int64_t time_ms, const void* picture, int length,
                                int value1, int value2, const char* text);
int cc_api_start_register(int mode);
int cc_api_qrcode_direct_register(const char* text);
int cc_api_direct_register(cc_direct_register_info info);
int cc_api_stop_register(void);
int cc_api_suspend(void* keep_alive);
int cc_api_restore(void* restore, int value);
int cc_api_set_log_level(int level);
int cc_api_reset_config(void);
int cc_api_set_pano_picture(const void* picture, int length, int piece, int last_piece);
/* 0 to 2; other values 0xCC008802. */
int cc_api_set_static_status(int status);
int cc_api_start_stream(void);
int cc_api_stop_stream(void);
int cc_api_disconnect_server(void);
int cc_api_get_dst_info(void);
int cc_api_set_login_status(const void* flag);
int cc_api_set_connect_status(void);
int cc_api_set_work_log(const cc_work_log_pair* pairs, int count);
int cc_api_set_ipv6_first(int flag);
int cc_api_set_simcard_info(const cc_simcard_info* info);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define CC_API_STATIC_ASSERT static_assert
#else
#define CC_API_STATIC_ASSERT _Static_assert
#endif

CC_API_STATIC_ASSERT(sizeof(cc_product_callbacks) == 15 * sizeof(void*), "fifteen words");
CC_API_STATIC_ASSERT(offsetof(cc_product_callbacks, cc_product_ptz_cb) == 12 * sizeof(void*),
                     "pan-tilt is word 12");
CC_API_STATIC_ASSERT(offsetof(cc_product_callbacks, user) == 14 * sizeof(void*),
                     "the user value is word 14");
CC_API_STATIC_ASSERT(sizeof(cc_event_attribute) == 360 * 4, "360 words");
CC_API_STATIC_ASSERT(offsetof(cc_event_attribute, picture) == 16, "the picture after four words");
CC_API_STATIC_ASSERT(offsetof(cc_event_attribute, extra) == 358 * 4, "the extra value is the last but one word");
CC_API_STATIC_ASSERT(offsetof(cc_event_attribute, second) == 359 * 4, "the second value is the last word");
CC_API_STATIC_ASSERT(sizeof(cc_face_attribute) == 360 * 4, "360 words");
CC_API_STATIC_ASSERT(offsetof(cc_face_attribute, extra) == 358 * 4, "extra at word 358");
CC_API_STATIC_ASSERT(offsetof(cc_face_attribute, second) == 359 * 4, "second at word 359");
CC_API_STATIC_ASSERT(sizeof(cc_trans_message_attribute) == 360 * 4, "360 words");
CC_API_STATIC_ASSERT(offsetof(cc_trans_message_attribute, text) == 264, "text at 264");
CC_API_STATIC_ASSERT(offsetof(cc_trans_message_attribute, extra) == 358 * 4, "extra at word 358");
CC_API_STATIC_ASSERT(offsetof(cc_trans_message_attribute, second) == 359 * 4, "second at word 359");
CC_API_STATIC_ASSERT(sizeof(cc_face_list_attribute) == 360 * 4, "360 words");
CC_API_STATIC_ASSERT(offsetof(cc_face_list_attribute, count) == 16, "count after the two addresses");
CC_API_STATIC_ASSERT(offsetof(cc_face_list_attribute, extra) == 358 * 4, "extra at word 358");
CC_API_STATIC_ASSERT(offsetof(cc_face_list_attribute, second) == 359 * 4, "second at word 359");
CC_API_STATIC_ASSERT(sizeof(CoreWifiInfo) == 404, "CoreWifiInfo is 404 bytes");
CC_API_STATIC_ASSERT(offsetof(CoreWifiInfo, ssid) == 128, "name at 128");
CC_API_STATIC_ASSERT(offsetof(CoreWifiInfo, password) == 256, "password at 256");
CC_API_STATIC_ASSERT(offsetof(CoreWifiInfo, signal) == 384, "signal at 384");
CC_API_STATIC_ASSERT(offsetof(CoreWifiInfo, security) == 388, "mode at 388");
CC_API_STATIC_ASSERT(offsetof(CoreWifiInfo, connected) == 393, "flag at 393");
CC_API_STATIC_ASSERT(offsetof(CoreWifiInfo, value2) == 400, "values at 396 and 400");
CC_API_STATIC_ASSERT(sizeof(cc_product_wifi_entry) == 408, "the product's entry is 408 bytes");
CC_API_STATIC_ASSERT(offsetof(cc_product_wifi_entry, connect_mode) == 404, "mode byte at 404");
CC_API_STATIC_ASSERT(offsetof(cc_product_upgrade_info, md5) == 16, "digest at 16");
CC_API_STATIC_ASSERT(offsetof(cc_product_upgrade_info, url) == 80, "URL at 80");

#endif /* SDK_API_CC_API_H */
