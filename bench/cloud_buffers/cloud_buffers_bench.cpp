// Per-frame cost of a frame's road through a cloud session's buffers: the
// host's av_packet_put copies it into the AV packet queue, whose thread
// writes it into the frame store and offers it to 1 or 4 packet lists,
// each read and released on a thread of its own. Beside it, one memcpy of
// the same payloads into a preallocated buffer, as wall time and as the
// processor time of all the road's threads (and of each kind of thread:
// the host's put, the queue's thread, the readers); the page faults per
// frame once the buffers are warm. Each configuration runs for several
// windows of at least --window-ms each (passes over the clip until the
// window is full, then the road drained), and every figure is the median
// of its windows; the reference is measured the same way. The road makes
// no heap call once warm but for the list nodes a list makes when it holds
// more frames than it ever did (it keeps them for reuse): any other call in
// any window (the road's alone, not the bench's own readings) fails the
// run. The host's thread puts as fast as
// it can; when the ring is full it sleeps a little, as a spinning producer
// would burn processor time that is not the road's. With faces in the
// stream the hand-in also asks for a face unit per video frame (none
// kept, or four boxes kept for every frame), which rides in front of the
// frame.
//
// The frames are the 1920x1080 H.264 replay clip of the media fixtures,
// each followed by 50 ms of G.711 A-law.
//
//   cloud_buffers_bench [--windows N] [--window-ms N] [--lists 1|4]
//
// (default 5 windows of 250 ms.) --lists runs only the road with that many
// lists (no runs with faces), for a profiler's look at one road.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figure.h"
#include "bench/support/heap_count.h"
#include "cloudstream/buffers/PacketListManager.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/buffers/StreamBufMgr.h"
#include "cloudstream/buffers/StreamConfigBuild.h"
#include "cloudstream/avpacket/av_packet.h"
#include "cloudstream/events/MixedThirdFace.h"
#include "src/cg/board/clock_control.h"
#include "src/common/src/annexb.h"
#include "tests/cloudstream/frame_feed.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_board.h"

namespace {

constexpr int kCloudBenchFrameMs = 50;      // the replay clip's 20 fps
constexpr uint32_t kCloudBenchAudioBytes = 400;  // 50 ms of 8 kHz G.711
constexpr uint32_t kCloudBenchRing = 16u << 20;
constexpr auto kCloudBenchWait = std::chrono::microseconds(200);  // ring full, or draining
constexpr char kCloudBenchReaderName[] = "cloud_reader";

struct CloudBenchFrame {
    const uint8_t* data;
    uint32_t length;
    bool video;
    bool key;
};

// The clip cut into pictures: a picture ends with its slice, the parameter
// sets in front of an IDR slice go with it.
std::vector<CloudBenchFrame> CloudBenchPictures(const std::string& clip) {
    std::vector<CloudBenchFrame> out;
    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(clip.data());
    int left = static_cast<int>(clip.size());
    const uint8_t* pictureStart = cursor;
    for (;;) {
        const uint8_t* unit = nullptr;
        int size = 0;
        if (AnnexbNextUnit(&cursor, &left, &unit, &size) != kAnnexbOk) break;
        const int type = AnnexbH264Type(unit);
        if (type != 1 && type != 5) continue;
        out.push_back({pictureStart, static_cast<uint32_t>(unit + size - pictureStart), true, type == 5});
        pictureStart = cursor;
    }
    return out;
}

// The session's intake as the queue's consumer: the frame is stored once
// and offered to every list.
struct CloudBenchIntake {
    StreamBufMgr store;
    std::vector<std::unique_ptr<PacketListManager>> lists;
    std::atomic<int64_t> taken{0};
    StreamVideoConfig video{};
    StreamAudioConfig audio{};

