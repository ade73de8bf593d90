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
    BROOK_ERR_RING_FULL = -5984, /* the frame queue stayed full: dropping to the next key frame */
    BROOK_ERR_READ_PACKET = -5967,
    BROOK_ERR_MSG_TOO_LONG = -5959,   /* a partner message does not fit the pending packets */
    BROOK_ERR_NO_MSG_SESSION = -5958, /* an acknowledgement without session id */
    BROOK_ERR_NO_RECORD = -5957       /* a partner message call without its record */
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

/* An SD-card event's thumbnail as the host's slot 15 gives it: the host's
 * bytes (until slot 17 releases them) and their length. */
typedef struct StreamThumbPicture {
    uint8_t* data;
    int32_t length;
} StreamThumbPicture;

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
    /* 9 to 11: face events kept by the host, sent first by the history upload: open
     * (channel, 0, 0) -> handle, read the next StreamFaceEvent (negative at the end),
     * close. */
    void* (*pfEventDataOpenCB)(int channel, int64_t startMs, int64_t endMs);
    int (*pfEventDataRead)(void* handle, void* record);
    int (*pfEventDataCloseCB)(void* handle);
    /* 12: set by the camera core; the library never calls it. */
    int (*pfStorageCheckCB)(int channel, void* out);
    /* 13: a timeline query (channel, start ms, end ms, page size, result list). */
    int (*pfTimelineCB)(int channel, int64_t startMs, int64_t endMs, int pageSize, void* result);
    /* 14: fills the SD-card event list of a time range. */
    int (*pfSyncEventListCB)(int channel, int64_t startMs, int64_t endMs, void* list);
    /* 15: the thumbnail of an SD-card event (channel, event id, StreamThumbPicture out);
     * 0 on success. */
    int (*pfEventThumbCB)(int channel, int64_t eventId, void* picture);
    /* 16, 17: release a timeline result, a thumbnail read by slot 15. */
    void (*pfTimelineFreeCB)(void* result);
    void (*pfThumbFreeCB)(void* picture);
    /* 18: SD-card partitions (64-byte records or null, their count): the number of
     * partitions, or of the records filled; -1 on failure. */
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

/* The host's stream parameters of a session, read with
 * Brook_Stream_GetStreamParam, changed and applied with
 * Brook_Stream_SetStreamParam. Positions the library does not read are
 * reserved ints; the host keeps them as it read them. */
typedef struct StreamParamFlags {
    uint8_t bSupportXMPP;           /* client messages (1) */
    uint8_t bEnableRecord;          /* continuous recording (1) */
    uint8_t bP2pLivePreview;        /* the live P2P buffer */
    uint8_t bOnlyUploadEventStream; /* event-only recording */
    uint8_t bSupportLiveCtrl;       /* live control messages (1) */
    uint8_t bAudioFirst;            /* audio-first detection */
    uint8_t bConfigDirect;          /* upload mode: direct when set, relay otherwise */
    uint8_t bFaceInStream;          /* face information in the stream */
    uint8_t bCommonThirdEvent;      /* the partner event reporter runs */
    uint8_t bClientId;              /* client-identifier switch (login version) */
    uint8_t bTimelineFill;          /* SD-card timeline fill (history upload) */
    uint8_t reserved;
} StreamParamFlags;

typedef struct StreamParam {
    int32_t dwSamplingRate; /* 48000 */
    int32_t bufDuration;    /* s: how long the relay list keeps frames (10) */
    int32_t reserved0;
    int32_t value6;         /* configuration key 6 */
    int32_t reserved1;
    int32_t bufferSize;     /* bytes of the main stream's AV packet queue, key 15 */
    int32_t p2pViewers;     /* written by Brook_Stream_GetStreamParam */
    int32_t rateLimit;      /* key 12 */
    int32_t eventSpan;      /* s, key 20 (20) */
    int32_t maxFrameLen;    /* bytes; 0 keeps the library's */
    uint8_t bSupportStatic;
    uint8_t bMute;
    uint8_t bSaveAsMp4;     /* kept for the host */
    uint8_t reservedByte;
    StreamParamFlags flags;
    char deviceId[60];      /* key 2 */
    char iniPath[260];      /* the cloud ini file (relay domain, auth server) */
    char serial[64];        /* key 13 */
    char moduleId[64];      /* key 14 */
    char fwVersion[64];     /* key 17 */
    char appVersion[64];    /* key 18 */
    char deviceType[64];    /* "LowPowerCam" and "Doorbell" are low-power devices */
} StreamParam;

