// Small helpers shared by the rotating-log tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_board.h"

namespace LogTest {

// Microseconds since the epoch of a UTC date and time.
inline int64_t UtcUs(int year, int month, int day, int hour, int minute, int second, int us) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<int64_t>(timegm(&tm)) * 1000000 + us;
}

inline std::string Read(const std::string& devicePath) {
    return TestSupport::ReadBoardFile(devicePath);
}

inline bool Exists(const std::string& devicePath) {
    return std::filesystem::exists(TestSupport::BoardFile(devicePath));
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A fresh, empty device directory on the board.
inline std::string FreshDir(const std::string& devicePath) {
    std::string host = TestSupport::BoardFile(devicePath);
    std::filesystem::remove_all(host);
    std::filesystem::create_directories(host);
    return devicePath;
}

// Names in a device directory, sorted.
inline std::vector<std::string> Entries(const std::string& devicePath) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(TestSupport::BoardFile(devicePath))) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// True when text has the shape of pattern: '#' is one digit, '+' one or
// more digits, every other character stands for itself.
inline bool Shape(const std::string& text, const std::string& pattern) {
    size_t t = 0;
    for (char p : pattern) {
        auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
        if (p == '#') {
            if (!digit(t)) return false;
            ++t;
        } else if (p == '+') {
            if (!digit(t)) return false;
            while (digit(t)) ++t;
        } else {
            if (t >= text.size() || text[t] != p) return false;
            ++t;
        }
    }
    return t == text.size();
}

// Collects what the process writes to standard output while alive.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        path_ = TestSupport::BoardFile("/tmp/stdout-capture");
        saved_ = ::dup(1);
        int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutCapture() { Restore(); }
    std::string Text() {
        Restore();
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

}  // namespace LogTest
