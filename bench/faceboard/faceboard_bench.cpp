// Cost of one pass of the face board's 100 ms loop on a simulated board
// (reset key read, LED pattern, light timer, through the sysfs models),
// beside the same number of plain open-read-close and open-write-close
// calls on the same key and LED files in the same run. The fraction of the
// 100 ms period one pass takes is printed, not enforced.
//
//   faceboard_bench [--passes N] [--rounds N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/support/figure.h"
#include "device/face/FaceBoard.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "tests/support/test_board.h"

int main(int argc, char** argv) {
    int passes = 2000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    if (passes < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: faceboard_bench [--passes N] [--rounds N]\n");
        return 2;
    }
    TestSupport::MakeFreshBoard();
    Base::LogSetLevel(7);
    Device::CFaceBoard::Links links;
    links.rebootType = [] { return std::string("watchdog"); };
    links.optionOn = [](const char*, const char*) { return false; };
    Device::CFaceBoard board(links);
    board.StartParts();
    board.SetLedState(3);  // a blinking pattern: LED writes happen
    const std::string key = Board::Path("/sys/class/gpio/gpio83/value");
    const std::string led = Board::Path("/sys/class/gpio/gpio98/value");
    double ours = 1e30, plain = 1e30;
    for (int r = 0; r < rounds; ++r) {
        double start = BenchSupport::Now();
        for (int p = 0; p < passes; ++p) board.Pass();
        ours = std::min(ours, (BenchSupport::Now() - start) * 1e6 / passes);
        start = BenchSupport::Now();
        for (int p = 0; p < passes; ++p) {
            char c;
            int fd = ::open(key.c_str(), O_RDONLY);
            if (fd >= 0) {
                if (::read(fd, &c, 1) < 0) c = 0;
                ::close(fd);
            }
            fd = ::open(led.c_str(), O_WRONLY | O_TRUNC);
            if (fd >= 0) {
                if (::write(fd, (p & 1) ? "1" : "0", 1) < 0) c = 0;
                ::close(fd);
            }
        }
        plain = std::min(plain, (BenchSupport::Now() - start) * 1e6 / passes);
    }
    board.StopParts();
    std::printf("pass %.1f us (%.4f%% of the 100 ms period), plain calls %.1f us\n", ours,
                ours / 100000.0 * 100.0, plain);
    BenchSupport::PrintFigure("one face board pass on the simulated board", "us",
                              BenchSupport::Better::kLower, ours,
                              "plain open-read-close and open-write-close on the same files", plain);
    return 0;
}
