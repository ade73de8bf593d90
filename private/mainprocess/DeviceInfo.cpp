#include "private/mainprocess/DeviceInfo.h"

#include <atomic>

#include "bases/common/sdk_log.h"

namespace {

constexpr int kInfoDefaultMaxFrameLen = 327680;

std::atomic<int> g_infoMaxFrameLen{kInfoDefaultMaxFrameLen};

}  // namespace

int info_set_max_frame_len(int bytes) {
    SDK_LOG(3, "input max frame len:%d\n", bytes);
    if (bytes <= 0) return kInfoInvalidParam;
    g_infoMaxFrameLen.store(bytes, std::memory_order_relaxed);
    return 0;
}

int info_get_max_frame_len() { return g_infoMaxFrameLen.load(std::memory_order_relaxed); }
