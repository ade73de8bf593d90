#include "plt/psdk_vdf.h"

#include <sys/prctl.h>

#include "plt/psdk_log.h"
#include "src/cg/board/clock.h"

int psdk_vdf_init() { return 0; }

int psdk_vdf_uninit() { return 0; }

int psdk_vdf_set_region(int x, int y, int width, int height) {
    (void)x;
    (void)y;
    (void)width;
    (void)height;
    return 0;
}

int psdk_vdf_set_param(int sensitivity, int threshold, int interval) {
    (void)sensitivity;
    (void)threshold;
    (void)interval;
    return 0;
}

int psdk_vdf_start() { return 0; }

int psdk_vdf_stop() { return 0; }

void* psdk_vdf_thread(void* data) {
    (void)data;
    prctl(PR_SET_NAME, "vdf_thread", 0, 0, 0);
    Board::Clock::SleepUs(10 * 1000000LL);
    PSDK_INFO("data->chn_num is %d\n", 0);
    return nullptr;
}
