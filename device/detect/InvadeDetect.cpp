#include "device/detect/InvadeDetect.h"

#include <cstdio>

#include "plt/psdk_config.h"
#include "plt/psdk_vdf.h"
#include "src/base/src/Log.h"

namespace Device {
namespace {

constexpr int kInvadeMargin = 32;

}  // namespace

CInvadeDetect* CInvadeDetect::Instance() {
    static CInvadeDetect detector;
    return &detector;
}

CInvadeDetect::CInvadeDetect() : Base::CLoopThread("InvadeDetect") {}

CInvadeDetect::~CInvadeDetect() { StopThread(); }

int CInvadeDetect::Start() {
    const int w = g_psdk_analysis_config->md_width - 2 * kInvadeMargin;
    const int h = g_psdk_analysis_config->md_height - 2 * kInvadeMargin;
    std::printf("x is %d, y is %d, w is %d, h is %d\n", kInvadeMargin, kInvadeMargin, w, h);
    std::fflush(stdout);
    if (psdk_vdf_start() != 0) {
        BASE_LOG(8, "psdk_vdf_start fail\n");
        return 1;
    }
    return StartThread() ? 1 : 0;
}

int CInvadeDetect::Stop() {
    StopThread();
    psdk_vdf_stop();
    return 0;
}

int CInvadeDetect::SetInvadeParam(int sensitivity, int threshold, int interval) {
    return psdk_vdf_set_param(sensitivity, threshold, interval) != 0 ? 1 : 0;
}

}  // namespace Device
