// Pan-tilt commands carried by device messages: lens moves, cruise
// settings and presets, the panorama capture and the position query. Each
// turns the message's integers (millionths) into the floats of the
// product's pan-tilt slot, and the slot's floats back into millionths.
//
// Results: 0 or 1 as each function states, kPtzCommandFailed for a refusal
// or a product failure.
#pragma once

#include <cstdint>

class CMsgRequest;
class CMsgParams;

// The answer code of a refusal or a product failure.
constexpr int kPtzCommandFailed = static_cast<int>(0x8FFFFFFFu);

// A lens command (sub-requests 5, 54, 81, 82, 161, 163, 170, 171, 177) with
// its message: 1 done, 0 for a sub-request without action, else
// kPtzCommandFailed.
int ptz_set_lens(int subRequest, CMsgRequest* request);
// A panorama start (non-zero "value") or stop (0), with "angle": 0, or
// kPtzCommandFailed (a member missing, a stop without a capture, the
// product refusing).
int ptz_panorama_request(CMsgRequest* request);
// One picture of the running panorama to the cloud with the request that
// started it; the last one (piece == lastPiece) ends the capture. The cloud
// library's result.
int ptz_panorama_picture(const void* picture, int length, int piece, int lastPiece);
// Mode 1 moves the head to (pan, tilt); mode 0 asks the product for the
// position. 0, or kPtzCommandFailed with pan and tilt untouched.
int ptz_get_position(int mode, int32_t* pan, int32_t* tilt);
// "pan" and "tilt" of the head into a reply: the defaults 50 and 5 when the
// query fails. The query's result.
int ptz_write_position(CMsgParams* reply);
// A stepped move (first argument 1; direction 0 stops, 1 left, 2 right,
// 3 up, 4 down; step in millionths, 0 for the default step): 0, or
// kPtzCommandFailed.
int DevLensPan(int one, int direction, int step);
// A continuous move (first argument 1; direction 0 stops, 1 to 4 as above):
// 0, or kPtzCommandFailed.
int ptz_continuous_move(int one, int direction);
