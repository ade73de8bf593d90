// Test hooks of the simulated media units, for failure paths that a real
// chip shows only rarely. Everything else about the simulated board is
// steered through its control files (sim_controls.h, docs/sim-control.md).
#pragma once

#include <string>

#include "sim/mi/mi_common.h"

namespace SimMi {

// The next `times` calls of the named MI function (for example
// "MI_SYS_Init") fail with `code` and do nothing else; with `after`, that
// many calls pass first (the third bind of a bring-up, say).
void FailCall(const std::string& call, MI_S32 code, int times = 1, int after = 0);
void ClearFailures();

// The next `times` buffers handed out by MI_SYS_ChnOutputPortGetBuf carry
// this buffer type and pixel format instead of a frame in its own format
// (a chip that delivers a stray buffer). They are valid and go back with
// MI_SYS_ChnOutputPortPutBuf as usual.
void WrongBuffer(MI_S32 bufType, MI_S32 pixelFormat, int times = 1);

// The state of the simulated units as "key = value" lines in a fixed
// order: sensor, capture and processing ports with sizes and depths,
// scalers, encoders, binds with their rates, memory pools, the smart-encode
// detectors, the ISP's flicker setting and last IQ file, the IQ server.
// The same text is kept in the board file kStateDump while the media
// system runs.
std::string StateDump();

// Device path of the recording of an audio output channel.
std::string SpeakerRecording(int dev = 0, int chn = 0);

// The IQ file last loaded into the image signal processor (device path),
// and whether the IQ tuning server is open.
std::string LastIqFile();
bool IqServerOpen();

}  // namespace SimMi
