// The microphone road's encoders beside the packaged tools on the same PCM,
// as processor time per frame and its ratio, best of several rounds:
//  - AAC: our encoder (libavcodec's native "aac" behind our ring and ADTS
//    header) per 1024-sample frame, beside
//    "ffmpeg -f s16le -ar 8000 -ac 1 -i in.raw -c:a aac -b:a 8k -f adts";
//  - G.711 A-law: our codec per 640-byte chunk into the chunk's code
//    array, as the capture loop does it, beside sox's A-law conversion.
// Both sides run as child programs (ours is this program again, in its
// child mode), so each carries its own start-up.
// It also reports the capture loop's processor time per 80 ms frame with
// every output on (PCM and G.711, or PCM and AAC; streams 0, 2 and 3), on
// the simulated chip, frames taken one at a time on a manual clock.
//
//   audio_bench [--smoke] [--seconds N]     (default 600 s of PCM)
//   audio_bench --child aac|g711 IN OUT
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/child_timing.h"
#include "bench/support/figure.h"
#include "device/audio/AACEncoder.h"
#include "device/audio/AudioManager.h"
#include "device/conf/DeviceConfig.h"
#include "device/reboot/ExceptionProc.h"
#include "plt/psdk_config.h"
#include "plt/psdk_sys.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "bases/bus/StreamNoticeManager.h"
#include "src/stream/G711aCodec.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/device/audio_steps.h"
#include "tests/device/device_services.h"
#include "tests/support/test_board.h"

