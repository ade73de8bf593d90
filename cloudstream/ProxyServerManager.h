// The cloud web interface's request ids: "ac1d15a5", the wall time in ms
// as 13 digits, a process-wide counter as 4 digits (1 to 9999, then 1
// again) and "p0001": 30 characters.
#pragma once

#include <cstddef>

enum { kProxyRequestIdSize = 31 };

// Writes a new id into out (at least kProxyRequestIdSize bytes); nothing
// when out is too small.
void GenerateID(char* out, size_t size);
