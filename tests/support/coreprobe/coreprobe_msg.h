// coreprobe's "msg" command: device command texts through the camera core's
// message objects and dispatcher, for checks by an outside JSON reader.
#pragma once

#include "bases/common/json/json_util.h"

#include <string>
#include <vector>
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

// msg run '[[KIND, TEXT], ...]', one result per row in out["rows"]:
//   ["request", TEXT]   {"accepted": bool, "answer": the answer made from it
//                        (code 0, a parameter, a list, a Wi-Fi list)}
//   ["response", TEXT]  {"accepted": bool}
//   ["dispatch", TEXT]  {"answers": [texts the core sent back]}
//   ["wifi", RESULT]    {"sent": the Wi-Fi switch report as sent}
int MsgRun(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession& cloud);