    static int OnFrame(void* user, MediaFrameHeader* frame) {
        CloudBenchIntake* in = static_cast<CloudBenchIntake*>(user);
        const StreamFrameDesc d = CloudTest::DescribeFrame(*frame, kCloudBenchFrameMs);
        if (d.isKey) BuildVideoConfig(*frame, &in->video);
        StreamBufLock lock(in->store);
        StreamPacket* p = in->store.GetWriteStreamBuffer(frame, d, &in->video, &in->audio, 1);
        if (p) {
            for (auto& list : in->lists) list->RecallWriteBuffer(p, d, nullptr);
            in->store.ReleaseIfUnused(p);
        }
        in->taken.fetch_add(1, std::memory_order_release);
        return 0;
    }
};

// Medians of the windows, per frame; the heap calls and faults are the
// totals of all windows.
struct CloudBenchResult {
    double nsPerFrame;
    double cpuNsPerFrame;  // processor time of every thread of the road
    uint64_t heapCalls;
    uint64_t nodesMade;  // list nodes made in the windows: one heap call each
    double faultsPerFrame;  // page faults of the process (first touches of memory)
    double putCpuNsPerFrame;     // the host's thread: puts, and waits for room
    double queueCpuNsPerFrame;   // "av_packet_process": the intake and the lists' writes
    double readerCpuNsPerFrame;  // every list's reader
    int64_t read;  // frames the readers took (drops excluded)
};

struct CloudBenchWindows {
    int count;
    double seconds;  // the least length of one
};

long CloudBenchFaults() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt + ru.ru_majflt;
}

