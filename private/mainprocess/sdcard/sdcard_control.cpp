// The card recording control (sdcard_control.h).
//
// The frame path never waits for the card: the per-frame decision only
// publishes whether the mode wants recording and, on a key frame, switches
// delivery on; the writer is opened, fed, closed when the mode no longer
// wants it and closed after a failure on the recording buffer's thread, and
// a slow card fills only that buffer, which drops old groups of pictures.
// Lock order: the writer lock (`io`, held across card I/O by the buffer's
// thread and by stop and unplug) before the state lock (`lock`, the buffer
// pointers, the delivery switch and the links of the buffer's start, held
// only for moments). A buffer is released after both, so its thread, which
// may wait for the writer lock in the writer callback, can end.
#include "private/mainprocess/sdcard/sdcard_control.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_stream_buffer.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int kSDCtlFeatureTags = 542;
constexpr int kSDCtlFeatureCoreBuffer = 640;
constexpr int kSDCtlDefineStatic = 6;
constexpr int kSDCtlOpBufferCreated = 114;
constexpr int kSDCtlOpBufferReleased = 115;
constexpr int kSDCtlRunningRecordData = 36;
constexpr int kSDCtlExceptionNoThumb = 20;
constexpr int kSDCtlReasonStop = 0;
constexpr int kSDCtlReasonUnplug = 1;

struct SDCtlState {
    std::mutex io;
    std::mutex lock;
    // Under `lock`.
    SDCardControlLinks links;                  // of the present buffer's start
    SdcardStreamBuffer* coreBuffer = nullptr;  // with feature 640
    void* cloudBuffer = nullptr;               // without it
    bool delivering = false;
    // Under `io`.
    SDCardWriterHandle* writer = nullptr;
    // Published for the frame path: a writer is open; the mode wants
    // recording (with the mode and event status it was decided on).
    std::atomic<bool> writerOpen{false};
    std::atomic<bool> wanted{false};
    std::atomic<int> mode{0};
    std::atomic<int> event{0};
};

SDCtlState& SDCtl() {
    static SDCtlState state;
    return state;
}

bool SDCtlHasBuffer(const SDCtlState& s) { return s.coreBuffer || s.cloudBuffer; }

// The links' faces, or ones that answer as absent.
std::shared_ptr<const CloudSessionFace> SDCtlCloud(const SDCardControlLinks& links) {
    std::shared_ptr<const CloudSessionFace> cloud = links.cloud ? links.cloud() : nullptr;
    if (cloud) return cloud;
    static const auto absent = std::make_shared<const CloudSessionFace>();
    return absent;
}

std::shared_ptr<const SDCardRecorderFace> SDCtlRecorder(const SDCardControlLinks& links) {
    std::shared_ptr<const SDCardRecorderFace> recorder = links.recorder ? links.recorder() : nullptr;
    if (recorder) return recorder;
    static const auto absent = std::make_shared<const SDCardRecorderFace>();
    return absent;
}

// The links of the present buffer's start.
SDCardControlLinks SDCtlLinks(SDCtlState& s) {
    std::lock_guard<std::mutex> hold(s.lock);
    return s.links;
}

// Under `lock`.
void SDCtlSetCallback(SDCtlState& s, int on) {
    s.delivering = on != 0;
    if (s.coreBuffer) {
        SDK_LOG(3, on ? "start sdcard record\n" : "stop sdcard record\n");
        SdcardStreamBufferSetCallbackFlag(s.coreBuffer, static_cast<uint8_t>(on));
    } else if (s.cloudBuffer) {
        SDCtlCloud(s.links)->set_stream_buffer_cb(s.cloudBuffer, on);
    }
}

// Under `io`: switches delivery off and closes a present writer with the
// recorder that opened it.
void SDCtlCloseWriter(SDCtlState& s, int reason) {
    SDCardControlLinks links;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.delivering || s.writer) SDCtlSetCallback(s, 0);
        links = s.links;
    }
    if (!s.writer) return;
    SDCtlRecorder(links)->stop_write_data(s.writer, reason);
    s.writer = nullptr;
    s.writerOpen = false;
}

// Under `io`: the writer was refused its frame. A recorder that gave up
// after failed writes is reported, and the detection thread starts it again.
void SDCtlWriterFailed(SDCtlState& s, const SDCardControlLinks& links) {
    SDCtlCloseWriter(s, kSDCtlReasonStop);
    if (SDCtlRecorder(links)->get_status() == kSDCardFailed && links.writeFailed) links.writeFailed();
}

