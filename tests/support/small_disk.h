// A small, full disk for one stretch of a test: a tmpfs of a few pages over
// a board folder, seen only by a thread of the test's own (its mount
// namespace, unshare(CLONE_NEWNS); the rest of the process and the host keep
// their view, and the mount goes with the thread). Writes into the folder
// fail part-way with ENOSPC once the pages are taken, as on a full flash or
// card.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace TestSupport {

// Runs body on a new thread that sees an empty tmpfs of `bytes` (rounded
// up to whole pages by the kernel) over the board folder deviceFolder
// (made when missing); the folder's own files are hidden there, so body
// lays the ones it needs. gtest assertions in body count as usual. False,
// without running body, when the host gives the test no mount namespace
// (the caller skips).
bool OnSmallDisk(const std::string& deviceFolder, size_t bytes, const std::function<void()>& body);

// Fills the file system of a board folder until a write fails, with a
// file of the given name in it: the writes after it find no room at all.
// The number of bytes it took.
size_t FillDisk(const std::string& devicePath);

}  // namespace TestSupport
