// cloudprobe's "directupload" command: the direct uploader through its C
// face with the process's store ({"cmd": "directupload", "op": ...}):
// create (provider), param (type, key, value, ca), file (path, span,
// endtime, target), results (the callbacks so far: code, and the result
// record's fields where it has one), status and destroy. "ipv6_first" sets
// the HTTP client's IPv6 preference as the camera core's flat interface
// does (with "flag") and answers the preference in force.
#pragma once

#include <json/value.h>

// Throws ProbeApiError (cloudprobe_api.h) for an unknown op.
void ProbeDirectUpload(const Json::Value& cmd, Json::Value& out);
void ProbeIpv6First(const Json::Value& cmd, Json::Value& out);
// Destroys the uploader (at the probe's end).
void ProbeDirectUploadEnd();
