// Helpers of the simulated media unit tests: bring-up of a capture chain
// and small checks of results.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/mi/mi.h"

namespace MiTest {

// Sensor, capture and video processing channel 0 with port `vpePort`
// enabled at the given size; frames at the sensor rate (25 fps).
void StartCapture(int vpePort, int width, int height);

// A scaler channel fed from VPE port 2 at `fps`, output `width` x `height`,
// user depth `depth`.
void StartScaler(int chn, int width, int height, int fps, int depth);

// An encoder channel on VPE port 1 (frame bind) at `fps`.
void StartEncoder(int chn, MI_VENC_ModType_e type, int width, int height, int fps, int gop);

// Waits (real time, up to `ms`) for a descriptor to turn readable.
bool Readable(int fd, int ms);

std::string Hex(MI_S32 code);

}  // namespace MiTest

#define EXPECT_MI(expected, call) EXPECT_EQ(MiTest::Hex(expected), MiTest::Hex(call)) << #call
#define ASSERT_MI_OK(call) ASSERT_EQ(MiTest::Hex(MI_SUCCESS), MiTest::Hex(call)) << #call
