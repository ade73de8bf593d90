// Downloads of small files (at most 2 MiB) into memory, for the camera core.
#pragma once

#include <cstdint>

// Memory download context: the buffer, its capacity and the bytes used.
struct HttpDownloadContext {
    char* buffer;
    uint32_t capacity;
    uint32_t used;
};

// Asks the size with a HEAD request (1 byte to 2 MiB accepted), then
// downloads the body into a new buffer. 0 with the buffer and its length
// (the caller frees it with cg_free); -1 and a null buffer otherwise.
int HttpDownloadFile(const char* url, char** buffer_out, uint32_t* length_out);

// Data callback of HttpDownloadFile: appends to an HttpDownloadContext.
int HttpDownloadCallback(void* context, const char* data, int length);

// Downloads a URL into a file at a device path (created or replaced, mode
// 0600, a link at the path never followed), asking the size first with a
// HEAD request (1 byte to 16 MiB accepted). 0 when the whole body arrived,
// else -1 or the HTTP client's result, the file then removed.
int DownloadFileByHttpc(const char* url, const char* devicePath);
