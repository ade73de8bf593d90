// coreprobe's "ap" command: one access-point exchange on the board's
// network, the product double naming the interface and the Wi-Fi list.
#pragma once

#include "bases/common/json/json_util.h"

#include <string>
#include <vector>
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

// ap run PORT '{"iface": "veth0", "wifi": [{"bssid","ssid","security","signal"}], "runs": 1}'
// Prints {"waiting": 1|0} whenever the exchange's wait changes; SIGTERM stops
// the exchange. out: "results" per run and the buffers of the last one.
int ApRun(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession&);
