// The library's flat C interface: each function reaches the process-wide
// stream manager and through it the addressed session. Functions whose
// session operation a later feature builds find their session (so the
// addressing and its -5996 hold already) and then answer their failure
// value through PELUX_NOT_BUILT.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/session/StreamMgr.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "cloudstream/include/brook_stream.h"

namespace {

constexpr int kApiWorkLogMessage = 255;  // with its NUL: 254 characters
constexpr int kApiSendWorkLogMessage = 256;
const char kApiVersion[] = "1.0.0.6866";

StreamMgr& ApiMgr() { return StreamMgr::Instance(); }

void ApiFormat(char* out, size_t size, const char* format, va_list args) {
    if (!format) {
        out[0] = '\0';
        return;
    }
    std::vsnprintf(out, size, format, args);
}

}  // namespace

// The normalised-code line of the functions that log a failed result, with
// the function's own name.
#define BROOK_API_LOGGED(result)                                              \
    do {                                                                      \
        const int brookApiResult = (result);                                  \
        if (brookApiResult != 0) SDK_LOG(2, "NormalizedErrCode: ret = %d.\n", brookApiResult); \
        return brookApiResult;                                                \
    } while (0)

extern "C" {

int Brook_Stream_Init(int streamCount, int channelCount) {
    BROOK_API_LOGGED(ApiMgr().Init(streamCount, channelCount));
}

int Brook_Stream_SetCallbackParam(const StreamCallbackParam* callbacks) {
    return ApiMgr().SetCallbackParam(callbacks);
}

int Brook_Stream_GetStreamParam(StreamParam* param, int channel) {
    return ApiMgr().GetStreamParam(param, channel);
}

int Brook_Stream_SetStreamParam(const StreamParam* param, int channel) {
    return ApiMgr().SetStreamParam(param, channel);
}

int Brook_Stream_SetRunningConfig(int type, void* value, int channel) {
    return ApiMgr().SetRunningConfig(type, value, channel);
}

int Brook_Stream_Start(void) { return ApiMgr().Start(); }

int Brook_Stream_StartRelay(const StreamAppConfig* app) { return ApiMgr().StartRelay(app); }

int Brook_Stream_StartProxy(const StreamAppConfig* app) { return ApiMgr().StartProxy(app); }

int Brook_Stream_StartSendStreamData(int mode, int channel) {
    return ApiMgr().StartSendStreamData(mode, channel);
}

int Brook_Stream_AfterApplySetting(void) { return ApiMgr().AfterApplySetting(); }

void Brook_Stream_SetRefreshFlags(void) { ApiMgr().SetRefreshFlags(); }

int Brook_Stream_Suspend(StreamSuspendInfo* info) {
    if (!info) BROOK_API_LOGGED(BROOK_ERR_BAD_ARG);
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->Suspend(info) : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_Restore(int type, int reason, const StreamAppConfig* app, int notify) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    if (!session) BROOK_API_LOGGED(BROOK_ERR_NO_SESSION);
    // Without the host's record the session restores with an empty one:
    // no relay to return to, no notification.
    StreamAppConfig none{};
    BROOK_API_LOGGED(session->Restore(type, reason, app ? *app : none, notify));
}

int Brook_Stream_DisConnectServer(void) { return ApiMgr().DisConnectServer(); }

int Brook_Stream_Stop(void) { return ApiMgr().Stop(); }

int Brook_Stream_Stop_Stream(void) { return ApiMgr().Stop(); }

const char* Brook_Stream_GetVersion(void) { return kApiVersion; }

int Brook_Stream_SetStreaming(int stream, MediaFrameHeader* frame, int mode) {
    RealStream* session = ApiMgr().GetStreamOnChannel0(stream);
    if (!session) return BROOK_ERR_NO_SESSION;
    return session->SetStreaming(frame, mode);
}

int Brook_Stream_InitEventInfo(StreamEventInfo* info) {
    if (!info) return BROOK_ERR_BAD_ARG;
    constexpr int kUnset = -10000;
    info->value0[0] = info->value0[1] = 0;
    info->shortValue = 0;
    info->longValue = 0;
    info->text0[0] = '\0';
    info->byteValue = 0;
    for (int32_t& v : info->value1) v = 0;
    info->threshold = 20.0;
    info->value2 = kUnset;
    for (double& v : info->box) v = kUnset;
    info->text1[0] = '\0';
    info->value3[0] = kUnset;
    info->value3[1] = -1;
    info->value3[2] = kUnset;
    info->value3[3] = -1;
    info->text2[0] = '\0';
    for (int32_t& v : info->value4) v = kUnset;
    info->real0 = kUnset;
    for (int32_t& v : info->value5) v = kUnset;
    std::memset(info->bytes, 0, sizeof info->bytes);
    info->value6[0] = info->value6[1] = 0;
    info->value7 = kUnset;
    info->value8[0] = info->value8[1] = 0;
    info->real1[0] = info->real1[1] = kUnset;
    info->value9[0] = info->value9[1] = 0;
    info->text3[0] = '\0';
    info->triggerValue = kUnset;
    return BROOK_OK;
}

int Brook_Stream_SetEvent(int type, int action, int64_t timeMs, int channel, int notify, int mode, void* record,
                          int value, const char* text) {
    RealStream* session = ApiMgr().GetStream(channel);
    if (!session) return BROOK_ERR_NO_SESSION;
    return session->SetEvent(type, action, timeMs, notify, mode, static_cast<const StreamEventInfo*>(record), value,
                             text);
}

int Brook_Stream_SetThumbnail(int channel, const void* jpeg, int length) {
    RealStream* session = ApiMgr().GetStream(channel);
    if (!session) return BROOK_ERR_NO_SESSION;
    return session->SetThumbnail(jpeg, length);
}

int Brook_Stream_UploadEventPicture(int channel, int64_t, const void*, int, int, int, const char*) {
    RealStream* session = ApiMgr().GetStream(channel);
    // The event-picture operation stores and sends nothing.
    BROOK_API_LOGGED(session ? BROOK_OK : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_SetPanoPicture(const void* picture, int length, int value1, int value2, const char* client) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->SetPanoPicture(picture, length, value1, value2, client)
                             : BROOK_ERR_NO_SESSION);
}

// The batch record and its event type; the last two values are not read.
int Brook_Stream_PushEventBatchPicInfo(void* picture, int type, int, int) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    return session ? session->PushEventBatchPicInfo(type, static_cast<const BatchPictureInfo*>(picture))
                   : BROOK_ERR_NO_SESSION;
}

