// The camera core's parameter files as Init finds them: the input's parts
// (fuzz_support.h) are config.cfg (JSON or the old ini form),
// config.cfg.bak, device.cfg (a raw ciphertext) and the old config.json; a
// file without its part is missing. After Init every key reads as a value,
// -1 or -2, texts within their limit; a change is saved as a valid store
// that a fresh Init reads back with the change.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/store/ConfigFile.h"

namespace {

constexpr char kStoreFuzzDir[] = "/etc/conf/fuzz";
const char* const kStoreFuzzFiles[] = {"config.cfg", "config.cfg.bak", "device.cfg",
                                       "config.json"};
constexpr size_t kStoreFuzzFileCount = sizeof(kStoreFuzzFiles) / sizeof(kStoreFuzzFiles[0]);

std::string StoreFuzzPath(const char* name) { return std::string(kStoreFuzzDir) + "/" + name; }

void StoreFuzzReadAll(const ConfigFileOps& ops) {
    for (int index = 0; index < CONFIG_PARAM_COUNT; ++index) {
        alignas(8) char out[kConfigStringMax + 2];
        std::memset(out, 0x5A, sizeof out);
        const int ret = ops.GetParamEx(index, out, sizeof out);
        if (ret != 0 && ret != -1 && ret != -2) FuzzSupport::Fail("a result outside 0, -1, -2");
        if (ret == 0 && kConfigFileKeys[index].type == kConfigTypeString &&
            std::memchr(out, '\0', kConfigStringMax + 1) == nullptr) {
            FuzzSupport::Fail("a text beyond its limit");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (sdk_log_set_level(10), true);
    (void)quiet;
    FuzzSupport::RemoveBoardPath(kStoreFuzzDir);
    const std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, kStoreFuzzFileCount);
    for (size_t i = 0; i < parts.size(); ++i) {
        FuzzSupport::WriteBoardFile(StoreFuzzPath(kStoreFuzzFiles[i]), parts[i]);
    }
    const ConfigFileOps& ops = *ConfigFileGetOps();
    if (ops.Init(kStoreFuzzDir) != 0) FuzzSupport::Fail("Init failed on a board folder");
    StoreFuzzReadAll(ops);

    const int32_t port = 4242;
    if (ops.SetParam(CONFIG_RELAYUDPPORT, &port, 0) != 0) FuzzSupport::Fail("a change refused");
    const std::string saved = FuzzSupport::ReadBoardFile(StoreFuzzPath("config.cfg"));
    if (!json_checker(saved.c_str())) FuzzSupport::Fail("a save that is no valid store");
    ops.Uninit();
    if (ops.Init(kStoreFuzzDir) != 0) FuzzSupport::Fail("second Init failed");
    int32_t back = 0;
    if (ops.GetParamEx(CONFIG_RELAYUDPPORT, &back, 0) != 0 || back != port) {
        FuzzSupport::Fail("the change did not survive a fresh start");
    }
    ops.Uninit();
    return 0;
}
