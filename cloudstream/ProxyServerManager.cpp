#include "cloudstream/ProxyServerManager.h"

#include <atomic>
#include <cstdio>

#include "bases/common/sdk_log.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kProxyIdCounterMax = 9999;
std::atomic<int> g_proxyIdCounter{0};

// 1, 2, ... 9999, 1, ...: one step per id, from any thread.
int ProxyNextCounter() {
    int current = g_proxyIdCounter.load();
    int next;
    do {
        next = current >= kProxyIdCounterMax ? 1 : current + 1;
    } while (!g_proxyIdCounter.compare_exchange_weak(current, next));
    return next;
}

}  // namespace

void GenerateID(char* out, size_t size) {
    if (!out || size < kProxyRequestIdSize) return;
    const long long ms = static_cast<long long>(Board::Clock::WallMs()) % 10000000000000LL;
    std::snprintf(out, size, "ac1d15a5%013lld%04dp%04x", ms, ProxyNextCounter(), 1);
    SDK_LOG(2, "id:%s, len:%d\n", out, static_cast<int>(kProxyRequestIdSize - 1));
}