int Brook_Stream_ReqEventThumb(void* request) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    return session ? session->ReqEventThumb(static_cast<const EventThumbRequest*>(request)) : BROOK_ERR_NO_SESSION;
}

int Brook_Stream_PushAiDetectInfo(void*, int type, int64_t timeMs, StreamEventInfo*) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    return session ? session->PushAiDetectInfo(type, timeMs) : BROOK_ERR_NO_SESSION;
}

int Brook_Stream_SetStaticStatus(int state, int channel) {
    RealStream* session = ApiMgr().GetStream(channel);
    if (session) session->SetStaticStatus(state);
    return 0;
}

int Brook_Stream_CheckStaticByKey(int stream, int64_t timeMs, int reset, int32_t* out) {
    RealStream* session = ApiMgr().GetStreamOnChannel0(stream);
    BROOK_API_LOGGED(session ? session->CheckStaticByKey(timeMs, reset != 0, out) : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_SetUsageImage(const UsageImageRecord* record) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    return session ? session->SetUsageImage(record) : BROOK_ERR_NO_SESSION;
}

int Brook_Stream_QueryInfo(int type, void* argument, void* out) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->QueryInfo(type, argument, out) : BROOK_ERR_NO_SESSION);
}

void* Brook_Stream_AttachStreamBufferCb(int channel, int stream, const char* name,
                                        StreamBufferFrameCb callback, uint8_t staticFlag) {
    RealStream* session = ApiMgr().GetStreamByIndex(stream, channel);
    if (!session) return nullptr;
    return session->AttachStreamBufferCb(name, callback, staticFlag != 0);
}

