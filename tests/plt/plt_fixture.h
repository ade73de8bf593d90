// Helpers of the platform layer's video tests: a pipeline on the simulated
// chip under a manual clock, the component log and the chip's state dump.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "src/cg/board/clock.h"
#include "tests/support/bmp_file.h"

namespace PltTest {

// Runs `call` on a thread of its own while the manual clock moves on in
// small steps, for calls that wait on the clock (the pipeline start waits
// for the ISP, the receive start for the encoder); returns its result. A
// step waits for the simulated chip's frame ticker to hand out what is due.
int Pumped(const std::function<int()>& call);

// The component log goes to the board's "/tmp/plt_video.log" (opened on
// first use); Mark is its current length, Since the text written after a
// mark, Matching its lines that contain `needle`, message part only.
size_t LogMark();
std::string LogSince(size_t mark);
std::vector<std::string> Matching(const std::string& text, const std::string& needle);
bool Logged(const std::string& text, const std::string& needle);

// The simulated chip's state dump as key -> value.
std::map<std::string, std::string> State();
// Keys of the dump that start with `prefix`.
std::vector<std::string> Keys(const std::map<std::string, std::string>& state, const std::string& prefix);

// Small pictures, so that live encoding costs little: main and snapshot
// 320x180, second 192x108, the analysis frame 320x180.
void SmallPictures();

using TestSupport::Bmp;

// A pipeline test: defaults of the records, the board's sensor and module
// names, the media system up, a manual clock; the pipeline stopped and the
// media system down at the end.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // psdk_init with the records as the test left them.
    void Init();
    // psdk_video_start under the pumped clock.
    int Start();
    Board::Clock::ManualScope clock_;
};

}  // namespace PltTest
