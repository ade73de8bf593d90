// The cloud web interface's request bodies and reply parsers, and its
// request ids. Each call is a JSON request {"action", "data"} carried to
// the relay in an ipcam command (RealStream::SendProxyRequest) and
// answered with a JSON reply keyed by the request id.
//
// Request ids: "ac1d15a5", the wall time in ms as 13 digits, a
// process-wide counter as 4 digits (1 to 9999, then 1 again) and "p0001":
// 30 characters.
//
// Parsers answer 0, the server's failure value, or -5976 (BROOK_ERR_REPLY_FORM)
// when the reply is not JSON or lacks the expected members. Allocated
// outputs are malloc'd; the library's free functions release them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bases/common/json/json_util.h"
#include "cloudstream/include/brook_stream.h"

enum { kProxyRequestIdSize = 31 };

// Writes a new id with the request counter (1..9999) into out (at least
// kProxyRequestIdSize bytes); nothing when out is too small.
void GenerateID(char* out, size_t size, int counter);

// Letters, digits and ".-_~" stay; every other byte becomes %XX (upper-case
// hex). The encoded text becomes the member's value.
void UrlEncodeJsonMember(Internal::Json::Value& object, const char* name, const std::string& text);
std::string UrlEncodeText(const std::string& text);

// The value's text cut to size - 1 characters: 1, or 0 for a null value, a
// non-text value or no buffer.
int CopyJsonString(const Internal::Json::Value* value, char* out, size_t size);

// Bodies. Texts may be null (sent as the empty text where a member is
// always present); a channel below 0 is left out.
void GenerateDeviceListNewBody(const char* accessKey, const char* secret, const char* email,
                               const char* deviceId, Internal::Json::Value* out);
void GenerateGetNewCurrentSettingBody(const char* deviceId, int channel, Internal::Json::Value* out);
void GenerateSaveNewSettingByPathsBody(const char* deviceId, int channel, const char* settings,
                                       Internal::Json::Value* out);
void GenerateGetWiredInfoBodyV2(const char* deviceId, const char* serial, const char* addToken,
                                Internal::Json::Value* out);
void GenerateGetWiredInfoBodyV3(const char* deviceId, const char* imei, Internal::Json::Value* out);

void GenerateCameraAddV2Body(const char* accessKey, const char* secret, const char* parameters,
                             Internal::Json::Value* out);
void GenerateGetCurrentSettingBody(const char* accessKey, const char* secret, const char* deviceId,
                                   const char* did, const char* token, int type, int channel,
                                   Internal::Json::Value* out);
void GenerateSaveSettingByPathsBody(const char* accessKey, const char* secret, const char* parameters,
                                    Internal::Json::Value* out);
void GenerateSaveSettingAttrByPathsBody(const char* accessKey, const char* secret, const char* token,
                                        const char* deviceId, const char* paths, int channel,
                                        Internal::Json::Value* out);
void GenerateCheckMultiCameraV2Body(const char* language, int from, int count, const MultiCameraQuery* queries,
                                    Internal::Json::Value* out);
void GenerateUpdateDeviceInfoBody(const char* productKey, const char* secret, const char* deviceId,
                                  const char* modelId, const char* const services[4], Internal::Json::Value* out);
void GenerateUpdateDeviceUpdateStatusBody(const char* productKey, const char* secret, const char* deviceId,
                                          int serviceType, int totalSize, int status, const char* updateId,
                                          const char* newVersion, const char* comment, Internal::Json::Value* out);
void GenerateGetDeviceEntityBody(const char* entityId, const StreamIdList* ids, const char* imei,
                                 uint64_t lastUpdate, Internal::Json::Value* out);
void GenerateSetDeviceEntityBody(const char* entityId, const StreamIdList* ids, const StreamTextList* values,
                                 Internal::Json::Value* out);
void GenerateFaceDeviceSyncBody(const char* clientId, const char* secret, const char* token, const char* unifiedId,
                                const char* deviceId, int personLimit, int featureLimit, int64_t deadline,
                                Internal::Json::Value* out);
void GenerateFaceDeletePicBody(const char* clientId, const char* secret, const char* token, const char* deviceId,
                               const char* featureId, Internal::Json::Value* out);

// The outputs of a camera binding (each may be null; widths as declared in
// brook_stream.h).
struct CameraAddOutputs {
    char* token;           // 101
    char* did;             // 101
    char* devid;           // 101
    int32_t* status;
    char* unifiedId;       // 251
    char** profile;        // allocated
    char* newProductKey;   // 101
    char* newSecret;       // 101
    char* lookupServer;    // 101
    char* region;          // 101
    char* failMessage;     // 512
};

// Replies.
int GetCameraAddV2Response(const char* reply, const CameraAddOutputs& out);
int GetGetCurrentSettingResponse(const char* reply, char** content);
int GetGeneralResponseInt(const char* reply);
int GetUpdateDeviceUpdateStatusResponse(const char* reply, char* updateId);  // 100 bytes
int GetCheckMultiCameraV2Response(const char* reply, int count, MultiCameraResult** results);
int GetGetDeviceEntityResponse(const char* reply, char** attributes, int64_t* lastUpdate);
int GetFaceDeviceSyncResponse(const char* reply, char** data);
int GetDeviceListNewResponse(const char* reply, int* count, DeviceListEntry** list);
int GetGetCurrentNewSettingResponse(const char* reply, char** text);
int GetGeneralResponse(const char* reply);
int GetWiredInfoResponseV2(const char* reply, WiredBindInfo* info);
int GetWiredInfoResponseV3(const char* reply, WiredBindInfo* info);
