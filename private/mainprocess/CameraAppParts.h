// The operations of the application table that decide themselves, each
// built with the module it belongs to: the core's start and stop, the event
// entry and its relatives, and the SD-card recording control.
#pragma once

#include <cstdint>

#include "sdk/api/cc_api.h"
#include "bases/common/media_frame.h"

// Start and stop of the core (with the state machine).
int CameraAppCameraStart();
int CameraAppCameraStop();

// The event entry and its relatives.
int CameraAppSetEvent(uint64_t timeMs, int type, int action, void* attribute, const char* extra);
int CameraAppSetPanoPicture(const void* picture, int length, int piece, int lastPiece);
int CameraAppFilterEvent(uint64_t timeMs, int type, int action, int extra, void* attribute);
int CameraAppSetWorkLog(const cc_work_log_pair* pairs, int count);
int CameraAppSendThirdpartyUpMessage(const void* record);
int CameraAppSendThirdpartyDownMessageAck(const void* record);
int CameraAppSendTransMessage(const char* text);

// What the event entry reports for a face list (type 31): the list copied
// out of the product's record, each face's text in a buffer of its own.
constexpr int kCameraAppFaceTextSize = 1024;
struct CameraAppFaceEntry {
    int32_t id;
    int32_t rect[4];
    int32_t values[4];
    char* text;  // kCameraAppFaceTextSize bytes, NUL-terminated
};
struct CameraAppFaceList {
    int32_t* head;  // five values, or null
    int32_t count;
    CameraAppFaceEntry* faces;
};

// SD-card recording control: 0 even when the recorder fails.
int CameraAppSetSDCardEventStatus(uint64_t timeMs, int type, int action);
int CameraAppSDCardStartRecordData(int format);
int CameraAppSDCardRecordData(int channel, const MediaFrameHeader* frame, int mode);
int CameraAppSDCardStopRecordData();
int CameraAppIsSDCardRecording();
int CameraAppUnplugSDcard();
int CameraAppWriteSDCardStream(int channel, const MediaFrameHeader* frame);
// Stores the card path (empty or null clears it), makes "<card>/<device id>"
// when missing and gives it to the recorder as its record root. 0, or -1
// when the folder cannot be made (the card path is cleared again).
int SetSDCardRecordInfo(const char* path);
