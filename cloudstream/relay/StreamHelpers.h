// Small shared helpers of the cloud library: worker threads, MD5 text,
// wall-clock text and the cloud ini reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bases/common/json/json_util.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/relay/RelayPacket.h"
#include "src/cg/unix/cg_thread.h"

enum {
    kCloudIniValueSize = 260,
    kDefaultWorkerStack = 262144,
};

// A joinable worker thread (stack 0: 262144 bytes; sanitizer builds scale
// it); null without a function or when it cannot be created.
cg_thread* rtsp_thread_create(cg_thread_fn fn, void* arg, const char* name, size_t stackSize);
// Joins and frees; null is ignored.
void rtsp_thread_destroy(cg_thread* thread);

// MD5 of the text as 32 lowercase hexadecimal digits and a NUL.
void Md5HexString(const char* text, char out[33]);

// The JSON library's styled form: indented by three spaces, one member per
// line, members in ascending key order, a newline at the end.
std::string StyledJsonText(const Internal::Json::Value& value);

// "%04d-%02d-%02d %02d:%02d:%02d" in local time; "" for times not after
// 1458214674000 ms (the first valid wall-clock time).
std::string FormatTimeMs(int64_t ms);

// The value of the first line of the ini file (a device path) that holds
// the key and a '=': the text after the '=' without leading blanks, cut
// behind its first "cn", else behind its first "com". 1 found, 0 not.
int ParseCloudIniFile(const char* path, const char* key, char out[kCloudIniValueSize]);

// The work-log action id of a server request: the module name, a colon and
// the request id the message carries in its work log, or a new request id
// when it carries none (work log 0's generator).
void GetStractFromMsg(const RelayMessage* message, const char* module, char* out, size_t size);
