// Cost of the image analysis steps at 320 x 240 on the simulated chip:
//  - a motion step (psdk_md_get_v2: capture, copy, block difference)
//    beside the capture alone (psdk_md_get and release), in processor time
//    of the calling thread, so that waiting for the next frame counts in
//    neither;
//  - a detection step (psdk_pd_get: conversion and the kit stand-in) beside
//    libswscale's NV12 to RGB24 conversion of the same frame, wall time.
// Each step's share of the 100 ms between two analysis frames is printed,
// not enforced.
//
//   analysis_bench [--rounds N] [--passes N]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench/support/figure.h"
#include "plt/psdk_config.h"
#include "plt/psdk_md.h"
#include "plt/psdk_pd.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_video.h"
#include "sim/mi/sim_controls.h"
#include "src/cg/board/clock.h"
#include "tests/support/test_board.h"

namespace {

constexpr int kAbW = 320, kAbH = 240;

double AbThreadCpuMs() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Moves the board's manual clock on while the steps wait for frames.
class AbPump {
public:
    AbPump() : thread_([this] {
        while (!stop_) {
            Board::Clock::Advance(2000);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }) {}
    ~AbPump() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 30;
    int passes = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (rounds < 1 || passes < 1) {
        std::fprintf(stderr, "usage: analysis_bench [--rounds N] [--passes N]\n");
        return 2;
    }
    TestSupport::MakeFreshBoard();
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "motion = 0 3334 5000 3333\npeople = 1000 2000 1500 5000\n");
    Board::Clock::ManualScope clock;
    psdk_params_reset();
    psdk_config& cfg = *g_psdk_config;
    cfg.sensor_name = "gc2063";
    // Small encoder pictures: the encoders run beside the analysis.
    for (int e : {PSDK_ENTRY_MAIN_SUPER_HIGH, PSDK_ENTRY_MAIN_NORMAL, PSDK_ENTRY_SNAPSHOT}) {
        cfg.streams[e].width = 320;
        cfg.streams[e].height = 180;
    }
    g_psdk_analysis_config->md_width = kAbW;
    g_psdk_analysis_config->md_height = kAbH;
    int status = 1;
    {
        AbPump pump;
        if (psdk_init("/opt/pelux", "/etc/conf", "QN-C21") != 0 || psdk_sys_start() != 0 || psdk_video_start() != 0 ||
            psdk_md_recv_start() != 0) {
            std::fprintf(stderr, "analysis_bench: the pipeline did not start\n");
        } else {
            double step = 1e30, capture = 1e30, detect = 1e30, convert = 1e30;
            psdk_md_result* result = nullptr;
            psdk_md_get_v2(&result);  // primes
            psdk_video_frame_data frame;
            std::vector<uint8_t> rgb(kAbW * kAbH * 3);
            SwsContext* sws = sws_getContext(kAbW, kAbH, AV_PIX_FMT_NV12, kAbW, kAbH, AV_PIX_FMT_RGB24, SWS_POINT,
                                             nullptr, nullptr, nullptr);
            bool ok = sws && psdk_md_get(&frame, 20000) == 0;
            for (int p = 0; ok && p < passes; ++p) {
                psdk_md_release(&frame);
                double cpu = 0;
                for (int r = 0; ok && r < rounds; ++r) {
                    const double start = AbThreadCpuMs();
                    ok = psdk_md_get_v2(&result) == 0;
                    cpu += AbThreadCpuMs() - start;
                }
                step = std::min(step, cpu / rounds);
                cpu = 0;
                for (int r = 0; ok && r < rounds; ++r) {
                    const double start = AbThreadCpuMs();
                    ok = psdk_md_get(&frame, 20000) == 0 && psdk_md_release(&frame) == 0;
                    cpu += AbThreadCpuMs() - start;
                }
                capture = std::min(capture, cpu / rounds);
                ok = ok && psdk_md_get(&frame, 20000) == 0;
                const MI_SYS_FrameData_t& d = frame.info.stFrameData;
                const uint8_t* src[4] = {static_cast<uint8_t*>(d.pVirAddr[0]), static_cast<uint8_t*>(d.pVirAddr[1]),
                                         nullptr, nullptr};
                const int srcStride[4] = {static_cast<int>(d.u32Stride[0]), static_cast<int>(d.u32Stride[1]), 0, 0};
                uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
                const int dstStride[4] = {kAbW * 3, 0, 0, 0};
                double start = BenchSupport::Now();
                for (int r = 0; ok && r < rounds; ++r) {
                    psdk_pd_result* people = nullptr;
                    ok = psdk_pd_get(&frame, nullptr, &people) == 0;
                }
                detect = std::min(detect, (BenchSupport::Now() - start) * 1e3 / rounds);
                start = BenchSupport::Now();
                for (int r = 0; ok && r < rounds; ++r) sws_scale(sws, src, srcStride, 0, kAbH, dst, dstStride);
                convert = std::min(convert, (BenchSupport::Now() - start) * 1e3 / rounds);
            }
            if (ok) {
                psdk_md_release(&frame);
                std::fprintf(stderr, "motion step %.3f ms (%.2f%% of 100 ms), capture %.3f ms\n", step, step, capture);
                std::fprintf(stderr, "detection step %.3f ms (%.2f%% of 100 ms), swscale NV12 to RGB24 %.3f ms\n",
                             detect, detect, convert);
                BenchSupport::PrintFigure("motion step (psdk_md_get_v2) at 320 x 240, thread processor time", "ms",
                                          BenchSupport::Better::kLower, step, "the capture alone (psdk_md_get, release)",
                                          capture);
                BenchSupport::PrintFigure("detection step (psdk_pd_get) at 320 x 240", "ms",
                                          BenchSupport::Better::kLower, detect,
                                          "libswscale NV12 to RGB24 of the same frame", convert);
                status = 0;
            } else {
                std::fprintf(stderr, "analysis_bench: a step failed\n");
            }
            sws_freeContext(sws);
            psdk_md_recv_stop();
        }
        psdk_video_stop();
        psdk_sys_stop();
    }
    return status;
}
