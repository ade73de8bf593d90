// One HTTP PUT of a buffer through the library's HTTP client, as object
// storage takes uploads: "Content-Type: application/octet-stream" and the
// length, the body streamed from the caller's buffer.
#pragma once

#include <cstdint>

// 0 when the server answered 200; any other status ("hand->status_code:%d")
// or a transport failure gives a negative result.
int PutDataByHttpc(const char* url, const void* data, uint32_t length);
