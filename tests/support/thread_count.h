// The threads of this process as /proc lists them: a stop that joins brings
// the count back to where it was before the start. Not at once: a thread's
// join returns when it has let go of its memory, and /proc lists it until
// the kernel has finished its exit, so compare with Eventually.
#pragma once

#include <dirent.h>

#include <fstream>
#include <map>
#include <string>

namespace TestSupport {

// How many threads the process has; with a name, only those carrying it.
inline int ThreadCount(const std::string& name = std::string()) {
    int n = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (!name.empty()) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string seen;
            std::getline(comm, seen);
            if (seen != name) continue;
        }
        ++n;
    }
    ::closedir(dir);
    return n;
}

// The threads by name, "name" or "name x N", comma-separated: what a count
// that did not come back is made of.
inline std::string ThreadNames() {
    std::map<std::string, int> names;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return std::string();
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string seen;
        std::getline(comm, seen);
        ++names[seen];
    }
    ::closedir(dir);
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n.first;
        if (n.second > 1) out += " x " + std::to_string(n.second);
    }
    return out;
}

}  // namespace TestSupport