int Brook_Stream_DetachStreamBufferCb(void* buffer) {
    RealStream* session = ApiMgr().FindBufferHolder(buffer);
    BROOK_API_LOGGED(session ? session->DetachStreamBufferCb(buffer) : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_SetStreamBufferCB(void* buffer, int on) {
    RealStream* session = ApiMgr().FindBufferHolder(buffer);
    BROOK_API_LOGGED(session ? session->SetStreamBufferCB(buffer, on != 0) : BROOK_ERR_NO_SESSION);
}

void* Brook_Stream_GetLivePlayHandle(int channel) { return ApiMgr().GetLivePlayHandle(channel); }

int Brook_Stream_GetFrameInfo(void* handle, void* frameInfo) {
    if (!handle) return BROOK_ERR_FAIL;
    return P2pPlayHandleGetFrameInfo(handle, frameInfo);
}

int Brook_Stream_ReleasePlayHandle(void* handle, int channel) { return ApiMgr().ReleasePlayHandle(handle, channel); }

int Brook_Stream_SendXMPPMessage(const char* destination, const char* text, int timeoutMs,
                                 uint8_t request, int type) {
    BROOK_API_LOGGED(ApiMgr().SendXMPPMessage(destination, text, timeoutMs, request, type));
}

int Brook_Stream_SendLogFile(const char* path) { BROOK_API_LOGGED(ApiMgr().SendLogFile(path)); }

int Brook_Stream_SetWorkLogPath(int log, const char* directory, const char* deviceId,
                                StreamWorkLogLineCb callback) {
    BrookStream::IWorkLogManager* manager = BrookStream::GetWorkLogManager(log);
    if (!manager) return 0;
    return manager->SetWorkLogPath(directory, log, deviceId, callback);
}

int Brook_Stream_WriteWorkLog(int log, int level, const char* actionId, const char* word,
                              const char* format, ...) {
    BrookStream::IWorkLogManager* manager = BrookStream::GetWorkLogManager(log);
    if (!manager) return 0;
    char message[kApiWorkLogMessage];
    va_list args;
    va_start(args, format);
    ApiFormat(message, sizeof message, format, args);
    va_end(args);
    return manager->WriteWorkLog(level, actionId, word, "%s", message);
}

int Brook_Stream_ResetWorkLog(int log) {
    BrookStream::IWorkLogManager* manager = BrookStream::GetWorkLogManager(log);
    if (!manager) return 0;
    return manager->ClearWorkLog();
}

int Brook_Stream_MakeActionId(int, const char* action, char* buffer, int size) {
    BrookStream::IWorkLogManager* manager = BrookStream::GetWorkLogManager(0);
    if (!manager || !buffer || size <= 0) return BROOK_ERR_BAD_ARG;
    manager->MakeActionId(nullptr, action ? action : "", buffer, static_cast<size_t>(size));
    return BROOK_OK;
}

int Brook_Stream_SendWorkLog(int log, int level, int, int, const char* format, ...) {
    BrookStream::IWorkLogManager* manager = BrookStream::GetWorkLogManager(log);
    RealStream* session = ApiMgr().GetChannel0Stream();
    if (!manager || !session) BROOK_API_LOGGED(BROOK_ERR_NO_SESSION);
    char message[kApiWorkLogMessage + 1];
    va_list args;
    va_start(args, format);
    ApiFormat(message, sizeof message, format, args);
    va_end(args);
    char line[kApiSendWorkLogMessage];
    if (manager->PrepareWorkLog(line, sizeof line, level, "", "", message) != 0) {
        BROOK_API_LOGGED(BROOK_ERR_FAIL);
    }
    BROOK_API_LOGGED(session->SendDeviceLog(line));
}

// --- the cloud web interface: the channel-0 session's calls ---

int Brook_Stream_DeviceListNew(const char* accessKey, const char* secret, const char* email,
                               const char* deviceId, int* count, DeviceListEntry** list) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->DeviceListNew(accessKey, secret, email, deviceId, count, list)
                             : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_GetCurrentSetting(const char* accessKey, const char* secret, const char* deviceId,
                                   const char* did, const char* token, int type, int channel, char** content) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->GetCurrentSetting(accessKey, secret, deviceId, did, token, type, channel,
                                                          content)
                             : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_GetNewCurrentSetting(const char* deviceId, int channel, char** reply) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->GetNewCurrentSetting(deviceId, channel, reply) : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_SaveSettingByPaths(const char* productKey, const char* secret, const char* json) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->SaveSettingByPaths(productKey, secret, json) : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_SaveNewSettingByPaths(const char* deviceId, int channel, const char* settings) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->SaveNewSettingByPaths(deviceId, channel, settings) : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_SaveSettingAttrByPaths(const char* accessKey, const char* secret, const char* token,
                                        const char* deviceId, const char* paths, int channel) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->SaveSettingAttrByPaths(accessKey, secret, token, deviceId, paths, channel)
                             : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_CameraAddV2(const char* productKey, const char* secret, const char* request, char token[101],
                             char did[101], char devid[101], int32_t* ownedBySelf, void* unifiedRecord,
                             int32_t* version, char** profile, char newProductKey[101], char newSecret[101],
                             char lookupServer[101], char region[101], char failMessage[512]) {
    // The version is never filled by the call.
    if (version) *version = 0;
    RealStream* session = ApiMgr().GetChannel0Stream();
    if (!session) BROOK_API_LOGGED(BROOK_ERR_NO_SESSION);
    const CameraAddOutputs out{token,   did,      devid,         ownedBySelf, static_cast<char*>(unifiedRecord),
                               profile, newProductKey, newSecret, lookupServer, region,
                               failMessage};
    BROOK_API_LOGGED(session->CameraAddV2(productKey, secret, request, out));
}

int Brook_Stream_GetWiredInfoV2(const char* deviceId, const char* serial, const char* addToken,
                                WiredBindInfo* info) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->GetWiredInfoV2(deviceId, serial, addToken, info) : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_GetWiredInfoV3(const char* deviceId, const char* imei, WiredBindInfo* info) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->GetWiredInfoV3(deviceId, imei, info) : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_CheckMultiCameraV2(const char*, const char*, const char* language, int from, int count,
                                    const MultiCameraQuery* queries, MultiCameraResult** results) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->CheckMultiCameraV2(language, from, count, queries, results)
                             : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_UpdateDeviceInfo(const char* productKey, const char* secret, const char* deviceId,
                                  const char* modelId, const char* service1, const char* service2,
                                  const char* service3, const char* service4) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    const char* const services[4] = {service1, service2, service3, service4};
    BROOK_API_LOGGED(session ? session->UpdateDeviceInfo(productKey, secret, deviceId, modelId, services)
                             : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_UpdateDeviceUpdateStatus(const char* productKey, const char* secret, const char* deviceId,
                                          int serviceType, int totalSize, int status, char updateId[100],
                                          const char* newVersion, const char* comment) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->UpdateDeviceUpdateStatus(productKey, secret, deviceId, serviceType,
                                                                 totalSize, status, updateId, newVersion, comment)
                             : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_GetDeviceEntity(const char* entityId, int, const StreamIdList* ids, const char* imei,
                                 int64_t* lastUpdateMs, char** result) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->GetDeviceEntity(entityId, ids, imei, lastUpdateMs, result)
                             : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_SetDeviceEntity(const char* entityId, int, const StreamIdList* ids, const StreamTextList* values,
                                 char** result) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    BROOK_API_LOGGED(session ? session->SetDeviceEntity(entityId, ids, values, result) : BROOK_ERR_NO_SESSION);
}

int Brook_Stream_FaceDeviceSync(const char* clientId, const char* secret, const char* token, const char* unifiedId,
                                const char* deviceId, int personIdLimit, int featureIdLimit, int64_t deadline,
                                char** data, int32_t* length) {
    RealStream* session = ApiMgr().GetChannel0Stream();
    if (!session) BROOK_API_LOGGED(BROOK_ERR_NO_SESSION);
    char* text = nullptr;
    const int r = session->FaceDeviceSync(clientId, secret, token, unifiedId, deviceId, personIdLimit,
                                          featureIdLimit, deadline, &text);
    if (length) *length = text ? static_cast<int32_t>(std::strlen(text)) : 0;
    if (data) {
        *data = text;
    } else {
        std::free(text);
    }
    BROOK_API_LOGGED(r);
}

// The results are allocated with malloc; null is ignored.
int Brook_Stream_FreeDeviceListNew(DeviceListEntry* list) {
    if (!list) return BROOK_ERR_BAD_ARG;
    std::free(list);
    return BROOK_OK;
}

int Brook_Stream_FreeMultiCameraInfo(int count, MultiCameraResult* results) {
    if (!results) return BROOK_OK;
    for (int i = 0; i < count; ++i) {
        std::free(results[i].url);
        std::free(results[i].newestCameraDescription);
    }
    std::free(results);
    return BROOK_OK;
}

int Brook_Stream_FreeCurrentSetting(char* text) {
    std::free(text);
    return BROOK_OK;
}

int Brook_Stream_FreeCameraAddV2Result(char* text) {
    std::free(text);
    return BROOK_OK;
}

int Brook_Stream_FreeDeviceEntity(char* text) {
    std::free(text);
    return BROOK_OK;
}

int Brook_Stream_FreeFaceDeviceSync(char* text) {
    std::free(text);
    return BROOK_OK;
}

int Brook_Stream_FreeString(char* text) {
    std::free(text);
    return BROOK_OK;
}

}  // extern "C"
