// Writes and reads raw record files through the record format module, for
// the independent Python reader to check (and to feed it files):
//
//   sdcard_format_probe write FILE INDEX KEY   a short recording; KEY "" plain
//   sdcard_format_probe read FILE KEY          one line per frame:
//       "version media kind codec scrambled length utc pts sequence fnv"
//   (fnv: FNV-1a 64 of the payload, restored when scrambled)
//   sdcard_format_probe record HOME SECONDS SCRAMBLE
//       records SECONDS of frames (a key frame every 2 s, a P frame and an
//       audio frame 500 ms after it) below the record root HOME of the
//       board (PELUX_ROOT) through the raw writer; SCRAMBLE 1 sets product
//       definition 3 with the device id "aabbcc0deeff". Prints "W seq key"
//       after each frame written; with PROBE_STEP set it waits for a line of
//       standard input before each frame (kill tests stop it there). With
//       PROBE_GAP_AT_S=N the frames from second N on come 15 s later (a
//       pause that starts a new section).
//   sdcard_format_probe recover HOME
//       the recovery of interrupted recordings; prints the files recovered.
//   sdcard_format_probe feed HOME VIDEO INDEX VCODEC AUDIO ACODEC SECONDS SCRAMBLE
//       records SECONDS of a media clip and audio track (the clip looped)
//       through the recorder's flat interface, the clock following the
//       frames; prints "W seq key" and steps like "record" (and prints "S"
//       and waits for a line once more before it stops the writer). With
//       PROBE_FSIZE=BYTES no file may grow past that size (SIGXFSZ ignored,
//       so writes fail as on a full card); a frame the recorder refuses
//       prints "E seq status" and ends the probe with 5. PROBE_START_MS
//       moves the start (default T); with PROBE_JUMP_AT_MS=N the utc of
//       every frame from N ms on runs PROBE_JUMP_MS ahead (default 5000:
//       the clock was set forward; negative: set back). The monotonic clock
//       follows the frames' own times.
//       PROBE_GAP=FROM,TO (ms from the start) records an offline upload gap
//       over that span (the recorder keeps its tag lists for it).
//       PROBE_FORMAT=1 records MP4 files (record format 1, files of
//       PROBE_MP4DUR seconds, default 60; local time from TZ): the sound
//       frames carry their rate (8000 for G.711, the ADTS header's for AAC),
//       the pictures PROBE_SIZE=WxH (default 640x360); PROBE_POINT names the
//       MP4 writer's points ("checkpoint header", "sample", "close").
//       ACODEC 0 records no sound.
//       PROBE_STATIC=TYPE,SPAN[,MOVING] records with static tags (product
//       definition 6): the cloud library answers the first MOVING key
//       frames (default 0) "not static", every later one with that video
//       write type and tag span.
//   sdcard_format_probe playback HOME START_MS VIDEO_OUT AUDIO_OUT
//       reads the recordings below HOME back through the recorder's flat
//       read functions from START_MS on (a day later by the clock), the
//       video payloads into VIDEO_OUT and the audio ones into AUDIO_OUT;
//       prints "R seq media type" per frame read.
//   sdcard_format_probe lists HOME
//       prints "ready", then (after a line of standard input with
//       PROBE_STEP set) writes through the recorder's event functions: a
//       tag of type 3 from T+1 s to T+6 s, a sync event of type 5 from T+2 s
//       to T+9 s (then marked deleted) and an offline period from T+10 s
//       to T+70 s (T the probe's start time); prints "written".
//   sdcard_format_probe serve
//       answers requests of the modes write and read, one a line of
//       standard input: the mode's words, separated by tabs. Each answer is
//       "= CODE LENGTH" and a newline, then the LENGTH bytes the mode printed
//       on standard output (CODE: what the probe would have exited with);
//       standard error stays the process's own. One process answers a
//       test file's requests: each start of a sanitized program costs more
//       processor time than what the two modes do.
//   Every mode: PROBE_POINT=NAME:N stops the writer the Nth time it passes
//   its point NAME (sdcard_writer.h), printing "P NAME" and waiting there to
//   be killed.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_mp4_manager.h"
#include "private/mainprocess/sdcard/sdcard_scramble.h"
#include "private/mainprocess/sdcard/sdcard_stores.h"
#include "private/mainprocess/sdcard/sdcard_tag_mgr.h"
#include "private/mainprocess/sdcard/sdcard_writer.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"
#include "src/cg/board/clock.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/feeder/feeder.h"

