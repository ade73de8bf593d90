// A test tool for the Python tests of the video pipeline: brings the
// pipeline up on the board named by PELUX_ROOT under a manual clock, then
// runs the actions of its command line in order and prints what it took.
//
//   plt_video_probe [options] ACTION...
//   options: --main WxH@FPS  --main-codec h264|h265  --gop SECONDS
//            --second WxH@FPS:CODEC (turns the second stream on)
//            --snap WxH@FPS  --qr WxH  --mirror 0|1  --flip 0|1
//   actions: grab STREAM COUNT FILE   frames of a stream into FILE; one line
//                                     per frame: "frame STREAM INDEX PTS KEY PHASE"
//            codec 0|1                psdk_stream_set_codec
//            quality W H              psdk_stream_set_qualitylevel of the main stream
//            restart                  stop and start of the main stream
//            rotate DEGREES           psdk_image_rotate
//            qr FILE                  one QR-mode raw frame, its luma as PGM
//            md STEPS DIR             motion steps; per step k the frame taken
//                                     (frame_k.nv12), the step's block map
//                                     (sad_k.bin) and the engine's maps of the
//                                     frame before and this one (esad_k.bin,
//                                     ethresh_k.bin); "md BLOCKS" printed
//            people DIR [L T W H]     one motion frame (frame.nv12), its RGB
//                                     conversion (frame.rgb) and one detection
//                                     within the crop: "people COUNT BOXES..."
//            pdparam T L T W H        psdk_pd_set_param
//            entry N                  "entry N WIDTH HEIGHT CODEC" of psdk_config
//            state                    the chip's state dump
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plt/psdk_image.h"
#include "plt/psdk_ive.h"
#include "plt/psdk_md.h"
#include "plt/psdk_pd.h"
#include "plt/psdk_raw.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_venc.h"
#include "plt/psdk_video.h"
#include "sim/mi/mi_sys.h"
#include "sim/mi/sim_control.h"
#include "src/cg/board/clock.h"
#include "tests/support/clock_pumped.h"

