// Helpers of the runtime tests: waiting for a condition another thread
// brings about, and looking at threads through /proc.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace RuntimeTest {

// Polls pred until it holds; false after a generous real-time limit (a busy
// machine may keep a thread waiting for seconds), so a broken
// implementation fails the test instead of hanging it.
template <class Pred>
bool Eventually(Pred pred, std::chrono::seconds limit = std::chrono::minutes(2)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The state letter of a thread of this process ('R', 'S', ...).
inline char ThreadState(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

inline std::string ThreadComm(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// How many threads of this process carry the given name.
inline int CountThreadsNamed(const std::string& name) {
    int n = 0;
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (ThreadComm(std::stoi(e->d_name)) == name) ++n;
    }
    ::closedir(d);
    return n;
}

}  // namespace RuntimeTest
