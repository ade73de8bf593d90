// Independent peers for the helper tests: Debian's python3 run on files the
// test writes, and standard output captured around a call.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_board.h"

namespace UtilOracle {

inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// A scratch directory on this test program's board (removed with it).
inline std::string ScratchDir() {
    static std::string dir = [] {
        std::string d = TestSupport::BoardFile("/tmp/oracle");
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

inline std::string WriteScratch(const std::string& name, const std::string& bytes) {
    std::string path = ScratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

struct Run {
    int status = -1;
    std::string out;
};

// Runs a command line and collects its standard output.
inline Run Shell(const std::string& command) {
    Run run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) run.out.append(buf, n);
    run.status = ::pclose(pipe);
    return run;
}

// Runs a python3 script with arguments; status 0 when it ended cleanly.
inline Run Python(const std::string& script, const std::vector<std::string>& args = {}) {
    std::string path = WriteScratch("oracle.py", script);
    std::string command = "/usr/bin/python3 " + Quote(path);
    for (const auto& a : args) command += " " + Quote(a);
    return Shell(command);
}

// Standard output written while fn runs (loggers with file output off
// write there too).
template <class Fn>
std::string CaptureOut(Fn fn) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace UtilOracle
