// The MP4 write benchmark's recording driver: feeds an H.264 Annex B file
// and an ADTS AAC file, unpaced, through the card recorder's flat interface
// in record format 1 (SDCardWriteData into Mp4MuxManager: analyser, files
// rotated every MP4DUR seconds, a durable movie box at key frames), then
// flushes the card's file system. The recorder's wall clock follows the
// frames' times on the clock seam, so rotation and the once-a-second
// checkpoints happen as in a real recording of that length. Prints
// "files N", "bytes N", "fs TYPE", "total_us N" (recording and flush),
// "checkpoints N" and "checkpoint_us N": the time of the key-frame writes
// that made a checkpoint, from the call to the sample's write. CHECKPOINTS
// 0 turns the durable movie boxes off, for their cost in processor time.
//
//   mp4_record_driver FOLDER VIDEO FPS AUDIO MP4DUR [CHECKPOINTS]
#include <sys/statfs.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bases/common/media_frame.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_mp4_manager.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"
#include "src/cg/board/clock.h"
#include "tests/mp4/mp4_feed.h"

namespace {

using RecordClock = std::chrono::steady_clock;

constexpr uint8_t kRecordCodecH264 = 1;
constexpr uint8_t kRecordCodecAac = 4;
constexpr int kRecordAudioRate = 16000;
// 2024-03-02 00:10:00 UTC: a synchronised clock.
constexpr int64_t kRecordStartMs = 1709338200000LL;

// A key frame's write in progress, and whether it checkpointed.
RecordClock::time_point g_recordKeyStart;
bool g_recordInKey = false;
bool g_recordCheckpointed = false;
RecordClock::duration g_recordCheckpointTime{};
int g_recordCheckpoints = 0;

void RecordAtPoint(const char* point, const std::string&) {
    if (!g_recordInKey) return;
    const std::string name = point;
    if (name == "checkpoint header") g_recordCheckpointed = true;
    if (name == "sample" && g_recordCheckpointed) {
        g_recordCheckpointTime += RecordClock::now() - g_recordKeyStart;
        ++g_recordCheckpoints;
        g_recordCheckpointed = false;
    }
}

// A key frame's first slice is an IDR slice. The search stops at the first
// slice: the encoder tells a camera the frame's kind, scanning the whole
// picture would be the driver's cost, not the recorder's.
bool RecordIsKey(const std::vector<uint8_t>& unit) {
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) continue;
        const int type = unit[i + 3] & 31;
        if (type == 1 || type == 5) return type == 5;
    }
    return false;
}

long long RecordMicroseconds(RecordClock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

}  // namespace

int main(int argc, char** argv) {
    CDeviceInfo deviceInfo;
    CSDCardRecorder recorder;
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: mp4_record_driver FOLDER VIDEO FPS AUDIO MP4DUR [CHECKPOINTS]\n");
        return 2;
    }
    const double fps = std::atof(argv[3]);
    Mp4Feed::CAccessUnitReader units(argv[2], false);
    Mp4Feed::CAudioReader sound(argv[4], true, 0);
    if (fps <= 0 || !units.ok() || !sound.ok()) return 3;
    Board::Clock::UseManual(1000000000LL, kRecordStartMs * 1000);
    info_set_device_id("aabbcc0deeff");
    SDCardSetRecordPath(&recorder, argv[1]);
    SDCardSetRecordParams(&recorder, std::atoi(argv[5]), 0, 0, 0);
    SDCardStart(&recorder, 0, 1);
    Mp4MuxLinks links;
    links.point = &RecordAtPoint;
    links.checkpoints = argc < 7 || std::atoi(argv[6]) != 0;
    SDCardWriterHandle* writer = SDCardStartWriteMp4(&recorder, links);
    if (!writer) return 4;

    const RecordClock::time_point began = RecordClock::now();
    std::vector<uint8_t> unit, frame;
    bool moreVideo = units.Next(&unit);
    bool moreAudio = sound.Next(&frame);
    long videoFrames = 0, audioFrames = 0;
    uint32_t sequence = 0;
    while (moreVideo || moreAudio) {
        const int64_t videoAt = static_cast<int64_t>(videoFrames * 1000 / fps);
        const int64_t audioAt = audioFrames * 1024 * 1000 / kRecordAudioRate;
        // Sound first at equal times: the recorder waits for it before a file opens.
        const bool video = moreVideo && (!moreAudio || videoAt < audioAt);
        const int64_t at = video ? videoAt : audioAt;
        Board::Clock::SetWallUs((kRecordStartMs + at) * 1000);
        MediaFrameHeader f{};
        f.timeMs = static_cast<uint64_t>(kRecordStartMs + at);
        f.timeStamp = static_cast<uint32_t>(at);
        f.packetValue = sequence++;
        if (video) {
            f.mediaType = kMediaFrameVideo;
            f.codec = kRecordCodecH264;
            f.frameType = RecordIsKey(unit) ? kMediaFrameTypeKey : 'P';
            f.codecParam1 = 1920;
            f.codecParam2 = 1080;
            f.data = unit.data();
            f.length = static_cast<uint32_t>(unit.size());
        } else {
            f.mediaType = kMediaFrameAudio;
            f.codec = kRecordCodecAac;
            f.frameType = 1;  // channels
            f.codecParam1 = kRecordAudioRate;
            f.codecParam2 = 16;
            f.data = frame.data();
            f.length = static_cast<uint32_t>(frame.size());
        }
        g_recordInKey = video && f.frameType == kMediaFrameTypeKey;
        g_recordKeyStart = RecordClock::now();
        const int rc = SDCardWriteData(&recorder, writer, &f);
        g_recordInKey = false;
        if (rc != 0) {
            std::fprintf(stderr, "frame %u refused (%d), status %d\n", f.packetValue, rc, SDCardGetStatus(&recorder));
            return 5;
        }
        if (video) {
            ++videoFrames;
            moreVideo = units.Next(&unit);
        } else {
            ++audioFrames;
            moreAudio = sound.Next(&frame);
        }
    }
    SDCardStopWriteData(&recorder, writer, 0);
    SDCardStop(&recorder);
    recorder.Manager().SyncCard();
    const RecordClock::duration total = RecordClock::now() - began;

    long long bytes = 0, files = 0;
    const std::string cmd = std::string("find '") + argv[1] + "/mp4' -name '*.mp4' -type f -printf '%s\\n'";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        long long size = 0;
        while (std::fscanf(p, "%lld", &size) == 1) {
            bytes += size;
            ++files;
        }
        ::pclose(p);
    }
    struct statfs st {};
    ::statfs(argv[1], &st);
    std::printf("files %lld\nbytes %lld\nfs 0x%lx\ntotal_us %lld\ncheckpoints %d\ncheckpoint_us %lld\n", files,
                bytes, static_cast<unsigned long>(st.f_type), RecordMicroseconds(total), g_recordCheckpoints,
                RecordMicroseconds(g_recordCheckpointTime));
    return 0;
}
