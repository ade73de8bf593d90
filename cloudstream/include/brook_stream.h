/* The cloud streaming library's public interface, in plain C: the records
 * the camera core hands to the library (the login record and the host
 * callbacks), the relay-address record the host fills, and the library's
 * result codes. Records keep their layout: the camera core fills them
 * field by field and the library copies them whole. */
#ifndef CLOUDSTREAM_BROOK_STREAM_H
#define CLOUDSTREAM_BROOK_STREAM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results: 0 success, -1 a generic failure, else one of these. */
enum BrookStreamResult {
    BROOK_OK = 0,
    BROOK_ERR_FAIL = -1,
    BROOK_ERR_ALREADY_INIT = -6000,
    BROOK_ERR_STREAM_COUNT = -5999,
    BROOK_ERR_CHANNEL_COUNT = -5998,
    BROOK_ERR_NOT_STARTED = -5997, /* or its queue or listener missing */
    BROOK_ERR_NO_SESSION = -5996,  /* no session or handle for that stream, channel or buffer */
    BROOK_ERR_TIME = -5995,        /* invalid time, or the clock 30 min away from the server */
    BROOK_ERR_SEND_OFF = -5993,
    BROOK_ERR_NO_MEMORY = -5991, /* or buffer missing */
    BROOK_ERR_CODEC = -5990,     /* a message could not be encoded or decoded */
    BROOK_ERR_NO_WRITER = -5989, /* write thread not running */
    BROOK_ERR_BAD_ARG = -5988,
    BROOK_ERR_TIMEOUT = -5987,
    BROOK_ERR_NO_CONTROL = -5986,    /* neither XMPP nor live control supported */
    BROOK_ERR_RELAY_CONNECT = -5983, /* no relay address could be connected */
    BROOK_ERR_TLS = -5982,
    BROOK_ERR_LOGIN_REFUSED = -5981,
    BROOK_ERR_FILE_OPEN = -5980,
    BROOK_ERR_RELAY_CHECK = -5979,
    BROOK_ERR_SEND = -5978,
    BROOK_ERR_PONG_WRITE = -5977,
    BROOK_ERR_REPLY_FORM = -5976, /* reply without the expected JSON form */
    BROOK_ERR_NO_RELAY_ADDRESS = -5972,
    BROOK_ERR_SOCKET = -5971,
    BROOK_ERR_TCP_CONNECT = -5969, /* or the relay session is not online */
    BROOK_ERR_RATE_LIMIT = -5968,
    BROOK_ERR_READ_PACKET = -5967
};

/* The login record. The camera core fills it; everything it leaves out is
 * zero. The offsets of the last relay address and the notification port
 * are fixed: a restored session reads them. */
typedef struct StreamAppConfig {
    char account_name[100]; /* the core's account user name; the library does not read it */
    char user_text[100];    /* empty */
    char username[100];     /* "camera": the login's user name */
    char cloudtoken[100];   /* also handed to the relay-address callback */
    char unifiedid[260];
    char product_key[100];
    char product_secret[100];  /* deciphered by the core; never logged */
    char cert_path[260];       /* CA file of the relay TLS connections */
    char last_relay_addr[160]; /* "host:port", filled only for a restore */
    int32_t notify_port;       /* wake-up notification port, filled only for a restore */
} StreamAppConfig;

/* Filled by the host's relay-address callback (zeroed before the call). */
typedef struct RelayAssignResult {
    char ip1[64]; /* empty: none */
    int32_t port1;
    char ip2[64]; /* empty: none */
    int32_t port2;
    uint8_t is_proxy; /* 1: the addresses are proxy relays */
    int32_t strategy; /* strategy number the assignment used */
    char reserved[260];
} RelayAssignResult;

struct MediaFrameHeader;

/* The host callbacks, in slot order. The host may leave any of them null;
 * the library tests each pointer before calling it. The camera core leaves
 * slots 9 to 11 and 24 null. */
