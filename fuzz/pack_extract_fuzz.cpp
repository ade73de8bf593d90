// The package extractor (src/common/src/pack_extractor.h) fed a package's plain
// text in pieces of random size: the first byte draws the sizes (0xFF: all
// at once), the rest is the entry stream. The output folder holds a
// sub-folder and two symbolic links leading out of it; whatever the names
// in the stream, nothing may appear beside the output folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "src/cg/board/board_root.h"
#include "src/common/src/pack_extractor.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPackBase[] = "/tmp/pack";
constexpr char kPackOut[] = "/tmp/pack/out";

void PackLayOut() {
    FuzzSupport::RemoveBoardPath(kPackBase);
    const fs::path out = Board::Path(kPackOut);
    fs::create_directories(out / "sub");
    std::error_code ec;
    fs::create_directory_symlink("..", out / "up", ec);
    fs::create_symlink("../escaped", out / "esc", ec);
}

void PackCheckConfined() {
    for (const auto& entry : fs::directory_iterator(Board::Path(kPackBase))) {
        if (entry.path().filename() != "out") FuzzSupport::Fail("a member left the output folder");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    PackLayOut();
    PackExtractor* extractor = nullptr;
    if (!PackExtractor::Create(&extractor) || !PackExtractor::Open(extractor, kPackOut)) {
        FuzzSupport::Fail("cannot open the output folder");
    }
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    FuzzSupport::PieceSizes pieces(data[0], data[0] == 0xFF ? left : (data[0] & 0x3F) + 1u);
    while (left > 0) {
        size_t n = pieces.Next();
        if (n > left) n = left;
        if (!PackExtractor::Extract(extractor, p, static_cast<int>(n))) break;
        p += n;
        left -= n;
    }
    PackExtractor::Close(extractor);
    PackExtractor::Destroy(extractor);
    PackCheckConfined();
    return 0;
}
