// Uploads a file (the camera core's packed logs) to the relay over a
// connection of its own: logged in as a "log" connection, the file goes
// out in 5120-byte file packages (media type 19) named by the file's base
// name, then an end mark. The call blocks for the whole upload; pauses run
// on the clock seam.
//
// Results: 0 when the whole file and the end mark were written, else the
// connect or login result or the library's codes (brook_stream.h).
#pragma once

class ConnectMgr;

namespace FileSend {

enum { kChunkBytes = 5120, kPacketBytes = 5632, kChunkPauseMs = 50, kEndPauseMs = 1000 };

// connection: a fresh connection object the call sets up, uses and shuts
// down; path: the file, a device path (resolved under the board root).
int Send(ConnectMgr& connection, const char* path);

}  // namespace FileSend
