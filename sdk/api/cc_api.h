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
