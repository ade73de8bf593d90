// Runs a short python3 program (Debian's /usr/bin/python3) as an
// independent peer and gives its standard output: fixtures written by
// Python's own JSON and file code, and answers of its time library.
#pragma once

#include <cstdio>
#include <string>

namespace BoxTest {

inline std::string PythonPeer(const std::string& program) {
    std::string quoted = "'";
    for (char c : program) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += "'";
    FILE* pipe = ::popen(("/usr/bin/python3 -c " + quoted).c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

}  // namespace BoxTest
