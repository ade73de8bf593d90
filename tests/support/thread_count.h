// The threads of this process as /proc lists them: a stop that joins brings
// the count back to where it was before the start. Not at once: a thread's
// join returns when it has let go of its memory, and /proc lists it until
// the kernel has finished its exit, so compare with Eventually.
#pragma once

#include <dirent.h>

#include <fstream>
#include <map>
#include <string>

#include "tests/support/eventually.h"

namespace TestSupport {

// The threads of this process by name, each with how many carry it.
inline std::map<std::string, int> ThreadsByName() {
    std::map<std::string, int> names;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string seen;
        std::getline(comm, seen);
        ++names[seen];
    }
    ::closedir(dir);
    return names;
}

// How many threads the process has; with a name, only those carrying it.
inline int ThreadCount(const std::string& name = std::string()) {
    const std::map<std::string, int> names = ThreadsByName();
    if (!name.empty()) {
        const auto it = names.find(name);
        return it == names.end() ? 0 : it->second;
    }
    int n = 0;
    for (const auto& t : names) n += t.second;
    return n;
}

// The threads by name, "name" or "name x N", comma-separated: what a count
// that did not come back is made of.
inline std::string ThreadNames() {
    std::string out;
    for (const auto& n : ThreadsByName()) {
        if (!out.empty()) out += ", ";
        out += n.first;
        if (n.second > 1) out += " x " + std::to_string(n.second);
    }
    return out;
}

// Whether the count (of those named `name`, or of all) comes to `n`: after
// a stop has joined, the joined threads leave /proc a little later.
inline bool ThreadsSettleAt(int n, const std::string& name = std::string()) {
    return Eventually([&] { return ThreadCount(name) == n; });
}

}  // namespace TestSupport