namespace {

[[noreturn]] void ProbeFail(const std::string& what) {
    std::fprintf(stderr, "plt_video_probe: %s\n", what.c_str());
    std::exit(2);
}

// "WxH@FPS", or "WxH" when fps is null.
bool ProbeSize(const std::string& text, int* w, int* h, int* fps) {
    if (fps) return std::sscanf(text.c_str(), "%dx%d@%d", w, h, fps) == 3;
    return std::sscanf(text.c_str(), "%dx%d", w, h) == 2;
}

bool ProbeKey(int stream, const psdk_video_stream_data& f) {
    int codec = g_psdk_context->video.streams[stream].codec_type;
    if (codec == PSDK_CODEC_JPEG) return true;
    return f.stream.stH264Info.eRefType == E_MI_VENC_REF_IDR;
}

// Takes one waiting frame (none waiting: false) and appends it to the file.
// With a step floor, a picture whose time stamp is not above it was due
// before the step: it is reported in the "start" phase and *late is set.
bool ProbeTake(int stream, int index, const char* phase, std::ofstream& out, int64_t stepFloorPts = -1,
               bool* late = nullptr) {
    psdk_video_stream_data f;
    if (psdk_stream_get(stream, &f, 0) != 0) return false;
    const MI_VENC_Pack_t& p = f.pack;
    const bool before = stepFloorPts >= 0 && static_cast<int64_t>(p.u64PTS) <= stepFloorPts;
    if (late) *late = before;
    out.write(reinterpret_cast<const char*>(p.pu8Addr + p.u32Offset), p.u32Len - p.u32Offset);
    std::printf("frame %d %d %llu %d %s\n", stream, index, static_cast<unsigned long long>(p.u64PTS),
                ProbeKey(stream, f) ? 1 : 0, before ? "start" : phase);
    if (psdk_stream_release(stream, &f) != 0) ProbeFail("release failed");
    return true;
}

// Waits in real time for the stream's descriptor.
bool ProbeReady(int stream, int ms) {
    struct pollfd p = {g_psdk_context->video.streams[stream].venc_fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

void ProbeGrab(int stream, int count, const std::string& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) ProbeFail("cannot write " + file);
    int fps = g_psdk_context->video.streams[stream].config->fps;
    int64_t interval = 1000000 / fps;
    // The receive start waits 200 ms: let the clock run at real speed, so
    // the encoder keeps up with every picture.
    if (TestSupport::ClockPumped([stream] { return psdk_stream_recv_start(stream); }, 1000, 1000) != 0)
        ProbeFail("recv_start failed");
    // Then every picture already due, until none has come for half a
    // second: a loaded machine may still be encoding one when the clock
    // stops, and it must not pass for the first stepped picture.
    int index = 0;
    while (index < count && ProbeReady(stream, 500) && ProbeTake(stream, index, "start", out)) ++index;
    // Then one frame interval at a time: exactly one picture falls due.
    // A picture due before the step is one a busy machine was still
    // encoding when the clock stopped: it counts as a start picture, and
    // the step's own picture is still to come.
    while (index < count) {
        Board::Clock::Advance(interval);
        MI_U64 now = 0;
        if (MI_SYS_GetCurPts(&now) != MI_SUCCESS) ProbeFail("no time stamp");
        bool late = true;
        while (late && index < count) {
            if (!ProbeReady(stream, 20000)) ProbeFail("no frame " + std::to_string(index));
            if (!ProbeTake(stream, index, "step", out, static_cast<int64_t>(now) - interval, &late))
                ProbeFail("lost frame " + std::to_string(index));
            ++index;
        }
    }
    if (psdk_stream_recv_stop(stream) != 0) ProbeFail("recv_stop failed");
    std::fflush(stdout);
}

void ProbeQr(const std::string& file) {
    if (psdk_qrcode_recv_start() != 0) ProbeFail("qr start failed");
    psdk_video_frame_data f;
    if (TestSupport::ClockPumped([&] { return psdk_qrcode_get(&f, 20000); }, 2000, 200) != 0) ProbeFail("no qr frame");
    const MI_SYS_FrameData_t& d = f.info.stFrameData;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "P5\n" << d.u16Width << " " << d.u16Height << "\n255\n";
    const char* y = static_cast<const char*>(d.pVirAddr[0]);
    for (int row = 0; row < d.u16Height; ++row) out.write(y + static_cast<size_t>(row) * d.u32Stride[0], d.u16Width);
    psdk_qrcode_release(&f);
    psdk_qrcode_recv_stop();
    std::printf("qr %dx%d\n", d.u16Width, d.u16Height);
}

void ProbeWrite(const std::string& file, const void* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) ProbeFail("cannot write " + file);
}

// An 8-bit engine image over the caller's bytes.
MI_IVE_Image_t ProbePlane(uint8_t* data, int w, int h) {
    MI_IVE_Image_t img = {};
    img.eType = E_MI_IVE_IMAGE_TYPE_U8C1;
    img.apu8VirAddr[0] = data;
    img.azu16Stride[0] = static_cast<MI_U16>(w);
    img.u16Width = static_cast<MI_U16>(w);
    img.u16Height = static_cast<MI_U16>(h);
    return img;
}

void ProbeMotion(int steps, const std::string& dir) {
    const int w = g_psdk_analysis_config->md_width, h = g_psdk_analysis_config->md_height;
    const int bw = w / 8, bh = h / 8;
    SimMi::KeepTakenFrames(1);
    if (psdk_md_recv_start() != 0) ProbeFail("md start failed");
    // The probe's own engine, for the maps of the same frame pairs.
    if (MI_IVE_Create(20) != MI_SUCCESS) ProbeFail("engine 20");
    std::vector<uint8_t> before, sad(static_cast<size_t>(bw) * bh), thresh(sad.size());
    for (int k = 0; k < steps; ++k) {
        psdk_md_result* r = nullptr;
        if (TestSupport::ClockPumped([&] { return psdk_md_get_v2(&r); }, 2000, 200) != 0) ProbeFail("md step failed");
        std::vector<SimMi::TakenFrame> taken = SimMi::TakenFrames();
        if (taken.empty()) ProbeFail("no frame kept");
        std::vector<uint8_t> luma(taken.back().nv12.begin(), taken.back().nv12.begin() + static_cast<size_t>(w) * h);
        const std::string base = dir + "/";
        ProbeWrite(base + "frame_" + std::to_string(k) + ".nv12", taken.back().nv12.data(), taken.back().nv12.size());
        ProbeWrite(base + "sad_" + std::to_string(k) + ".bin", r->sad, static_cast<size_t>(r->blocks));
        if (!before.empty()) {
            MI_IVE_Image_t a = ProbePlane(before.data(), w, h), b = ProbePlane(luma.data(), w, h);
            MI_IVE_Image_t s = ProbePlane(sad.data(), bw, bh), t = ProbePlane(thresh.data(), bw, bh);
            MI_IVE_SadCtrl_t ctrl = {E_MI_IVE_SAD_BLOCK_8X8, E_MI_IVE_SAD_OUT_8BIT_BOTH, 8160, 0, 255};
            if (MI_IVE_Sad(20, &a, &b, &s, &t, &ctrl, FALSE) != MI_SUCCESS) ProbeFail("probe sad");
            ProbeWrite(base + "esad_" + std::to_string(k) + ".bin", sad.data(), sad.size());
            ProbeWrite(base + "ethresh_" + std::to_string(k) + ".bin", thresh.data(), thresh.size());
        }
        before = luma;
        std::printf("md %d\n", r->blocks);
    }
    MI_IVE_Destroy(20);
    psdk_md_recv_stop();
    SimMi::KeepTakenFrames(0);
}

void ProbePeople(const std::string& dir, const psdk_pd_rect* crop) {
    if (psdk_md_recv_start() != 0) ProbeFail("md start failed");
    psdk_video_frame_data f;
    if (TestSupport::ClockPumped([&] { return psdk_md_get(&f, 20000); }, 2000, 200) != 0) ProbeFail("no motion frame");
    const MI_SYS_FrameData_t& d = f.info.stFrameData;
    const int w = d.u16Width, h = d.u16Height;
    std::vector<uint8_t> nv12(static_cast<size_t>(w) * h * 3 / 2);
    for (int row = 0; row < h; ++row)
        std::memcpy(nv12.data() + static_cast<size_t>(row) * w, static_cast<uint8_t*>(d.pVirAddr[0]) + row * d.u32Stride[0], w);
    for (int row = 0; row < h / 2; ++row)
        std::memcpy(nv12.data() + static_cast<size_t>(w) * h + static_cast<size_t>(row) * w,
                    static_cast<uint8_t*>(d.pVirAddr[1]) + row * d.u32Stride[1], w);
    ProbeWrite(dir + "/frame.nv12", nv12.data(), nv12.size());
    // The whole frame through the engine's conversion, as the tracker uses it.
    psdk_ive* ctx = nullptr;
    psdk_ive_image* src = nullptr;
    psdk_ive_image* rgb = nullptr;
    if (psdk_ive_create(&ctx, 13) != 0 || psdk_ive_image_create(&rgb, 10, w, h) != 0 ||
        psdk_ive_image_create_ptr(&src, 2, w, h, nullptr, nullptr, nullptr) != 0 || psdk_ive_image_set_frame(src, &f) != 0 ||
        psdk_ive_csc(ctx, src, rgb, 0) != 0)
        ProbeFail("conversion failed");
    ProbeWrite(dir + "/frame.rgb", psdk_ive_image_get_addr(rgb, 0), static_cast<size_t>(w) * h * 3);
    psdk_ive_image_destroy(src);
    psdk_ive_image_destroy(rgb);
    psdk_ive_destroy(ctx);
    psdk_pd_result* r = nullptr;
    const int rc = psdk_pd_get(&f, crop, &r);
    psdk_md_release(&f);
    psdk_md_recv_stop();
    if (rc != 0) {
        std::printf("people failed %d\n", rc);
        return;
    }
    std::printf("people %d", r->count);
    for (int i = 0; i < std::min<int>(r->count, 2); ++i)
        std::printf(" %d %d %d %d", r->boxes[i][0], r->boxes[i][1], r->boxes[i][2], r->boxes[i][3]);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    alarm(300);  // a stuck pipeline ends the probe, not the test run
    Board::Clock::ManualScope clock;
    psdk_params_reset();
    psdk_config& cfg = *g_psdk_config;
    cfg.sensor_name = "gc2063";
    int i = 1;
    auto arg = [&](const char* what) -> std::string {
        if (i + 1 >= argc) ProbeFail(std::string("missing value of ") + what);
        return argv[++i];
    };
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string opt = argv[i];
        int w = 0, h = 0, fps = 0;
        if (opt == "--main") {
            if (!ProbeSize(arg("--main"), &w, &h, &fps)) ProbeFail("bad --main");
            for (int e : {PSDK_ENTRY_MAIN_SUPER_HIGH, PSDK_ENTRY_MAIN_NORMAL}) {
                cfg.streams[e].width = w;
                cfg.streams[e].height = h;
                cfg.streams[e].fps = fps;
            }
        } else if (opt == "--main-codec") {
            std::string c = arg("--main-codec");
            for (int e : {PSDK_ENTRY_MAIN_SUPER_HIGH, PSDK_ENTRY_MAIN_NORMAL, PSDK_ENTRY_MAIN_LOW}) cfg.streams[e].codec = c;
        } else if (opt == "--gop") {
            int gop = std::atoi(arg("--gop").c_str());
            for (auto& s : cfg.streams) s.gop = gop;
        } else if (opt == "--second") {
            std::string v = arg("--second");
            size_t colon = v.find(':');
            if (colon == std::string::npos || !ProbeSize(v.substr(0, colon), &w, &h, &fps)) ProbeFail("bad --second");
            psdk_stream_config& s = cfg.streams[PSDK_ENTRY_SECOND];
            s.width = w;
            s.height = h;
            s.fps = fps;
            s.codec = v.substr(colon + 1);
            g_psdk_device_caps->second_stream = 1;
        } else if (opt == "--snap") {
            if (!ProbeSize(arg("--snap"), &w, &h, &fps)) ProbeFail("bad --snap");
            psdk_stream_config& s = cfg.streams[PSDK_ENTRY_SNAPSHOT];
            s.width = w;
            s.height = h;
            s.fps = fps;
        } else if (opt == "--qr") {
            if (!ProbeSize(arg("--qr"), &w, &h, nullptr)) ProbeFail("bad --qr");
            g_psdk_analysis_config->qr_width = w;
            g_psdk_analysis_config->qr_height = h;
        } else if (opt == "--mirror") {
            g_psdk_device_caps->mirror = static_cast<uint8_t>(std::atoi(arg("--mirror").c_str()));
        } else if (opt == "--flip") {
            g_psdk_device_caps->flip = static_cast<uint8_t>(std::atoi(arg("--flip").c_str()));
        } else {
            ProbeFail("unknown option " + opt);
        }
    }
    if (psdk_init("/opt/pelux", "/etc/conf", "QN-C21") != 0 || psdk_sys_start() != 0) ProbeFail("init failed");
    psdk_image_set_scene(0, "default");
    if (TestSupport::ClockPumped([] { return psdk_video_start(); }, 2000, 200) != 0) ProbeFail("start failed");
    for (; i < argc; ++i) {
        std::string action = argv[i];
        if (action == "grab") {
            int stream = std::atoi(arg("grab").c_str());
            int count = std::atoi(arg("grab").c_str());
            ProbeGrab(stream, count, arg("grab"));
        } else if (action == "codec") {
            if (psdk_stream_set_codec(std::atoi(arg("codec").c_str())) != 0) ProbeFail("codec refused");
        } else if (action == "quality") {
            int w = std::atoi(arg("quality").c_str());
            int h = std::atoi(arg("quality").c_str());
            std::printf("quality %d\n", psdk_stream_set_qualitylevel(0, -1, w, h, 0, 0, 0, 0, 0, 0));
        } else if (action == "restart") {
            if (psdk_stream_stop(0) != 0 || psdk_stream_start(0) != 0) ProbeFail("restart failed");
        } else if (action == "rotate") {
            psdk_image_rotate(std::atoi(arg("rotate").c_str()));
        } else if (action == "qr") {
            ProbeQr(arg("qr"));
        } else if (action == "md") {
            int steps = std::atoi(arg("md").c_str());
            ProbeMotion(steps, arg("md"));
        } else if (action == "people") {
            std::string dir = arg("people");
            psdk_pd_rect crop = {};
            bool hasCrop = i + 4 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0]));
            if (hasCrop) {
                crop.left = std::atoi(arg("people").c_str());
                crop.top = std::atoi(arg("people").c_str());
                crop.width = std::atoi(arg("people").c_str());
                crop.height = std::atoi(arg("people").c_str());
            }
            ProbePeople(dir, hasCrop ? &crop : nullptr);
        } else if (action == "pdparam") {
            psdk_pd_param p = {};
            p.threshold = static_cast<uint8_t>(std::atoi(arg("pdparam").c_str()));
            p.left = std::atoi(arg("pdparam").c_str());
            p.top = std::atoi(arg("pdparam").c_str());
            p.width = std::atoi(arg("pdparam").c_str());
            p.height = std::atoi(arg("pdparam").c_str());
            if (psdk_pd_set_param(&p) != 0) ProbeFail("pdparam refused");
        } else if (action == "entry") {
            int e = std::atoi(arg("entry").c_str());
            if (e < 0 || e >= PSDK_ENTRY_COUNT) ProbeFail("no such entry");
            const psdk_stream_config& s = cfg.streams[e];
            std::printf("entry %d %d %d %s\n", e, s.width, s.height, s.codec.c_str());
        } else if (action == "state") {
            std::fputs(SimMi::StateDump().c_str(), stdout);
        } else {
            ProbeFail("unknown action " + action);
        }
        std::fflush(stdout);
    }
    psdk_video_stop();
    psdk_sys_stop();
    return 0;
}