// The writer callback of both buffers, on the buffer's thread. A frame of a
// buffer that is no longer the recording buffer (one being released) is not
// written.
void SDCtlWriteFrame(const void* context, const MediaFrameHeader* frame) {
    SDCtlState& s = SDCtl();
    std::lock_guard<std::mutex> io(s.io);
    SDCardControlLinks links;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!context || !frame || (context != s.coreBuffer && context != s.cloudBuffer)) return;
        links = s.links;
    }
    if (!s.wanted) {
        if (s.writer) SDK_LOG(2, "SDCardGetRecordMode:%d  GetEventStatus:%d\n", s.mode.load(), s.event.load());
        SDCtlCloseWriter(s, kSDCtlReasonStop);
        return;
    }
    const bool key = MediaFrameIsKey(*frame);
    const std::shared_ptr<const SDCardRecorderFace> recorder = SDCtlRecorder(links);
    if (!s.writer) {
        // A writer begins with a key frame of a running recorder.
        if (!key || recorder->get_status() != kSDCardRunning) return;
        s.writer = recorder->start_write_data();
        s.writerOpen = s.writer != nullptr;
        if (!s.writer) return;
    }
    const int64_t keysBefore = key ? recorder->get_key_writes() : 0;
    if (recorder->write_data(s.writer, frame) == -1) {
        SDCtlWriterFailed(s, links);
        return;
    }
    if (key && recorder->get_key_writes() > keysBefore && links.writeRecovered) links.writeRecovered();
}

void SDCtlCoreFrame(SdcardStreamBuffer* buffer, MediaFrameHeader* frame) { SDCtlWriteFrame(buffer, frame); }
void SDCtlCloudFrame(void* buffer, const MediaFrameHeader* frame) { SDCtlWriteFrame(buffer, frame); }

void SDCtlThumbnail(void* picture) {
    if (!picture) device_running_exception(kSDCtlExceptionNoThumb);
}

// The recorder's deletion notices, with the links of the present buffer's
// start.
void SDCtlRecordDataNotifier(int64_t value) {
    int32_t words[2];
    std::memcpy(words, &value, sizeof words);
    SDCtlCloud(SDCtlLinks(SDCtl()))->set_running_config(kSDCtlRunningRecordData, words, -1);
}

// Event tags go to the card only while the cloud cannot take them.
bool SDCtlTagsToCard(const SDCardControlLinks& links) {
    if (!info_check_device_feature(kSDCtlFeatureTags)) return false;
    int online = 0, service = 0;
    if (links.loginStatus) links.loginStatus(&online, &service);
    int camera = 1;  // an unreadable status counts as On
    if (core_settings().getItemInt("status", &camera) != 0) camera = 1;
    return service == 1 && camera == 1 && online == 0;
}

}  // namespace

int SDCardControlSetEventStatus(const SDCardControlLinks& links, uint64_t timeMs, int type, int action) {
    if (action == 2) return 0;
    const std::shared_ptr<const SDCardRecorderFace> recorder = SDCtlRecorder(links);
    recorder->set_event_status(action, type);
    if (SDCtlTagsToCard(links)) recorder->write_tag(static_cast<int64_t>(timeMs), action == 0 ? 1 : 0, type);
    return 0;
}

int SDCardControlStartRecordData(const SDCardControlLinks& links, int format) {
    SDCtlState& s = SDCtl();
    bool running;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        running = SDCtlHasBuffer(s);
    }
    if (running) SDCardControlStopRecordData(links);
    SDK_LOG(2, "begin__\n");
    if (info_check_device_feature(kSDCtlFeatureCoreBuffer)) {
        {
            std::lock_guard<std::mutex> hold(s.lock);
            s.links = links;
        }
        SdcardStreamBuffer* buffer = SdcardStreamBufferCreate(0, 0, SDCtlCoreFrame);
        {
            std::lock_guard<std::mutex> hold(s.lock);
            s.coreBuffer = buffer;
            s.delivering = false;
        }
        device_callback_call(kSDCtlOpBufferCreated, nullptr);
    } else {
        {
            std::lock_guard<std::mutex> hold(s.lock);
            s.links = links;
        }
        void* buffer = SDCtlCloud(links)->attach_stream_buffer_cb(
            0, 0, "sdcard", SDCtlCloudFrame, info_check_product_define(kSDCtlDefineStatic) ? 1 : 0);
        std::lock_guard<std::mutex> hold(s.lock);
        s.cloudBuffer = buffer;
        s.delivering = false;
    }
    const bool tagsToCard = SDCtlTagsToCard(links);
    const std::shared_ptr<const SDCardRecorderFace> recorder = SDCtlRecorder(links);
    recorder->start(info_check_device_feature(kSDCtlFeatureTags) ? 1 : 0, format);
    if (tagsToCard) recorder->write_upload_event(cg_time_now_us() / 1000, 1, 2);
    recorder->set_callbacks(SDCtlThumbnail, SDCtlRecordDataNotifier);
    SDK_LOG(2, "end__\n");
    return 0;
}

