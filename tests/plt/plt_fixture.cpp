#include "tests/plt/plt_fixture.h"

#include <sstream>

#include "plt/psdk_sys.h"
#include "plt/psdk_video.h"
#include "sim/mi/sim_control.h"
#include "src/base/src/Log.h"
#include "tests/support/clock_pumped.h"
#include "tests/support/test_board.h"

namespace PltTest {
namespace {

constexpr const char* kLogFile = "/tmp/plt_video.log";

void OpenLog() {
    static bool opened = false;
    if (opened) return;
    Base::LogInit("/tmp", "plt_video.log");
    // The cases read the log between two marks: it must not be emptied at
    // the line limit in between, however many lines the process wrote.
    Base::LogSetMaxLines(10000000);
    opened = true;
}

}  // namespace

int Pumped(const std::function<int()>& call) {
    return TestSupport::ClockPumped(call, 2000, 200, [] { return SimMi::FramesCaughtUp(); });
}

size_t LogMark() {
    OpenLog();
    return TestSupport::ReadBoardFile(kLogFile).size();
}

std::string LogSince(size_t mark) {
    std::string text = TestSupport::ReadBoardFile(kLogFile);
    return mark < text.size() ? text.substr(mark) : std::string();
}

std::vector<std::string> Matching(const std::string& text, const std::string& needle) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find(needle);
        if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
}

bool Logged(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::map<std::string, std::string> State() {
    std::map<std::string, std::string> out;
    std::istringstream in(SimMi::StateDump());
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find(" = ");
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return out;
}

std::vector<std::string> Keys(const std::map<std::string, std::string>& state, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& kv : state) {
        if (kv.first.compare(0, prefix.size(), prefix) == 0) out.push_back(kv.first);
    }
    return out;
}

void SmallPictures() {
    for (int e : {PSDK_ENTRY_MAIN_SUPER_HIGH, PSDK_ENTRY_MAIN_NORMAL}) {
        g_psdk_config->streams[e].width = 320;
        g_psdk_config->streams[e].height = 180;
    }
    g_psdk_config->streams[PSDK_ENTRY_SECOND].width = 192;
    g_psdk_config->streams[PSDK_ENTRY_SECOND].height = 108;
    g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].width = 320;
    g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].height = 180;
    g_psdk_analysis_config->qr_width = 320;
    g_psdk_analysis_config->qr_height = 180;
}

void Pipeline::SetUp() {
    OpenLog();
    SimMi::ClearFailures();
    TestSupport::ReplaceBoardFile("/sim/ctl/sensor", "");
    TestSupport::ReplaceBoardFile("/sim/ctl/encoder", "");
    psdk_params_reset();
    g_psdk_config->sensor_name = "gc2063";
    ASSERT_EQ(0, psdk_sys_start());
}

void Pipeline::TearDown() {
    SimMi::ClearFailures();
    psdk_video_stop();
    psdk_sys_stop();
}

void Pipeline::Init() { ASSERT_EQ(0, psdk_init("/opt/pelux", "/etc/conf", "QN-C21")); }

int Pipeline::Start() {
    return Pumped([] { return psdk_video_start(); });
}

}  // namespace PltTest
