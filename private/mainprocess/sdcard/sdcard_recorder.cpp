// The recorder's state and its lifecycle, configuration and writing
// operations. The state is a handful of atomics: the camera core calls from
// its own threads and the frame queue's, so no lock is needed.
#include "private/mainprocess/sdcard/sdcard_recorder.h"

#include <atomic>
#include <utility>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_mp4_manager.h"
#include "private/mainprocess/sdcard/sdcard_stores.h"
#include "private/mainprocess/sdcard/sdcard_thumb.h"
#include "private/mainprocess/sdcard/sdcard_writer.h"

struct CSDCardRecorder::State {
    State(const CloudSessionFace* cloud, std::function<int()> stopRecording)
        : cloud(cloud), stopRecording(std::move(stopRecording)) {}
    const CloudSessionFace* const cloud;
    const std::function<int()> stopRecording;
    // Shared with the writers, readers and thumbnail stores made from it.
    const std::shared_ptr<SDCardManager> manager = std::make_shared<SDCardManager>();
    std::atomic<int> status{kSDCardStopped};
    std::atomic<int> format{kSDCardFormatRaw};
    std::atomic<int> mode{3};
    std::atomic<int> failures{0};
    // Key frames that reached the card since the process began.
    std::atomic<int64_t> keyWrites{0};
    std::atomic<void (*)(void*)> thumbCallback{nullptr};
    // Raw writers alive: their open files are not leftovers of a crash.
    std::atomic<int> liveWriters{0};
    SDCardEventsState events;
};

namespace {

using RecorderState = CSDCardRecorder::State;

RecorderState* StateOf(CSDCardRecorder* recorder) { return recorder ? &recorder->Own() : nullptr; }

// Consecutive failed frame writes tolerated before the status turns to 2.
constexpr int kRecorderMaxFailures = 60;

// A writer of either format. The handle keeps its own kind: the record
// format may change while it lives, and its frames still go where it began.
struct SDCardWriterSlot {
    int format = 0;
    // The recorder that counts this writer among its live ones.
    RecorderState* owner = nullptr;
    // The card manager the raw writer works with, kept while it lives.
    std::shared_ptr<SDCardManager> manager;
    SDCardWriter* raw = nullptr;
    Mp4MuxManager* mp4 = nullptr;
    // MP4 parameter records given to the manager.
    bool videoSet = false;
    bool audioSet = false;
    // A sound codec the manager refused, and key frames seen while the
    // sound parameters are missing: without sound the file is video-only.
    bool audioRefused = false;
    int keysWithoutAudio = 0;
};

// Key frames after the video parameters that wait for sound before a file
// opens video-only.
constexpr int kRecorderKeysBeforeVideoOnly = 2;

// Codec ids whose silence the recorder knows.
constexpr uint8_t kRecorderCodecG726 = 5;
constexpr uint8_t kRecorderCodecAlaw = 6;

// The cloud library decides static scenes; a failure means "not static".
int RecorderStaticCheck(const CloudSessionFace& cloud, int channel, int64_t utcMs, int isNew,
                        SDCardStaticAnswer* out) {
    int32_t answer[3] = {0, 0, 0};
    const int result = cloud.check_static_by_key(channel, utcMs, isNew, answer);
    if (result == 0 && out) {
        out->videoWriteType = static_cast<uint32_t>(answer[0]);
        out->tagSpan = static_cast<uint32_t>(answer[1]);
    }
    return result;
}

// The payload to record for an audio frame: silence of its codec while the
// cloud session mutes audio. The silence goes into `scratch`, never into the
// caller's frame, which the live stream may still be reading.
const uint8_t* RecorderAudioPayload(const RecorderState& state, const MediaFrameHeader& frame,
                                    std::vector<uint8_t>* scratch) {
    if (frame.codec != kRecorderCodecG726 && frame.codec != kRecorderCodecAlaw) return frame.data;
    StreamParam param{};
    if (CloudSessionOr(state.cloud).get_stream_param(&param, 0) < 0 || !param.bMute) return frame.data;
    scratch->assign(frame.length, frame.codec == kRecorderCodecAlaw ? 0xD5 : 0x00);
    return scratch->data();
}

}  // namespace

