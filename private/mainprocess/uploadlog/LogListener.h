// The local log listener: while the camera is its own access point a phone
// connects to TCP port 20190 on the setup interface's address and reads
// the core log and the registration status. Frames both ways: a kind byte,
// a 32-bit little-endian payload length, the payload. Requests are kind 1
// with JSON of at most 1023 bytes; replies kind 2 (JSON) or kind 3 (the
// log's bytes). One phone is served at a time, in the listener's thread.
#pragma once

#include <atomic>

constexpr int kLogListenerPort = 20190;

// Serves one connected phone until it quits (request 16, which also clears
// *running and asks the product to end the log session), closes the
// connection, stays idle for more than 15 one-second waits of the clock
// seam, or *running is cleared. The caller closes the descriptor.
void LogListenerSession(int fd, std::atomic<bool>* running);
