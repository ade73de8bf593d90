// Processor cost per picture of the simulated encoders, pulled through
// MI_VENC as the platform layer pulls them (render, encode, queue, take,
// give back), with the board clock moved on by hand so that nothing waits
// for real time:
//   - the live backend (libx264) next to ffmpeg's command line encoding the
//     same rendered frames with "-preset ultrafast -tune zerolatency";
//   - the replay backend (a pre-encoded file), which must cost next to
//     nothing beside the pipeline.
//
//   sim_encoder_bench [--frames N] [--sizes WxH,WxH...]   (default 200 frames,
//                                                        640x360,1920x1080)
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/child_timing.h"
#include "bench/support/figure.h"
#include "sim/mi/mi.h"
#include "sim/mi/sim_scene.h"
#include "src/cg/board/clock.h"
#include "tests/support/test_board.h"

namespace {

namespace fs = std::filesystem;

// Processor time of this process (all threads): what a picture costs, free
// of the waits of the hand-moved board clock.
int64_t BenchCpuUs() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

bool BenchOk(MI_S32 rc, const char* what) {
    if (rc != MI_SUCCESS) std::fprintf(stderr, "%s failed: 0x%08x\n", what, static_cast<unsigned>(rc));
    return rc == MI_SUCCESS;
}

// Sensor, capture, video processing port 1 and an H.264 encoder at w x h.
bool BenchPipeline(int w, int h) {
    MI_VIF_DevAttr_t dev{};
    dev.eIntfMode = E_MI_VIF_MODE_MIPI;
    dev.eWorkMode = E_MI_VIF_WORK_MODE_RGB_REALTIME;
    MI_VIF_ChnPortAttr_t port{};
    port.stCapRect = MI_SYS_WindowRect_t{0, 0, 1920, 1080};
    port.stDestSize = MI_SYS_WindowSize_t{1920, 1080};
    MI_VPE_ChannelAttr_t vpe{};
    vpe.u16MaxW = 1920;
    vpe.u16MaxH = 1080;
    vpe.eRunningMode = E_MI_VPE_RUN_REALTIME_MODE;
    MI_VPE_PortMode_t mode{};
    mode.u16Width = static_cast<MI_U16>(w);
    mode.u16Height = static_cast<MI_U16>(h);
    mode.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    MI_VENC_ChnAttr_t attr{};
    attr.stVeAttr.eType = E_MI_VENC_MODTYPE_H264E;
    attr.stVeAttr.stAttrH264e = MI_VENC_AttrH26x_t{static_cast<MI_U32>(w), static_cast<MI_U32>(h), 0, 0, 1,
                                                   static_cast<MI_U32>(w), static_cast<MI_U32>(h), 1};
    attr.stRcAttr.eRcMode = E_MI_VENC_RC_MODE_H264VBR;
    attr.stRcAttr.stAttrH264Vbr = MI_VENC_RcVbr_t{50, 0, 25, 1, static_cast<MI_U32>(w) * h * 2, 48, 25};
    MI_SYS_ChnPort_t vif{E_MI_MODULE_ID_VIF, 0, 0, 0}, vpeIn{E_MI_MODULE_ID_VPE, 0, 0, 0};
    MI_SYS_ChnPort_t vpe1{E_MI_MODULE_ID_VPE, 0, 0, 1}, venc{E_MI_MODULE_ID_VENC, 0, 0, 0};
    return BenchOk(MI_SYS_Init(), "MI_SYS_Init") && BenchOk(MI_SNR_SetFps(0, 25), "MI_SNR_SetFps") &&
           BenchOk(MI_SNR_Enable(0), "MI_SNR_Enable") && BenchOk(MI_VIF_SetDevAttr(0, &dev), "MI_VIF_SetDevAttr") &&
           BenchOk(MI_VIF_EnableDev(0), "MI_VIF_EnableDev") &&
           BenchOk(MI_VIF_SetChnPortAttr(0, 0, &port), "MI_VIF_SetChnPortAttr") &&
           BenchOk(MI_VIF_EnableChnPort(0, 0), "MI_VIF_EnableChnPort") &&
           BenchOk(MI_VPE_CreateChannel(0, &vpe), "MI_VPE_CreateChannel") &&
           BenchOk(MI_VPE_StartChannel(0), "MI_VPE_StartChannel") &&
           BenchOk(MI_SYS_BindChnPort2(&vif, &vpeIn, 25, 25, E_MI_SYS_BIND_TYPE_REALTIME, 0), "bind") &&
           BenchOk(MI_VPE_SetPortMode(0, 1, &mode), "MI_VPE_SetPortMode") &&
           BenchOk(MI_VPE_EnablePort(0, 1), "MI_VPE_EnablePort") &&
           BenchOk(MI_VENC_CreateChn(0, &attr), "MI_VENC_CreateChn") &&
           BenchOk(MI_SYS_BindChnPort2(&vpe1, &venc, 25, 25, E_MI_SYS_BIND_TYPE_FRAME_BASE, 0), "bind") &&
           BenchOk(MI_VENC_StartRecvPic(0), "MI_VENC_StartRecvPic");
}

// Microseconds per picture over `frames` pictures; -1 on failure.
double BenchPull(int w, int h, int frames) {
    if (!BenchPipeline(w, h)) return -1;
    MI_S32 fd = MI_VENC_GetFd(0);
    // The first picture opens the encoder: not part of the steady cost.
    int64_t start = 0;
    bool ok = true;
    for (int i = 0; i <= frames && ok; ++i) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        struct timeval tv = {20, 0};
        MI_VENC_Pack_t pack;
        MI_VENC_Stream_t stream{};
        stream.pstPack = &pack;
        stream.u32PackCount = 1;
        ok = select(fd + 1, &set, nullptr, nullptr, &tv) == 1 && MI_VENC_GetStream(0, &stream, 0) == MI_SUCCESS &&
             MI_VENC_ReleaseStream(0, &stream) == MI_SUCCESS;
        if (i == 0) start = BenchCpuUs();
        Board::Clock::Advance(40000);
    }
    int64_t end = BenchCpuUs();
    MI_VENC_StopRecvPic(0);
    MI_SYS_Exit();
    return ok ? static_cast<double>(end - start) / frames : -1;
}