CSDCardRecorder::CSDCardRecorder(const CloudSessionFace* cloud, std::function<int()> stopRecording)
    : m_state(new State(cloud, std::move(stopRecording))) {}

CSDCardRecorder::~CSDCardRecorder() {
    // The stores' last references go with the state: a thumbnail store still
    // writing is stopped as SDCardStop would.
    std::shared_ptr<SDCardThumb> thumb;
    {
        std::lock_guard<std::mutex> lock(m_state->events.storesMutex);
        thumb.swap(m_state->events.thumb);
    }
    if (thumb) thumb->StopWrite();
}

SDCardManager& CSDCardRecorder::Manager() { return *m_state->manager; }

std::shared_ptr<SDCardManager> SDCardManagerOf(CSDCardRecorder* recorder) {
    const RecorderState* state = StateOf(recorder);
    return state ? state->manager : nullptr;
}

int SDCardStopRecording(CSDCardRecorder* recorder) {
    const RecorderState* state = StateOf(recorder);
    if (!state || !state->stopRecording) return -1;
    return state->stopRecording();
}

SDCardEventsState* SDCardEventsOf(CSDCardRecorder* recorder) {
    RecorderState* state = StateOf(recorder);
    return state ? &state->events : nullptr;
}

int SDCardSetRecordPath(CSDCardRecorder* recorder, const char* path) {
    if (RecorderState* state = StateOf(recorder)) state->manager->SetSDCardRecordPath(path);
    return 1;
}

int SDCardSetRecordParams(CSDCardRecorder* recorder, int32_t mp4Dur, int32_t rawDur, int32_t leftSizeToDelete,
                          int32_t deleteCount) {
    if (RecorderState* state = StateOf(recorder))
        state->manager->SetRecordParams(mp4Dur, rawDur, leftSizeToDelete, deleteCount);
    SDK_LOG(2, "mp4Dur:%d, rawDur:%d, leftSizeToDelete:%d, deleteCount:%d\n", mp4Dur, rawDur, leftSizeToDelete,
            deleteCount);
    return 0;
}

void SDCardSetCallbacks(CSDCardRecorder* recorder, void (*thumbnail)(void*),
                        void (*deletionNotifier)(int64_t timeMs)) {
    RecorderState* state = StateOf(recorder);
    if (!state) return;
    state->thumbCallback = thumbnail;
    state->manager->SetDeletionNotifier(deletionNotifier);
}

int SDCardStart(CSDCardRecorder* recorder, int32_t tagFlag, int32_t recordFormat) {
    RecorderState* state = StateOf(recorder);
    if (!state) {
        SDK_LOG(8, "no sd recorder\n");
        return -1;
    }
    state->failures = 0;
    SDCardOpenStores(recorder, tagFlag);
    if (state->liveWriters == 0) state->manager->RecoverInterruptedRecords();
    state->status = kSDCardRunning;
    state->format = recordFormat;
    SDK_LOG(2, "sdcard start, record format[%d]\n", recordFormat);
    return 0;
}

int SDCardStop(CSDCardRecorder* recorder) {
    if (RecorderState* state = StateOf(recorder)) state->status = kSDCardStopped;
    SDCardCloseStores(recorder);
    SDK_LOG(2, "sdcard stop ok.\n");
    return 0;
}

int SDCardGetStatus(CSDCardRecorder* recorder) {
    const RecorderState* state = StateOf(recorder);
    return state ? state->status.load() : kSDCardStopped;
}

int SDCardGetRecordFormat(CSDCardRecorder* recorder) {
    const RecorderState* state = StateOf(recorder);
    return state ? state->format.load() : kSDCardFormatRaw;
}

int SDCardSetRecordMode(CSDCardRecorder* recorder, int mode) {
    RecorderState* state = StateOf(recorder);
    if (!state) return -1;
    state->mode = mode;
    SDK_LOG(2, "set sdcard record mode:%d[1:no record  2:event record  3:fulltime record]\n", mode);
    return 0;
}

