// Drives the configuration and user managers on the board named by
// PELUX_ROOT, for checks of the files they save:
//
//   config_probe set NAME JSON [NAME JSON ...]   store items, save at stop
//   config_probe get NAME                        print the item's JSON or "absent"
//   config_probe restore                         restore the defaults
//   config_probe passwd USER PASSWORD            change a password
//   config_probe users                           print the user names
//
// After a run it prints "saved=N failed=M" of the saver.
#include <json/reader.h>
#include <json/writer.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "src/base/src/Log.h"
#include "src/manager/ConfigManager.h"
#include "src/manager/UserManager.h"

namespace {

// The device box's folders on a board.
const Manager::ManagerPaths kProbePaths{"/opt/pelux", "/etc/conf"};

bool ProbeParse(const char* text, Json::Value& out) {
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    return Json::parseFromStream(builder, in, &out, &errors);
}

std::string ProbeCompact(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["commentStyle"] = "None";
    return Json::writeString(b, v);
}

int ProbeRun(int argc, char** argv, Manager::CConfigManager& config) {
    const std::string op = argv[1];
    if (op == "set") {
        for (int i = 2; i + 1 < argc; i += 2) {
            Json::Value value;
            if (!ProbeParse(argv[i + 1], value)) return 2;
            config.SetConfig(value, argv[i]);
        }
        return 0;
    }
    if (op == "get" && argc == 3) {
        Json::Value value;
        std::printf("%s\n", config.GetConfig(value, argv[2]) ? ProbeCompact(value).c_str()
                                                              : "absent");
        return 0;
    }
    if (op == "restore") return config.Restore() ? 0 : 1;
    Manager::CUserManager users(kProbePaths, std::shared_ptr<Manager::IConfigManager>(
        &config, [](Manager::IConfigManager*) {}));
    users.Start();
    if (op == "passwd" && argc == 4) return users.SetPassword(argv[2], argv[3]) ? 0 : 3;
    if (op == "users") {
        Json::Value names;
        users.GetUserList(names);
        std::printf("%s\n", ProbeCompact(names).c_str());
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: config_probe set|get|restore|passwd|users ...\n");
        return 2;
    }
    Base::LogInit(nullptr, nullptr);
    Manager::CConfigManager config(kProbePaths);
    config.Start();
    int rc = ProbeRun(argc, argv, config);
    config.Stop();
    Manager::CConfigManager::SaverStats stats = config.GetSaverStats();
    std::printf("saved=%llu failed=%llu\n", static_cast<unsigned long long>(stats.saved),
                static_cast<unsigned long long>(stats.failed));
    return rc;
}
