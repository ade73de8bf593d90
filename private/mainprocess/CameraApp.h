// The camera core's application table: what the flat interface, the
// server-message dispatcher and the detection thread call. Most operations
// forward to the core's own table (OrvikCore.h), the bridge to the cloud
// library (StreamProcess.h) or the parameter store; the core's start and
// stop decide themselves (CameraAppState.cpp), and the event entry
// (event/EventEntry.h) and the SD-card recording control
// (sdcard/sdcard_control.h) are handed the product's links by the table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/api/cc_api.h"
#include "bases/common/media_frame.h"

struct CameraAppOps {
    int (*Init)();                                                    // 1
    int (*Uninit)();                                                  // 2
    int (*CameraStart)();                                             // 3
    int (*CameraStop)();                                              // 4
    int (*StartRegister)(int mode);                                   // 5
    int (*DirectRegister)(cc_direct_register_info info);              // 6
    int (*QrcodeDirectRegister)(const char* text);                    // 7
    int (*StopRegister)();                                            // 8
    int (*GetDeviceStatus)(int* out);                                 // 9
    int (*APPSetEvent)(uint64_t timeMs, int type, int action, void* attribute,
                       const char* extra);                            // 10
    int (*SetSDCardEventStatus)(uint64_t timeMs, int type, int action);  // 11
    int (*Suspend)(void* keepAlive);                                  // 12
    int (*Restore)(void* restore, int value);                         // 13
    int (*ResetAllFiles)();                                           // 14
    int (*Empty)();                                                   // 15: always 0
    int (*SDCardStartRecordData)(int format);                         // 16
    int (*SDCardRecordData)(int channel, const MediaFrameHeader* frame, int mode);  // 17
    int (*SDCardStopRecordData)();                                    // 18
    int (*SetPanoPicture)(const void* picture, int length, int piece, int lastPiece);  // 19
    // The cloud library and its proxy; -1 (nothing started) while the core
    // is stopped or none lives.
    int (*StartStream)();                                             // 20
    int (*StopStream)();                                              // 21
    int (*FilterEvent)(uint64_t timeMs, int type, int action, int extra, void* attribute);  // 22
    int (*GetDstInfo)();                                              // 23
    // Key 1 `username` into the buffer (NUL-terminated, cut to size); the
    // store's result.
    int (*GetUserName)(char* buffer, int size);                       // 24
    int (*SetLoginStatus)(int flag);                                  // 25
    int (*SetConnectStatus)(int value);                               // 26
    int (*SetWorkLog)(const cc_work_log_pair* pairs, int count);      // 27
    int (*DisConnectServer)();                                        // 28
    int (*IsSDCardRecording)();                                       // 29
    int (*UnplugSDcard)();                                            // 30
    int (*SendThirdpartyUpMessage)(const void* record);               // 31
    int (*SendThirdpartyDownMessageAck)(const void* record);          // 32
    int (*SendTransMessage)(const char* text);                        // 33
    int (*SetSimcardInfo)(const cc_simcard_info* info);               // 34
    int (*WriteSDCardStream)(int channel, const MediaFrameHeader* frame);  // 35
    int (*PushEventBatchPicInfo)(void* picture, int value1, int value2, int value3);  // 36
};

// The process-wide table, filled once on the first call (from any thread).
const CameraAppOps* CameraAppGetOps();

// Start and stop of the core (with the state machine): the table's
// operations 3 and 4.
int CameraAppCameraStart();
int CameraAppCameraStop();
// Whether the table's camera start ran with no camera stop since.
bool CameraAppRunning();

// The SD-card recording control with the product's links, as the table's
// product links give it (a test's application links do not reach these),
// and the table's event entry: what the Core hands the detection thread, the card
// recorder's format stop and the server messages' set requests.
int CameraAppStartCardRecording(int format);
int CameraAppStopCardRecording();
int CameraAppUnplugCard();
int CameraAppSetEvent(uint64_t timeMs, int type, int action, void* attribute, const char* extra);

class InternalEventFilter;
struct EventEntryLinks;
// The links the table's event entry works on, with the event filter and the
// call's stop given (the table's own entry gives the living Core's filter
// and device behaviours): the bridge's cloud session and event schedule
// answers, the card control's links with the filter's card events, the
// core's handling of a card status and the server-message entry of the
// device notices.
EventEntryLinks CameraAppEventLinks(std::shared_ptr<InternalEventFilter> filter, std::function<void()> callStopped);

struct OrvikCoreOps;
struct StreamProcessOps;

// What the table reaches besides its own parts: the core's own table, the
// bridge's table and the SD-card recording control. The Core owns one
// (Core::Links::app, the product's unless a test hands in its own): the
// table and the core's start and stop reach the living Core's, and the
// product's while none lives.
class CCameraApp {
public:
    struct Links {
        // The tables, fetched on each use (the bridge's first fetch starts
        // the cloud library).
        const OrvikCoreOps* (*core)() = nullptr;
        const StreamProcessOps* (*stream)() = nullptr;
        // The SD-card recording control (sdcard/sdcard_control.h).
        int (*setSDCardEventStatus)(uint64_t timeMs, int type, int action) = nullptr;
        int (*sdCardStartRecordData)(int format) = nullptr;
        int (*sdCardRecordData)(int channel, const MediaFrameHeader* frame, int mode) = nullptr;
        int (*sdCardStopRecordData)() = nullptr;
        int (*isSDCardRecording)() = nullptr;
        int (*unplugSDcard)() = nullptr;
        int (*writeSDCardStream)(int channel, const MediaFrameHeader* frame) = nullptr;
    };
    // The product's: OrvikCoreGetOps, StreamProcessGetOps and the card
    // recording control (sdcard/sdcard_control.h) with the product's links.
    static Links ProductLinks();

    explicit CCameraApp(const Links& links = ProductLinks()) : m_links(links) {}
    CCameraApp(const CCameraApp&) = delete;
    CCameraApp& operator=(const CCameraApp&) = delete;

    const Links& Reach() const { return m_links; }

private:
    const Links m_links;
};

// The living Core's application links (a copy, taken under a hold), or the
// product's when none lives.
CCameraApp::Links CameraAppLinks();