int SDCardGetRecordMode(CSDCardRecorder* recorder) {
    const RecorderState* state = StateOf(recorder);
    return state ? state->mode.load() : 3;
}

int64_t SDCardGetKeyWrites(CSDCardRecorder* recorder) {
    const RecorderState* state = StateOf(recorder);
    return state ? state->keyWrites.load() : 0;
}

void SDCardGetExceptionCounts(CSDCardRecorder* recorder, SDCardExceptionCounts* out) {
    if (const RecorderState* state = StateOf(recorder)) state->manager->GetExceptionCounts(out);
    else if (out) *out = SDCardExceptionCounts{};
}

SDCardWriterHandle* SDCardStartWriteMp4(CSDCardRecorder* recorder, Mp4MuxLinks links) {
    RecorderState* state = StateOf(recorder);
    if (!state || state->status != kSDCardRunning) return nullptr;
    auto* slot = new SDCardWriterSlot();
    slot->format = kSDCardFormatMp4;
    slot->owner = state;
    if (!links.folders) links.folders = state->manager->SharedMp4Folders();
    auto* manager = new Mp4MuxManager(std::move(links));
    if (!manager->StartWrite()) {
        delete manager;
        delete slot;
        slot = nullptr;
    } else {
        manager->SetDuration(state->manager->GetRecordParams().mp4Dur);
        slot->mp4 = manager;
    }
    sdk_log_print(2, __FILE__, __LINE__, "SDCardStartWriteMp4Data", "pWriter=%p\n", static_cast<void*>(slot));
    return slot;
}

SDCardWriterHandle* SDCardStartWriteData(CSDCardRecorder* recorder) {
    RecorderState* state = StateOf(recorder);
    if (!state || state->status != kSDCardRunning) return nullptr;
    if (state->format == kSDCardFormatMp4) return SDCardStartWriteMp4(recorder, Mp4MuxLinks());
    auto* slot = new SDCardWriterSlot();
    slot->format = kSDCardFormatRaw;
    slot->owner = state;
    slot->manager = state->manager;
    // The recorder's cloud session outlives its writers.
    const CloudSessionFace* cloud = state->cloud;
    auto* writer = new SDCardWriter(*slot->manager, [cloud](int channel, int64_t utcMs, int isNew,
                                                            SDCardStaticAnswer* out) {
        return RecorderStaticCheck(CloudSessionOr(cloud), channel, utcMs, isNew, out);
    });
    state->failures = 0;
    if (!writer->StartWrite()) {
        delete writer;
        delete slot;
        slot = nullptr;
    } else {
        writer->SetDuration(slot->manager->GetRecordParams().rawDur);
        slot->raw = writer;
        ++state->liveWriters;
    }
    sdk_log_print(2, __FILE__, __LINE__, "SDCardStartWriteRawData", "pWriter=%p\n", static_cast<void*>(slot));
    return slot;
}