// ffmpeg's own libx264 (one thread, like the simulation's) on the same
// rendered frames: processor microseconds per frame, its start-up spread
// over the frames.
double BenchFfmpeg(const std::string& dir, int w, int h, int frames) {
    std::string raw = dir + "/frames.nv12";
    {
        std::ofstream out(raw, std::ios::binary | std::ios::trunc);
        std::vector<uint8_t> pic;
        for (int i = 0; i < frames; ++i) {
            SimMi::SceneFrame f;
            f.width = w;
            f.height = h;
            f.frameIndex = static_cast<uint64_t>(i);
            f.timeUs = int64_t{i} * 40000;
            SimMi::RenderScene(f, &pic);
            out.write(reinterpret_cast<const char*>(pic.data()), static_cast<std::streamsize>(pic.size()));
        }
    }
    char cmd[512];
    std::snprintf(cmd, sizeof(cmd),
                  "ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s %dx%d -r 25 -i %s -c:v libx264 -preset ultrafast "
                  "-tune zerolatency -threads 1 -g 50 -bf 0 -f null - </dev/null",
                  w, h, raw.c_str());
    double start = BenchSupport::CpuSeconds(RUSAGE_CHILDREN);
    int rc = std::system(cmd);
    double end = BenchSupport::CpuSeconds(RUSAGE_CHILDREN);
    fs::remove(raw);
    if (rc != 0) return -1;
    return (end - start) * 1e6 / frames;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 200;
    std::string sizes = "640x360,1920x1080";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--sizes") == 0) sizes = argv[i + 1];
    }
    // A board of our own (below TMPDIR) for the control files and the
    // replay clip.
    const std::string root = TestSupport::MakeFreshBoard();
    fs::create_directories(root + "/sim/ctl");
    fs::create_directories(root + "/sim/media");

    int status = 0;
    size_t pos = 0;
    while (pos < sizes.size()) {
        size_t comma = sizes.find(',', pos);
        std::string size = sizes.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? sizes.size() : comma + 1;
        int w = 0, h = 0;
        if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2) continue;

        std::ofstream(root + "/sim/ctl/encoder") << "backend = live\n";
        Board::Clock::UseManual();
        double live = BenchPull(w, h, frames);
        Board::Clock::UseReal();
        double peer = BenchFfmpeg(root, w, h, frames);

        std::string clip = root + "/sim/media/clip.h264";
        std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + size +
                           ":rate=25 -t 4 -c:v libx264 -preset ultrafast -g 50 -bf 0 -f h264 " + clip + " </dev/null";
        double replay = -1;
        if (std::system(make.c_str()) == 0) {
            std::ofstream(root + "/sim/ctl/encoder") << "backend = replay\nreplay.h264 = /sim/media/clip.h264\n";
            Board::Clock::UseManual();
            replay = BenchPull(w, h, frames);
            Board::Clock::UseReal();
        }
        if (live < 0 || peer < 0 || replay < 0) status = 1;
        std::printf("%s H.264, %d frames: live %.0f us/frame, ffmpeg libx264 %.0f us/frame (live/ffmpeg %.2f); "
                    "replay %.0f us/frame (%.1f%% of live)\n",
                    size.c_str(), frames, live, peer, peer > 0 ? live / peer : 0.0, replay,
                    live > 0 ? 100.0 * replay / live : 0.0);
        BenchSupport::PrintFigure(size + " H.264, live encoder", "us/frame", BenchSupport::Better::kLower, live,
                                  "ffmpeg libx264", peer);
        BenchSupport::PrintFigure(size + " H.264, replay encoder", "us/frame", BenchSupport::Better::kLower, replay,
                                  "live encoder", live);
    }
    return status;
}
