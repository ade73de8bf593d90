// The cloud web interface over a session: each call builds its JSON
// request, sends it as a web-interface request on the relay connection,
// waits for the reply keyed by its request id and parses it. Replies and
// requests are logged with their secret members replaced.
#include <cstring>
#include <functional>
#include <vector>

#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/connection/ProxyServerManager.h"
#include "cloudstream/session/RealStream.h"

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
    const std::string shown = JsonParseText(buffer.data(), &reply) ? LoggableJson(reply, false)
                                                                   : "(not JSON)";
    SDK_LOG(2, wired ? "cable:response %s\n" : "response %s\n", shown.c_str());
    return parse(buffer.data());
}

bool RealStream::RelayConnected() {
    return m_link.Connected();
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

int RealStream::CameraAddV2(const char* accessKey, const char* secret, const char* parameters,
                            const CameraAddOutputs& out) {
    m_bCameraRemoved = 0;
    Internal::Json::Value request;
    GenerateCameraAddV2Body(accessKey, secret, parameters, &request);
    int parsed = 0;
    const int r = ProxyCall(request, false, [&](const char* reply) {
        parsed = GetCameraAddV2Response(reply, out);
        if (parsed != 0) {
            Internal::Json::Value shown;
            SDK_LOG(2, "regist failed, response %s\n",
                    JsonParseText(reply, &shown) ? LoggableJson(shown, false).c_str() : "(not JSON)");
        } else {
            SDK_LOG(2, "regist camera success\n");
        }
        return parsed;
    });
    return r;
}

int RealStream::GetCurrentSetting(const char* accessKey, const char* secret, const char* deviceId, const char* did,
                                  const char* token, int type, int channel, char** content) {
    Internal::Json::Value request;
    GenerateGetCurrentSettingBody(accessKey, secret, deviceId, did, token, type, channel, &request);
    return ProxyCall(request, false, [&](const char* reply) { return GetGetCurrentSettingResponse(reply, content); });
}

int RealStream::SaveSettingByPaths(const char* accessKey, const char* secret, const char* parameters) {
    Internal::Json::Value request;
    GenerateSaveSettingByPathsBody(accessKey, secret, parameters, &request);
    return ProxyCall(request, false, [](const char* reply) { return GetGeneralResponse(reply); });
}

int RealStream::SaveSettingAttrByPaths(const char* accessKey, const char* secret, const char* token,
                                       const char* deviceId, const char* paths, int channel) {
    Internal::Json::Value request;
    GenerateSaveSettingAttrByPathsBody(accessKey, secret, token, deviceId, paths, channel, &request);
    return ProxyCall(request, false, [](const char* reply) { return GetGeneralResponse(reply); });
}

int RealStream::CheckMultiCameraV2(const char* language, int from, int count, const MultiCameraQuery* queries,
                                   MultiCameraResult** results) {
    Internal::Json::Value request;
    GenerateCheckMultiCameraV2Body(language, from, count, queries, &request);
    return ProxyCall(request, false,
                     [&](const char* reply) { return GetCheckMultiCameraV2Response(reply, count, results); });
}

int RealStream::UpdateDeviceInfo(const char* productKey, const char* secret, const char* deviceId,
                                 const char* modelId, const char* const services[4]) {
    Internal::Json::Value request;
    GenerateUpdateDeviceInfoBody(productKey, secret, deviceId, modelId, services, &request);
    return ProxyCall(request, false, [](const char* reply) { return GetGeneralResponseInt(reply); });
}

int RealStream::UpdateDeviceUpdateStatus(const char* productKey, const char* secret, const char* deviceId,
                                         int serviceType, int totalSize, int status, char* updateId,
                                         const char* newVersion, const char* comment) {
    Internal::Json::Value request;
    GenerateUpdateDeviceUpdateStatusBody(productKey, secret, deviceId, serviceType, totalSize, status, updateId,
                                         newVersion, comment, &request);
    const bool readId = status == 1 || status == 5;
    return ProxyCall(request, false, [&](const char* reply) {
        return readId ? GetUpdateDeviceUpdateStatusResponse(reply, updateId) : GetGeneralResponseInt(reply);
    });
}

int RealStream::GetDeviceEntity(const char* entityId, const StreamIdList* ids, const char* imei,
                                int64_t* lastUpdate, char** attributes) {
    Internal::Json::Value request;
    GenerateGetDeviceEntityBody(entityId, ids, imei, lastUpdate ? static_cast<uint64_t>(*lastUpdate) : 0, &request);
    const int r = ProxyCall(request, false,
                            [&](const char* reply) { return GetGetDeviceEntityResponse(reply, attributes, lastUpdate); });
    if (r == 0) m_mixedThirdFace.SetSendEnabled(true);
    return r;
}

int RealStream::SetDeviceEntity(const char* entityId, const StreamIdList* ids, const StreamTextList* values,
                                char** attributes) {
    Internal::Json::Value request;
    GenerateSetDeviceEntityBody(entityId, ids, values, &request);
    return ProxyCall(request, false,
                     [&](const char* reply) { return GetGetDeviceEntityResponse(reply, attributes, nullptr); });
}

int RealStream::FaceDeviceSync(const char* clientId, const char* secret, const char* token, const char* unifiedId,
                               const char* deviceId, int personLimit, int featureLimit, int64_t deadline,
                               char** data) {
    Internal::Json::Value request;
    GenerateFaceDeviceSyncBody(clientId, secret, token, unifiedId, deviceId, personLimit, featureLimit, deadline,
                               &request);
    return ProxyCall(request, false, [&](const char* reply) { return GetFaceDeviceSyncResponse(reply, data); });
}

int RealStream::SendProxyIpcamCmd(const Internal::Json::Value& request, char* buffer, int* length, bool wait) {
    if (!buffer || !length || *length <= 0) return BROOK_ERR_CODEC;
    if (wait) return SendProxyRequest(request, buffer, *length);
    int encoded = *length;
    if (!EncodeProxyRequest(request, buffer, &encoded, nullptr, 0)) return BROOK_ERR_CODEC;
    // The write thread writes it in its round: two threads writing one
    // connection could interleave their packets.
    if (!m_bWrite || !QueuePBBufMsg(reinterpret_cast<const uint8_t*>(buffer), encoded)) {
        SDK_LOG(8, "send data %d failed\n", encoded);
        return BROOK_ERR_SEND;
    }
    SDK_LOG(2, "%d sended\n", encoded);
    *length = encoded;
    return BROOK_OK;
}
