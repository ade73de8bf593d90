// Replaces one file of the board named by PELUX_ROOT with what arrives on
// standard input, for the checks of whole-file replacement under a file
// size limit and a kill between its steps:
//
//   replace_file_probe DEVICE_PATH MODE      (MODE in octal, e.g. 644)
//
// Prints "ok", or the failed step and its errno ("write 27"); exits 0 or 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "src/cg/board/file_write.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: replace_file_probe DEVICE_PATH MODE\n");
        return 2;
    }
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    const mode_t mode = static_cast<mode_t>(std::strtoul(argv[2], nullptr, 8));
    Board::ReplaceResult r = Board::ReplaceFile(argv[1], data.data(), data.size(), mode);
    if (r.ok()) {
        std::printf("ok\n");
        return 0;
    }
    std::printf("%s %d\n", Board::ReplaceStepName(r.failed), r.error);
    return 1;
}
