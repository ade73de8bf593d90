#include "fuzz/support/fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/cg/board/board_root.h"
#include "tests/support/test_board.h"

namespace FuzzSupport {
namespace {

std::string FuzzBoardParent() {
    const char* own = std::getenv("PELUX_FUZZ_TMP");
    if (own && *own) return own;
    struct stat st;
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return "";
}

}  // namespace

std::vector<std::string> SplitParts(const uint8_t* data, size_t size, size_t maxParts) {
    std::vector<std::string> parts;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t sepLen = sizeof(kSeparator) - 1;
    size_t start = 0;
    while (parts.size() + 1 < maxParts) {
        size_t at = text.find(kSeparator, start);
        if (at == std::string::npos) break;
        parts.push_back(text.substr(start, at - start));
        start = at + sepLen;
    }
    parts.push_back(text.substr(start));
    return parts;
}

void WriteBoardFile(const std::string& devicePath, const std::string& content) {
    TestSupport::WriteBoardFile(devicePath, content);
}

void RemoveBoardPath(const std::string& devicePath) {
    std::error_code ec;
    std::filesystem::remove_all(Board::Path(devicePath), ec);
}

std::string ReadBoardFile(const std::string& devicePath) {
    return TestSupport::ReadBoardFile(devicePath);
}

size_t PieceSizes::Next() {
    // xorshift32: cheap, and the same cuts for the same input.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % max_;
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

}  // namespace FuzzSupport

// libFuzzer calls this once before the first input, also when it only
// replays a corpus.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    TestSupport::MakeFreshBoard(FuzzSupport::FuzzBoardParent());
    return 0;
}
