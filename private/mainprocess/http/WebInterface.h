// The camera core's signed requests to the cloud's web interface: one HTTPS
// POST of a compact JSON body under "data" per call, signed with a product
// key and secret, answered by JSON whose "code" is the service's result.
// Stateless: every call builds, signs, sends and parses on its own buffers,
// so any thread may call. Calls block for the whole exchange.
//
// Results: 0 success; -1 for a refused or unusable reply (and bad
// arguments); kWebErrBusy, kWebErrRegion and kWebErrTransport as each call
// says; the HTTP client's own negative codes (bases/httpc/include/HttpcApi.h)
// where a call passes them on; a service code where a call returns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/httpc/include/Httpc.h"

struct RegisterStageRecord;

// The server is busy (server list 51002, relay lookup 32005).
constexpr int kWebErrBusy = -10000;
// The relay lookup names another region (32009).
constexpr int kWebErrRegion = -10001;
// The request did not get through (the client's failure, for the calls
// that do not pass its code on).
constexpr int kWebErrTransport = -10002;

// Every reply text is read into this many bytes (terminator included).
constexpr size_t kWebReplyBufferSize = 10240;

// The signing of one request; lives on the request's stack.
struct WebSignature {
    std::string accessKey;       // "Accept-AccessKey"
    std::string time;            // "Accept-Time": ms since 1970, decimal
    std::string signature;       // "Accept-Sign": 64 lower-case hex digits
    std::string requestVersion;  // "Request-Version": always empty
    std::string token;           // "deviceToken" / "userToken"; empty for none
};

// Filled from a camera add's reply "data"; every field zero-filled and
// written with at most its width minus one characters.
struct CameraAddResult {
    char unifiedId[251];
    char token[101];
    char did[101];
    char upnsdid[101];  // the cloud library's camera add fills it
    char newProductKey[101];
    char newSecret[101];
    char lookupServer[101];
    char region[101];
};

// The relay assignment's answer.
struct RelayServerAnswer {
    char ip[64];
    int32_t port;
    char ipv6[64];
    int32_t ipv6Port;
};

// Signs a request now (the core's clock): fills sig. token may be null.
// Returns 0.
int SignWebRequest(const char* accessKey, const char* secret, const char* token, const char* path,
                   const std::string& body, WebSignature* sig);
// The same at a given time in ms (the core's clock gives it otherwise).
int SignWebRequestAt(int64_t timeMs, const char* accessKey, const char* secret, const char* token,
                     const char* path, const std::string& body, WebSignature* sig);

// Header callbacks of the HTTP client; the context is the WebSignature.
int AddCustomHeaderCB(HttpcSession* session, void* context);
int CameraAddHeaderCB(HttpcSession* session, void* context);
int FaceRegHeaderCB(HttpcSession* session, void* context);

// "%lld" text.
std::string Int64ToText(int64_t value);
// The member as text when present and a string, else "".
std::string GetJsonStringMember(const Internal::Json::Value& object, const char* name);

// Address lists (*addresses, freed by the caller with free()), the server
// time (*timestamp, ms) and whether the connection went over IPv6
// (*ipv6Used, may be null).
// The register-address request and the camera adds set the registration's
// stage they are handed (server address got or failed; the add's transport
// failed); null: nobody is told.
int GetRegisterAddressAndUTCTimeByHttpc(const char* host, const char* productKey,
                                        const char* secret, const char* deviceId,
                                        const char* serial, const char* modelId,
                                        int directFlowStatus, char** addresses, int64_t* timestamp,
                                        uint8_t* ipv6Used, RegisterStageRecord* stage);
int GetWiredBindServerAddress(const char* host, const char* productKey, const char* secret,
                              const char* deviceId, const char* serial, const char* modelId,
                              char** addresses, int64_t* timestamp, uint8_t* ipv6Used);
// lastRegion may be null; kWebErrBusy when the server is busy.
int GetServerAddressListByDns(const char* host, const char* productKey, const char* secret,
                              const char* deviceToken, const char* deviceId, const char* serial,
                              const char* modelId, int caseCode, const char* lastRegion,
                              char** addresses, int64_t* timestamp, uint8_t* ipv6Used);
// addresses may be null.
int GetServerUTCTime(const char* host, const char* productKey, const char* secret,
                     const char* deviceToken, const char* deviceId, const char* serial,
                     const char* modelId, int64_t* timestamp, char** addresses);
// An address longer than the answer's field refuses the whole answer (-1,
// nothing copied).
int GetRelayServerIpByLookup(const char* host, const char* productKey, const char* secret,
                             const char* deviceToken, const char* deviceId, const char* serial,
                             int relayStrategy, int directFlowStatus, RelayServerAnswer* answer,
                             uint8_t* ipv6Used);
// message: the service's "msg", cut to messageSize - 1 characters and
// terminated. result is written only on success.
int CameraAddByHttpc(const char* host, const char* productKey, const char* secret,
                     const char* userName, const char* shortToken, const char* deviceId,
                     const char* modelId, const char* comment, const char* abilityText,
                     const char* locale, const char* fwVersion, const char* appVersion,
                     const char* serial, const char* shortProductKey, const char* addToken,
                     char* message, size_t messageSize, CameraAddResult* result,
                     RegisterStageRecord* stage);
// Signed with the built-in default product key and secret.
int CameraAddByHttpcV2(const char* host, const char* authCode, const char* deviceId,
                       const char* modelId, const char* comment, const char* abilityText,
                       const char* fwVersion, const char* appVersion, const char* serial,
                       const char* addToken, char* message, size_t messageSize,
                       CameraAddResult* result, RegisterStageRecord* stage);
// request is the whole of "data"; sent to the web-interface address with
// the stored cloud token. A service code other than 200 is returned.
int QueryDownloadUrl(const Internal::Json::Value& request, std::string* downloadUrl);
// The list ("data", compact) into list; a list that does not fit gives -1.
int GetFaceListByDns(const char* host, const char* productKey, const char* secret,
                     const char* userToken, const char* deviceId, char* list, size_t listSize);
int ReportFaceRegStatusByDns(const char* host, const char* productKey, const char* secret,
                             const char* userToken, const char* deviceId, const char* personId,
                             int status);
// Relays SIM and account data; needs the stored cloud token and user name.
int ThirdBfReportInfo(const char* simId, const char* macId, const char* userId);
