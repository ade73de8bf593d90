// The relay packets of recognised and partner faces (message command 8),
// built into the caller's buffer: *length is its capacity in and the
// packet length out (0 on failure). Results 1, or 0.
#pragma once

#include <cstdint>

#include "cloudstream/events/ThirdFaceData.h"

// A recognised face: one info of type 14 with "extendInfo" = the text
// (empty when null) and the data.
int SerializeFaceRecogEvent(const void* data, int dataLength, const char* extendInfo, uint8_t* out,
                            int* length);
// Partner faces: the big-endian face blob (header u32 1, u32 length of the
// rest; the background unless uploadMode is 2: u32 1, u32 L, L bytes, u32
// 6, u16 1, u16 width, u16 height; each face unless uploadMode is 1: u32 2,
// u32 F, F bytes, u32 14, u16 1, u16 left, top, right, bottom, width,
// height) built in `blob` (blobCapacity bytes), sent with one info of type
// 14 when the record is marked recognised (its last byte), else 6:
// "faceidinfo" (the styled description), "ipcamTime", "upMode" and
// "frMode" (when the mode text is not empty), the blob as data.
int SerializeThirdFaceEvent(const ThirdFaceInfo* info, int64_t faceTimeMs, const char* mode, int uploadMode,
                            uint8_t* blob, int blobCapacity, uint8_t* out, int* length);