namespace {

constexpr int64_t kProbeStart = 1709335800000LL;
// The clock step of a feed with PROBE_JUMP_AT_MS and no PROBE_JUMP_MS.
constexpr int64_t kProbeJumpMs = 5000;

uint64_t ProbeFnv(const uint8_t* data, size_t n) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 1099511628211ULL;
    return h;
}

void ProbeScramble(std::vector<uint8_t>& payload, const std::string& key) {
    size_t index = 0;
    for (size_t at = 0; at < payload.size(); at += kSDCardScramblePiece)
        SDCardScramble(payload.data() + at, std::min(kSDCardScramblePiece, payload.size() - at), key.c_str(),
                       &index);
}

int ProbeWrite(const char* file, const char* indexFile, const std::string& key) {
    FILE* out = std::fopen(file, "wb");
    FILE* index = std::fopen(indexFile, "w");
    if (!out || !index) return 2;
    struct Frame {
        uint8_t media, kind, codec;
        uint32_t length;
    } frames[] = {{2, 1, 1, 300}, {1, 0, 6, 160}, {2, 0, 1, 90}, {2, 3, 1, 0}, {1, 0, 6, 170}, {2, 1, 1, 64}};
    long offset = 0, lastKey = 0;
    uint32_t seq = 0;
    for (const Frame& f : frames) {
        SDCardFrameHeader h{f.media, f.kind, f.codec, 0, f.length, seq * 40, seq, kProbeStart + seq * 40};
        if (f.kind == kSDCardKindStaticTag) {
            uint8_t block[kSDCardStaticTagBlockSize];
            h.kind = kSDCardKindKey;
            SDCardEncodeStaticTagBlock(h, seq, SDCardStaticTag{1, 30, static_cast<uint32_t>(lastKey)}, block);
            std::fwrite(block, 1, sizeof block, out);
            std::fputs(SDCardIndexLine({h.utcMs, static_cast<int32_t>(offset), static_cast<int32_t>(h.pts)}).c_str(),
                       index);
            offset += sizeof block;
            ++seq;
            continue;
        }
        std::vector<uint8_t> payload(f.length);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + seq * 13 + 1);
        const bool scramble = !key.empty() && (f.media == kSDCardMediaAudio || f.kind == kSDCardKindKey);
        if (scramble) {
            ProbeScramble(payload, key);
            h.scrambled = 1;
        }
        uint8_t prefix[kSDCardBlockPrefixSize];
        SDCardEncodeBlockPrefix(h, prefix);
        if (f.kind == kSDCardKindKey) {
            lastKey = offset;
            std::fputs(SDCardIndexLine({h.utcMs, static_cast<int32_t>(offset), static_cast<int32_t>(h.pts)}).c_str(),
                       index);
        }
        std::fwrite(prefix, 1, sizeof prefix, out);
        std::fwrite(payload.data(), 1, payload.size(), out);
        offset += static_cast<long>(sizeof prefix + payload.size());
        ++seq;
    }
    std::fclose(out);
    std::fclose(index);
    return 0;
}