int64_t CloudBenchThreadCpuNs() {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

enum class CloudBenchFaces { kOff, kNoneKept, kBoxesKept };

CloudBenchResult CloudBenchRoad(const std::vector<CloudBenchFrame>& frames, int listCount,
                                const CloudBenchWindows& windows, CloudBenchFaces facesMode = CloudBenchFaces::kOff) {
    MixedThirdFace faces;
    std::vector<uint8_t> faceUnit(10240);
    const FrameFaceBox boxes[4] = {{100, 100, 180, 200}, {400, 120, 460, 190}, {900, 300, 990, 420}, {0, 0, 64, 64}};
    const FrameFacePacket facePacket{4, boxes};
    CloudBenchIntake intake;
    intake.store.Init(65536);
    AvPacketQueue* queue = nullptr;
    if (av_packet_start(&queue, kCloudBenchRing) != 0) {
        std::fprintf(stderr, "cloud_buffers: no queue\n");
        std::exit(1);
    }
    intake.store.SetAVQueue(queue);
    for (int i = 0; i < listCount; ++i) {
        intake.lists.emplace_back(new PacketListManager);
        intake.lists.back()->Init(&intake.store, i == 0 ? "relay" : "p2plive");
    }
    AvConsumer consumer{};
    std::snprintf(consumer.name, sizeof consumer.name, "0-0L");
    consumer.user = &intake;
    consumer.callback = CloudBenchIntake::OnFrame;
    av_packet_attach(queue, &consumer);

    std::atomic<bool> running{true};
    // Readers held back in the first half of the warm-up: the lists fill to
    // the span they keep and the store's pool grows to hold them, so readers
    // that lag later (a busy machine) cannot make it grow in a window.
    std::atomic<bool> held{true};
    std::atomic<int64_t> read{0};
    std::vector<std::thread> readers;
    for (auto& listPtr : intake.lists) {
        PacketListManager* list = listPtr.get();
        readers.emplace_back([&, list] {
            pthread_setname_np(pthread_self(), kCloudBenchReaderName);
            while (running.load()) {
                if (held.load()) {
                    std::this_thread::sleep_for(kCloudBenchWait);
                    continue;
                }
                intake.store.Lock();
                int status = 0;
                StreamPacket* p = list->GetReadBuffer(&status, 0, 0, 0);
                if (p) list->ReleaseReadBuffer(p);
                intake.store.Unlock();
                if (p) {
                    read.fetch_add(1, std::memory_order_relaxed);
                } else {
                    list->WaitReadable(status);
                }
            }
        });
    }

    uint32_t seq = 0;
    int64_t put = 0;
    auto pass = [&] {
        for (const CloudBenchFrame& f : frames) {
            MediaFrameHeader h{};
            h.mediaType = f.video ? kMediaFrameVideo : kMediaFrameAudio;
            h.codec = f.video ? kAvCodecH264 : kAvCodecG711A;
            h.frameType = f.video ? (f.key ? kMediaFrameTypeKey : 'P') : 1;
            h.codecParam1 = f.video ? 1920 : 8000;
            h.codecParam2 = f.video ? 1080 : 16;
            h.timeStamp = seq / 2 * kCloudBenchFrameMs;
            h.timeMs = 1700000000000ULL + h.timeStamp;
            h.packetValue = seq++;
            h.data = const_cast<uint8_t*>(f.data);
            h.length = f.length;
            AvExtraBlock extra{nullptr, 0};
            if (f.video && facesMode != CloudBenchFaces::kOff) {
                if (facesMode == CloudBenchFaces::kBoxesKept) {
                    faces.OnFrameFacePacket(&facePacket, static_cast<int32_t>(h.timeStamp));
                }
                int length = static_cast<int>(faceUnit.size());
                if (faces.GetFrameFacePacketBuffer(faceUnit.data(), &length, h.timeStamp, 1) == 0) {
                    extra = {faceUnit.data(), static_cast<uint32_t>(length)};
                }
            }
            while (av_packet_put(queue, &h, 0, extra.data ? &extra : nullptr) == kAvPacketNoSpace) {
                std::this_thread::sleep_for(kCloudBenchWait);
            }
            ++put;
        }
    };
    // Every frame taken by the intake and read or dropped by every list.
    auto drained = [&] {
        while (intake.taken.load(std::memory_order_acquire) < put) std::this_thread::sleep_for(kCloudBenchWait);
        for (;;) {
            int buffered = 0;
            intake.store.Lock();
            for (auto& list : intake.lists) buffered += list->GetBufferCount();
            intake.store.Unlock();
            if (buffered == 0) return;
            std::this_thread::sleep_for(kCloudBenchWait);
        }
    };

    // Warm-up, two windows long: the store's pool and the lists' nodes grow
    // here to the most the road holds, first with the readers held, then
    // with them reading. The board clock's watcher, which the first long
    // wait would start, starts here too.
    Board::Clock::StartClockWatcher();
    for (int half = 0; half < 2; ++half) {
        const double warmStart = BenchSupport::Now();
        do {
            pass();
        } while (BenchSupport::Now() - warmStart < windows.seconds);
        held = false;
    }
    drained();
    std::vector<double> wall, cpu, putCpu, queueCpu, readerCpu;
    const int64_t readBefore = read.load();
    const long faultsStart = CloudBenchFaults();
    int64_t measured = 0;
    auto nodesMade = [&] {
        int64_t n = 0;
        intake.store.Lock();
        for (auto& list : intake.lists) n += list->NodesCreated();
        intake.store.Unlock();
        return n;
    };
    const int64_t nodesBefore = nodesMade();
    BenchHeap::Reset();
    for (int w = 0; w < windows.count; ++w) {
        const int64_t first = put;
        const double start = BenchSupport::Now();
        const double cpuStart = BenchSupport::CpuSeconds(RUSAGE_SELF);
        const int64_t putCpuStart = CloudBenchThreadCpuNs();
        const int64_t queueCpuStart = BenchSupport::NamedThreadsCpuNs("av_packet_proce");
        const int64_t readerCpuStart = BenchSupport::NamedThreadsCpuNs(kCloudBenchReaderName);
        // The heap calls of the road alone: the thread readings above read
        // /proc through streams and strings, and so do the ones below.
        BenchHeap::SetCounting(true);
        do {
            pass();
        } while (BenchSupport::Now() - start < windows.seconds);
        drained();
        const double seconds = BenchSupport::Now() - start;
        const double cpuSeconds = BenchSupport::CpuSeconds(RUSAGE_SELF) - cpuStart;
        BenchHeap::SetCounting(false);
        const double frameCount = static_cast<double>(put - first);
        measured += put - first;
        wall.push_back(seconds * 1e9 / frameCount);
        cpu.push_back(cpuSeconds * 1e9 / frameCount);
        putCpu.push_back(static_cast<double>(CloudBenchThreadCpuNs() - putCpuStart) / frameCount);
        queueCpu.push_back(static_cast<double>(BenchSupport::NamedThreadsCpuNs("av_packet_proce") - queueCpuStart) /
                           frameCount);
        readerCpu.push_back(
            static_cast<double>(BenchSupport::NamedThreadsCpuNs(kCloudBenchReaderName) - readerCpuStart) / frameCount);
    }
    const long faults = CloudBenchFaults() - faultsStart;
    const int64_t readCount = read.load() - readBefore;
    const int64_t nodes = nodesMade() - nodesBefore;

    running = false;
    for (auto& list : intake.lists) list->WakeReader();
    for (auto& t : readers) t.join();
    av_packet_detach(queue, "0-0");
    for (auto& list : intake.lists) list->ClearBuffer(true, nullptr);
    av_packet_stop(queue);
    using BenchSupport::Median;
    return {Median(wall),
            Median(cpu),
            BenchHeap::Calls(),
            static_cast<uint64_t>(nodes),
            static_cast<double>(faults) / static_cast<double>(measured),
            Median(putCpu),
            Median(queueCpu),
            Median(readerCpu),
            readCount};
}

// The reference: each payload copied once into a buffer made beforehand,
// in windows as long as the road's; the median of the windows.
double CloudBenchMemcpy(const std::vector<CloudBenchFrame>& frames, const CloudBenchWindows& windows) {
    uint32_t largest = 0;
    for (const CloudBenchFrame& f : frames) largest = std::max(largest, f.length);
    std::vector<uint8_t> target(largest);
    volatile uint8_t sink = 0;
    std::vector<double> perFrame;
    for (int w = 0; w < windows.count; ++w) {
        int64_t copied = 0;
        const double start = BenchSupport::Now();
        do {
            for (const CloudBenchFrame& f : frames) {
                std::memcpy(target.data(), f.data, f.length);
                sink = sink + target[f.length - 1];
            }
            copied += static_cast<int64_t>(frames.size());
        } while (BenchSupport::Now() - start < windows.seconds);
        perFrame.push_back((BenchSupport::Now() - start) * 1e9 / static_cast<double>(copied));
    }
    return BenchSupport::Median(perFrame);
}

void CloudBenchPrintRow(int lists, const CloudBenchResult& r, double reference, const char* note) {
    std::printf("%-6d %10.1f %12.1f %6llu (%llu) %13.3f %10.1f %10.1f  %.0f, %.0f, %.0f  %s\n", lists, r.nsPerFrame,
                r.cpuNsPerFrame, static_cast<unsigned long long>(r.heapCalls),
                static_cast<unsigned long long>(r.nodesMade), r.faultsPerFrame, reference,
                r.cpuNsPerFrame / reference, r.putCpuNsPerFrame, r.queueCpuNsPerFrame, r.readerCpuNsPerFrame, note);
}

}  // namespace

