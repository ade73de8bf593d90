// The cloud web interface's replies (cloudstream/connection/ProxyServerManager.h):
// the input is one reply text as the relay hands it over, read by every
// reply parser. Parsers answer a result and never crash; fixed-width texts
// stay terminated inside their widths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cloudstream/connection/ProxyServerManager.h"
#include "fuzz/support/fuzz_support.h"

namespace {

template <size_t N>
void WebReplyTerminated(const char (&text)[N], const char* what) {
    if (!std::memchr(text, '\0', N)) FuzzSupport::Fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const char* text = reply.c_str();

    int count = -1;
    DeviceListEntry* list = nullptr;
    if (GetDeviceListNewResponse(text, &count, &list) == 0 && count > 0 && list) {
        for (int i = 0; i < count; ++i) WebReplyTerminated(list[i].deviceId, "device id unterminated");
    }
    std::free(list);

    char* out = nullptr;
    GetGetCurrentNewSettingResponse(text, &out);
    std::free(out);
    out = nullptr;
    GetGetCurrentSettingResponse(text, &out);
    std::free(out);
    GetGeneralResponse(text);
    GetGeneralResponseInt(text);

    char updateId[100];
    std::memset(updateId, 0, sizeof updateId);
    GetUpdateDeviceUpdateStatusResponse(text, updateId);
    WebReplyTerminated(updateId, "update id unterminated");

    MultiCameraResult* results = nullptr;
    const int asked = 3;
    if (GetCheckMultiCameraV2Response(text, asked, &results) == 0 && results) {
        for (int i = 0; i < asked; ++i) {
            WebReplyTerminated(results[i].failmsg, "failmsg unterminated");
            WebReplyTerminated(results[i].checksum, "checksum unterminated");
            WebReplyTerminated(results[i].newestFirmwareVersion, "version unterminated");
            std::free(results[i].url);
            std::free(results[i].newestCameraDescription);
        }
    }
    std::free(results);

    out = nullptr;
    int64_t last = 0;
    GetGetDeviceEntityResponse(text, &out, &last);
    std::free(out);
    out = nullptr;
    GetFaceDeviceSyncResponse(text, &out);
    std::free(out);

    WiredBindInfo info;
    GetWiredInfoResponseV2(text, &info);
    WebReplyTerminated(info.token, "wired token unterminated");
    WebReplyTerminated(info.shortCode, "short code unterminated");
    GetWiredInfoResponseV3(text, &info);
    WebReplyTerminated(info.userName, "wired user unterminated");

    char token[101] = {}, did[101] = {}, devid[101] = {}, unified[251] = {}, key[101] = {}, secret[101] = {};
    char lookup[101] = {}, region[101] = {}, fail[512] = {};
    int32_t status = 0;
    char* profile = nullptr;
    const CameraAddOutputs outputs{token, did, devid, &status, unified, &profile, key, secret, lookup, region, fail};
    GetCameraAddV2Response(text, outputs);
    WebReplyTerminated(unified, "unified id unterminated");
    WebReplyTerminated(fail, "failure message unterminated");
    std::free(profile);
    return 0;
}
