// coreprobe's "play" command: an audio file from a URL through the core's
// URL player and audio playback into the recording product table.
#pragma once

#include <string>
#include <vector>

#include "bases/common/json/json_util.h"

// play URL TIMES TYPE: StartPlay on the shared URL player, then the type
// ends with play-out and the probe waits for the product's play stop.
// out["result"] StartPlay's result, out["ops"] the audio operations as
// [op, value, seam ms] (op 2: the play type), out["audio"] the bytes of
// the op 2 calls in hex.
int PlayRun(const std::vector<std::string>& args, Json::Value* out);