/* Keys of Brook_Stream_SetRunningConfig and what the value points to. Keys
 * 2, 46, 47 and above 50 do nothing. */
typedef enum RunningConfigType {
    RC_DIRECT_MODULES = 0,      /* byte: direct-storage modules on or off */
    RC_FW_DIRECT = 1,           /* byte: the firmware supports direct upload */
    RC_WIRED_ADD = 3,             /* byte: the wired binding runs (sends the login message) */
    RC_DEVICE_INFO = 4,         /* StreamDeviceInfo */
    RC_NETWORK_CHANGE = 5,      /* none */
    RC_VIDEO_RECORD = 6,        /* byte */
    RC_BITRATE_CTRL = 7,        /* byte */
    RC_DOORBELL_STATUS = 8,     /* int */
    RC_RATE_LIMIT = 9,          /* three ints: static bps, dynamic bps, duration s */
    RC_STATIC_ENGINE = 10,      /* byte */
    RC_DEVICE_ADDED = 11,       /* none: forget relay addresses and reconnect */
    RC_STOP_PROXY_QUERY = 12,   /* none */
    RC_HEATMAP_TRANSFER = 13,   /* int */
    RC_FACE_IN_STREAM = 14,     /* int */
    RC_HEATMAP_PACK = 15,       /* int */
    RC_CLOUD_FACE = 16,         /* int */
    RC_NEW_EVENT = 17,          /* byte */
    RC_OLD_THUMB_MODE = 18,     /* byte */
    RC_CONNECT_ALLOWED = 19,    /* byte */
    RC_PLAYBACK_SPEED = 20,     /* byte */
    RC_NEW_EVENT_OPTION = 21,   /* byte */
    RC_THIRD_FACE_MAX = 22,     /* int */
    RC_DIRECTIONAL = 23,        /* byte */
    RC_RELEASE = 24,            /* none */
    RC_THIRD_FACE_MODE = 25,    /* text or null */
    RC_THIRD_FACE_UPLOAD = 26,  /* int 0..2 */
    RC_THIRD_FACE_INTERVAL = 27,/* int >= 0 */
    RC_THIRD_FACE_BUFFER = 28,  /* int >= 1 */
    RC_FACE_AFTER_EVENT = 29,   /* byte */
    RC_QUICK_RECONNECT = 30,    /* byte: 1 also forgets the relay addresses */
    RC_QOS_LOG_SPAN = 31,       /* int s */
    RC_EXCEPTION_LOG_SPAN = 32, /* int s */
    RC_STREAM_LOG_SPAN = 33,    /* int s */
    RC_MUTE = 34,               /* int */
    RC_MAX_FRAME_LEN = 35,      /* int bytes */
    RC_SDCARD_READ_BEFORE = 36, /* int64 ms */
    RC_AUTH_NOTICE = 37,        /* none */
    RC_RAWDATA_FOLDER = 38,     /* text or null */
    RC_RAWDATA_SPACE = 39,      /* int bytes */
    RC_RELAY_TOKEN = 40,        /* byte */
    RC_THIRD_DOWN_ACK = 41,     /* ThirdpartyMessage */
    RC_THIRD_UP_MESSAGE = 42,   /* ThirdpartyMessage */
    RC_HIGH_PRIO = 43,          /* byte */
    RC_THIRD_EVENT_INTERVAL = 44, /* int s */
    RC_CALL_ANSWER = 45,        /* int */
    RC_RAWDATA_CHECK = 48,      /* byte */
    RC_DIRECT_SPEED = 49,       /* int KB/s */
    RC_EVENT_DURATIONS = 50     /* StreamEventDurations */
} RunningConfigType;

