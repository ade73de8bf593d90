// Server-given keep-alive data the bridge reads when the device goes to
// sleep: the ping and wake-up texts (base64) and the server list. The
// record must hold at most four servers, each address terminated inside its
// field and each port in 1..65535, and the data lengths must fit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/Core.h"
#include "private/mainprocess/StreamProcess.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

namespace {

std::string g_keepaliveTexts[3];  // ping, wake-up, servers

int KeepaliveGet(int key, char* out, int size) {
    const std::string* text = key == CONFIG_PINGDATA       ? &g_keepaliveTexts[0]
                              : key == CONFIG_WAKEUPDATA   ? &g_keepaliveTexts[1]
                              : key == CONFIG_KEEPLIVESERVER ? &g_keepaliveTexts[2]
                                                             : nullptr;
    if (!text) return -1;
    std::snprintf(out, static_cast<size_t>(size), "%s", text->c_str());
    return 0;
}
int KeepaliveSetInt(int, int) { return 0; }
int KeepaliveGetItem(const char*, int*) { return -1; }
int KeepaliveSetItem(const char*, int) { return 0; }
int KeepaliveSetText(int, const char*) { return 0; }

const CoreSettingsPort kKeepalivePort = {KeepaliveGet, KeepaliveSetInt, KeepaliveGetItem,
                                         KeepaliveSetItem, KeepaliveSetText};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The cloud session the Core's bridge reaches, for the whole run.
    static TestSupport::CRecordingCloudSession cloud;
    static const Core core{[] {
        Core::Links links = Core::ProductLinks();
        links.cloud = cloud.Face();
        return links;
    }()};
    // Three texts separated by newlines.
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t begin = 0;
    for (std::string& text : g_keepaliveTexts) {
        const size_t end = std::min(input.find('\n', begin), input.size());
        text = begin < input.size() ? input.substr(begin, end - begin) : std::string();
        begin = end + 1;
    }
    core_settings_install(&kKeepalivePort);
    StreamKeepAlive record;
    std::memset(&record, 0xAB, sizeof record);
    record.serverCount = 0;
    const int ret = StreamProcessGetOps()->Suspend(&record);
    if (ret != 0 && ret != -1) FuzzSupport::Fail("suspend answers 0 or -1");
    if (record.pingLength < 0 || record.pingLength > 64) FuzzSupport::Fail("ping length out of its field");
    if (ret == 0) {
        if (record.wakeupLength < 1 || record.wakeupLength > 64) FuzzSupport::Fail("wake-up length out of its field");
        if (record.serverCount < 1 || record.serverCount > 4) FuzzSupport::Fail("server count out of 1..4");
        for (int i = 0; i < record.serverCount; ++i) {
            if (!std::memchr(record.servers[i].address, '\0', sizeof record.servers[i].address))
                FuzzSupport::Fail("address not terminated");
            if (record.servers[i].port < 1 || record.servers[i].port > 65535) FuzzSupport::Fail("port out of range");
        }
    }
    core_settings_install(nullptr);
    return 0;
}