std::vector<uint8_t> ProbeReadAll(const char* file) {
    std::vector<uint8_t> data;
    if (FILE* in = std::fopen(file, "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + n);
        std::fclose(in);
    }
    return data;
}

void ProbePrint(int version, uint8_t media, uint8_t kind, uint8_t codec, uint8_t scrambled,
                std::vector<uint8_t> payload, int64_t utc, uint32_t pts, uint32_t seq, const std::string& key) {
    if (scrambled) ProbeScramble(payload, key);
    std::printf("%d %u %u %u %u %zu %" PRId64 " %u %u %016" PRIx64 "\n", version, media, kind, codec, scrambled,
                payload.size(), utc, pts, seq, ProbeFnv(payload.data(), payload.size()));
}

int ProbeRead(const char* file, const std::string& key) {
    const std::vector<uint8_t> data = ProbeReadAll(file);
    const int version = SDCardDetectVersion(data.data(), std::min<size_t>(data.size(), kSDCardBlockPrefixSize));
    size_t at = 0;
    if (version == 2) {
        while (at + kSDCardBlockPrefixSize <= data.size()) {
            const uint32_t length = data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t(data[at + 3]) << 24;
            const SDCardFrameHeader h = SDCardDecodeHeader(data.data() + at + 4);
            if (!SDCardBlockConsistent(length, h) || at + kSDCardBlockPrefixSize + h.length > data.size()) return 3;
            const uint8_t* p = data.data() + at + kSDCardBlockPrefixSize;
            ProbePrint(2, h.mediaType, h.kind, h.codec, h.scrambled, {p, p + h.length}, h.utcMs, h.pts, h.sequence,
                       key);
            at += kSDCardBlockPrefixSize + h.length;
        }
        return at == data.size() ? 0 : 3;
    }
    uint8_t video = 0, audio = 0;
    while (at + 4 + kSDCardV1HeaderSize <= data.size()) {
        const uint32_t length = SDCardReadBigEndian32(data.data() + at);
        const SDCardV1Header h = SDCardDecodeV1Header(data.data() + at + 4);
        const size_t trailer = SDCardV1TrailerSize(h.type);
        if (length < kSDCardV1HeaderSize || h.length != length - kSDCardV1HeaderSize ||
            at + 4 + length + trailer > data.size())
            return 3;
        const uint8_t* p = data.data() + at + 4 + kSDCardV1HeaderSize;
        if (h.type == kSDCardV1CodecInfo) {
            if (!SDCardDecodeV1Codecs(p, h.length, &video, &audio)) return 3;
        } else if (h.type == kSDCardV1Audio || h.type == kSDCardV1Video) {
            uint8_t t[kSDCardTimeFileSize];
            std::memcpy(t, p + h.length, sizeof t);
            const bool isVideo = h.type == kSDCardV1Video;
            ProbePrint(1, isVideo ? 2 : 1, isVideo && h.kind == 1 ? 1 : 0, isVideo ? video : audio, 0,
                       {p, p + h.length}, SDCardDecodeTime(t), h.pts, h.sequence, key);
        }
        at += 4 + length + trailer;
    }
    return at == data.size() ? 0 : 3;
}

// Payload bytes of a recorded frame: the checker's extraction must give them back.
std::vector<uint8_t> ProbeFramePayload(uint32_t length, uint32_t seq) {
    std::vector<uint8_t> p(length);
    for (uint32_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>((i * 5 + seq * 3) % 253 + 1);
    return p;
}

// Step mode: one line of standard input per frame, so a test kills the
// probe at a frame of its choice.
void ProbeStep(bool* step) {
    char go[8];
    if (*step && !std::fgets(go, sizeof go, stdin)) *step = false;
}

std::string g_probePoint;
int g_probePointLeft = 0;

void ProbeAtPoint(const char* point) {
    if (g_probePoint != point || --g_probePointLeft != 0) return;
    std::printf("P %s\n", point);
    std::fflush(stdout);
    for (;;) ::pause();
}

// The writer's point hook of PROBE_POINT (null without one).
SDCardWriterPointHook ProbeUsePoint() {
    const char* text = std::getenv("PROBE_POINT");
    if (!text) return nullptr;
    const std::string point = text;  // NAME or NAME:N (the Nth pass)
    const size_t colon = point.rfind(':');
    g_probePoint = point.substr(0, colon);
    g_probePointLeft = colon == std::string::npos ? 1 : std::atoi(point.c_str() + colon + 1);
    return &ProbeAtPoint;
}

int ProbeRecord(const char* home, int seconds, bool scramble) {
    Board::Clock::UseManual(1000000000LL, kProbeStart * 1000);
    info_set_device_id("aabbcc0deeff");
    std::vector<int> defines{scramble ? 3 : 0};
    info_set_device_product_define(defines.data(), 1);
    SDCardManager manager;
    manager.SetSDCardRecordPath(home);
    SDCardWriter writer(manager, nullptr, ProbeUsePoint());
    if (!writer.StartWrite()) return 4;
    uint32_t seq = 0;
    bool step = std::getenv("PROBE_STEP") != nullptr;
    const char* gapText = std::getenv("PROBE_GAP_AT_S");
    const int64_t gapAt = gapText ? kProbeStart + std::atoll(gapText) * 1000 : INT64_MAX;
    for (int64_t at = kProbeStart; at < kProbeStart + seconds * 1000LL; at += 2000) {
        const int64_t t = at >= gapAt ? at + 15000 : at;
        struct {
            uint8_t media, kind, codec;
            uint32_t length;
            int64_t at;
        } frames[] = {{2, 1, 1, 9000, t}, {2, 0, 1, 700, t + 500}, {1, 0, 6, 320, t + 500}};
        for (const auto& f : frames) {
            ProbeStep(&step);
            const std::vector<uint8_t> payload = ProbeFramePayload(f.length, seq);
            SDCardFrameHeader h{f.media, f.kind, f.codec, 0, f.length, static_cast<uint32_t>(f.at - kProbeStart), seq,
                                f.at};
            if (!writer.WriteData(h, payload.data(), 0)) return 5;
            std::printf("W %u %d\n", seq, f.kind == 1 ? 1 : 0);
            std::fflush(stdout);
            ++seq;
        }
    }
    writer.StopWrite();
    return 0;
}

// The rate of an AAC frame from its ADTS header; G.711 runs at 8000.
uint32_t ProbeAudioRate(const MediaFrameHeader& f) {
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000, 7350};
    if (f.codec != 4 || f.length < 7) return 8000;
    const int index = (f.data[2] >> 2) & 15;
    return index < 13 ? kRates[index] : 8000;
}

int ProbeFeed(CSDCardRecorder* recorder, char** argv, TestSupport::CRecordingCloudSession& library) {
    const bool mp4 = std::getenv("PROBE_FORMAT") && std::strcmp(std::getenv("PROBE_FORMAT"), "1") == 0;
    const bool silent = std::atoi(argv[7]) == 0;
    TestSupport::FeedTrack video{argv[3], argv[4], static_cast<uint8_t>(std::atoi(argv[5]))};
    // A recording without sound still needs a track for the feeder's timing.
    TestSupport::FeedTrack audio{argv[6], "", static_cast<uint8_t>(silent ? 6 : std::atoi(argv[7]))};
    TestSupport::CMediaFeeder feeder;
    if (!feeder.Load(video, audio)) {
        std::fprintf(stderr, "%s\n", feeder.Error().c_str());
        return 2;
    }
    const char* startText = std::getenv("PROBE_START_MS");
    const int64_t start = startText ? std::atoll(startText) : kProbeStart;
    const char* jumpText = std::getenv("PROBE_JUMP_AT_MS");
    const int64_t jumpAt = jumpText ? start + std::atoll(jumpText) : INT64_MAX;
    const char* jumpSize = std::getenv("PROBE_JUMP_MS");
    const int64_t jump = jumpSize ? std::atoll(jumpSize) : kProbeJumpMs;
    Board::Clock::UseManual(1000000000LL, start * 1000);
    info_set_device_id("aabbcc0deeff");
    std::vector<int> defines{std::strcmp(argv[9], "1") == 0 ? 3 : 0};
    if (const char* staticText = std::getenv("PROBE_STATIC")) {
        unsigned writeType = 0, span = 0, moving = 0;
        if (std::sscanf(staticText, "%u,%u,%u", &writeType, &span, &moving) < 2 || moving > 100000) return 2;
        library.SetStaticAnswer(writeType, span);
        library.ScriptResults("Brook_Stream_CheckStaticByKey", std::vector<int>(moving, -1));
        defines.push_back(6);
    }
    info_set_device_product_define(defines.data(), static_cast<int>(defines.size()));
    const char* gapText = std::getenv("PROBE_GAP");
    int64_t gapFrom = 0, gapTo = 0;
    if (gapText && std::sscanf(gapText, "%" SCNd64 ",%" SCNd64, &gapFrom, &gapTo) != 2) return 2;
    SDCardSetRecordPath(recorder, argv[2]);
    SDCardStart(recorder, gapText ? 1 : 0, mp4 ? 1 : 2);
    SDCardWriterHandle* writer = nullptr;
    int width = 640, height = 360;
    if (mp4) {
        const char* dur = std::getenv("PROBE_MP4DUR");
        SDCardSetRecordParams(recorder, dur ? std::atoi(dur) : 60, 0, 0, 0);
        if (const char* size = std::getenv("PROBE_SIZE")) std::sscanf(size, "%dx%d", &width, &height);
        Mp4MuxLinks links;
        if (ProbeUsePoint()) links.point = [](const char* point, const std::string&) { ProbeAtPoint(point); };
        writer = SDCardStartWriteMp4(recorder, links);
    } else {
        writer = SDCardStartWriteData(recorder);
    }
    if (!writer) return 4;
    bool step = std::getenv("PROBE_STEP") != nullptr;
    if (const char* limit = std::getenv("PROBE_FSIZE")) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{static_cast<rlim_t>(std::atoll(limit)), static_cast<rlim_t>(std::atoll(limit))};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0) return 6;
    }
    int64_t streamAt = start;
    for (MediaFrameHeader f : feeder.Frames(start, std::atoi(argv[8]))) {
        ProbeStep(&step);
        const int64_t own = static_cast<int64_t>(f.timeMs);
        if (own > streamAt) {
            Board::Clock::Advance((own - streamAt) * 1000);
            streamAt = own;
        }
        if (own >= jumpAt) f.timeMs = static_cast<uint64_t>(own + jump);
        Board::Clock::SetWallUs(static_cast<int64_t>(f.timeMs) * 1000);
        if (mp4 && f.mediaType == kMediaFrameAudio) {
            if (silent) continue;
            f.codecParam1 = ProbeAudioRate(f);
            f.codecParam2 = 16;
        } else if (mp4) {
            f.codecParam1 = static_cast<uint32_t>(width);
            f.codecParam2 = static_cast<uint32_t>(height);
        }
        if (SDCardWriteData(recorder, writer, &f) != 0) {
            std::printf("E %u %d\n", f.packetValue, SDCardGetStatus(recorder));
            return 5;
        }
        std::printf("W %u %d\n", f.packetValue, MediaFrameIsKey(f) ? 1 : 0);
        std::fflush(stdout);
    }
    if (step) {
        // The line meant for a next frame, then "S" and one more line before
        // the writer stops.
        ProbeStep(&step);
        std::printf("S\n");
        std::fflush(stdout);
        ProbeStep(&step);
    }
    SDCardStopWriteData(recorder, writer, 0);
    if (gapText) {
        SDCardWriteUploadEvent(recorder, start + gapFrom, 1, kSDCardGapOffline);
        SDCardWriteUploadEvent(recorder, start + gapTo, 0, kSDCardGapOffline);
    }
    SDCardStop(recorder);
    return 0;
}