namespace {

using BenchSupport::Timing;

constexpr int kAbRate = 8000;
constexpr int kAbAacFrameBytes = 2048;
constexpr int kAbChunkBytes = 640;

// ---- child mode: our encoders over a file ------------------------------------

// Reads the PCM in pieces of `piece` bytes through stdio, as the tools
// beside it do, and hands each to encode(data, length, out).
template <typename EncodeFn>
int AbChild(const std::string& in, const std::string& out, size_t piece, EncodeFn encode) {
    FILE* src = std::fopen(in.c_str(), "rb");
    FILE* dst = std::fopen(out.c_str(), "wb");
    int rc = src && dst ? 0 : 1;
    std::vector<uint8_t> buffer(piece);
    size_t n = 0;
    while (rc == 0 && (n = std::fread(buffer.data(), 1, piece, src)) > 0) {
        if (!encode(buffer.data(), static_cast<int>(n), dst)) rc = 1;
    }
    if (src) std::fclose(src);
    if (dst && std::fclose(dst) != 0) rc = 1;
    return rc;
}

int AbChildAac(const std::string& in, const std::string& out) {
    Device::AACEncoder aac;
    if (!aac.init(kAbRate, 1, 16)) return 1;
    return AbChild(in, out, kAbAacFrameBytes, [&aac](const uint8_t* data, int length, FILE* dst) {
        aac.putData(data, length);
        uint8_t* frame = nullptr;
        const int bytes = aac.getData(&frame);
        return bytes <= 0 || std::fwrite(frame, 1, static_cast<size_t>(bytes), dst) == static_cast<size_t>(bytes);
    });
}

int AbChildG711(const std::string& in, const std::string& out) {
    Stream::CG711aCodec codec;
    return AbChild(in, out, kAbChunkBytes, [&codec](const uint8_t* data, int length, FILE* dst) {
        uint8_t codes[kAbChunkBytes / 2];
        const int count = codec.Encode(data, length, codes);
        return count > 0 && std::fwrite(codes, 1, static_cast<size_t>(count), dst) == static_cast<size_t>(count);
    });
}

// ---- the capture loop --------------------------------------------------------

long long g_abPublished = 0;
int AbListen(const Stream::StreamInfo*, const void*, int length) {
    g_abPublished += length;
    return 0;
}

// Processor time (µs) of the capture loop and its AAC thread per frame.
double AbCaptureLoop(const std::string& payload, int frames) {
    psdk_params_reset();
    g_psdk_config->audio_payload = payload;
    g_psdk_device_caps->second_stream = 1;
    g_psdk_device_caps->third_stream = 1;
    TestSupport::ReplaceBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nSupportMicphone=On\nAudioEnPcm=On\n");
    Device::CDeviceConfig::Instance().DeviceConfGetUser();
    Board::Clock::ManualScope clock;
    if (psdk_sys_start() != 0 || psdk_init("/opt/pelux", "/etc/conf", "QN-C21") != 0) return -1;
    Manager::IStreamNoticeManager::Instance()->SetStreamCallback(&AbListen);
    double perFrame = -1;
    {
        Device::CAudioManager manager;
        AudioSteps::FrameClock steps(manager, Board::Clock::MonotonicUs());
        manager.Start();
        bool ok = manager.IsStarted() && steps.Take(2);  // the road opens
        const int64_t before = BenchSupport::NamedThreadsCpuNs("AudioManager");
        for (int i = 0; ok && i < frames; ++i) {
            ok = steps.Take(1) && (payload != "aac" || steps.DrainAac());
        }
        const int64_t spent = BenchSupport::NamedThreadsCpuNs("AudioManager") - before;
        if (ok) perFrame = static_cast<double>(spent) / 1000.0 / frames;
        AudioSteps::Pumped([&] { manager.Stop(); });
    }
    Manager::IStreamNoticeManager::Instance()->SetStreamCallback(nullptr);
    psdk_sys_stop();
    psdk_params_reset();
    return perFrame;
}

// ---- the peers -----------------------------------------------------------------

Timing AbMeasure(const std::vector<std::string>& argv, const std::string& log, int rounds) {
    return BenchSupport::Measure(argv, log, rounds, HttpcPeers::RunProgram);
}

// A sweep with some noise: the encoders work as on speech, not on silence.
std::string AbPcm(int seconds) {
    std::string pcm(static_cast<size_t>(seconds) * kAbRate * 2, '\0');
    uint32_t noise = 1;
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const double t = static_cast<double>(i) / kAbRate;
        const double hz = 200 + 1800 * (0.5 + 0.5 * std::sin(t * 0.7));
        noise = noise * 1103515245 + 12345;
        const double v = 9000 * std::sin(2 * M_PI * hz * t) + static_cast<int>((noise >> 16) % 2001) - 1000;
        const auto s = static_cast<int16_t>(v);
        pcm[2 * i] = static_cast<char>(s & 0xff);
        pcm[2 * i + 1] = static_cast<char>((s >> 8) & 0xff);
    }
    return pcm;
}

// One side's processor time per unit, its start-up taken out: the time on
// the whole PCM less the time on a single unit of it.
struct AbSide {
    Timing whole;
    Timing single;
    double PerUnitUs(double units) const {
        const double net = whole.cpu - single.cpu;
        return units > 1 && net > 0 ? net * 1e6 / (units - 1) : 0.0;
    }
    bool ok() const { return whole.ok && single.ok; }
};

// argv with the input file's place marked by "{in}".
AbSide AbMeasureSide(std::vector<std::string> argv, const std::string& whole, const std::string& single,
                     const std::string& log, int rounds) {
    AbSide side;
    // The whole PCM last, so that the outputs left behind are of it.
    for (const std::string* in : {&single, &whole}) {
        std::vector<std::string> run = argv;
        for (std::string& a : run) {
            if (a == "{in}") a = *in;
        }
        (in == &whole ? side.whole : side.single) = AbMeasure(run, log, rounds);
    }
    return side;
}

