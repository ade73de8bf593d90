// Times the whole cloud library agrees on: the first valid wall-clock time
// and the one limit on a send to the relay.
#pragma once

#include <cstdint>

// Wall-clock times are valid only above this (2016-03-17 11:37:54 UTC):
// below it the clock has not been set yet.
constexpr int64_t kStreamFirstValidWallMs = 1458214674000LL;

// A packet not taken by the relay connection within this gives up the send.
constexpr int kRelaySendLimitMs = 20000;
