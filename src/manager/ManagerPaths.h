// Where the managers find their files: the device box's application and
// configuration folders, as device paths (resolved under the board root
// only when a file is opened).
#pragma once

#include <string>

namespace Device {
class CDeviceBox;
}  // namespace Device

namespace Manager {

struct ManagerPaths {
    // The application folder: read-only defaults ("config.default.json",
    // "users.default.json").
    std::string app;
    // The configuration folder: "config.json", "config_bak.json".
    std::string config;
};

// The box's folders; a program run from a host folder keeps its defaults
// in the product folder of the board.
ManagerPaths DeviceBoxPaths(Device::CDeviceBox& box);

}  // namespace Manager
