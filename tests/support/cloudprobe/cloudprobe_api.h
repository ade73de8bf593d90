// cloudprobe's "api" command: {"cmd": "api", "fn": NAME, ...} calls the
// library's flat interface (init, callbacks, param, running, worklog_path,
// start, start_relay, start_proxy, send_data, after_apply, refresh,
// disconnect, stop, frames, state, event_thumbs).
#pragma once

#include <json/value.h>

#include <string>

struct ProbeApiError {
    std::string what;
};

void ProbeApi(const Json::Value& cmd, Json::Value& out);
// Stops the library when it runs (at the probe's end).
void ProbeApiEnd();
// The work-log line callback of the probe (emits a "worklog" event).
void ProbeWorkLogLine(int index, int level, const char* module, const char* action,
                      const char* line);
