// The requests of the local network's JSON exchanges with the phone: the
// access-point setup (setup/LanSetup.h) and the log listener
// (uploadlog/LogListener.h) both name a datagram's or frame's purpose by
// its integer member "request", read here below both.
#pragma once

// The integer "request" of a text, or -1 (null, not JSON, no such member,
// or not an integer).
int GetLanRequestType(const char* text);
