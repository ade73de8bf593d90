#include "device/track/ObjectTrack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sim/mi/mi_sys.h"

namespace Device {

namespace {

constexpr MI_IVE_HANDLE kTrackEngine = 0;
constexpr int kTrackJoinGap = 24;   // at most this many empty columns join two runs
constexpr int kTrackMargin = 15;    // columns added on each side of a lone run
constexpr MI_S32 kTrackNoMemory = static_cast<MI_S32>(0xA000200C);

const char* TrackFileName() {
    const char* slash = std::strrchr(__FILE__, '/');
    return slash ? slash + 1 : __FILE__;
}

#define TRACK_PRINT(...)                                                     \
    do {                                                                     \
        std::printf("%s %s %d >>> ", TrackFileName(), __func__, __LINE__);  \
        std::printf(__VA_ARGS__);                                            \
        std::printf("\n");                                                   \
    } while (0)

void TrackFreeImage(CObjectTrackShared& shared, int i) {
    MI_IVE_Image_t& image = shared.work[i];
    if (image.apu8VirAddr[0]) MI_SYS_Munmap(image.apu8VirAddr[0], shared.workBytes[i]);
    if (image.aphyPhyAddr[0]) MI_SYS_MMA_Free(image.aphyPhyAddr[0]);
    std::memset(&image, 0, sizeof image);
    shared.workBytes[i] = 0;
}

// A grey W x H image (stride W) in contiguous memory; 0xA000200C when the
// memory is not there.
MI_S32 TrackAllocateImage(CObjectTrackShared& shared, int i, int width, int height) {
    MI_IVE_Image_t& image = shared.work[i];
    std::memset(&image, 0, sizeof image);
    image.eType = E_MI_IVE_IMAGE_TYPE_U8C1;
    image.u16Width = static_cast<MI_U16>(width);
    image.u16Height = static_cast<MI_U16>(height);
    image.azu16Stride[0] = static_cast<MI_U16>(width);
    const MI_U32 bytes = static_cast<MI_U32>(width) * static_cast<MI_U32>(height);
    MI_PHY phy = 0;
    void* virt = nullptr;
    if (MI_SYS_MMA_Alloc(nullptr, bytes, &phy) != MI_SUCCESS) return kTrackNoMemory;
    if (MI_SYS_Mmap(phy, bytes, &virt, FALSE) != MI_SUCCESS || !virt) {
        MI_SYS_MMA_Free(phy);
        return kTrackNoMemory;
    }
    image.aphyPhyAddr[0] = phy;
    image.apu8VirAddr[0] = static_cast<MI_U8*>(virt);
    shared.workBytes[i] = bytes;
    return MI_SUCCESS;
}

void TrackFreeEngine(CObjectTrackShared& shared) {
    for (int i = 0; i < 3; ++i) TrackFreeImage(shared, i);
    if (shared.engine) MI_IVE_Destroy(kTrackEngine);
    shared.engine = false;
}

void TrackDefaultThresholds(CObjectTrackShared& shared) {
    shared.t1 = CObjectTrackShared::kDefaultT1;
    shared.t2 = CObjectTrackShared::kDefaultT2;
    shared.t3 = CObjectTrackShared::kDefaultT3;
}

void TrackFreeRegion(CObjectTrack* t) {
    t->m_yIntegral = std::vector<int>();
    t->m_xIntegral = std::vector<int>();
    t->m_idx = std::vector<int>();
    t->joined = std::vector<unsigned char>();
    t->regionReady = 0;
}

bool TrackSetUpRegion(CObjectTrack* t, int width, int height, int minWidth) {
    TrackFreeRegion(t);
    t->regionWidth = width;
    t->regionHeight = height;
    t->regionMinWidth = minWidth;
    const char* failed = nullptr;
    try {
        failed = "Failed to allocate memory for m_yIntegral";
        t->m_yIntegral.assign(width, 0);
        failed = "Failed to allocate memory for m_xIntegral";
        t->m_xIntegral.assign(height, 0);
        failed = "Failed to allocate memory for m_idx";
        t->m_idx.assign(width + 2, 0);
        // One flag per run: a run needs at least one column and one gap.
        t->joined.assign(width / 2 + 2, 0);
    } catch (const std::bad_alloc&) {
        TRACK_PRINT("%s", failed);
        TRACK_PRINT("Failed to allocate memory ");
        TrackFreeRegion(t);
        return false;
    }
    t->regionReady = 1;
    return true;
}

// The mask's objects as candidates, left to right, at most 20.
int TrackSplit(CObjectTrack* t, const MI_U8* mask, TrackRect* out) {
    const int w = t->regionWidth, h = t->regionHeight;
    std::fill(t->m_yIntegral.begin(), t->m_yIntegral.end(), 0);
    for (int i = 0; i < h; ++i) {
        const MI_U8* row = mask + static_cast<size_t>(i) * w;
        int sum = 0;
        for (int j = 0; j < w; j += 4) {
            sum += row[j] + row[j + 1] + row[j + 2] + row[j + 3];
            t->m_yIntegral[j] += row[j];
            t->m_yIntegral[j + 1] += row[j + 1];
            t->m_yIntegral[j + 2] += row[j + 2];
            t->m_yIntegral[j + 3] += row[j + 3];
        }
        t->m_xIntegral[i] = sum;
    }
    const std::vector<int>& col = t->m_yIntegral;
    int entries = 0;
    if (col[0] > 0) t->m_idx[entries++] = -1;
    for (int j = 0; j + 1 < w; ++j) {
        if (col[j] == 0 && col[j + 1] > 0) t->m_idx[entries++] = j;
        if (col[j] > 0 && col[j + 1] == 0) t->m_idx[entries++] = j;
    }
    if (col[w - 1] > 0) t->m_idx[entries++] = w - 1;
    const int runs = entries / 2;
    if (runs < 1) return 0;
    auto start = [t](int k) { return t->m_idx[2 * k]; };
    auto end = [t](int k) { return t->m_idx[2 * k + 1]; };
    for (int k = 0; k < runs; ++k) t->joined[k] = k + 1 < runs && start(k + 1) - end(k) <= kTrackJoinGap;

    int top = -1, bottom = -1;
    for (int i = 0; i < h; ++i) {
        if (t->m_xIntegral[i] > 0) {
            if (top < 0) top = i;
            bottom = i;
        }
    }
    int count = 0;
    auto emit = [&](int left, int right) {
        if (count < kTrackMaxCandidates) out[count++] = {left, top, right - left, bottom - top};
    };
    bool chaining = false;
    for (int k = 0; k < runs;) {
        chaining = chaining || t->joined[k];
        if (!chaining) {
            if (end(k) - start(k) > t->regionMinWidth) {
                emit(std::max(start(k) - kTrackMargin, 0), std::min(end(k) + kTrackMargin, w - 1));
            }
            ++k;
            continue;
        }
        int last = k;
        while (t->joined[last]) ++last;
        const int left = std::max(start(k), 0), right = std::min(end(last), w - 1);
        if (right - left > t->regionMinWidth) emit(left, right);
        k = last + 1;
    }
    return count;
}

}  // namespace

CObjectTrackShared::~CObjectTrackShared() { TrackFreeEngine(*this); }

CObjectTrack* init(CObjectTrack* tracker, CObjectTrackShared& shared) {
    if (!tracker) return tracker;
    tracker->shared = &shared;
    tracker->state = 1;
    TrackDefaultThresholds(shared);
    tracker->regionReady = 0;
    return tracker;
}

int setParam(CObjectTrack* tracker, TrackParam param) {
    TRACK_PRINT("To do set parameters");
    if (!tracker || !tracker->shared) {
        TRACK_PRINT("The parameters are not setted");
        return kTrackNotSet;
    }
    CObjectTrackShared& shared = *tracker->shared;
    tracker->param = param;
    // The projections sum each row four columns at a time.
    if (param.width < 1 || param.height < 1 || param.width % 4 != 0 || param.width > 0xFFFF ||
        param.height > 0xFFFF) {
        TRACK_PRINT("The image size is illegal");
        return kTrackBadParam;
    }
    shared.t1 = param.t1;
    shared.t2 = param.t2;
    shared.t3 = param.t3;
    shared.minWidth = param.minWidth;
    shared.minHeight = param.minHeight;
    if (param.t1 < 1 || param.t2 < 1 || param.t3 < 1 || param.minWidth < 1 || param.minHeight < 1) {
        TRACK_PRINT("The threshold value is illegal");
        return kTrackBadParam;
    }
    if (!TrackSetUpRegion(tracker, param.width, param.height, param.minWidth)) {
        TRACK_PRINT("Failed to do region setParam");
        return kTrackBadParam;
    }
    // A tracker set up again starts from fresh engine resources.
    TrackFreeEngine(shared);
    if (MI_IVE_Create(kTrackEngine) != MI_SUCCESS) {
        std::printf("Could not create IVE handle\n");
        return kTrackNoEngine;
    }
    shared.engine = true;
    for (int i = 0; i < 3; ++i) {
        const MI_S32 rc = TrackAllocateImage(shared, i, param.width, param.height);
        if (rc != MI_SUCCESS) {
            std::printf("Can't allocate input buffer with %d\n", rc);
            TrackFreeEngine(shared);
            return kTrackNoEngine;
        }
    }
    std::memset(shared.erode.au8Mask, 255, sizeof shared.erode.au8Mask);
    std::memset(shared.dilate.au8Mask, 255, sizeof shared.dilate.au8Mask);
    TRACK_PRINT("Finished allocate memory for 313e_l");
    tracker->centreX = param.width / 2;
    tracker->state = 2;
    return kTrackOk;
}

int getParam(CObjectTrack* tracker, TrackParam* out) {
    if (!tracker || tracker->state != 2 || !out) {
        TRACK_PRINT("The parameters are not setted");
        return kTrackNotSet;
    }
    *out = tracker->param;
    return kTrackOk;
}

int objectTrack(CObjectTrack* tracker, const TrackImageSet* previous, const TrackImageSet* current, TrackRect* out) {
    if (!tracker || tracker->state != 2 || !tracker->shared) {
        TRACK_PRINT("The parameters are not setted");
        return kTrackNotSet;
    }
    if (!previous || !current || !out) {
        TRACK_PRINT("The preImg or curImg pointer is null");
        return kTrackNullImage;
    }
    // The engine takes non-const descriptors; it only reads the sources.
    auto src = [](const MI_IVE_Image_t& image) { return const_cast<MI_IVE_Image_t*>(&image); };
    CObjectTrackShared& shared = *tracker->shared;
    MI_IVE_Image_t* a = &shared.work[0];
    MI_IVE_Image_t* b = &shared.work[1];
    MI_IVE_Image_t* c = &shared.work[2];
    MI_IVE_SubCtrl_t sub = {E_MI_IVE_SUB_MODE_ABS};
    auto thresh = [](int t) {
        MI_IVE_ThreshCtrl_t ctrl = {};
        ctrl.eThreshMode = E_MI_IVE_THRESH_MODE_BINARY;
        ctrl.u8LowThr = static_cast<MI_U8>(std::min(t, 255));
        ctrl.u8MinVal = 0;
        ctrl.u8MaxVal = 255;
        return ctrl;
    };
    MI_IVE_ThreshCtrl_t th1 = thresh(shared.t1), th2 = thresh(shared.t2), th3 = thresh(shared.t3);
    MI_IVE_Sub(kTrackEngine, src(previous->r), src(current->r), a, &sub, FALSE);
    MI_IVE_Sub(kTrackEngine, src(previous->g), src(current->g), b, &sub, FALSE);
    MI_IVE_Thresh(kTrackEngine, a, a, &th1, FALSE);
    MI_IVE_Thresh(kTrackEngine, b, b, &th2, FALSE);
    MI_IVE_Or(kTrackEngine, a, b, c, FALSE);
    MI_IVE_Sub(kTrackEngine, src(previous->b), src(current->b), a, &sub, FALSE);
    MI_IVE_Thresh(kTrackEngine, a, a, &th3, FALSE);
    MI_IVE_Or(kTrackEngine, a, c, b, FALSE);
    MI_IVE_Erode(kTrackEngine, b, a, &shared.erode, FALSE);
    MI_IVE_Dilate(kTrackEngine, a, b, &shared.dilate, FALSE);
    MI_IVE_Dilate(kTrackEngine, b, a, &shared.dilate, FALSE);
    MI_IVE_Dilate(kTrackEngine, a, b, &shared.dilate, FALSE);
    MI_IVE_Erode(kTrackEngine, b, a, &shared.erode, FALSE);
    MI_IVE_Erode(kTrackEngine, a, b, &shared.erode, FALSE);

    TrackRect found[kTrackMaxCandidates];
    const int n = b->apu8VirAddr[0] ? TrackSplit(tracker, b->apu8VirAddr[0], found) : 0;
    tracker->candidates = n;
    if (n == 0) {
        *out = {-1, -1, -1, -1};
        shared.lost = 1;
        return kTrackOk;
    }
    if (n == 1) {
        *out = found[0];
        shared.lost = 0;
        return kTrackOk;
    }
    // The leftmost stays first; the second is the wider of the next two.
    const TrackRect first = found[0];
    const TrackRect second = n >= 3 && found[2].w > found[1].w ? found[2] : found[1];
    const int cx = tracker->centreX;
    if (shared.lost) {
        shared.lost = 0;
        *out = std::abs(first.x - cx) < std::abs(second.x - cx) ? first : second;
    } else {
        auto spread = [cx](const TrackRect& r) { return std::abs(r.x - cx) + std::abs(r.x + r.w - cx); };
        *out = spread(first) > spread(second) ? first : second;
    }
    return kTrackOk;
}

void release(CObjectTrack* tracker) {
    if (!tracker) return;
    tracker->state = 1;
    if (tracker->shared) {
        TrackDefaultThresholds(*tracker->shared);
        TrackFreeEngine(*tracker->shared);
    }
    TrackFreeRegion(tracker);
}

}  // namespace Device
