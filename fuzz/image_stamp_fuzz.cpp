// The update-image stamp of imgkeystamp (tools/imgkeystamp): the input is
// the image, a file on the board. The tool's own command line runs -r and
// -t on it as found, then -w, then -t again.
//
// -r and -w find a stamp in the same files; a written stamp passes -t; the
// write keeps the file's length and changes nothing but the 16 stamp
// characters, which are hexadecimal and decimal digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "src/cg/board/board_root.h"
#include "tools/imgkeystamp/imgkeystamp.h"

namespace {

constexpr char kImage[] = "/tmp/update/rootfs.squashfs.img";
constexpr size_t kStampChars = 16;

int Run(const char* option, const std::string& path) {
    std::vector<std::string> words = {"imgkeystamp", option, path};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    return ImgKeyStampRun(static_cast<int>(words.size()), argv.data());
}

bool IsStampChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string before(reinterpret_cast<const char*>(data), size);
    FuzzSupport::WriteBoardFile(kImage, before);
    const std::string path = Board::Path(kImage);

    const int read = Run("-r", path);
    const int tested = Run("-t", path);
    if (read != 0 && read != 2) FuzzSupport::Fail("-r ended with an unknown status");
    if (tested != 0 && tested != 1) FuzzSupport::Fail("-t ended with an unknown status");
    if (read != 0 && tested == 0) FuzzSupport::Fail("-t passed a file without a stamp");

    const int written = Run("-w", path);
    if ((written == 0) != (read == 0)) FuzzSupport::Fail("-r and -w disagree on the stamp");
    const std::string after = FuzzSupport::ReadBoardFile(kImage);
    if (written != 0) {
        if (after != before) FuzzSupport::Fail("a failed write changed the file");
        return 0;
    }
    if (after.size() != before.size()) FuzzSupport::Fail("the write changed the file's length");
    size_t first = 0;
    while (first < size && after[first] == before[first]) ++first;
    size_t last = size;
    while (last > first && after[last - 1] == before[last - 1]) --last;
    if (last - first > kStampChars) FuzzSupport::Fail("the write changed more than the stamp");
    for (size_t i = first; i < last; ++i) {
        if (!IsStampChar(after[i])) FuzzSupport::Fail("the stamp is not digits");
    }
    if (Run("-t", path) != 0) FuzzSupport::Fail("a written stamp does not pass");
    return 0;
}