/* A partner message: what notice 82 hands the host (a down message), and
 * the value of keys 41 (the host's acknowledgement) and 42 (an up
 * message). The text is the caller's; the session is terminated. */
typedef struct ThirdpartyMessage {
    int32_t code;        /* acknowledgement result; 0 is sent as 200 */
    const char* msg;     /* message text, or null */
    int32_t length;      /* bytes of the text */
    char session[128];   /* the exchange's session id; empty: none */
} ThirdpartyMessage;

/* A face the host's analysis found in a video frame (1440 bytes). Numbers
 * equal to -10000 are not set. The blocks are the host's: they stay valid
 * until the host's next read or close of the face data. */
typedef struct StreamFaceBlock {
    const uint8_t* data;
    int32_t length;
} StreamFaceBlock;
typedef struct StreamFaceRecord {
    uint32_t kind;             /* the face message's first word */
    uint32_t seq;              /* pts of the frame the face was found in */
    uint32_t startTime;        /* when the face first showed */
    uint32_t infoWord1;        /* the attributes' first two words */
    uint32_t infoWord2;
    uint16_t value;            /* the face message's 16-bit value */
    uint8_t gender;
    uint8_t pictureOut;        /* 1: picture and blocks are set */
    int16_t height, width, x, y; /* the face box */
    float age, angle, score, clarity, quality, faceValue;
    float eventValue1, eventValue2;
    int64_t faceId;
    int32_t eventInts[5];
    int32_t eventInt6;
    int32_t isMark;
    int32_t notify;            /* 1 notify, 2 do not, else not said */
    char trackId[64];
    char version[32];          /* the face library's version */
    char eventText[256];
    char logInfo[256];
    StreamFaceBlock picture;   /* the face's JPEG */
    StreamFaceBlock blocks[3]; /* two event blocks, then one the cloud is not sent */
    uint8_t reserved[1440 - 104 - 608 - 4 * sizeof(StreamFaceBlock)];
} StreamFaceRecord;
/* What the face-data read (slot 10) fills: the face and its UTC time. */
typedef struct StreamFaceEvent {
    int64_t timeMs;
    StreamFaceRecord face;
} StreamFaceEvent;

/* The value of key 4: the texts of the login message. */
typedef struct StreamDeviceInfo {
    char productKey[64];
    char modelId[64];
    char deviceId[50];
    char deviceType[50];
    char serial[64];
    char addToken[512]; /* the binding token: never logged */
} StreamDeviceInfo;

/* The value of key 50: entries of (event type code, record duration s,
 * interval s). */
typedef struct StreamEventDuration {
    int32_t eventCode;
    int32_t duration;
    int32_t interval;
} StreamEventDuration;
typedef struct StreamEventDurations {
    const StreamEventDuration* entries;
    int32_t count;
} StreamEventDurations;

/* The trigger record of an event. Brook_Stream_InitEventInfo writes the
 * defaults named beside the fields (-10000: not given); fields added by
 * later users go after the last one. */
typedef struct StreamEventInfo {
    int32_t value0[2];        /* 0 */
    int16_t shortValue;       /* 0 */
    int64_t longValue;        /* 0 */
    char text0[64];           /* "" */
    uint8_t byteValue;        /* 0 */
    int32_t value1[4];        /* 0 */
    double threshold;         /* 20.0 */
    int32_t value2;           /* -10000 */
    double box[4];            /* -10000.0 */
    char text1[64];           /* "" */
    int32_t value3[4];        /* -10000, -1, -10000, -1 */
    char text2[64];           /* "" */
    int32_t value4[4];        /* -10000 */
    double real0;             /* -10000.0 */
    int32_t value5[5];        /* -10000 */
    uint8_t bytes[52];        /* 0 */
    int32_t value6[2];        /* 0 */
    int32_t value7;           /* -10000 */
    int32_t value8[2];        /* 0 */
    double real1[2];          /* -10000.0 */
    int32_t value9[2];        /* 0 */
    char text3[1024];         /* "" */
    int32_t triggerValue;     /* -10000: the value the camera core passes on */
} StreamEventInfo;

