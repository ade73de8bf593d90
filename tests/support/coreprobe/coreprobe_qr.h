// coreprobe's "qr" commands: the setup-text parsers on texts given on the
// command line.
#pragma once

#include "bases/common/json/json_util.h"

#include <string>
#include <vector>
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

// qr scan '["text", ...]': DoScanQrcodeData on each text in turn (stored
// parts carry over); out["scans"] one entry per text with the result and
// the fields. qr direct TEXT: GetDecodeQrcodeInfo. out["ops"]: device
// operations the product was sent.
int QrRun(const std::vector<std::string>& args, Json::Value* out);
// The same with the first word taken by the probe's command table.
inline int QrScan(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession&) {
    std::vector<std::string> all{"scan"};
    all.insert(all.end(), args.begin(), args.end());
    return QrRun(all, out);
}
inline int QrDirect(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession&) {
    std::vector<std::string> all{"direct"};
    all.insert(all.end(), args.begin(), args.end());
    return QrRun(all, out);
}
