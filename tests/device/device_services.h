// The device services a test program of the device layer runs on: the
// component log in a file of the board's "/tmp" (not emptied at its line
// limit), the device box of the board's product directory, and the
// reboot-cause service. Call it before setting the platform records:
// building the box reloads them from the board's files.
#pragma once

#include "device/reboot/ExceptionProc.h"
#include "plt/psdk_config.h"
#include "plt/psdk_sys.h"
#include "src/base/src/Log.h"
#include "tests/support/board_device_box.h"

namespace DeviceTest {

// False when the reboot-cause service did not start. It is started also
// when an earlier suite of the program stopped it (Start answers false when
// it runs already).
inline bool StartServices(const char* logFile = "device.log", int logLevel = 0) {
    Base::LogInit("/tmp", logFile);
    Base::LogSetLevel(logLevel);
    // The cases read the log between marks: it is never emptied at the line
    // limit, which counts the lines of the program's earlier suites too.
    Base::LogSetMaxLines(10000000);
    TestSupport::UseBoardDeviceBox();
    Device::CExceptionProc* causes = Device::CExceptionProc::Instance();
    return causes->Start() || !causes->RecordPath().empty();
}

// The platform records reset for the simulated sensor with small pictures
// (main stream mainWidth x mainHeight, snapshot, second stream and the
// analysis frame 320 x 180), then the system and the platform started;
// false when one fails. The test sets what else it needs and starts video.
inline bool StartSmallPlatform(int mainWidth, int mainHeight) {
    psdk_params_reset();
    g_psdk_config->sensor_name = "gc2063";
    for (int e : {PSDK_ENTRY_MAIN_SUPER_HIGH, PSDK_ENTRY_MAIN_NORMAL, PSDK_ENTRY_MAIN_LOW}) {
        g_psdk_config->streams[e].width = mainWidth;
        g_psdk_config->streams[e].height = mainHeight;
    }
    for (int e : {PSDK_ENTRY_SNAPSHOT, PSDK_ENTRY_SECOND}) {
        g_psdk_config->streams[e].width = 320;
        g_psdk_config->streams[e].height = 180;
    }
    g_psdk_analysis_config->qr_width = 320;
    g_psdk_analysis_config->qr_height = 180;
    return psdk_sys_start() == 0 && psdk_init("/opt/pelux", "/etc/conf", "QN-C21") == 0;
}

}  // namespace DeviceTest