/* A picture the host's event snapshot callback fills. */
typedef struct ThirdEventPicInfo {
    uint32_t value0;
    uint32_t value1;
    int32_t size;           /* bytes at data */
    void* data;             /* JPEG; the host's until released */
    char description[64];
    char* extension;
} ThirdEventPicInfo;

/* One picture of an event's batch (Brook_Stream_PushEventBatchPicInfo). */
typedef struct BatchPicture {
    const uint8_t* data;
    int32_t size;           /* bytes at data; 0: no picture */
    uint32_t value;         /* not read */
    int32_t width;
    int32_t height;
    const char* extend;     /* thumbnails: extension JSON text or null */
} BatchPicture;

/* A batch: an optional background and a list of thumbnails. */
typedef struct BatchPictureInfo {
    const BatchPicture* background;  /* may be null */
    int32_t thumbCount;
    const BatchPicture* thumbs;      /* thumbCount entries, may be null */
} BatchPictureInfo;

/* A picture for a named purpose (Brook_Stream_SetUsageImage). */
typedef struct UsageImageRecord {
    char usage[128];
    void* picture;  /* JPEG bytes; the library's once queued */
    int32_t length;
    int32_t code;   /* 0 attached, 1 not supported, 2 bad request, 3 no picture, 4 off, 5 no copy */
    int64_t timeMs; /* wall clock */
} UsageImageRecord;

/* The event thumbnails a client asks for (Brook_Stream_ReqEventThumb). */
typedef struct EventThumbRequest {
    int32_t start;            /* 1 asks, 0 ends the client's request */
    const char* client;       /* the client's text ("deviceid" in JSON) */
    const uint64_t* eventIds; /* count ids */
    int32_t count;
} EventThumbRequest;

/* Keep-alive spans (s) the host's low-power module keeps while asleep. */
typedef struct StreamSuspendInfo {
    int32_t tcpPingSpan;
    int32_t udpPingSpan;
} StreamSuspendInfo;

/* Diagnostic reports (pfStatusReportCB). Codes 2 to 4: a frame's timing;
 * code 2 fills frameTimeMs and nowMs, codes 3 and 4 frameTimeMs, the
 * previous and the new time stamp and the medium (1 video, 0 audio). */
typedef struct StreamTimingReport {
    int64_t frameTimeMs;
    int64_t nowMs;
    uint32_t previousTs;
    uint32_t currentTs;
    int32_t medium;
    int32_t codec; /* code 5: the audio codec */
} StreamTimingReport;

/* Codes 13 and 14: the session's online statistics. */
typedef struct StreamOnlineReport {
    int32_t longOfflineReconnect;
    int32_t onlineState;
    int64_t longOfflineReconnectTime; /* wall ms */
    int64_t offlineTime;              /* wall ms, 0 none */
    int32_t onlineTransitions;
} StreamOnlineReport;

/* Records of the cloud web interface. Fixed-width texts hold at most the
 * width minus one characters and a NUL. */
typedef struct DeviceListEntry {
    char deviceId[100];
    int32_t msgProtoType;
} DeviceListEntry;

typedef struct MultiCameraQuery {
    int32_t includeDisabled;
    char cameraId[52];
} MultiCameraQuery;

typedef struct MultiCameraResult {
    int32_t failflag;
    char failmsg[300];
    char cameraAppVersionNotUpdate[24];
    int32_t callUpdateCameraStatus;
    int32_t autoInstall;
    int32_t urlType;
    int32_t updateType;
    char* url; /* allocated; freed by Brook_Stream_FreeMultiCameraInfo */
    char currentFirmwareVersion[24];
    char currentCameraAppVersion[24];
    char newestFirmwareVersion[24];
    char newestCameraAppVersion[24];
    char checksum[34];
    char* newestCameraDescription; /* allocated, as url */
} MultiCameraResult;

