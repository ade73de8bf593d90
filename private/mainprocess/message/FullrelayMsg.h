// The server-message queue and its dispatcher: a message's text is parsed
// once, where the queue takes it in; one worker thread ("ServerMsg") takes
// the queued messages in arrival order and hands each, with its tree, to the
// handler of its type and request code, which calls the feature named by the
// targets the queue was started with. Answers go back through
// ResponseServerMessage (ServerMsgProcess.h).
#pragma once

#include <cstdint>
#include <functional>

#include "cloudstream/include/brook_stream.h"
#include "private/mainprocess/message/DeviceTidings.h"

class CMsgRequest;
struct CloudSessionFace;
struct json_object;
struct RegisterWiredInfo;

// Message types as the cloud session delivers them.
enum ServerMsgType {
    kServerMsgOrdinary = 0,
    kServerMsgNotify = 5,      // customer configuration and server notifications
    kServerMsgUsageImage = 7,  // a picture for a named purpose
};

// The type of a message the cloud session delivers: 3 and 4 as they come,
// else kServerMsgNotify for the customer configuration's sender
// ("brisko_message") and kServerMsgOrdinary for any other.
int ServerMsgTypeOf(const char* source, int type);

// The request codes the dispatcher knows.
enum ServerMsgRequest {
    kServerMsgGetConfig = 0x700,
    kServerMsgSetConfig = 0x701,
    kServerMsgCameraSwitch = 0x717,
    kServerMsgDeviceReboot = 0x725,
    kServerMsgGetConfigV2 = 0x800,
    kServerMsgSetConfigV2 = 0x801,
    kServerMsgUpgradeNotice = 0x1001,
    kServerMsgNotifyRequest = 0x1004,
    kServerMsgThirdControl = 0x1005,
    kServerMsgDeleteEvents = 0x1006,
    kServerMsgEventThumb = 0x1007,
    kServerMsgRecordDays = 0x1009,
    kServerMsgPrivate = 10086,
    kServerMsgLogControl = 0xF100,
};

// The failure code of the event, thumbnail and record answers.
constexpr int kServerMsgFail = static_cast<int>(0xC0000001u);
// The most event thumbnails one request asks for.
constexpr int kServerMsgThumbMax = 10;

// What the handlers call: the dispatch's links, handed to the queue's start
// or to ProcessMessage (tests hand in recorders).
struct ServerMsgTargets {
    // The cloud session: the answers, work-log entries (log 0) and their
    // action ids, thumbnails of recorded events, usage pictures, and what
    // the device configuration's handlers send. Set by the maker; it
    // outlives the queue's worker.
    const CloudSessionFace* cloud;
    // The device: camera on/off (status, fromStore; the Core's device
    // behaviours, null: not switched), device operations (1 reboot, 132
    // snapshot, 133 its release) and the upgrade status (upgrade
    // operation 5).
    std::function<int(int status, int fromStore)> applyCameraStatus;
    int (*deviceCall)(int op, void* arg);
    int (*upgradeStatus)(void* arg);
    // The parameter store's int keys and the profile's camera status item.
    int (*setParamInt)(int key, int value);
    int (*getCameraStatus)(int* status);
    int (*hasDeviceFeature)(int feature);
    // 1 when an account is stored (the core's account check; the Core's
    // to fill).
    int (*checkAccount)();
    // The wired binding's user, token, locale and short product key (the
    // core's: its registration's; null: dropped).
    int (*updateBinding)(const RegisterWiredInfo* info);
    // The SD card: delete events by start time; the recorded days as one
    // block of 16-byte names, freed with freeBuffer (the product's: no
    // recorder; the Core's: the living Core's).
    int (*deleteEvents)(const int64_t* startTimes, int count);
    int (*getRecordDays)(char*** names, int* count);
    void (*freeBuffer)(void* buffer);
    // Device configuration get and set (the cloud session above, for the set
    // the links below, request, message type, action id): they answer
    // themselves; the get gives the answer's code.
    int (*getDeviceConfiguration)(const CloudSessionFace& cloud, CMsgRequest* request, int type,
                                  const char* actionId);
    int (*setDeviceConfiguration)(const CloudSessionFace& cloud, const TidingsLinks& links, CMsgRequest* request,
                                  int type, const char* actionId);
    // What the set requests reach at the core's top (the Core's to fill).
    TidingsLinks tidings;
    // The schedules re-read after a manual camera switch (the Core's to
    // fill; null: not re-read).
    std::function<int()> scheduleCheckAll;
    // The automatic update of an upgrade notice (source, text, type, action
    // id): the Core's firmware update (null: none started).
    std::function<int(const char* source, const char* text, int type, const char* actionId)> autoUpdate;
    // Log upload (to the cloud session handed, the dispatch's; server 0, 1
    // or 2, URL or null, log type) and the script download (URL,
    // enciphered flag).
    int (*uploadLog)(const CloudSessionFace& cloud, int server, const char* url, int type);
    void (*downloadScript)(const char* url, int enciphered);
    // Audio the server orders (the command text each): the Core's audio
    // (null: not handled).
    std::function<void(const char* text)> downloadAudioFile;
    std::function<void(const char* text)> playIotAudio;
    std::function<int(const char* text)> startHttpBroadcast;
    std::function<void()> stopHttpBroadcast;
    std::function<int(const char* text)> startRtmpBroadcast;
    std::function<int()> stopRtmpBroadcast;
    // Notifications: customer configuration (type 0; the Core's to fill)
    // and face messages (null: not handled).
    std::function<void(const char* text)> notifyCustomerConfig;
    int (*handleFaceMessage)(const char* text);
};

// The product's targets: the core's own features, on the cloud session the
// maker hands (it outlives the queue's worker). What lies at the core's top
// (checkAccount, tidings), the Core's audio (the server's audio orders), its
// schedules (scheduleCheckAll), its customer configuration
// (notifyCustomerConfig) and its face synchronisation (handleFaceMessage)
// are left empty: the Core fills them
// (CoreServerMsgTargets, Core.h).
ServerMsgTargets ServerMsgProductTargets(const CloudSessionFace& cloud);

// One message as the queue holds it: the sender, the text and the text's
// tree (borrowed; null when it did not parse, and for a usage-image request,
// whose text is no JSON).
struct ServerMsg {
    const char* source;
    const char* text;
    json_object* root;
    int type;
    int isResponse;
};

// The text parsed as the queue takes it in, with the bounded parser: the
// tree (the caller puts it), or null for a usage-image request and for a
// text that does not parse.
json_object* ServerMsgParse(const char* text, int type);

// Copies source and text into a new item and queues it with its tree, which
// the queue takes over (and puts when the item is dropped): 1, or 0 when
// source or text is null or the worker does not run.
int ServerMsgQueuePush(const char* source, const char* text, json_object* root, int type, int isResponse);
// Items queued and not yet taken.
int ServerMsgQueuePending();
// Starts the worker with the targets it hands each message to (kept while it
// runs; a start while one runs keeps the running worker's): 0 or -1.
int ServerMsgQueueStart(const ServerMsgTargets& targets);

// Handles one message on the caller's thread (the worker's body).
void ProcessMessage(const ServerMsgTargets& targets, const ServerMsg& message);
// Parses the text as the queue does, then handles it (probes and tests).
void ProcessMessageText(const ServerMsgTargets& targets, const char* source, const char* text, int type,
                        int isResponse);
