// Pan-tilt commands carried by device messages: lens moves, cruise
// settings and presets, the panorama capture and the position query. Each
// turns the message's integers (millionths) into the floats of the
// product's pan-tilt slot, and the slot's floats back into millionths.
//
// Results: 0 or 1 as each function states, kPtzCommandFailed for a refusal
// or a product failure.
#pragma once

#include <cstdint>

struct CloudSessionFace;
class CMsgRequest;
class CMsgParams;
class CSchedules;

// The answer code of a refusal or a product failure.
constexpr int kPtzCommandFailed = static_cast<int>(0x8FFFFFFFu);

// The lens and cruise commands of device messages, by name (the dispatch
// picks them by sub-request and reads "value" and "step"): 0 done, else
// kPtzCommandFailed. A move done links its requester (source).
// A stepped move (direction as DevLensPan's; step in millionths, 0 for the
// default step).
int PtzLensStep(int32_t direction, int32_t step, const char* source);
int PtzLensStop();
// The head to the request's "pan" and "tilt" (millionths).
int PtzLensMoveTo(const CMsgRequest& request);
// A continuous move (direction as ptz_continuous_move's).
int PtzLensTurn(int32_t direction, const char* source);
// Cruise on (1: the schedules, when handed, are read again) or off (0, and
// 4 read as 0), kept in the profile.
int PtzCruiseSwitch(CSchedules* schedules, int32_t value);
// The preset points of the request's "pos" (pan, tilt, id each; a point
// missing one is left out).
int PtzCruisePoints(const CMsgRequest& request);
// Cruise mode (only 1 is on), speed and the interval between presets (the
// schedules, when handed, read again), each kept in the profile.
int PtzCruiseMode(int32_t value);
int PtzCruiseSpeed(int32_t value);
int PtzCruiseInterval(CSchedules* schedules, int32_t value);
// A panorama start (non-zero "value") or stop (0), with "angle": 0, or
// kPtzCommandFailed (a member missing, a stop without a capture, the
// product refusing).
int ptz_panorama_request(CMsgRequest* request);
// One picture of the running panorama to the cloud session (the caller's)
// with the request that started it; the last one (piece == lastPiece) ends
// the capture. The cloud library's result.
int ptz_panorama_picture(const CloudSessionFace& cloud, const void* picture, int length, int piece, int lastPiece);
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
