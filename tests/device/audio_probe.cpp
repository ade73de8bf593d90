// A test tool for the Python tests of the microphone road: runs the audio
// manager on the board named by PELUX_ROOT under a manual clock for a number
// of frames, one at a time, and writes what it published.
//
//   audio_probe [--rate HZ] [--payload g711a|aac|pcm] [--pcm on|off]
//               [--speex DB] [--frames N] --out DIR
//
// Prints "specific HEX" (the encoder service's AAC configuration) and one
// line per packet: "packet STREAM CODEC PTS LENGTH SEQ". Stream 0's payloads
// go to DIR/pcm.raw, DIR/g711.alaw and DIR/aac.adts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "device/audio/AudioEncoder.h"
#include "device/audio/AudioManager.h"
#include "device/conf/DeviceConfig.h"
#include "device/reboot/ExceptionProc.h"
#include "plt/psdk_config.h"
#include "plt/psdk_sys.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "bases/bus/StreamNoticeManager.h"
#include "src/stream/MediaPacket.h"
#include "tests/device/audio_steps.h"
#include "tests/device/device_services.h"

namespace {

[[noreturn]] void ProbeFail(const std::string& what) {
    std::fprintf(stderr, "audio_probe: %s\n", what.c_str());
    std::exit(2);
}

struct ProbeOutput {
    std::mutex lock;
    std::ofstream pcm, g711, aac;
    std::vector<std::string> lines;
    size_t aacFrames = 0;
} g_probe;

int ProbeListen(const Stream::StreamInfo* h, const void* payload, int length) {
    std::lock_guard<std::mutex> guard(g_probe.lock);
    char line[160];
    std::snprintf(line, sizeof line, "packet %d %d %llu %u %u", h->streamId, h->codec,
                  static_cast<unsigned long long>(h->pts), h->length, h->seq);
    g_probe.lines.push_back(line);
    if (h->streamId != 0) return 0;
    std::ofstream* out = h->codec == Stream::kCodecPcm    ? &g_probe.pcm
                         : h->codec == Stream::kCodecG711A ? &g_probe.g711
                         : h->codec == Stream::kCodecAac   ? &g_probe.aac
                                                          : nullptr;
    if (out) out->write(static_cast<const char*>(payload), length);
    if (h->codec == Stream::kCodecAac) ++g_probe.aacFrames;
    return 0;
}

size_t ProbeAacFrames() {
    std::lock_guard<std::mutex> guard(g_probe.lock);
    return g_probe.aacFrames;
}

}  // namespace

int main(int argc, char** argv) {
    int rate = 8000;
    std::string payload = "g711a";
    bool pcm = true;
    int speex = 0;
    int frames = 10;
    std::string out;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const std::string value = argv[i + 1];
        if (opt == "--rate") rate = std::atoi(value.c_str());
        else if (opt == "--payload") payload = value;
        else if (opt == "--pcm") pcm = value == "on";
        else if (opt == "--speex") speex = std::atoi(value.c_str());
        else if (opt == "--frames") frames = std::atoi(value.c_str());
        else if (opt == "--out") out = value;
        else ProbeFail("unknown option " + opt);
    }
    if (out.empty() || frames < 1) ProbeFail("usage: audio_probe [options] --out DIR");
    if (!std::getenv("PELUX_ROOT")) ProbeFail("PELUX_ROOT is not set");

    if (!DeviceTest::StartServices("audio_probe.log", 3)) ProbeFail("reboot causes did not start");
    Board::Clock::ManualScope clock;

    psdk_params_reset();
    g_psdk_config->audio_sample_rate = rate;
    g_psdk_config->audio_payload = payload;
    if (speex < 0) {
        g_psdk_device_caps->support_speex = 1;
        g_psdk_config->audio_speex_denoise = speex;
        g_psdk_config->audio_speex_frame_duration = 20;
    }
    std::ofstream(Board::Path("/etc/conf/userconfig.ini"), std::ios::trunc)
        << "[USERINFO]\nSupportMicphone=On\nAudioEnPcm=" << (pcm ? "On" : "Off") << "\n";
    Device::CDeviceConfig::Instance().DeviceConfGetUser();

    g_probe.pcm.open(out + "/pcm.raw", std::ios::binary | std::ios::trunc);
    g_probe.g711.open(out + "/g711.alaw", std::ios::binary | std::ios::trunc);
    g_probe.aac.open(out + "/aac.adts", std::ios::binary | std::ios::trunc);
    if (!g_probe.pcm || !g_probe.g711 || !g_probe.aac) ProbeFail("cannot write into " + out);

    if (psdk_sys_start() != 0 || psdk_init("/opt/pelux", "/etc/conf", "QN-C21") != 0) ProbeFail("platform down");
    {
        Device::CAudioEncoder encoder;
        Base::CBuffer specific;
        std::string hex;
        if (encoder.GetAudioSpecific(0, specific)) {
            for (int i = 0; i < specific.Size(); ++i) {
                char b[3];
                std::snprintf(b, sizeof b, "%02x", specific.Data()[i]);
                hex += b;
            }
        }
        std::printf("specific %s\n", hex.c_str());
    }
    Manager::IStreamNoticeManager::Instance()->SetStreamCallback(&ProbeListen);
    Device::CAudioManager manager;
    AudioSteps::FrameClock steps(manager, Board::Clock::MonotonicUs());
    manager.Start();
    if (!manager.IsStarted()) ProbeFail("audio did not start");
    for (int i = 0; i < frames; ++i) {
        if (!steps.Take(1)) ProbeFail("capture stalled");
        if (payload == "aac" && !steps.DrainAac()) ProbeFail("AAC encoding stalled");
    }
    // The last frames out of the AAC thread (the encoder keeps one back).
    if (payload == "aac") {
        const size_t expected = static_cast<size_t>(frames) * (rate / 1000) * 80 * 2 / 2048 - 1;
        if (!steps.DrainAac(true)) ProbeFail("AAC encoding stalled");
        // Real time only stops a hang.
        for (int waited = 0; ProbeAacFrames() < expected && waited < 20000; ++waited) usleep(1000);
    }
    Manager::IStreamNoticeManager::Instance()->SetStreamCallback(nullptr);
    AudioSteps::Pumped([&] { manager.Stop(); });
    psdk_sys_stop();
    Device::CExceptionProc::Instance()->Stop();
    std::lock_guard<std::mutex> guard(g_probe.lock);
    for (const std::string& line : g_probe.lines) std::printf("%s\n", line.c_str());
    return 0;
}
