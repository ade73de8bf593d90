// The device services a test program of the device layer runs on: the
// component log in a file of the board's "/tmp", the device box of the
// board's product directory, and the reboot-cause service. Call it before
// setting the platform records: building the box reloads them from the
// board's files.
#pragma once

#include "device/ExceptionProc.h"
#include "src/base/Log.h"
#include "tests/support/board_device_box.h"

namespace DeviceTest {

// False when the reboot-cause service did not start.
inline bool StartServices(const char* logFile = "device.log", int logLevel = 0) {
    Base::LogInit("/tmp", logFile);
    Base::LogSetLevel(logLevel);
    TestSupport::UseBoardDeviceBox();
    Device::CExceptionProc* causes = Device::CExceptionProc::Instance();
    return !causes->RecordPath().empty() || causes->Start();
}

}  // namespace DeviceTest
