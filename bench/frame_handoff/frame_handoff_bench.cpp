// Time per frame of the live road inside the program: a producer's
// NotifyStream, the adaptor's listener (the frame record with its codec
// description), cc_api_send_frame and the core's cloud session
// set_streaming (a recording session's, which answers at once), beside the
// same set_streaming called directly with a record made beforehand, in one
// run; 4 producer threads, payloads 1 KB to 400 KB.
//
//   frame_handoff_bench [--frames N] [--rounds N]   (frames per thread)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figure.h"
#include "cloudstream/include/brook_stream.h"
#include "private/mainprocess/Core.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "src/adaptor/FrameHandoff.h"
#include "bases/bus/StreamNoticeManager.h"
#include "src/main/RealCoreFace.h"
#include "src/stream/MediaPacket.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

namespace {

constexpr int kHandoffBenchThreads = 4;

// The adaptor's listener with a fixed 1920x1080 description.
const Adaptor::CFrameHandoff& HandoffBenchListener() {
    static const Adaptor::CFrameHandoff handoff(
        [](int, Device::VideoInfo& info) {
            info.width = 1920;
            info.height = 1080;
            return true;
        },
        [](int, Device::AudioFormat&) { return false; }, Adaptor::RealCoreFace());
    return handoff;
}

int HandoffBenchCallback(const Stream::StreamInfo* header, const void* payload, int) {
    return HandoffBenchListener().OnFrame(header, payload);
}

// Nanoseconds per frame over all threads: each runs `frames` calls of body.
template <typename Body>
double HandoffBenchRun(int frames, int rounds, Body body) {
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        const double start = BenchSupport::Now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kHandoffBenchThreads; ++t) {
            threads.emplace_back([&body, frames, t] {
                for (int i = 0; i < frames; ++i) body(t, i);
            });
        }
        for (std::thread& thread : threads) thread.join();
        const double ns = (BenchSupport::Now() - start) * 1e9 / (static_cast<double>(frames) * kHandoffBenchThreads);
        best = r == 0 ? ns : std::min(best, ns);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 20000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    // An empty receiver: the bench measures the hand-off, not a recording.
    // The Core the flat interface reaches hands it on; its card recorder is
    // one that is not there, so no card is asked.
    TestSupport::CRecordingCloudSession cloud;
    cloud.IgnoreFrames(true);
    const CloudSessionFace face = cloud.Face();
    Core::Links links = Core::ProductLinks();
    links.cloud = face;
    links.recorder = SDCardRecorderFace();
    Core core(links);
    Manager::IStreamNoticeManager* notices = Manager::IStreamNoticeManager::Instance();
    notices->SetStreamCallback(&HandoffBenchCallback);

    for (uint32_t size : {1024u, 16384u, 102400u, 409600u}) {
        std::vector<uint8_t> payload(size, 0x5A);
        Stream::StreamInfo header{};
        header.streamId = 0;
        header.length = size;
        header.utcTime = 1700000000000ULL;
        header.format = Stream::kMediaVideo;
        header.codec = 1;
        header.type = 'P';

        const double ours = HandoffBenchRun(frames, rounds, [&](int, int i) {
            Stream::StreamInfo info = header;
            info.seq = static_cast<uint32_t>(i);
            notices->NotifyStream(&info, payload.data(), static_cast<int>(size));
        });
        const double direct = HandoffBenchRun(frames, rounds, [&](int, int i) {
            MediaFrameHeader frame{};
            frame.timeMs = header.utcTime;
            frame.packetValue = static_cast<uint32_t>(i);
            frame.mediaType = Stream::kMediaVideo;
            frame.codec = 1;
            frame.frameType = 'P';
            frame.codecParam1 = 1920;
            frame.codecParam2 = 1080;
            frame.data = payload.data();
            frame.length = size;
            face.set_streaming(0, &frame, 0);
        });
        std::printf("payload %u bytes: hand-off %.1f ns/frame, direct %.1f ns/frame\n", size, ours, direct);
        BenchSupport::PrintFigure("frame hand-off, " + std::to_string(size / 1024) + " KB payload, 4 threads",
                                  "ns/frame", BenchSupport::Better::kLower, ours,
                                  "Brook_Stream_SetStreaming called directly", direct);
    }
    notices->SetStreamCallback(nullptr);
    return 0;
}
