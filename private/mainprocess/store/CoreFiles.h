// Files of the camera core's configuration directory: their names, paths
// inside a directory, and the whole-file reads and copies the stores share.
// Paths are device paths (resolved on the board when opened); files are
// replaced whole (Board::ReplaceFile), never truncated in place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Names inside the configuration directory.
constexpr char kCoreParamFile[] = "config.cfg";
constexpr char kCoreParamBackup[] = "config.cfg.bak";
constexpr char kCoreParamOldIni[] = "config.cfg.tmp";  // an ini-form config.cfg set aside
constexpr char kCoreDeviceFile[] = "device.cfg";
constexpr char kCoreDeviceBackup[] = "device.cfg.bak";
constexpr char kCoreFaceFile[] = "face.cfg";
constexpr char kCoreProfileFile[] = "config.xml";
constexpr char kCoreOldJsonFile[] = "config.json";

// Files holding account data or secrets are readable by their owner only.
constexpr mode_t kCorePrivateFileMode = 0600;

// "<dir>/<name>" ("dir/" is not doubled).
std::string CorePath(const std::string& dir, const char* name);

enum class CoreRead { kOk, kNoFile, kFailed, kTooLong };

// The whole file, read under a shared record lock; kTooLong (nothing read)
// beyond maxBytes.
CoreRead CoreReadFile(const std::string& path, size_t maxBytes, std::string* out);

// Replaces target by a copy of source with mode kCorePrivateFileMode;
// false when source cannot be read whole (or exceeds maxBytes) or the
// write fails.
bool CoreCopyFile(const std::string& source, const std::string& target, size_t maxBytes);
