// What the fuzz targets share. Every target process works on a fresh
// simulated board of its own (PELUX_ROOT), laid before the first input, so
// that code reaching files or the command runner never touches the host.
// The board lies in PELUX_FUZZ_TMP when set, else in /dev/shm (files synced
// on every input cost nothing there), else in TMPDIR or /tmp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FuzzSupport {

// Cuts one input into the files of a target that reads several: parts are
// separated by a line "----8<----" (kSeparator). At most maxParts parts; the
// last one keeps the rest, separators included.
constexpr char kSeparator[] = "\n----8<----\n";
std::vector<std::string> SplitParts(const uint8_t* data, size_t size, size_t maxParts);

// Replaces the board file at a device path by content (folders created).
void WriteBoardFile(const std::string& devicePath, const std::string& content);
// Removes the board file or folder at a device path, if any.
void RemoveBoardPath(const std::string& devicePath);
// The whole board file, or "" when it cannot be read.
std::string ReadBoardFile(const std::string& devicePath);

// Piece sizes from 1 to max drawn from a seed, the same for the same seed:
// inputs that a parser receives in pieces are cut by these.
class PieceSizes {
public:
    PieceSizes(uint32_t seed, size_t max) : state_(seed | 1u), max_(max ? max : 1) {}
    size_t Next();

private:
    uint32_t state_;
    size_t max_;
};

// A broken promise of the code under test: prints the reason and aborts, so
// libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* what);

}  // namespace FuzzSupport
