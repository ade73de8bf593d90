// Reading and writing the managers' JSON files. Paths are device paths.
#pragma once

#include <json/value.h>

#include <string>

namespace Manager {
namespace Internal {

enum JsonFileResult : int {
    kJsonFileOk = 0,
    kJsonFileOpenFailed = -1,
    kJsonFileParseFailed = -2,
    kJsonFileWriteFailed = -3,
};

// Parses the whole file (comments allowed) through the one bounded JSON
// entry. On failure the line naming the file is logged and out is left as
// it was.
int LoadJsonFromFile(const std::string& path, Json::Value& out);

// Replaces the file by one holding text, mode 0600 (the files hold
// passwords), through Board::ReplaceFile: the data reaches the disk before
// success is reported, and a failure or a kill leaves the old file (or
// none) in place, never a cut one.
int WriteStringToFile(const std::string& path, const std::string& text);

// The saved form: compact JSON and one line feed; comments are dropped.
std::string ToSavedText(const Json::Value& value);

}  // namespace Internal
}  // namespace Manager