typedef struct WiredBindInfo {
    char userName[64];
    char token[64];     /* secret: never logged */
    char locale[64];
    char shortCode[12]; /* the short product key or short code */
    int32_t serverType;
} WiredBindInfo;

/* Lists of the device-entity calls. */
typedef struct StreamIdList {
    const int32_t* ids;
    int32_t count;
} StreamIdList;
typedef struct StreamTextList {
    const char* const* texts;
    int32_t count;
} StreamTextList;

/* The SD-card recorder's frame callback: (buffer, frame record). */
typedef void (*StreamBufferFrameCb)(void* buffer, const struct MediaFrameHeader* frame);
/* A work-log line callback: (log index, level, module, action, line). */
typedef void (*StreamWorkLogLineCb)(int log, int level, const char* module, const char* action,
                                    const char* line);

/* The flat interface the camera core calls. Each reaches the process-wide
 * stream manager; results are 0 or one of BrookStreamResult unless said.
 * Sessions are addressed by stream (0 main, 1 second) and channel; a
 * channel of -1 means channel 0. */

/* --- lifecycle and settings --- */
/* Creates the sessions once: stream count 1 or 2, channel count >= 1. */
int Brook_Stream_Init(int streamCount, int channelCount);
/* Stores the host callbacks in every session; the number of sessions. */
int Brook_Stream_SetCallbackParam(const StreamCallbackParam* callbacks);
/* Copies the channel's first-stream parameters out (null: only refreshes);
 * 0, or the live-view count with a null record. */
int Brook_Stream_GetStreamParam(StreamParam* param, int channel);
int Brook_Stream_SetStreamParam(const StreamParam* param, int channel);
/* Applies one typed running setting to each session of the channel; the
 * last session's result. */
int Brook_Stream_SetRunningConfig(int type, void* value, int channel);
int Brook_Stream_Start(void);
/* -5997 before Brook_Stream_Start. */
int Brook_Stream_StartRelay(const StreamAppConfig* app);
int Brook_Stream_StartProxy(const StreamAppConfig* app);
/* Sending mode 0 off, 1 on, for both streams of the channel. */
int Brook_Stream_StartSendStreamData(int mode, int channel);
/* The host applied its profile; the number of sessions. */
int Brook_Stream_AfterApplySetting(void);
/* The host lost its cloud login: the next connection sends the buffer again. */
void Brook_Stream_SetRefreshFlags(void);
int Brook_Stream_Suspend(StreamSuspendInfo* info);
int Brook_Stream_Restore(int type, int reason, const StreamAppConfig* app, int notify);
/* Stops every write thread; the relay address cache stays. */
int Brook_Stream_DisConnectServer(void);
/* Stops every session and forgets the relay addresses. */
int Brook_Stream_Stop(void);
int Brook_Stream_Stop_Stream(void);
/* "1.0.0.6866" */
const char* Brook_Stream_GetVersion(void);

/* --- media, events and pictures --- */
/* Hands one frame to the stream's session on channel 0 (mode 0 contiguous
 * payload, 1 a MediaFramePieces list); the frame is copied. */
int Brook_Stream_SetStreaming(int stream, struct MediaFrameHeader* frame, int mode);
/* Writes the defaults; -5988 on null. */
int Brook_Stream_InitEventInfo(StreamEventInfo* info);
/* An event (type, action 0 start / 1 stop / 2 single, time in ms, channel,
 * notify 1 / 2 / 0, mode, record or null, trigger value, text or null). */
int Brook_Stream_SetEvent(int type, int action, int64_t timeMs, int channel, int notify,
                          int mode, void* record, int triggerValue, const char* text);
