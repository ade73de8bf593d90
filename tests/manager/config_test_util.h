// Board files of the configuration manager, for its tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>

#include <sstream>
#include <string>

#include "src/manager/ManagerPaths.h"
#include "tests/support/test_board.h"

namespace ConfigTest {

constexpr char kMain[] = "/etc/conf/config.json";
constexpr char kBackup[] = "/etc/conf/config_bak.json";
constexpr char kDefaults[] = "/opt/pelux/config.default.json";
constexpr char kUserDefaults[] = "/opt/pelux/users.default.json";
// The device box's folders on a board.
inline const Manager::ManagerPaths kPaths{"/opt/pelux", "/etc/conf"};

inline bool Exists(const char* devicePath) {
    struct stat st;
    return ::stat(TestSupport::BoardFile(devicePath).c_str(), &st) == 0;
}

inline void Remove(const char* devicePath) { ::unlink(TestSupport::BoardFile(devicePath).c_str()); }

// Permission bits, -1 when the file is missing.
inline int Mode(const char* devicePath) {
    struct stat st;
    if (::stat(TestSupport::BoardFile(devicePath).c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// The file parsed by an independent reader instance; null when missing or
// unparsable.
inline Json::Value Parse(const char* devicePath) {
    if (!Exists(devicePath)) return Json::Value();
    std::istringstream in(TestSupport::ReadBoardFile(devicePath));
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors)) return Json::Value();
    return root;
}

inline Json::Value FromText(const std::string& text) {
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    Json::parseFromStream(builder, in, &root, &errors);
    return root;
}

}  // namespace ConfigTest
