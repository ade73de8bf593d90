// The cloud web interface over a session: each call builds its JSON
// request, sends it as a web-interface request on the relay connection,
// waits for the reply keyed by its request id and parses it. Replies and
// requests are logged with their secret members replaced.
#include <cstring>
#include <functional>
#include <vector>

#include "bases/common/sdk_log.h"
#include "cloudstream/ConnectMgr.h"
#include "cloudstream/ProxyServerManager.h"
#include "cloudstream/RealStream.h"

namespace {

constexpr int kWebReplyBytes = 20480;
constexpr int kWiredReplyBytes = 512;

}  // namespace

int RealStream::ProxyCall(const Internal::Json::Value& request, bool wired,
                          const std::function<int(const char*)>& parse) {
    const int capacity = wired ? kWiredReplyBytes : kWebReplyBytes;
    // Exactly the call's capacity: a reply is never written past it.
    std::vector<char> buffer(static_cast<size_t>(capacity), '\0');
    const int r = SendProxyRequest(request, buffer.data(), capacity);
    if (r != BROOK_OK) return r;
    Internal::Json::Value reply;
    const std::string shown = JsonParseText(buffer.data(), &reply) ? LoggableProxyJson(reply, false)
                                                                   : "(not JSON)";
    SDK_LOG(2, wired ? "cable:response %s\n" : "response %s\n", shown.c_str());
    return parse(buffer.data());
}

bool RealStream::RelayConnected() {
    std::lock_guard<std::mutex> lock(m_connLock);
    return m_connectMgr && m_connectMgr->IsConnected();
}

int RealStream::DeviceListNew(const char* accessKey, const char* secret, const char* email, const char* deviceId,
                              int* count, DeviceListEntry** list) {
    Internal::Json::Value request;
    GenerateDeviceListNewBody(accessKey, secret, email, deviceId, &request);
    return ProxyCall(request, false, [&](const char* reply) { return GetDeviceListNewResponse(reply, count, list); });
}

int RealStream::GetNewCurrentSetting(const char* deviceId, int channel, char** reply) {
    Internal::Json::Value request;
    GenerateGetNewCurrentSettingBody(deviceId, channel, &request);
    return ProxyCall(request, false, [&](const char* text) { return GetGetCurrentNewSettingResponse(text, reply); });
}

int RealStream::SaveNewSettingByPaths(const char* deviceId, int channel, const char* settings) {
    Internal::Json::Value request;
    GenerateSaveNewSettingByPathsBody(deviceId, channel, settings, &request);
    return ProxyCall(request, false, [](const char* text) { return GetGeneralResponse(text); });
}

int RealStream::GetWiredInfoV2(const char* deviceId, const char* serial, const char* addToken, WiredBindInfo* info) {
    if (!RelayConnected()) {
        SDK_LOG(2, "cable:relay disconnected now\n");
        return BROOK_ERR_TCP_CONNECT;
    }
    Internal::Json::Value request;
    GenerateGetWiredInfoBodyV2(deviceId, serial, addToken, &request);
    return ProxyCall(request, true, [&](const char* text) { return GetWiredInfoResponseV2(text, info); });
}

int RealStream::GetWiredInfoV3(const char* deviceId, const char* imei, WiredBindInfo* info) {
    if (!RelayConnected()) {
        SDK_LOG(2, "cable:relay disconnected now\n");
        return BROOK_ERR_TCP_CONNECT;
    }
    Internal::Json::Value request;
    GenerateGetWiredInfoBodyV3(deviceId, imei, &request);
    return ProxyCall(request, true, [&](const char* text) { return GetWiredInfoResponseV3(text, info); });
}