/* The channel's latest thumbnail picture (JPEG). */
int Brook_Stream_SetThumbnail(int channel, const void* jpeg, int length);
/* An event picture of the channel, the other values as the flat interface
 * received them. */
int Brook_Stream_UploadEventPicture(int channel, int64_t timeMs, const void* picture, int length,
                                   int value1, int value2, const char* text);
int Brook_Stream_SetPanoPicture(const void* picture, int length, int value1, int value2,
                                const char* client);
/* Queues a batch of pictures (a BatchPictureInfo) of the started event
 * `type` of the channel-0 session; the other two values are not read.
 * -1 without a record. */
int Brook_Stream_PushEventBatchPicInfo(void* picture, int type, int value2, int value3);
int Brook_Stream_ReqEventThumb(void* request);
int Brook_Stream_PushAiDetectInfo(void* unused, int type, int64_t timeMs, StreamEventInfo* info);
/* The static-picture engine state 0 to 2 of the channel. */
int Brook_Stream_SetStaticStatus(int state, int channel);
int Brook_Stream_CheckStaticByKey(int stream, int64_t timeMs, int reset, int32_t out[3]);
int Brook_Stream_SetUsageImage(const UsageImageRecord* image);
/* Information from the channel-0 session; type 3 writes the current talk
 * peer's id into out. */
int Brook_Stream_QueryInfo(int type, void* argument, void* out);
/* SD-card recording buffer of (stream, channel): the buffer, or null. */
void* Brook_Stream_AttachStreamBufferCb(int channel, int stream, const char* name,
                                        StreamBufferFrameCb callback, uint8_t staticFlag);
int Brook_Stream_DetachStreamBufferCb(void* buffer);
int Brook_Stream_SetStreamBufferCB(void* buffer, int on);

/* --- P2P play handles --- */
void* Brook_Stream_GetLivePlayHandle(int channel);
int Brook_Stream_GetFrameInfo(void* handle, void* frameInfo);
int Brook_Stream_ReleasePlayHandle(void* handle, int channel);

/* --- messages and logs --- */
/* A message to a client: a request to destination, or (request 0) the
 * reply to the request whose JSON text is destination; time-out in ms
 * (0: 15000); type 0 cloud session, 3 not sent, others P2P. */
int Brook_Stream_SendXMPPMessage(const char* destination, const char* text, int timeoutMs,
                                 uint8_t request, int type);
int Brook_Stream_SendLogFile(const char* path);
int Brook_Stream_SetWorkLogPath(int log, const char* directory, const char* deviceId,
                                StreamWorkLogLineCb callback);
/* One entry of work log 0 or 1 (level, action id, action word, format ...),
 * the message cut to 254 characters. */
int Brook_Stream_WriteWorkLog(int log, int level, const char* actionId, const char* word,
                              const char* format, ...);
/* Empties work log 0 or 1. */
int Brook_Stream_ResetWorkLog(int log);
/* Writes "<action>:<request id>" into the buffer. */
int Brook_Stream_MakeActionId(int zero, const char* action, char* buffer, int size);
int Brook_Stream_SendWorkLog(int log, int level, int value1, int value2, const char* format, ...);

/* --- the cloud web interface (through the channel-0 session) --- */
int Brook_Stream_DeviceListNew(const char* accessKey, const char* secret, const char* email,
                               const char* deviceId, int* count, DeviceListEntry** list);
int Brook_Stream_FreeDeviceListNew(DeviceListEntry* list);
int Brook_Stream_GetCurrentSetting(const char* accessKey, const char* secret,
                                   const char* deviceId, const char* did, const char* token,
                                   int type, int channel, char** content);
int Brook_Stream_FreeCurrentSetting(char* content);
int Brook_Stream_GetNewCurrentSetting(const char* deviceId, int channel, char** reply);
/* Sends a settings report (JSON text) with the product key and secret. */
int Brook_Stream_SaveSettingByPaths(const char* productKey, const char* secret, const char* json);
int Brook_Stream_SaveNewSettingByPaths(const char* deviceId, int channel, const char* settings);
int Brook_Stream_SaveSettingAttrByPaths(const char* accessKey, const char* secret,
                                        const char* token, const char* deviceId,
                                        const char* paths, int channel);
