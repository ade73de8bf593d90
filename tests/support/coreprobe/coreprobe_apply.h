// coreprobe's "apply" command: the stored settings of the board (config.xml
// and config.cfg) pushed into a recording product.
#pragma once

#include "bases/common/json/json_util.h"

#include <string>
#include <vector>
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

// apply run '{"features":[..], "defines":[..], "deviceType":".."}'
// out["calls"]: [[slot, op, value, record], ..] in order; out["running"]:
// [[type, value], ..] of the cloud library's running settings;
// out["mute"], out["direct"]: the stream parameter flags last given;
// out["sending"]: the media-sending switches ([1] or [0]).
int ApplyRun(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession& cloud);