typedef struct StreamCallbackParam {
    /* 0: plays talk-back audio (data, length, 0, 0, value, 0); (null, 0, ...) ends the talk. */
    int (*pfAudioTalkCB)(const char* data, int length, int reserved1, int reserved2, int value,
                         int reserved3);
    /* 1: set by the camera core; the library never calls it. */
    int (*pfDeviceCmdCB)(int command, void* data);
    /* 2: the relay address of a connection: (cloud token, device id, stream name, channel,
     * region or null, strategy text, result out); 0 on success or a host error code. */
    int (*pfGetRelayServerIpCB)(const char* cloudtoken, const char* deviceId,
                                const char* streamName, int channel, const char* region,
                                const char* strategy, RelayAssignResult* result);
    /* 3: a notification to the host (code, data). */
    int (*pfSetConfigCB)(int code, void* data);
    /* 4: a query to the host (code, out record). */
    int (*pfGetConfigCB)(int code, void* out);
    /* 5: a client message (sender JSON text, message text, type, 0 request / 1 response). */
    int (*pfMessageCB)(const char* sender, const char* message, int type, int isResponse);
    /* 6 to 8: SD-card reading: open (channel, type, start ms, end ms) -> read handle, read the
     * next frame (0 on success), close. */
    void* (*pfMediaOpenCB)(int channel, int type, int64_t startMs, int64_t endMs);
    int (*pfMediaReadCB)(void* handle, struct MediaFrameHeader* frame);
    int (*pfMediaCloseCB)(void* handle);
    /* 9 to 11: face-event data of the SD card (history upload); negative read at the end. */
    void* (*pfEventDataOpenCB)(int channel, int64_t startMs, int64_t endMs);
    int (*pfEventDataRead)(void* handle, void* record);
    int (*pfEventDataCloseCB)(void* handle);
    /* 12: set by the camera core; the library never calls it. */
    int (*pfStorageCheckCB)(int channel, void* out);
    /* 13: a timeline query (channel, start ms, end ms, page size, result list). */
    int (*pfTimelineCB)(int channel, int64_t startMs, int64_t endMs, int pageSize, void* result);
    /* 14: fills the SD-card event list of a time range. */
    int (*pfSyncEventListCB)(int channel, int64_t startMs, int64_t endMs, void* list);
    /* 15: the thumbnail of an SD-card event (channel, event id, picture out). */
    int (*pfEventThumbCB)(int channel, int64_t eventId, void* picture);
    /* 16, 17: release a timeline result, a thumbnail read by slot 15. */
    void (*pfTimelineFreeCB)(void* result);
    void (*pfThumbFreeCB)(void* picture);
    /* 18: SD-card partitions (records or null for the count, count). */
    int (*pfStorageInfoCB)(void* partitions, int count);
    /* 19 to 21: the SD-card event list, freeing its buffer, resetting it. */
    int (*pfEventListCB)(int channel, void* query, void* result);
    void (*pfBufferFreeCB)(void* buffer);
    int (*pfEventListResetCB)(int channel);
    /* 22, 23: an event snapshot (event number, flag, time ms, picture out; 0 on success) and
     * its release. */
    int (*pfEventSnapshotCB)(int event, int flag, int64_t timeMs, void* picture);
    int (*pfEventSnapshotReleaseCB)(void* picture);
    /* 24: a diagnostic report (code, data). */
    int (*pfStatusReportCB)(int code, void* data);
} StreamCallbackParam;

/* The flat interface the camera core calls. Each reaches the process-wide
 * stream manager; results are 0 or one of BrookStreamResult unless said. */

/* Stores the host callbacks in every session; the number of sessions. */
int Brook_Stream_SetCallbackParam(const StreamCallbackParam* callbacks);
/* Empties work log 0 or 1. */
int Brook_Stream_ResetWorkLog(int workLog);
/* Applies one typed running setting to each session of the channel (-1:
 * channel 0); the last session's result. */
int Brook_Stream_SetRunningConfig(int type, void* value, int channel);
/* An event (type, action 0 start / 1 stop / 2 single, time in ms, channel,
 * notify 1 / 2 / 0, extra value, record or null, 0, text or null). */
int Brook_Stream_SetEvent(int type, int action, int64_t timeMs, int channel, int notify,
                          int extra, void* record, int reserved, const char* text);
/* Writes "<action>:<request id>" into the buffer. */
int Brook_Stream_MakeActionId(int zero, const char* action, char* buffer, int size);
/* One entry of work log 0 or 1 (level, action id, action word, format ...),
 * the message cut to 255 characters. */
int Brook_Stream_WriteWorkLog(int log, int level, const char* actionId, const char* word,
                              const char* format, ...);
/* Information from the channel-0 session; type 3 writes the current talk
 * peer's id into out. */
int Brook_Stream_QueryInfo(int type, void* argument, void* out);
/* Sends a message to the cloud (source, text, request flag, reply flag, type). */
int Brook_Stream_SendXMPPMessage(const char* source, const char* text, int request,
                                 uint8_t reply, int type);
/* Sends a settings report (JSON text) to the cloud web interface with the
 * product key and secret; 0 on success. */
int Brook_Stream_SaveSettingByPaths(const char* productKey, const char* secret, const char* json);

/* Hands one frame to the channel's live streams (mode 0 contiguous payload,
 * 1 a MediaFramePieces list); the frame is copied. */
int Brook_Stream_SetStreaming(int channel, struct MediaFrameHeader* frame, int mode);
/* The channel's latest thumbnail picture (JPEG). */
int Brook_Stream_SetThumbnail(int channel, const void* jpeg, int length);
/* The static-picture engine state 0 to 2 of the channel. */
int Brook_Stream_SetStaticStatus(int state, int channel);
/* An event picture, the values as the flat interface received them. */
int Brook_Stream_UploadEventPicture(int type, int64_t timeMs, const void* picture, int length,
                                   int value1, int value2, const char* text);
/* Queues a batch event picture for the channel-0 session. */
int Brook_Stream_PushEventBatchPicInfo(void* picture, int value1, int value2, int value3);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define BROOK_STATIC_ASSERT static_assert
#else
#define BROOK_STATIC_ASSERT _Static_assert
#endif

BROOK_STATIC_ASSERT(offsetof(StreamAppConfig, last_relay_addr) == 1120,
                    "restore reads the last relay address at 1120");
BROOK_STATIC_ASSERT(offsetof(StreamAppConfig, notify_port) == 1280,
                    "restore reads the notification port at 1280");
BROOK_STATIC_ASSERT(sizeof(StreamCallbackParam) == 25 * sizeof(void (*)(void)),
                    "the host callbacks are 25 slots");

#endif /* CLOUDSTREAM_BROOK_STREAM_H */
