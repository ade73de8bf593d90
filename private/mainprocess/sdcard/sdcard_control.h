// SD-card recording control of the application table: the recording buffer
// (the core's own frame queue with device feature 640, else a buffer of the
// cloud session), the per-frame decision, the writer on the buffer's thread,
// start, stop and unplug; and where the recorder writes (the card path the
// product reports and this device's folder on it).
//
// What the control reaches above the card folder comes as links with each
// call: the run's cloud session and card recorder (asked at each use; the
// Core's, through the bridge), the login status, the event filter's card
// events and the detection thread's writer notices. The buffer's thread
// works with the links of the start that made its buffer. One recording
// buffer at a time, for the process.
//
// Results: 0 even when the recorder fails, unless said otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "bases/common/media_frame.h"
#include "private/mainprocess/cloud/CardRecorderFace.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"

struct SDCardControlLinks {
    // The cloud session and the card recorder, asked at each use (null or
    // an empty answer: the control does nothing that needs them).
    std::shared_ptr<const CloudSessionFace> (*cloud)() = nullptr;
    std::shared_ptr<const SDCardRecorderFace> (*recorder)() = nullptr;
    // Whether the device is online and has the cloud service (null: offline,
    // no service).
    void (*loginStatus)(int* online, int* service) = nullptr;
    // Switches the event filter's card events and thumbnails (stop and
    // unplug switch them off; null: no filter told).
    std::function<void(int on)> cardEvents;
    // The detection thread is told that the recorder gave up after failed
    // writes, and that a key frame was written again.
    void (*writeFailed)() = nullptr;
    void (*writeRecovered)() = nullptr;
};

int SDCardControlSetEventStatus(const SDCardControlLinks& links, uint64_t timeMs, int type, int action);
int SDCardControlStartRecordData(const SDCardControlLinks& links, int format);
// On the frame threads: decides without waiting for the card.
int SDCardControlRecordData(const SDCardControlLinks& links, int channel, const MediaFrameHeader* frame, int mode);
int SDCardControlStopRecordData(const SDCardControlLinks& links);
// 1 while a recording buffer is present.
int SDCardControlIsRecording();
int SDCardControlUnplug(const SDCardControlLinks& links);
// A frame into the core's own recording buffer, when that is the one.
int SDCardControlWriteStream(int channel, const MediaFrameHeader* frame);

// Stores the card path (empty or null clears it), makes "<card>/<device id>"
// when missing and gives it to the recorder as its record root. 0, or -1
// when the folder cannot be made (the card path is cleared again).
int SDCardSetRecordInfo(const SDCardRecorderFace& recorder, const char* path);
