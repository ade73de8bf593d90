// The object tracker: finds the moving object in a pair of colour frames
// and returns one rectangle around it. A change mask (0 or 255) comes from
// per-channel absolute differences on the chip's image engine, cleaned by
// erosion and dilation; column and row projections split it into objects,
// and one is chosen by its place against the picture centre and whether
// the previous call had lost the target.
//
// Plain functions on a caller-owned record plus process-wide values (the
// thresholds in use, the lost flag, three work images, the masks, engine
// handle 0): one tracker at a time. Messages go to standard output.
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

struct CObjectTrack {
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

CObjectTrack* init(CObjectTrack* tracker);
int setParam(CObjectTrack* tracker, TrackParam param);
int getParam(CObjectTrack* tracker, TrackParam* out);
int objectTrack(CObjectTrack* tracker, const TrackImageSet* previous, const TrackImageSet* current, TrackRect* out);
void release(CObjectTrack* tracker);

// The process-wide lost flag (1 at start and after a call that found
// nothing).
int ObjectTrackLost();

}  // namespace Device
