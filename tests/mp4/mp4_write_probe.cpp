// Drives the MP4 writer for the peer tests:
//   mp4_write_probe write OUT [--video F] [--hevc] [--size WxH] [--audio F]
//       [--alaw] [--rate N] [--channels N] [--flags N] [--estimate MS]
//       [--cut] [--limit BYTES] [--user TEXT] [--profile TEXT] [--makers]
//     writes OUT (a host path) and prints "video V audio A skipped S code C STEP"
//   mp4_write_probe headers F
//     prints the SPS and slice-header fields the analyser reads, one
//     "sps k=v ..." or "slice k=v ..." line per unit, in stream order
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mp4/Mp4Io.h"
#include "mp4/Mp4Nal.h"
#include "src/base/src/TestSeam.h"
#include "tests/mp4/mp4_feed.h"

namespace {

int ProbeUsage() {
    std::fprintf(stderr, "usage: mp4_write_probe write OUT [options] | headers FILE\n");
    return 2;
}

int ProbeHeaders(const char* path) {
    Mp4Feed::CAccessUnitReader reader(path, false);
    if (!reader.ok()) return 1;
    Mp4::AnalyserContext ctx;
    std::vector<uint8_t> unit;
    while (reader.Next(&unit)) {
        int length = static_cast<int>(unit.size());
        if (Mp4::AnalyseAccessUnit(&ctx, unit.data(), &length, 0) < 0) {
            std::printf("unreadable\n");
            continue;
        }
        std::vector<Mp4::NalUnit> nals;
        Mp4::SplitNalUnits(unit.data(), length, 0, &nals);
        for (const Mp4::NalUnit& n : nals) {
            if (n.type == 7) {
                Mp4::SpsInfo s;
                int rc = Mp4::ParseSpsForSize(n.data, n.length, &s);
                std::printf(
                    "sps rc=%d profile_idc=%d level_idc=%d seq_parameter_set_id=%d "
                    "chroma_format_idc=%d log2_max_frame_num_minus4=%d pic_order_cnt_type=%d "
                    "log2_max_pic_order_cnt_lsb_minus4=%d max_num_ref_frames=%d "
                    "pic_width_in_mbs_minus1=%d pic_height_in_map_units_minus1=%d "
                    "frame_mbs_only_flag=%d mb_adaptive_frame_field_flag=%d "
                    "direct_8x8_inference_flag=%d frame_cropping_flag=%d "
                    "frame_crop_bottom_offset=%d vui_parameters_present_flag=%d "
                    "aspect_ratio_idc=%d width=%d height=%d\n",
                    rc, s.profileIdc, s.levelIdc, s.seqParameterSetId, s.chromaFormatIdc,
                    s.log2MaxFrameNumMinus4, s.picOrderCntType, s.log2MaxPicOrderCntLsbMinus4,
                    s.maxNumRefFrames, s.picWidthInMbsMinus1, s.picHeightInMapUnitsMinus1,
                    s.frameMbsOnlyFlag, s.mbAdaptiveFrameFieldFlag, s.direct8x8InferenceFlag,
                    s.frameCroppingFlag, s.cropBottom, s.vuiParametersPresentFlag,
                    s.aspectRatioIdc, s.width, s.height);
            } else if (n.type == 1 || n.type == 5) {
                Mp4::SliceHeader h;
                int rc = Mp4::ParseSliceHeader(ctx, n, &h);
                std::printf(
                    "slice rc=%d first_mb_in_slice=%d slice_type=%d pic_parameter_set_id=%d "
                    "frame_num=%d field_pic_flag=%d bottom_field_flag=%d idr_pic_id=%d "
                    "pic_order_cnt_lsb=%d delta_pic_order_cnt_bottom=%d\n",
                    rc, h.firstMbInSlice, h.sliceType, h.picParameterSetId, h.frameNum,
                    h.fieldPicFlag, h.bottomFieldFlag, h.idrPicId, h.picOrderCntLsb,
                    h.deltaPicOrderCntBottom);
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return ProbeUsage();
    std::string mode = argv[1];
    if (mode == "headers") return ProbeHeaders(argv[2]);
    if (mode != "write") return ProbeUsage();
    Mp4Feed::Options o;
    Mp4::CLargeFileLimit limit;
    bool lowered = false;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--video") o.video = value();
        else if (a == "--hevc") o.hevc = true;
        else if (a == "--size") std::sscanf(value(), "%dx%d", &o.width, &o.height);
        else if (a == "--audio") o.audio = value();
        else if (a == "--alaw") o.alaw = true;
        else if (a == "--rate") o.rate = std::atoi(value());
        else if (a == "--channels") o.channels = std::atoi(value());
        else if (a == "--flags") o.flags = static_cast<uint32_t>(std::strtoul(value(), nullptr, 0));
        else if (a == "--estimate") o.estimateMs = std::atoll(value());
        else if (a == "--cut") o.cut = true;
        else if (a == "--user") o.userData = value();
        else if (a == "--profile") o.profileText = value();
        else if (a == "--makers") o.makers = true;
        else if (a == "--limit") {
            limit.bytes = std::strtoull(value(), nullptr, 0);
            lowered = true;
        } else {
            return ProbeUsage();
        }
    }
    Base::TestSeam<Mp4::CLargeFileLimit> seam(limit);
    if (!lowered) limit.bytes = Mp4::CLargeFileLimit().bytes;
    Mp4Feed::Result r = Mp4Feed::Write(o, argv[2]);
    std::printf("video %d audio %d skipped %d code %d %s\n", r.videoSamples, r.audioSamples,
                r.skipped, r.code, r.step.c_str());
    return r.code == 0 ? 0 : 1;
}