/* Binds the camera to an account. unifiedRecord receives the unified id
 * (char[251]) at its start; version is written 0. */
int Brook_Stream_CameraAddV2(const char* productKey, const char* secret, const char* request,
                             char token[101], char did[101], char devid[101],
                             int32_t* ownedBySelf, void* unifiedRecord, int32_t* version,
                             char** profile, char newProductKey[101], char newSecret[101],
                             char lookupServer[101], char region[101], char failMessage[512]);
int Brook_Stream_FreeCameraAddV2Result(char* profile);
int Brook_Stream_GetWiredInfoV2(const char* deviceId, const char* serial, const char* addToken,
                                WiredBindInfo* info);
int Brook_Stream_GetWiredInfoV3(const char* deviceId, const char* imei, WiredBindInfo* info);
int Brook_Stream_CheckMultiCameraV2(const char* productKey, const char* secret,
                                    const char* language, int from, int count,
                                    const MultiCameraQuery* queries, MultiCameraResult** results);
int Brook_Stream_FreeMultiCameraInfo(int count, MultiCameraResult* results);
int Brook_Stream_UpdateDeviceInfo(const char* productKey, const char* secret,
                                  const char* deviceId, const char* modelId,
                                  const char* service1, const char* service2,
                                  const char* service3, const char* service4);
int Brook_Stream_UpdateDeviceUpdateStatus(const char* productKey, const char* secret,
                                          const char* deviceId, int serviceType, int totalSize,
                                          int status, char updateId[100],
                                          const char* newVersion, const char* comment);
int Brook_Stream_GetDeviceEntity(const char* entityId, int channel, const StreamIdList* ids,
                                 const char* imei, int64_t* lastUpdateMs, char** result);
int Brook_Stream_SetDeviceEntity(const char* entityId, int channel, const StreamIdList* ids,
                                 const StreamTextList* values, char** result);
int Brook_Stream_FreeDeviceEntity(char* result);
int Brook_Stream_FaceDeviceSync(const char* clientId, const char* secret, const char* token,
                                const char* unifiedId, const char* deviceId, int personIdLimit,
                                int featureIdLimit, int64_t deadline, char** data,
                                int32_t* length);
int Brook_Stream_FreeFaceDeviceSync(char* data);
int Brook_Stream_FreeString(char* text);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
/* The process-wide thread-specific key of the camera core's interface (no
   destructor): create and delete it, store and fetch the calling thread's
   value. 0, or -1 when the key cannot be made or is not made. */
int base_thread_key_create();
int base_thread_key_delete();
int base_thread_key_set(void* value);
void* base_thread_key_get();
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
BROOK_STATIC_ASSERT(offsetof(StreamParam, value6) == 12, "key 6 at 12");
BROOK_STATIC_ASSERT(offsetof(StreamParam, bufferSize) == 20, "key 15 at 20");
BROOK_STATIC_ASSERT(offsetof(StreamParam, p2pViewers) == 24, "live viewers at 24");
BROOK_STATIC_ASSERT(offsetof(StreamParam, rateLimit) == 28, "key 12 at 28");
BROOK_STATIC_ASSERT(sizeof(StreamDeviceInfo) == 804, "the login-message texts are 804 bytes");
BROOK_STATIC_ASSERT(sizeof(WiredBindInfo) == 208, "the wired binding record is 208 bytes");
BROOK_STATIC_ASSERT(sizeof(StreamFaceRecord) == 1440, "a face record is 1440 bytes");
BROOK_STATIC_ASSERT(sizeof(StreamFaceEvent) == 1448, "a face-data read fills 1448 bytes");

#endif /* CLOUDSTREAM_BROOK_STREAM_H */