int main(int argc, char** argv) {
    CloudBenchWindows windows{5, 0.25};
    int onlyLists = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--windows") == 0) windows.count = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--window-ms") == 0) windows.seconds = std::atof(argv[i + 1]) / 1000;
        if (std::strcmp(argv[i], "--lists") == 0) onlyLists = std::atoi(argv[i + 1]);
    }
    if (windows.count < 1 || !(windows.seconds > 0) || (onlyLists != 0 && onlyLists != 1 && onlyLists != 4)) {
        std::fprintf(stderr, "usage: cloud_buffers_bench [--windows N] [--window-ms N] [--lists 1|4]\n");
        return 2;
    }
    TestSupport::MakeFreshBoard();
    const std::string clip = TestSupport::MediaFixtureData("main.h264");
    const std::string audio = TestSupport::MediaFixtureData("audio_8k.alaw");
    if (clip.empty() || audio.size() < kCloudBenchAudioBytes) {
        std::fprintf(stderr, "cloud_buffers: the media fixtures could not be made\n");
        return 1;
    }
    std::vector<CloudBenchFrame> frames;
    size_t audioAt = 0;
    for (const CloudBenchFrame& picture : CloudBenchPictures(clip)) {
        frames.push_back(picture);
        if (audioAt + kCloudBenchAudioBytes > audio.size()) audioAt = 0;
        frames.push_back({reinterpret_cast<const uint8_t*>(audio.data()) + audioAt, kCloudBenchAudioBytes,
                          false, false});
        audioAt += kCloudBenchAudioBytes;
    }
    if (frames.size() < 4) {
        std::fprintf(stderr, "cloud_buffers: no pictures in the clip\n");
        return 1;
    }
    int64_t bytes = 0;
    for (const CloudBenchFrame& f : frames) bytes += f.length;

    const double reference = CloudBenchMemcpy(frames, windows);
    std::printf("cloud_buffers: %zu frames per pass (mean %lld bytes), medians of %d windows of at least %.0f ms, "
                "heap calls by %s\n",
                frames.size(), static_cast<long long>(bytes / static_cast<int64_t>(frames.size())), windows.count,
                windows.seconds * 1000, BenchHeap::Method());
    std::printf("%-6s %10s %12s %13s %13s %10s %10s  %s\n", "lists", "ns/frame", "cpu ns/frame",
                "heap (nodes)", "faults/frame", "memcpy ns", "cpu ratio", "cpu ns/frame: put, queue, readers");
    bool ok = true;
    for (int lists : {1, 4}) {
        if (onlyLists != 0 && lists != onlyLists) continue;
        const CloudBenchResult r = CloudBenchRoad(frames, lists, windows);
        CloudBenchPrintRow(lists, r, reference, "");
        const std::string what = std::to_string(lists) + " packet list" + (lists == 1 ? "" : "s") + ", ";
        BenchSupport::PrintFigure(what + "frame road", "ns/frame", BenchSupport::Better::kLower, r.nsPerFrame,
                                  "one memcpy into a preallocated buffer", reference);
        // The memcpy runs on one thread: its processor time is its wall time.
        BenchSupport::PrintFigure(what + "frame road, processor time", "ns/frame", BenchSupport::Better::kLower,
                                  r.cpuNsPerFrame, "one memcpy into a preallocated buffer", reference);
        ok = BenchSupport::CheckFigure(what + "heap calls once warm, beyond the list nodes made",
                                       static_cast<double>(r.heapCalls) - static_cast<double>(r.nodesMade)) &&
             ok;
    }
    if (onlyLists == 0) {
        // Faces in the stream, one list: the unit request per video frame.
        const struct {
            CloudBenchFaces mode;
            const char* name;
        } faceRuns[] = {{CloudBenchFaces::kNoneKept, "faces in the stream, none kept"},
                        {CloudBenchFaces::kBoxesKept, "faces in the stream, four boxes kept per frame"}};
        for (const auto& run : faceRuns) {
            const CloudBenchResult r = CloudBenchRoad(frames, 1, windows, run.mode);
            CloudBenchPrintRow(1, r, reference, run.name);
            BenchSupport::PrintFigure(std::string("1 packet list, ") + run.name + ", frame road", "ns/frame",
                                      BenchSupport::Better::kLower, r.nsPerFrame,
                                      "one memcpy into a preallocated buffer", reference);

        }
    }
    return ok ? 0 : 1;
}
