// Test hooks of the simulated media units, for failure paths that a real
// chip shows only rarely. Everything else about the simulated board is
// steered through its control files (sim_controls.h, docs/sim-control.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/mi/mi_common.h"

namespace SimMi {

// The next `times` calls of the named MI function (for example
// "MI_SYS_Init") fail with `code` and do nothing else; with `after`, that
// many calls pass first (the third bind of a bring-up, say).
void FailCall(const std::string& call, MI_S32 code, int times = 1, int after = 0);
void ClearFailures();
// The calls of the named function still to fail (0 when none): a test that
// hands out many failures sees them being used up.
int FailuresLeft(const std::string& call);

// The next `times` buffers handed out by MI_SYS_ChnOutputPortGetBuf carry
// this buffer type and pixel format instead of a frame in its own format
// (a chip that delivers a stray buffer). They are valid and go back with
// MI_SYS_ChnOutputPortPutBuf as usual.
void WrongBuffer(MI_S32 bufType, MI_S32 pixelFormat, int times = 1);

// On demand, an encoder channel that receives produces a picture only when
// released, at once and whatever its frame rate (a benchmark that takes
// pictures in lock-step); off, pictures come at the input's frame rate.
// ReleasePictures lets channel `chn` produce `count` more.
void PicturesOnDemand(bool on);
void ReleasePictures(int chn, int count = 1);

// Presentation times in microseconds of the newest pictures (up to 64) the
// encoder channel queued, oldest first: a consumer that sees a picture's
// time only in milliseconds finds its exact time here.
std::vector<int64_t> RecentPicturePts(int chn);

// Encoded pictures taken with MI_VENC_GetStream and not given back yet,
// those of channels that have gone since included.
size_t PicturesOut();

// True when the raw-frame ticker has handed out every frame due at the
// clock's current reading (or the media system is down). A test that moves
// a manual clock while a consumer waits on frames moves it on only then:
// otherwise a ticker thread the host did not schedule in time looks like a
// camera that sent no frame.
bool FramesCaughtUp();
// Holds the raw-frame ticker where it is (true) and lets it go on (false),
// as a host that does not schedule its thread for a while.
void HoldFrameTicker(bool held);

// The state of the simulated units as "key = value" lines in a fixed
// order: sensor, capture and processing ports with sizes and depths,
// scalers, encoders, binds with their rates, memory pools, the smart-encode
// detectors, the ISP's flicker setting and last IQ file, the IQ server.
// The same text is kept in the board file kStateDump while the media
// system runs.
std::string StateDump();

// The pixels of OSD region `handle` as last shown on the picture (the
// canvas at its latest MI_RGN_UpdateCanvas) and their row stride; false
// when no such OSD region exists.
bool ShownCanvas(MI_U32 handle, std::vector<uint8_t>* pixels, MI_U32* stride);

// Raw frames as MI_SYS_ChnOutputPortGetBuf handed them out (NV12, stride
// = width), for a test that checks what a consumer made of them.
struct TakenFrame {
    int width = 0;
    int height = 0;
    uint64_t pts = 0;
    std::vector<uint8_t> nv12;
};
// Keep copies of the newest `count` frames from now on (0: stop, forget).
void KeepTakenFrames(size_t count);
std::vector<TakenFrame> TakenFrames();

// Device path of the recording of an audio output channel.
std::string SpeakerRecording(int dev = 0, int chn = 0);

}  // namespace SimMi
