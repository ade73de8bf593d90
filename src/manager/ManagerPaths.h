// Where the managers find their files, as device paths (resolved under the
// board root only when a file is opened).
#pragma once

#include <string>

namespace Manager {
namespace Internal {

// The product (application) directory: read-only defaults
// ("config.default.json", "users.default.json").
std::string GetAppPath();
// The configuration directory: "config.json", "config_bak.json".
std::string GetConfigPath();

}  // namespace Internal
}  // namespace Manager
