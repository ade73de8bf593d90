// Times and sizes the whole cloud library agrees on: the first valid
// wall-clock time, the one limit on a send to the relay and the bounds of
// the maximum frame length.
#pragma once

#include <cstdint>

// Wall-clock times are valid only above this (2016-03-17 11:37:54 UTC):
// below it the clock has not been set yet.
constexpr int64_t kStreamFirstValidWallMs = 1458214674000LL;

// A packet not taken by the relay connection within this gives up the send.
constexpr int kRelaySendLimitMs = 20000;

// The maximum frame length until the host sets one, and its largest value.
enum {
    kDefaultMaxFrameLen = 327680,
    kMaxFrameLenLimit = 819200,
};
