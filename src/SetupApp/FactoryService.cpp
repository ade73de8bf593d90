#include "src/SetupApp/FactoryService.h"

#include <atomic>
#include <mutex>

#include "src/base/src/Log.h"

namespace FactoryService {
namespace {

struct FactoryHeld {
    std::mutex mutex;
    std::string version;
    std::string keyId;
    std::string secret;  // never logged
};

FactoryHeld& Held() {
    static FactoryHeld held;
    return held;
}

std::atomic<bool> g_factoryServersRunning{false};

}  // namespace

int StopServers() {
    BASE_LOG(3, "####Factory Server Stop by reset!\n");
    g_factoryServersRunning.store(false);
    return 0;
}

bool ServersRunning() { return g_factoryServersRunning.load(); }

void SetVersion(const char* version) {
    FactoryHeld& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.version = version ? version : "";
}

void SetProductKey(const char* keyId, const char* secret) {
    FactoryHeld& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.keyId = keyId ? keyId : "";
    held.secret = secret ? secret : "";
}

std::string Version() {
    FactoryHeld& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    return held.version;
}

std::string ProductKey() {
    FactoryHeld& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    return held.keyId + held.secret;
}

std::string Secret() {
    FactoryHeld& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    return held.secret;
}

}  // namespace FactoryService
