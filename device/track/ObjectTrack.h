// The object tracker: finds the moving object in a pair of colour frames
// and returns one rectangle around it. A change mask (0 or 255) comes from
// per-channel absolute differences on the chip's image engine, cleaned by
// erosion and dilation; column and row projections split it into objects,
// and one is chosen by its place against the picture centre and whether
// the previous call had lost the target.
//
// Plain functions on a caller-owned record and the values that outlive it
// (CObjectTrackShared: the thresholds in use, the lost flag, three work
// images, the masks, engine handle 0), which the record's owner keeps for
// every tracker it runs, one at a time. Messages go to standard output.
#pragma once

#include <vector>

#include "sim/mi/mi_ive.h"

namespace Device {

struct TrackParam {
    int t1;         // red difference threshold
    int t2;         // green
    int t3;         // blue
    int minWidth;   // an object must be wider than this many columns
    int minHeight;  // kept; the tracking path does not apply it
    int width;      // W, a multiple of 4
    int height;     // H
};

// The R, G and B planes of one frame, W x H bytes each.
struct TrackImageSet {
    MI_IVE_Image_t r;
    MI_IVE_Image_t g;
    MI_IVE_Image_t b;
};

// w = right - left, h = bottom - top; (-1, -1, -1, -1) means no object.
struct TrackRect {
    int x;
    int y;
    int w;
    int h;
};

// The values one tracker after another uses: kept by whoever runs the
// trackers (the product's target tracker for the program's life), touched
// only by the thread that runs them.
struct CObjectTrackShared {
    CObjectTrackShared() = default;
    // Frees the work images and the engine handle a tracker left.
    ~CObjectTrackShared();
    CObjectTrackShared(const CObjectTrackShared&) = delete;
    CObjectTrackShared& operator=(const CObjectTrackShared&) = delete;

    // The thresholds until a tracker sets its own, and again at its init
    // and release.
    static constexpr int kDefaultT1 = 160, kDefaultT2 = 32, kDefaultT3 = 68;
    int t1 = kDefaultT1, t2 = kDefaultT2, t3 = kDefaultT3;
    int minWidth = 0, minHeight = 0;
    // 1 at start and after a call that found nothing; it carries over from
    // one tracker to the next.
    int lost = 1;
    MI_IVE_Image_t work[3] = {};  // A, B, C
    MI_U32 workBytes[3] = {};
    bool engine = false;  // handle 0 is created
    MI_IVE_ErodeCtrl_t erode = {};
    MI_IVE_DilateCtrl_t dilate = {};
};

struct CObjectTrack {
    CObjectTrackShared* shared = nullptr;  // given by init
    int state = 0;  // 1 after init, 2 after a successful setParam
    TrackParam param = {};
    int centreX = 0;
    // The projection region.
    int regionReady = 0;
    std::vector<int> m_yIntegral;  // column sums
    std::vector<int> m_xIntegral;  // row sums
    std::vector<int> m_idx;        // column transitions: start, end per run
    std::vector<unsigned char> joined;
    int regionWidth = 0;
    int regionHeight = 0;
    int regionMinWidth = 0;
    int candidates = 0;  // how many objects the last call held
};

// Error codes.
constexpr int kTrackOk = 0;
constexpr int kTrackNotSet = 1;
constexpr int kTrackBadParam = 2;
constexpr int kTrackNullImage = 3;
constexpr int kTrackNoEngine = 7;
constexpr int kTrackMaxCandidates = 20;

// shared: the values the tracker works with, until release.
CObjectTrack* init(CObjectTrack* tracker, CObjectTrackShared& shared);
int setParam(CObjectTrack* tracker, TrackParam param);
int getParam(CObjectTrack* tracker, TrackParam* out);
int objectTrack(CObjectTrack* tracker, const TrackImageSet* previous, const TrackImageSet* current, TrackRect* out);
void release(CObjectTrack* tracker);

}  // namespace Device