namespace {

// One frame into an MP4 recording.
int RecorderWriteMp4(RecorderState* state, SDCardWriterSlot* slot, const MediaFrameHeader& frame) {
    Mp4MuxManager* manager = slot->mp4;
    if (frame.mediaType == kMediaFrameVideo) {
        const int key = MediaFrameIsKey(frame) ? 1 : 0;
        if (!slot->videoSet) {
            const Mp4MuxVideoParam p{1, SDCardCodecTagWord(frame.codec), static_cast<int32_t>(frame.codecParam1),
                                     static_cast<int32_t>(frame.codecParam2)};
            slot->videoSet = manager->SetVideoParam(&p) == 1;
        }
        if (!slot->videoSet) return 0;
        if (!slot->audioSet) {
            // Sound that never comes must not keep the picture off the card.
            if (key) ++slot->keysWithoutAudio;
            if (!slot->audioRefused && slot->keysWithoutAudio < kRecorderKeysBeforeVideoOnly) return 0;
        }
        const uint32_t pts = frame.timeStamp;
        if (manager->WriteVideo(frame.data, static_cast<int>(frame.length), pts, pts + 33, key)) {
            if (key) {
                state->failures = 0;
                ++state->keyWrites;
            }
        } else if (key) {
            // Counted apart from the line: a log level that drops it keeps the count.
            const int failures = ++state->failures;
            SDK_LOG(8, "mp4 write failed,m_fail_cnt=%d\n", failures);
        }
        return 0;
    }
    if (frame.mediaType != kMediaFrameAudio) return 0;
    if (!slot->audioSet) {
        const Mp4MuxAudioParam p{1, SDCardCodecTagWord(frame.codec), frame.frameType,
                                 static_cast<int32_t>(frame.codecParam1), static_cast<int32_t>(frame.codecParam2)};
        slot->audioSet = manager->SetAudioParam(&p) == 1;
        slot->audioRefused = !slot->audioSet;
    }
    if (!slot->audioSet || !slot->videoSet) return 0;
    thread_local std::vector<uint8_t> silence;
    const uint8_t* payload = RecorderAudioPayload(*state, frame, &silence);
    manager->WriteAudio(payload, static_cast<int>(frame.length), frame.timeStamp, frame.timeStamp + 33);
    return 0;
}

int RecorderWriteRaw(RecorderState* state, SDCardWriter* writer, const MediaFrameHeader* frame) {
    SDCardFrameHeader header{};
    header.mediaType = frame->mediaType;
    header.kind = MediaFrameIsKey(*frame) ? kSDCardKindKey : kSDCardKindOther;
    header.codec = frame->codec;
    header.length = frame->length;
    header.pts = frame->timeStamp;
    header.sequence = frame->packetValue;
    header.utcMs = static_cast<int64_t>(frame->timeMs);
    if (!IsValidUtcMs(header.utcMs)) {
        SDK_LOG(2, "header.utcms is invalid:%lld\n", static_cast<long long>(header.utcMs));
        return 0;
    }
    const uint8_t* payload = frame->data;
    thread_local std::vector<uint8_t> silence;
    if (frame->mediaType == kMediaFrameAudio) payload = RecorderAudioPayload(*state, *frame, &silence);
    if (writer->WriteData(header, payload, frame->channel)) {
        state->failures = 0;
        if (header.kind == kSDCardKindKey && header.mediaType == kSDCardMediaVideo) ++state->keyWrites;
    } else {
        const int failures = ++state->failures;
        SDK_LOG(8, "WriteData fail m_fail_cnt:%d.\n", failures);
    }
    return 0;
}

}  // namespace

int SDCardWriteData(CSDCardRecorder* recorder, SDCardWriterHandle* handle, const MediaFrameHeader* frame) {
    RecorderState* state = StateOf(recorder);
    if (!state || state->status != kSDCardRunning) return -1;
    const int format = state->format;
    if (format != kSDCardFormatMp4 && format != kSDCardFormatRaw) return -1;
    if (!handle || !frame) return 0;
    if (state->failures > kRecorderMaxFailures) {
        state->status = kSDCardFailed;
        if (format == kSDCardFormatMp4) SDK_LOG(8, "can not write sdcard now!!!!\n");
        return -1;
    }
    auto* slot = static_cast<SDCardWriterSlot*>(handle);
    if (slot->mp4) return RecorderWriteMp4(state, slot, *frame);
    if (slot->raw) return RecorderWriteRaw(state, slot->raw, frame);
    return 0;
}

int SDCardStopWriteData(CSDCardRecorder* recorder, SDCardWriterHandle* handle, int) {
    auto* slot = static_cast<SDCardWriterSlot*>(handle);
    if (!slot) return 0;
    if (slot->mp4) {
        slot->videoSet = slot->audioSet = false;
        slot->mp4->StopWrite();
        delete slot->mp4;
        sdk_log_print(2, __FILE__, __LINE__, "SDCardStopWriteMp4Data", "pWriter=%p\n", static_cast<void*>(slot));
    }
    if (slot->raw) {
        slot->raw->StopWrite();
        sdk_log_print(2, __FILE__, __LINE__, "SDCardStopWriteRawData", "pWriter=%p\n", static_cast<void*>(slot));
        delete slot->raw;
        // A writer of another recorder is not counted in this one.
        if (slot->owner == StateOf(recorder)) --slot->owner->liveWriters;
    }
    delete slot;
    return 0;
}
