// A fresh simulated board for a test program: a copy of sim/board in a new
// temporary directory, named by PELUX_ROOT for this process.
#pragma once

#include <cstddef>
#include <string>

namespace TestSupport {

// Lays a fresh board and points PELUX_ROOT at it; returns its root. The
// board is a new folder in parent (default: TMPDIR, else /tmp), removed at
// exit unless PELUX_KEEP_BOARD is set.
std::string MakeFreshBoard(const std::string& parent = "");

// The board root of this process.
std::string BoardRoot();

// Host path of a device path on the current board.
std::string BoardFile(const std::string& devicePath);

// Writes a file on the board (parents created).
void WriteBoardFile(const std::string& devicePath, const std::string& content);
std::string ReadBoardFile(const std::string& devicePath);
// The file from byte `offset` on, as ReadBoardFile(path).substr(offset)
// (which throws std::out_of_range past the end) without reading what
// comes before it.
std::string ReadBoardFileFrom(const std::string& devicePath, size_t offset);
// Writes a file on the board in one step (a new file renamed over the old
// one), so that a reader polling it, such as the simulated chip with its
// control files, never sees it half written.
void ReplaceBoardFile(const std::string& devicePath, const std::string& content);

// The source tree (for fixtures) and the build tree (for programs).
std::string SourceDir();
std::string BuildDir();

}  // namespace TestSupport
