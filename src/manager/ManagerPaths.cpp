#include "src/manager/ManagerPaths.h"

#include "device/DeviceBox.h"

namespace Manager {

ManagerPaths DeviceBoxPaths(Device::CDeviceBox& box) {
    return {box.DeviceAppPath(), box.GetConfigPath()};
}

}  // namespace Manager
