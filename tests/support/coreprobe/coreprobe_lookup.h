// coreprobe's "lookup" command: the server lookup against the board's
// cloud (callback, server list, time, add token, CA bundle, DNS endpoint).
#pragma once

#include "bases/common/json/json_util.h"

#include <string>
#include <vector>
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

// lookup run WHAT '{...}'; WHAT: callback (runs "count" callbacks, default
// 1), servers, time, addtoken ("now" s), cert ("url"), dns. Arguments:
// "device_id", "serial", "model", "device_key", "register_flag",
// "lookup"/"region", "case_code", "strategy". out: results, the relay
// record, the lookup state and the stored addresses.
int LookupRun(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession&);
