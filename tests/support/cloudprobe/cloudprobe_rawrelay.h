// cloudprobe's "rawrelay" command: the raw-data relay sender with the
// product's connection ({"cmd": "rawrelay", "op": ...}): start, stop, file
// (path and the description's fields), results (the callbacks so far:
// code and path) and counts (TakeFileCount, TakeFailCount).
#pragma once

#include <json/value.h>

// Throws ProbeApiError (cloudprobe_api.h) for an unknown op.
void ProbeRawRelay(const Json::Value& cmd, Json::Value& out);
// Stops and frees the sender (at the probe's end).
void ProbeRawRelayEnd();