// On the frame threads: decides without waiting for the card. A key frame
// the mode wants recorded switches delivery on; the buffer's thread opens
// the writer on the first key frame it delivers, and closes it once the
// mode no longer wants recording.
int SDCardControlRecordData(const SDCardControlLinks& links, int channel, const MediaFrameHeader* frame, int) {
    if (channel != 0 || !frame) return 0;
    const std::shared_ptr<const SDCardRecorderFace> recorder = SDCtlRecorder(links);
    if (recorder->get_status() != kSDCardRunning) return 0;
    SDCtlState& s = SDCtl();
    const int mode = recorder->get_record_mode();
    const int event = mode == 2 ? recorder->get_event_status() : 0;
    const bool wanted = mode == 3 || (mode == 2 && event > 0);
    s.mode = mode;
    s.event = event;
    s.wanted = wanted;
    if (!wanted || s.writerOpen || !MediaFrameIsKey(*frame)) return 0;
    std::lock_guard<std::mutex> hold(s.lock);
    if (SDCtlHasBuffer(s) && !s.delivering) SDCtlSetCallback(s, 1);
    return 0;
}

int SDCardControlStopRecordData(const SDCardControlLinks& links) {
    SDK_LOG(2, "begin__\n");
    const std::shared_ptr<const CloudSessionFace> cloud = SDCtlCloud(links);
    int32_t cleared[2] = {0, 0};
    cloud->set_running_config(kSDCtlRunningRecordData, cleared, -1);
    if (links.cardEvents) links.cardEvents(0);
    SDCtlState& s = SDCtl();
    SdcardStreamBuffer* coreBuffer;
    void* cloudBuffer;
    {
        std::lock_guard<std::mutex> io(s.io);
        SDCtlCloseWriter(s, kSDCtlReasonStop);
        SDCtlRecorder(links)->stop();
        std::lock_guard<std::mutex> hold(s.lock);
        coreBuffer = s.coreBuffer;
        cloudBuffer = s.cloudBuffer;
        s.coreBuffer = nullptr;
        s.cloudBuffer = nullptr;
        s.delivering = false;
    }
    if (cloudBuffer) cloud->detach_stream_buffer_cb(cloudBuffer);
    if (coreBuffer) {
        device_callback_call(kSDCtlOpBufferReleased, nullptr);
        SdcardStreamBufferDestroy(coreBuffer);
    }
    SDK_LOG(2, "end__\n");
    return 0;
}

int SDCardControlIsRecording() {
    SDCtlState& s = SDCtl();
    std::lock_guard<std::mutex> hold(s.lock);
    return SDCtlHasBuffer(s) ? 1 : 0;
}

int SDCardControlUnplug(const SDCardControlLinks& links) {
    SDK_LOG(2, "begin__\n");
    if (links.cardEvents) links.cardEvents(0);
    SDCtlState& s = SDCtl();
    {
        std::lock_guard<std::mutex> io(s.io);
        SDCtlCloseWriter(s, kSDCtlReasonUnplug);
        SDCtlRecorder(links)->stop();
    }
    SDK_LOG(2, "end__\n");
    return 0;
}

int SDCardControlWriteStream(int, const MediaFrameHeader* frame) {
    SDCtlState& s = SDCtl();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.coreBuffer) SdcardStreamBufferWrite(s.coreBuffer, frame);
    return 0;
}

int SDCardSetRecordInfo(const SDCardRecorderFace& recorder, const char* path) {
    SDK_LOG(2, "sdcard record path:%s \n", path ? path : "");
    info_set_sdcard_path(path);
    if (path && path[0] && info_check_create_sdcard_folder() != 0) return -1;
    char root[512] = {0};
    info_get_sdcard_record_path(root, sizeof root);
    recorder.set_record_path(root);
    return 0;
}
