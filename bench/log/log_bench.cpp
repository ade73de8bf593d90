// Cost of one log line, side by side with what it is made of:
//  - a component-logger line written to the log file, against one bare
//    fprintf of the same finished text to a line-buffered file;
//  - a line dropped by level, against the level comparison alone (encoder
//    and capture threads log on every frame, so this must stay near it).
//
//   log_bench [--lines N] [--passes N]
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/support/figure.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_log.h"
#include "src/cg/unix/cg_thread_id.h"
#include "tests/support/test_board.h"

namespace {

volatile int g_benchMinLevel = 3;
volatile int g_benchSink = 0;

double NsPerLine(int64_t startUs, int lines) {
    return (Board::Clock::MonotonicUs() - startUs) * 1000.0 / lines;
}

double LoggedLine(int lines) {
    int64_t start = Board::Clock::MonotonicUs();
    for (int i = 0; i < lines; ++i) {
        BASE_LOG(3, "frame %d pts %lld size %d key %s\n", i, 40000LL * i, 12000 + i % 977,
                 i % 25 ? "no" : "yes");
    }
    return NsPerLine(start, lines);
}

double BareFprintf(FILE* fp, int lines) {
    // The same finished text the logger writes: time, thread, prefix, word.
    char stamp[64];
    struct timeval tv;
    Board::Clock::WallTimeval(&tv);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
    int tid = cg_thread_self_id();
    int64_t start = Board::Clock::MonotonicUs();
    for (int i = 0; i < lines; ++i) {
        std::fprintf(
            fp,
            "%s.%06ld [%d] [log_bench.cpp(42) LoggedLine]Info: frame %d pts %lld size %d key %s\n",
            stamp, static_cast<long>(tv.tv_usec), tid, i, 40000LL * i, 12000 + i % 977,
            i % 25 ? "no" : "yes");
    }
    return NsPerLine(start, lines);
}

double DroppedLine(int lines) {
    int64_t start = Board::Clock::MonotonicUs();
    for (int i = 0; i < lines; ++i) BASE_LOG(2, "frame %d dropped\n", i);
    return NsPerLine(start, lines);
}

double LevelTest(int lines) {
    int64_t start = Board::Clock::MonotonicUs();
    for (int i = 0; i < lines; ++i) {
        if (2 >= g_benchMinLevel) g_benchSink = g_benchSink + i;
    }
    return NsPerLine(start, lines);
}

}  // namespace

int main(int argc, char** argv) {
    int lines = 200000;
    int passes = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--lines")) lines = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--passes")) passes = std::max(1, std::atoi(argv[i + 1]));
    }
    TestSupport::MakeFreshBoard();
    Base::LogInit("/tmp", "camera.log");  // default level 1, 6000 lines per file
    std::string barePath = Board::Path("/tmp/bare.log");
    FILE* bare = std::fopen(barePath.c_str(), "w+");
    if (!bare) {
        std::fprintf(stderr, "log_bench: cannot open %s\n", barePath.c_str());
        return 1;
    }
    setlinebuf(bare);

    double logged = 1e18, fprintfNs = 1e18, dropped = 1e18, level = 1e18;
    for (int p = 0; p < passes; ++p) {
        Base::LogSetLevel(1);
        logged = std::min(logged, LoggedLine(lines));
        std::rewind(bare);
        fprintfNs = std::min(fprintfNs, BareFprintf(bare, lines));
        Base::LogSetLevel(3);
        dropped = std::min(dropped, DroppedLine(lines));
        level = std::min(level, LevelTest(lines));
    }
    std::fclose(bare);
    std::printf("log line to file       %9.1f ns   bare fprintf %9.1f ns   ratio %.2f\n", logged,
                fprintfNs, logged / fprintfNs);
    std::printf("line dropped by level  %9.1f ns   level test   %9.1f ns   ratio %.2f\n", dropped,
                level, dropped / std::max(level, 0.01));
    BenchSupport::PrintFigure("log line to file", "ns", BenchSupport::Better::kLower, logged, "bare fprintf",
                              fprintfNs);
    BenchSupport::PrintFigure("line dropped by level", "ns", BenchSupport::Better::kLower, dropped,
                              "level test", level);
    return 0;
}