int ProbePlayback(CSDCardRecorder* recorder, char** argv) {
    // A day after the start, so every file of a card recorded now counts as
    // finished.
    const int64_t start = std::atoll(argv[3]);
    Board::Clock::UseManual(1000000000LL, (std::max(kProbeStart, start) + 86400000LL) * 1000);
    info_set_device_id("aabbcc0deeff");
    SDCardSetRecordPath(recorder, argv[2]);
    SDCardStart(recorder, 0, 2);
    SDCardReadHandle* handle = SDCardStartRead(recorder, start, 0);
    FILE* video = std::fopen(argv[4], "wb");
    FILE* audio = std::fopen(argv[5], "wb");
    if (!handle || !video || !audio) return 4;
    SDCardReadFrame f{};
    while (SDCardReadData(recorder, handle, nullptr, &f) == 0) {
        const uint8_t* payload = f.data;
        size_t length = f.length;
        if (f.frameType == 'S') {  // a static tag before its key frame
            const size_t tag = std::min<size_t>(12, length);
            payload += tag;
            length -= tag;
        }
        std::fwrite(payload, 1, length, f.mediaType == kSDCardMediaVideo ? video : audio);
        std::printf("R %u %u %c\n", f.sequence, f.mediaType, f.mediaType == kSDCardMediaVideo ? f.frameType : 'A');
    }
    SDCardStopRead(handle);
    std::fclose(video);
    std::fclose(audio);
    SDCardStop(recorder);
    return 0;
}

