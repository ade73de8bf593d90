// Log collection and upload: the core log (the SDK log) and the product's
// application logs copied onto the microSD card, packed and uploaded to the
// cloud session or to an HTTP log server, server-ordered scripts, and the
// local log listener a phone reads while the camera is its access point.
//
// One upload runs at a time, on the thread "LOG_SEND"; the sending flag,
// set before the thread starts, refuses a second. The log-full callback
// runs under the logger's lock: it reads no parameter (the store logs
// under its own lock) and leaves the expiry check to the sending thread.
// Lock order: the logger's lock, then the sender's thread-record lock, which
// is held for pointer moves only (no logging, no joins).
//
// Uploads to the cloud session go to the one their caller hands (a copy is
// kept until the upload's thread ends); its owner outlives the upload, which
// the core's end (LogUploadEnd) makes sure of.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct CloudSessionFace;

// Sends the core log to `cloud` when it is full (key uploadlog 1); a later
// call replaces the session.
void LogUploadRegisterFullCallback(const CloudSessionFace& cloud);
// The core's end: a full log sends nothing from now on (the session
// registered with it is let go), and every upload thread is joined before
// it returns.
void LogUploadEnd();
// The local log listener a phone reads while the camera is its access
// point: 0, or -1 when it cannot start; the stop waits for it.
int UpLoadLogStart();
int UpLoadLogStop();
// Starts an upload of the logs of a type (1 application logs, 2 the SDK
// log, 3 both in one archive) to server 0 (the cloud session `cloud`), 1
// (pack only) or 2 (HTTP log server; a null or empty URL keeps the stored
// one) unless one runs: always 1.
int UploadLogToServer(const CloudSessionFace& cloud, int server, const char* url, int type);
// Waits for the upload threads to end; a log filled meanwhile (a join logs)
// starts no further upload until it returns.
void LogUploadWait();
// Downloads a script and runs it, on the caller's thread. Enciphered
// packages are refused; plain scripts only with product setting
// "allow_plain_script" 1, over verified https, with a plain file name.
void ThirdPartDownloadScript(const char* url, int enciphered);

// Copies the SDK log and the output of ifconfig, free and top onto the
// card when its "log_collect.cfg" names a date not yet past: 0, or -1
// when that file exists but cannot be opened.
int StartLogCollect();
// The last day of a "log_collect.cfg" text (yyyymmdd), or -1 when the text
// is not 1 to 63 bytes of base64 under the configuration cipher holding
// exactly eight digits.
int LogCollectDate(const char* text, size_t length);

// Asks the product to pack its application logs (device operation 2): 1
// with the archive's device path in buffer (CC_PACK_LOG_PATH_SIZE bytes),
// or 0.
int PackAppLogs(char* buffer);
// The log-full callback's work, uploading to `cloud` (the registered
// session; null: nothing is sent): 1. It copies the pointer only, so it may
// run under the logger's lock.
int LogFullUploadCallback(const std::shared_ptr<const CloudSessionFace>& cloud);
// POSTs the file as a multipart form (device id, product key, file) to the
// URL, or to product setting "log_upload_url" when it is empty: 0 on
// success ({"code": 200}), -1 on a file error, else the exchange's result.
int ThirdPartLogSendByHttpc(const char* path, const char* url);
// The upload's result from the server's reply text: 0 for a JSON object
// whose "code" is 200, else the POST's own result.
int LogUploadReplyResult(const char* reply, int postResult);
// The multipart body of that POST.
std::string LogUploadBody(const std::string& deviceId, const std::string& productKey,
                          const std::string& content);
extern const char kLogUploadBoundary[];
