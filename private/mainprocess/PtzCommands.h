// Pan-tilt commands carried by device messages: lens moves, cruise
// settings and presets, the panorama capture and the position query. Each
// turns the message's integers into operations of the product's pan-tilt
// slot.
#pragma once

#include <cstdint>

class CMsgRequest;

// The answer code of a refusal or a product failure.
constexpr int kPtzCommandFailed = static_cast<int>(0x8FFFFFFFu);

// A lens command (sub-requests 5, 6, 7, 24, 54, 81, 82, 90, 161, 163, 170,
// 171, 177) with its message: 1 done, 0 for a sub-request without action,
// else kPtzCommandFailed.
int ptz_set_lens(int subRequest, CMsgRequest* request);
// A panorama start or stop ("value" and "angle"): 0, or kPtzCommandFailed.
int ptz_panorama_request(CMsgRequest* request);
// The head's position in millionths (mode 0 asks the product): 0, or
// kPtzCommandFailed with pan and tilt untouched.
int ptz_get_position(int mode, int32_t* pan, int32_t* tilt);
