#include "plt/psdk_buzzer.h"

#include <fcntl.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "plt/psdk_config.h"
#include "src/cg/board/devnode/dev_node.h"

namespace {

constexpr int32_t kBuzzerValue = 185000;

std::mutex g_buzzerMutex;
std::unique_ptr<Board::DevNode> g_buzzerNode;

}  // namespace

int psdk_buzzer_open() {
    std::lock_guard<std::mutex> lock(g_buzzerMutex);
    if (!g_psdk_device_caps->buzzer_power || g_buzzerNode) return 0;
    auto node = std::make_unique<Board::DevNode>();
    if (node->Open("/dev/mi_buzzer", O_RDONLY)) g_buzzerNode = std::move(node);
    return 0;
}

int psdk_buzzer_close() {
    std::lock_guard<std::mutex> lock(g_buzzerMutex);
    g_buzzerNode.reset();
    return 0;
}

int psdk_buzzer_ioctl(int request, int value) {
    std::lock_guard<std::mutex> lock(g_buzzerMutex);
    if (!g_buzzerNode) return 0;
    int32_t record[2] = {request, value};
    return g_buzzerNode->Ioctl(static_cast<unsigned long>(request), record);
}

int psdk_buzzer_on() { return psdk_buzzer_ioctl(1, kBuzzerValue); }

int psdk_buzzer_off() { return psdk_buzzer_ioctl(0, kBuzzerValue); }

void psdk_buzzer_set_power(int on) { g_psdk_device_caps->buzzer_power = on ? 1 : 0; }
