// The configuration and user managers' JSON files (src/manager): the
// input's parts (fuzz_support.h) are config.json, config_bak.json,
// config.default.json and users.default.json; a file without its part is
// missing. The configuration is loaded as at start, the user list read and
// the first account's password changed, then saved; a second manager
// loading what was saved must save the very same text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "fuzz/support/fuzz_support.h"
#include "src/manager/ConfigManager.h"
#include "src/manager/UserManager.h"

namespace {

const char* const kManagerFiles[] = {"/etc/conf/config.json", "/etc/conf/config_bak.json",
                                     "/opt/pelux/config.default.json",
                                     "/opt/pelux/users.default.json"};
constexpr size_t kManagerFileCount = sizeof(kManagerFiles) / sizeof(kManagerFiles[0]);
constexpr char kManagerMarker[] = "FuzzMarker";
const Manager::ManagerPaths kFuzzManagerPaths{"/opt/pelux", "/etc/conf"};

void ManagerUseAccounts(const std::shared_ptr<Manager::CConfigManager>& config) {
    Manager::CUserManager users(kFuzzManagerPaths, config);
    users.Start();
    Json::Value names;
    users.GetUserList(names);
    if (!names.isArray()) FuzzSupport::Fail("the user list is no array");
    for (Json::ArrayIndex i = 0; i < names.size(); ++i) {
        if (!names[i].isString()) FuzzSupport::Fail("a user name that is no text");
        const std::string name = names[i].asString();
        // Callers name users by C text: a name holding a zero byte is
        // beyond their reach, not lost.
        if (name.find('\0') != std::string::npos) continue;
        // A listed user whose stored password is no text is refused
        // (GetPassword false): that is all a damaged entry may give.
        std::string password;
        users.GetPassword(name.c_str(), password);
    }
    if (names.size() > 0) users.SetPassword(names[0].asString().c_str(), "fuzz-password");
    users.Stop();
}

// Loads the board's files, marks the configuration changed and saves it:
// the text saved, or "" when nothing could be loaded.
std::string ManagerLoadAndSave(bool useAccounts) {
    auto config = std::make_shared<Manager::CConfigManager>(kFuzzManagerPaths);
    if (!config->Load()) return "";
    Json::Value item;
    config->GetConfig(item, "User");
    config->GetDefaultConfig(item, "Volume");
    if (useAccounts) ManagerUseAccounts(config);
    config->SetConfig(Json::Value(kManagerMarker), kManagerMarker);
    if (!config->WriteToFile()) FuzzSupport::Fail("a loaded configuration does not save");
    return FuzzSupport::ReadBoardFile(kManagerFiles[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, kManagerFileCount);
    for (size_t i = 0; i < kManagerFileCount; ++i) {
        if (i < parts.size()) {
            FuzzSupport::WriteBoardFile(kManagerFiles[i], parts[i]);
        } else {
            FuzzSupport::RemoveBoardPath(kManagerFiles[i]);
        }
    }
    const std::string saved = ManagerLoadAndSave(true);
    if (saved.empty()) return 0;
    if (ManagerLoadAndSave(false) != saved) FuzzSupport::Fail("a saved configuration reads back otherwise");
    return 0;
}
