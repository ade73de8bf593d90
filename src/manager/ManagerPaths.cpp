#include "src/manager/ManagerPaths.h"

namespace Manager {
namespace Internal {

// Both answers belong to the device box; until it joins the program they
// are the product's fixed directories.
std::string GetAppPath() { return "/opt/pelux"; }

std::string GetConfigPath() { return "/etc/conf"; }

}  // namespace Internal
}  // namespace Manager