void AbPrintRow(const char* what, double units, const char* unit, const AbSide& ours, const char* refName,
                const AbSide& ref) {
    const double oursUs = ours.PerUnitUs(units);
    const double refUs = ref.PerUnitUs(units);
    std::printf("  %s: ours %.2f us/%s cpu (start-up %.3f s) | %s %.2f us/%s cpu (start-up %.3f s) | "
                "cpu ratio %.2f\n",
                what, oursUs, unit, ours.single.cpu, refName, refUs, unit, ref.single.cpu,
                refUs > 0 ? oursUs / refUs : 0.0);
    BenchSupport::PrintFigure(std::string(what) + ", processor time", std::string("us/") + unit,
                              BenchSupport::Better::kLower, oursUs, refName, refUs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "aac") == 0) return AbChildAac(argv[3], argv[4]);
        if (std::strcmp(argv[2], "g711") == 0) return AbChildG711(argv[3], argv[4]);
        return 2;
    }
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    int seconds = 600;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    }
    if (smoke) seconds = 2;
    if (seconds < 1) seconds = 1;
    const int rounds = smoke ? 1 : 3;
    const int loopFrames = smoke ? 5 : 250;

    const std::string work = HttpcPeers::MakeTempDir("audio-bench");
    if (work.empty()) return 1;
    const std::string in = work + "/in.raw";
    const std::string pcm = AbPcm(seconds);
    HttpcPeers::WriteFile(in, pcm);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';

    const double aacFrames = static_cast<double>(pcm.size() / kAbAacFrameBytes);
    const double chunks = std::ceil(static_cast<double>(pcm.size()) / kAbChunkBytes);
    const std::string oneFrame = work + "/frame.raw";
    const std::string oneChunk = work + "/chunk.raw";
    HttpcPeers::WriteFile(oneFrame, pcm.substr(0, kAbAacFrameBytes));
    HttpcPeers::WriteFile(oneChunk, pcm.substr(0, kAbChunkBytes));
    std::printf("audio encoders on %d s of 8 kHz mono PCM (best of %d; start-up: the same on one frame)\n", seconds,
                rounds);
    AbSide oursAac = AbMeasureSide({self, "--child", "aac", "{in}", work + "/ours.aac"}, in, oneFrame,
                                   work + "/ours-aac.log", rounds);
    AbSide refAac = AbMeasureSide({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", "8000", "-ac", "1",
                                   "-i", "{in}", "-c:a", "aac", "-b:a", "8k", "-f", "adts", work + "/ref.aac"},
                                  in, oneFrame, work + "/ffmpeg.log", rounds);
    AbPrintRow("AAC encode", aacFrames, "frame", oursAac, "ffmpeg -c:a aac", refAac);
    AbSide oursG711 = AbMeasureSide({self, "--child", "g711", "{in}", work + "/ours.al"}, in, oneChunk,
                                    work + "/ours-g711.log", rounds);
    AbSide refG711 = AbMeasureSide({"/usr/bin/sox", "-D", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c",
                                    "1", "{in}", "-t", "raw", "-e", "a-law", work + "/ref.al"},
                                   in, oneChunk, work + "/sox.log", rounds);
    AbPrintRow("G.711 encode", chunks, "chunk", oursG711, "sox -e a-law", refG711);
    const bool sizesAgree = HttpcPeers::ReadFile(work + "/ours.al").size() == pcm.size() / 2 &&
                            HttpcPeers::ReadFile(work + "/ref.al").size() == pcm.size() / 2;

    TestSupport::MakeFreshBoard();
    if (!DeviceTest::StartServices("device.log", 7)) return 1;
    const double g711Loop = AbCaptureLoop("g711a", loopFrames);
    const double aacLoop = AbCaptureLoop("aac", loopFrames);
    std::printf("  capture loop, %d frames of 640 samples, streams 0/2/3: PCM+G.711 %.1f us/frame, PCM+AAC %.1f "
                "us/frame (AudioManager threads' cpu)\n",
                loopFrames, g711Loop, aacLoop);
    Device::CExceptionProc::Instance()->Stop();

    if (!oursAac.ok() || !refAac.ok() || !oursG711.ok() || !refG711.ok() || !sizesAgree || g711Loop < 0 || aacLoop < 0) {
        std::fprintf(stderr, "a run failed; logs in %s\n", work.c_str());
        return 1;
    }
    HttpcPeers::RemoveTree(work);
    return 0;
}
