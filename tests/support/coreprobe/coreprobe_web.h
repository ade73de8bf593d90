// coreprobe's "web" command: one signed request to the cloud's web
// interface with its arguments from a JSON object.
#pragma once

#include "bases/common/json/json_util.h"

#include <string>
#include <vector>
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

// web run REQUEST '{"host":..,"key":..,"secret":.., ...}'
// REQUEST: register, wired, servers, utc, relay, add, add2, download,
// faces, facestatus, relaydata, sign. Common arguments: "now_ms" (a fixed
// clock), "device_type", "web_address", "message_size", "list_size".
// out: "result" and the request's outputs.
int WebRun(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession&);
