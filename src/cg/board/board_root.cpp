#include "src/cg/board/board_root.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace Board {
namespace {

std::mutex g_rootLock;
std::string* g_root = nullptr;  // never destroyed: used from exit handlers
std::atomic<unsigned> g_rootGeneration{0};

// A child forked while another thread held the lock would wait on it for
// ever the first time it resolves a path (its clock polls do): fork takes
// the lock first, so neither side of the fork finds it held.
void LockForFork() { g_rootLock.lock(); }
void UnlockAfterFork() { g_rootLock.unlock(); }
const int g_forkGuard = pthread_atfork(&LockForFork, &UnlockAfterFork, &UnlockAfterFork);

std::string ReadRootFromEnvironment() {
    const char* env = std::getenv("PELUX_ROOT");
    std::string root = env ? env : "";
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

// The root as read last; call with g_rootLock held.
const std::string& LoadedRoot() {
    if (!g_root) g_root = new std::string(ReadRootFromEnvironment());
    return *g_root;
}

}  // namespace

// Copies under the lock: a test may lay a fresh board (ReloadRoot) while a
// thread of the process resolves a path.
std::string Root() {
    std::lock_guard<std::mutex> lock(g_rootLock);
    return LoadedRoot();
}

void ReloadRoot() {
    std::lock_guard<std::mutex> lock(g_rootLock);
    if (!g_root) g_root = new std::string;
    *g_root = ReadRootFromEnvironment();
    g_rootGeneration.fetch_add(1, std::memory_order_release);
}

unsigned RootGeneration() { return g_rootGeneration.load(std::memory_order_acquire); }

bool IsSimulated() {
    std::lock_guard<std::mutex> lock(g_rootLock);
    return !LoadedRoot().empty();
}

std::string Path(const std::string& devicePath) {
    std::lock_guard<std::mutex> lock(g_rootLock);
    const std::string& root = LoadedRoot();
    if (root.empty() || devicePath.empty() || devicePath[0] != '/') return devicePath;
    if (devicePath.compare(0, root.size(), root) == 0 &&
        (devicePath.size() == root.size() || devicePath[root.size()] == '/')) {
        return devicePath;
    }
    return root + devicePath;
}

}  // namespace Board