int ProbeLists(CSDCardRecorder* recorder, const char* home) {
    Board::Clock::UseManual(1000000000LL, kProbeStart * 1000);
    SDCardSetRecordPath(recorder, home);
    SDCardStart(recorder, 1, 2);
    std::printf("ready\n");
    std::fflush(stdout);
    bool step = std::getenv("PROBE_STEP") != nullptr;
    ProbeStep(&step);
    SDCardWriteTag(recorder, kProbeStart + 1000, 1, 3);
    SDCardWriteTag(recorder, kProbeStart + 6000, 0, 3);
    const SDCardSyncEventInfo sync{kProbeStart + 2000, kProbeStart + 9000, 5, nullptr, 0};
    SDCardWriteSyncEvent(recorder, &sync);
    const int64_t deleted = sync.start;
    std::shared_ptr<SDCardTagMgr> tags = SDCardCurrentTagMgr(recorder);
    if (!tags || tags->DelSyncEventList(&deleted, 1) != 1) return 4;
    SDCardWriteUploadEvent(recorder, kProbeStart + 10000, 1, kSDCardGapOffline);
    SDCardWriteUploadEvent(recorder, kProbeStart + 70000, 0, kSDCardGapOffline);
    tags.reset();
    std::printf("written\n");
    std::fflush(stdout);
    SDCardStop(recorder);
    return 0;
}

