// Runs the simulated image engine's operations on raw 8-bit planes for the
// numpy peers:
//   ive_probe W H sub|shift A B OUT      absolute / shifted difference
//   ive_probe W H thresh T A OUT         binary threshold at T
//   ive_probe W H or A B OUT
//   ive_probe W H erode|dilate A OUT     5 x 5 mask of 255
//   ive_probe W H chain T1 T2 T3 PR PG PB QR QG QB OUT   the tracker's change mask
//   ive_probe W H track MINW PR PG PB QR QG QB OUT     the tracker itself (fresh
//       process, lost flag 1): OUT gets "x y w h candidates" in text
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/track/ObjectTrack.h"
#include "sim/mi/mi_ive.h"
#include "sim/mi/mi_sys.h"

namespace {

int g_w = 0, g_h = 0;

struct Plane {
    std::vector<MI_U8> bytes;
    MI_IVE_Image_t image = {};
    Plane() : bytes(static_cast<size_t>(g_w) * g_h) {
        image.eType = E_MI_IVE_IMAGE_TYPE_U8C1;
        image.apu8VirAddr[0] = bytes.data();
        image.azu16Stride[0] = static_cast<MI_U16>(g_w);
        image.u16Width = static_cast<MI_U16>(g_w);
        image.u16Height = static_cast<MI_U16>(g_h);
    }
};

bool Load(const char* path, Plane* p) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    const size_t n = std::fread(p->bytes.data(), 1, p->bytes.size(), f);
    std::fclose(f);
    return n == p->bytes.size();
}

bool Save(const char* path, const Plane& p) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const size_t n = std::fwrite(p.bytes.data(), 1, p.bytes.size(), f);
    return std::fclose(f) == 0 && n == p.bytes.size();
}

MI_IVE_ThreshCtrl_t Thresh(int t) {
    MI_IVE_ThreshCtrl_t c = {};
    c.eThreshMode = E_MI_IVE_THRESH_MODE_BINARY;
    c.u8LowThr = static_cast<MI_U8>(t);
    c.u8MaxVal = 255;
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    g_w = std::atoi(argv[1]);
    g_h = std::atoi(argv[2]);
    const std::string op = argv[3];
    if (g_w <= 0 || g_h <= 0 || MI_SYS_Init() != MI_SUCCESS || MI_IVE_Create(0) != MI_SUCCESS) return 2;
    MI_IVE_ErodeCtrl_t erode;
    MI_IVE_DilateCtrl_t dilate;
    std::memset(erode.au8Mask, 255, sizeof erode.au8Mask);
    std::memset(dilate.au8Mask, 255, sizeof dilate.au8Mask);
    Plane a, b, c, out;
    MI_S32 rc = -1;
    const char* outPath = argv[argc - 1];
    if ((op == "sub" || op == "shift" || op == "or") && argc == 7 && Load(argv[4], &a) && Load(argv[5], &b)) {
        MI_IVE_SubCtrl_t sub = {op == "sub" ? E_MI_IVE_SUB_MODE_ABS : E_MI_IVE_SUB_MODE_SHIFT};
        rc = op == "or" ? MI_IVE_Or(0, &a.image, &b.image, &out.image, FALSE)
                        : MI_IVE_Sub(0, &a.image, &b.image, &out.image, &sub, FALSE);
    } else if (op == "thresh" && argc == 7 && Load(argv[5], &a)) {
        MI_IVE_ThreshCtrl_t t = Thresh(std::atoi(argv[4]));
        rc = MI_IVE_Thresh(0, &a.image, &out.image, &t, FALSE);
    } else if ((op == "erode" || op == "dilate") && argc == 6 && Load(argv[4], &a)) {
        rc = op == "erode" ? MI_IVE_Erode(0, &a.image, &out.image, &erode, FALSE)
                           : MI_IVE_Dilate(0, &a.image, &out.image, &dilate, FALSE);
    } else if (op == "chain" && argc == 14) {
        Plane pr, pg, pb, qr, qg, qb;
        if (!Load(argv[7], &pr) || !Load(argv[8], &pg) || !Load(argv[9], &pb) || !Load(argv[10], &qr) ||
            !Load(argv[11], &qg) || !Load(argv[12], &qb)) {
            return 2;
        }
        MI_IVE_SubCtrl_t sub = {E_MI_IVE_SUB_MODE_ABS};
        MI_IVE_ThreshCtrl_t t1 = Thresh(std::atoi(argv[4])), t2 = Thresh(std::atoi(argv[5])),
                            t3 = Thresh(std::atoi(argv[6]));
        rc = MI_IVE_Sub(0, &pr.image, &qr.image, &a.image, &sub, FALSE);
        rc |= MI_IVE_Sub(0, &pg.image, &qg.image, &b.image, &sub, FALSE);
        rc |= MI_IVE_Thresh(0, &a.image, &a.image, &t1, FALSE);
        rc |= MI_IVE_Thresh(0, &b.image, &b.image, &t2, FALSE);
        rc |= MI_IVE_Or(0, &a.image, &b.image, &c.image, FALSE);
        rc |= MI_IVE_Sub(0, &pb.image, &qb.image, &a.image, &sub, FALSE);
        rc |= MI_IVE_Thresh(0, &a.image, &a.image, &t3, FALSE);
        rc |= MI_IVE_Or(0, &a.image, &c.image, &b.image, FALSE);
        rc |= MI_IVE_Erode(0, &b.image, &a.image, &erode, FALSE);
        rc |= MI_IVE_Dilate(0, &a.image, &b.image, &dilate, FALSE);
        rc |= MI_IVE_Dilate(0, &b.image, &a.image, &dilate, FALSE);
        rc |= MI_IVE_Dilate(0, &a.image, &b.image, &dilate, FALSE);
        rc |= MI_IVE_Erode(0, &b.image, &a.image, &erode, FALSE);
        rc |= MI_IVE_Erode(0, &a.image, &out.image, &erode, FALSE);
    } else if (op == "track" && argc == 12) {
        MI_IVE_Destroy(0);  // the tracker creates its own handle 0
        Plane p[3], q[3];
        for (int i = 0; i < 3; ++i) {
            if (!Load(argv[5 + i], &p[i]) || !Load(argv[8 + i], &q[i])) return 2;
        }
        Device::CObjectTrackShared shared;
        Device::CObjectTrack tracker;
        Device::init(&tracker, shared);
        if (Device::setParam(&tracker, {40, 40, 40, std::atoi(argv[4]), 40, g_w, g_h}) != 0) return 1;
        const Device::TrackImageSet before = {p[0].image, p[1].image, p[2].image};
        const Device::TrackImageSet after = {q[0].image, q[1].image, q[2].image};
        Device::TrackRect r = {};
        const int code = Device::objectTrack(&tracker, &before, &after, &r);
        const int candidates = tracker.candidates;
        Device::release(&tracker);
        MI_SYS_Exit();
        FILE* f = std::fopen(outPath, "w");
        if (!f || code != 0) return 1;
        std::fprintf(f, "%d %d %d %d %d\n", r.x, r.y, r.w, r.h, candidates);
        return std::fclose(f) == 0 ? 0 : 1;
    } else {
        return 2;
    }
    MI_IVE_Destroy(0);
    MI_SYS_Exit();
    if (rc != MI_SUCCESS) {
        std::fprintf(stderr, "engine call failed: 0x%08x\n", static_cast<unsigned>(rc));
        return 1;
    }
    return Save(outPath, out) ? 0 : 1;
}
