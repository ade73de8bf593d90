// The device box of a board's product program as the process's device box,
// for test programs whose code under test reaches
// Device::IDeviceBox::Instance(): it reads its identity from the board's
// product directory instead of the build tree the test runs from.
#pragma once

#include <string>

#include "device/DeviceBox.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/board_root.h"

namespace TestSupport {

// Builds the box on the first call (`program` is a host path, the board's
// "/opt/pelux/pelux" unless given) and keeps it in place of the singleton
// for the rest of the program; later calls return the same box.
inline Device::CDeviceBox& UseBoardDeviceBox(const std::string& program = "") {
    // Never destroyed, like the product's own: threads may reach it at exit.
    static Device::CDeviceBox* box =
        new Device::CDeviceBox(program.empty() ? Board::Path("/opt/pelux/pelux") : program);
    static auto* seam = new Base::TestSeam<Device::CDeviceBox>(*box);
    (void)seam;
    return *box;
}

}  // namespace TestSupport