// The modes that leave nothing behind in the process: they only write and
// read the files named, so a served request gives what a probe of its own
// would. -1: not one of them.
int ProbeFileMode(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "write") == 0) return ProbeWrite(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) return ProbeRead(argv[2], argv[3]);
    return -1;
}

std::vector<std::string> ProbeSplit(const std::string& line) {
    std::vector<std::string> words{"sdcard_format_probe"};
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
        words.push_back(line.substr(at, tab - at));
    words.push_back(line.substr(at));
    return words;
}

int ProbeServe() {
    // Each request's output goes to a file of its own, counted and copied
    // to the real standard output after the frame's header.
    const int reply = ::dup(STDOUT_FILENO);
    if (reply < 0) return 2;
    std::string line;
    char buf[4096];
    for (;;) {
        line.clear();
        int c;
        while ((c = std::fgetc(stdin)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        if (c == EOF && line.empty()) break;
        std::vector<std::string> words = ProbeSplit(line);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        FILE* out = std::tmpfile();
        if (!out) return 2;
        std::fflush(stdout);
        ::dup2(::fileno(out), STDOUT_FILENO);
        int code = ProbeFileMode(static_cast<int>(words.size()), argv.data());
        if (code < 0) {
            std::fprintf(stderr, "sdcard_format_probe serve: no such request: %s\n", line.c_str());
            code = 2;
        }
        std::fflush(stdout);
        ::dup2(reply, STDOUT_FILENO);
        std::string printed;
        std::rewind(out);
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) printed.append(buf, n);
        std::fclose(out);
        std::printf("= %d %zu\n", code, printed.size());
        std::fwrite(printed.data(), 1, printed.size(), stdout);
        std::fflush(stdout);
    }
    ::close(reply);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The cloud session the recorder reaches, made first and dropped last.
    TestSupport::CRecordingCloudSession cloud;
    const CloudSessionFace cloudFace = cloud.Face();
    CDeviceInfo deviceInfo;
    CSDCardRecorder recorder(&cloudFace);
    const int fileMode = ProbeFileMode(argc, argv);
    if (fileMode >= 0) return fileMode;
    if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return ProbeServe();
    if (argc == 3 && std::strcmp(argv[1], "recover") == 0) {
        Board::Clock::UseManual(1000000000LL, kProbeStart * 1000);
        recorder.Manager().SetSDCardRecordPath(argv[2]);
        std::printf("%d\n", recorder.Manager().RecoverInterruptedRecords());
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "record") == 0)
        return ProbeRecord(argv[2], std::atoi(argv[3]), std::strcmp(argv[4], "1") == 0);
    if (argc == 10 && std::strcmp(argv[1], "feed") == 0) return ProbeFeed(&recorder, argv, cloud);
    if (argc == 6 && std::strcmp(argv[1], "playback") == 0) return ProbePlayback(&recorder, argv);
    if (argc == 3 && std::strcmp(argv[1], "lists") == 0) return ProbeLists(&recorder, argv[2]);
    std::fprintf(stderr, "usage: sdcard_format_probe write FILE INDEX KEY | read FILE KEY\n");
    return 2;
}
