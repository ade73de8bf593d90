// coreprobe's "caps" commands: what the device tells the cloud about its
// settings, for a device described on the command line.
#pragma once

#include "bases/common/json/json_util.h"

#include <string>
#include <vector>
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

// caps show '{"features":[..], "deviceType":"..", "profile":"<profile>..",
//             "defaults":{"TYPE":"text"}, "capacity":{"TYPE":"text"},
//             "register":{..}, "attributeList":".."}'
// out["caps"]: one JSON text (member order kept) with "full", "update",
// "items" (change records of the default items) and "register".
int CapsShow(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession&);
// caps report status|battery|wifi|sdcard VALUE: out["reports"] the JSON texts
// sent, out["keys"] the product keys they went with.
int CapsReport(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession& cloud);
