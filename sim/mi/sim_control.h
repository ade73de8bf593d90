// Test hooks of the simulated media units, for failure paths that a real
// chip shows only rarely. Everything else about the simulated board is
// steered through its control files (sim_controls.h, docs/sim-control.md).
#pragma once

#include <string>

#include "sim/mi/mi_common.h"

namespace SimMi {

// The next `times` calls of the named MI function (for example
// "MI_SYS_Init") fail with `code` and do nothing else.
void FailCall(const std::string& call, MI_S32 code, int times = 1);
void ClearFailures();

// Device path of the recording of an audio output channel.
std::string SpeakerRecording(int dev = 0, int chn = 0);

// The IQ file last loaded into the image signal processor (device path),
// and whether the IQ tuning server is open.
std::string LastIqFile();
bool IqServerOpen();

}  // namespace SimMi
