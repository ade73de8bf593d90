// The reporter's sending side: pictures into object storage through
// presigned URLs, then the signed event post; the base64 fallback; faces.
#include <cstdio>
#include <cstring>

#include "bases/common/crypto_wrappers.h"
#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/include/HttpcApi.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/HttpPut.h"
#include "cloudstream/events/CommonThirdEvent.h"
#include "cloudstream/events/CurlWrap.h"
#include "cloudstream/relay/RelayTables.h"
#include "src/cg/board/clock.h"

namespace {

constexpr const char* kThirdSendPresignPath = "/third/storage/getPresignedUrls";
constexpr int64_t kThirdSendUrlGraceMs = 10000;
constexpr int kThirdSendAttempts = 3;
constexpr int kThirdSendPeopleType = 4;

std::string ThirdSendText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

bool ThirdSendBase64(const uint8_t* data, size_t length, std::string* out) {
    int outLen = static_cast<int>(((length + 2) / 3) * 4 + 1);
    std::string text(static_cast<size_t>(outLen), '\0');
    if (Crypto::Base64_Encode(data, static_cast<int>(length), &text[0], &outLen) != 0) return false;
    text.resize(static_cast<size_t>(outLen));
    *out = std::move(text);
    return true;
}

std::string ThirdSendUrlForLog(const std::string& url) {
    char shown[512] = {0};
    httpc_url_for_log(url.c_str(), shown, sizeof shown);
    return shown;
}

// "expiration": a number (reals cut), or text holding one; a number beyond
// 64 bits is no expiration.
bool ThirdSendExpiration(const Internal::Json::Value& item, int64_t* out) {
    const Internal::Json::Value* e = JsonFind(item, "expiration");
    if (!e) return false;
    if (e->isNumeric()) {
        if (JsonReadNumber(*e, out, JsonReals::kTruncate)) return true;
        SDK_LOG(8, "presigned url expiration out of range, ignored\n");
        return false;
    }
    if (e->isString()) {
        *out = strtoll(e->asCString(), nullptr, 10);
        return true;
    }
    return false;
}

}  // namespace

int CommonThirdEvent::ServiceAnswerCode(const char* text, size_t length) {
    Internal::Json::Value root;
    if (!text || !JsonParseText(text, length, &root) || !root.isObject()) return -1;
    const int code = GetJsonInt(root, "code", 0);
    return code < 0 ? 0 : code;
}

void CommonThirdEvent::ClearExpiredUrl() {
    const int64_t oldest = Board::Clock::WallMs() - kThirdSendUrlGraceMs;
    while (!m_urlCache.empty() && m_urlCache.front().expiration < oldest) {
        SDK_LOG(2, "### clear url, obj key:%s \n", m_urlCache.front().objectKey.c_str());
        m_urlCache.pop_front();
    }
}

int CommonThirdEvent::ParsePresignedUrls(const std::vector<std::string>& keys, const std::string& answer) {
    Internal::Json::Value root;
    if (!JsonParseText(answer, &root)) return -1;
    const Internal::Json::Value* data = JsonFind(root, "data");
    if (!data) return -1;
    if (!data->isArray()) return 0;
    for (const auto& item : *data) {
        const Internal::Json::Value* url = JsonFind(item, "tempUrl");
        int64_t expiration = 0;
        if (!url || !url->isString() || !ThirdSendExpiration(item, &expiration)) continue;
        const std::string tempUrl = url->asString();
        std::string key;
        for (const auto& requested : keys) {
            if (tempUrl.find(requested) != std::string::npos) key = requested;
        }
        if (key.empty() || !UrlAllowed(tempUrl, "presigned url")) continue;
        m_urlCache.push_back(UrlEntry{tempUrl, key, expiration});
    }
    return 0;
}

int CommonThirdEvent::GetPresingedUrl(const ThirdEventAuthInfo& auth, int count) {
    const std::string url = auth.authHost + kThirdSendPresignPath;
    const std::string deviceId = m_config.DeviceId();
    const long long now = static_cast<long long>(Board::Clock::WallMs());
    std::vector<std::string> keys;
    Internal::Json::Value body(Json::arrayValue);
    for (int i = 0; i < count; ++i) {
        char key[128];
        snprintf(key, sizeof key, "%s_%lld_%03d.jpg", deviceId.c_str(), now, i);
        keys.push_back(key);
        Internal::Json::Value item(Json::objectValue);
        item["objectKey"] = key;
        body.append(item);
    }
    const std::string text = JsonToString(body);
    SDK_LOG(2, "body:%s\n", text.c_str());
    MakeSign(nullptr, kThirdSendPresignPath, text);
    m_signToken = auth.authToken;
    std::map<std::string, std::string> headers;
    FillSignedHeaders(&headers);
    SDK_LOG(2, "send request to server [%s]\n", ThirdSendUrlForLog(url).c_str());

    StreamAppConfig login;
    memset(&login, 0, sizeof login);
    m_config.GetConfig(kCfgLoginRecord, &login);
    const std::string caFile = ThirdSendText(login.cert_path, sizeof login.cert_path);
    memset(&login, 0, sizeof login);

    std::string answer;
    {
        CurlWrap curl;
        if (curl.SetRequest(url.c_str(), CurlWrap::kPost, 0, caFile.c_str()) != 0) return -1;
        curl.SetPostData(text.data(), static_cast<int>(text.size()));
        for (const auto& header : headers) {
            if (curl.AddHeader(header.first.c_str(), header.second.c_str()) != 0) return -1;
        }
        curl.Perform(&answer);
    }
    Internal::Json::Value root;
    if (!JsonParseText(answer, &root) || !root.isObject()) return -1;
    const int code = GetJsonInt(root, "code", 0);
    if (code == 200) {
        SDK_LOG(2, "response(code 200, %d urls)\n", static_cast<int>(JsonMember(root, "data").size()));
        return ParsePresignedUrls(keys, answer);
    }
    SDK_LOG(2, "response(%s)\n", answer.c_str());
    if (code == 401) {
        ClearAuth();
        m_tokenValid = false;
        return kPresignUnauthorised;
    }
    return -1;
}

std::string CommonThirdEvent::BuildEventBody(const ThirdEventRecord& record, const std::string& objectKey) {
    StreamAppConfig login;
    memset(&login, 0, sizeof login);
    m_config.GetConfig(kCfgLoginRecord, &login);
    const std::string productKey = ThirdSendText(login.product_key, sizeof login.product_key);
    memset(&login, 0, sizeof login);
    char serial[64] = {0};
    char model[64] = {0};
    m_config.GetConfig(kCfgSerial, serial);
    m_config.GetConfig(kCfgModuleId, model);

    Internal::Json::Value body(Json::objectValue);
    body["deviceId"] = m_config.DeviceId();
    body["endTime"] = std::to_string(record.endTime);
    body["eventType"] = std::to_string(record.type);
    if (record.hasExtension) body["extenInfo"] = record.extension;
    if (objectKey.empty() && !record.picture.empty()) {
        if (record.pictureIsBase64) {
            body["image"] = std::string(record.picture.begin(), record.picture.end());
        } else {
            std::string text;
            if (ThirdSendBase64(record.picture.data(), record.picture.size(), &text)) body["image"] = text;
        }
    }
    body["imei"] = ThirdSendText(serial, sizeof serial);
    if (record.mode != 0) body["mode"] = std::to_string(record.mode);
    body["modelId"] = ThirdSendText(model, sizeof model);
    if (!objectKey.empty()) body["objectKey"] = objectKey;
    body["productKey"] = productKey;
    body["startTime"] = std::to_string(record.startTime);
    return JsonToString(body);
}

int CommonThirdEvent::sendCommonThirdEventPicByHttpc(const ThirdEventRecord& record,
                                                     const ThirdEventAuthInfo& auth,
                                                     const std::string& objectKey) {
    if (!m_tokenValid) {
        SDK_LOG(2, "invalid token\n");
        return kPostNoToken;
    }
    const std::string url = auth.authHost + auth.eventUpload;
    const std::string body = BuildEventBody(record, objectKey);
    const char* name = GetThirdEventName(record.type);
    SDK_LOG(2, "send event, time [%lld, %lld], type %d, [%s],extern info[%s]\n",
            static_cast<long long>(record.startTime), static_cast<long long>(record.endTime), record.type,
            name ? name : "", record.hasExtension ? record.extension.c_str() : "");
    if (!objectKey.empty()) {
        SDK_LOG(2, "body:%s\n", body.c_str());
    } else if (!record.picture.empty()) {
        SDK_LOG(2, "base64 picture size:%d\n", static_cast<int>(record.picture.size()));
    } else {
        SDK_LOG(2, "no picture\n");
        SDK_LOG(2, "body:%s\n", body.c_str());
    }
    // The bid is placed in a header as it stands.
    const bool bidSafe = record.bid.find_first_of("\r\n") == std::string::npos;
    MakeSign(bidSafe ? record.bid.c_str() : nullptr, auth.eventUpload.c_str(), body);
    m_signToken = auth.authToken;
    for (int attempt = 0; attempt < kThirdSendAttempts; ++attempt) {
        SDK_LOG(2, "send event to 3rdpart:%s\n", ThirdSendUrlForLog(url).c_str());
        char response[kResponseSize] = {0};
        http_inf_post(url.c_str(), body.data(), static_cast<uint32_t>(body.size()),
                      &CommonThirdEvent::AddCommonThirdEventPicCustomHeaderCB, this, response,
                      sizeof response);
        const int code = ServiceAnswerCode(response, strnlen(response, sizeof response));
        if (code >= 0) {
            SDK_LOG(2, "response(%s)\n", response);
            if (code == 200) return kPostOk;
            if (code == 401) {
                ClearAuth();
                m_tokenValid = false;
                SDK_LOG(2, "invalid token returned and reset auth\n");
                return kPostUnauthorised;
            }
        }
        if (attempt + 1 < kThirdSendAttempts) {
            for (int step = 0; step < 10 && !m_stopped; ++step) WaitNotStopped(100 * 1000);
        }
        SDK_LOG(2, "send error, try again\n");
    }
    return kPostFailed;
}

int CommonThirdEvent::CheckSendPulseEventPic(const ThirdEventAuthInfo& auth) {
    int result = 0;
    for (;;) {
        ThirdEventRecord work;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_pending.empty()) break;
            work = m_pending.front();
        }
        std::string objectKey;
        bool fallback = false;
        if (!work.picture.empty()) {
            ClearExpiredUrl();
            if (m_urlCache.empty()) GetPresingedUrl(auth, kUrlBatch);
            if (m_urlCache.empty()) {
                fallback = true;
            } else {
                UrlEntry entry = m_urlCache.front();
                m_urlCache.pop_front();
                SDK_LOG(2, "upload picture to oss, url=%s\n", ThirdSendUrlForLog(entry.tempUrl).c_str());
                if (PutDataByHttpc(entry.tempUrl.c_str(), work.picture.data(),
                                   static_cast<uint32_t>(work.picture.size())) != 0) {
                    SDK_LOG(8, "upload picture to oss failed\n");
                    fallback = true;
                } else {
                    objectKey = entry.objectKey;
                    if (work.type == kThirdSendPeopleType) {
                        m_lastPictures[work.type] = LastPicture{work.width, work.height, work.startTime, objectKey};
                    }
                    const char* name = GetThirdEventName(work.type);
                    SDK_LOG(2, "upload picture to oss success, type:%d[%s], objkey:%s, pic size:%d\n", work.type,
                            name ? name : "", objectKey.c_str(), static_cast<int>(work.picture.size()));
                }
            }
        }
        if (fallback) {
            std::string text;
            if (ThirdSendBase64(work.picture.data(), work.picture.size(), &text)) {
                SDK_LOG(2, "base64 picture len:%d\n", static_cast<int>(text.size()));
                work.picture.assign(text.begin(), text.end());
                work.pictureIsBase64 = true;
            } else {
                SDK_LOG(8, "malloc failed\n");
                work.picture.clear();
            }
        }
        if (objectKey.empty() && work.hasExtension) {
            auto last = m_lastPictures.find(work.type);
            if (last != m_lastPictures.end()) {
                SDK_LOG(2, "use last objectkey:%s\n", last->second.objectKey.c_str());
                objectKey = last->second.objectKey;
                Internal::Json::Value extension;
                if (JsonParseText(work.extension, &extension) && extension.isObject()) {
                    extension["width"] = last->second.width;
                    extension["height"] = last->second.height;
                    extension["picTime"] = static_cast<Json::Int64>(last->second.picTime);
                    work.extension = JsonToString(extension);
                }
            }
        }
        result = sendCommonThirdEventPicByHttpc(work, auth, objectKey);
        if (result < 0) SDK_LOG(8, "send pulse event pic failed\n");
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_pending.empty()) m_pending.pop_front();
    }
    return result;
}

int CommonThirdEvent::SendThirdFaceEventData(ThirdFaceRecord* face, int mode, const ThirdEventAuthInfo& auth) {
    if (!face) return 0;
    int posted = 0;
    const int maxSends = m_faces.GetMaxDataNum();
    const int sent = FacesSent();
    if (mode == 2 && face->faces.empty()) {
        SDK_LOG(2, "face data required but invalid\n");
    } else if (mode == 1) {
        if (!face->hasBackground) SDK_LOG(2, "background data required but invalid\n");
    } else if (!face->faces.empty()) {
        for (size_t i = 0; i < face->faces.size(); ++i) {
            const ThirdFaceCopy& one = face->faces[i];
            if (one.data.empty()) {
                SDK_LOG(2, "[%d:%d]: face[%d] has no data is no need to send\n", maxSends, sent, static_cast<int>(i));
                continue;
            }
            SDK_LOG(2, "[%d:%d]: to send face[%d], attr %x\n", maxSends, sent, static_cast<int>(i), one.value);
            if (m_stopped) continue;
            if (!m_tokenValid) {
                SDK_LOG(2, "invalid token\n");
                continue;
            }
            ThirdEventRecord record;
            record.type = 3;
            record.startTime = record.endTime = face->time;
            std::string text;
            if (!ThirdSendBase64(one.data.data(), one.data.size(), &text)) {
                SDK_LOG(8, "cannot malloc\n");
                continue;
            }
            SDK_LOG(2, "outlen: %d\n", static_cast<int>(text.size()));
            record.picture.assign(text.begin(), text.end());
            record.pictureIsBase64 = true;
            if (!one.attribute.empty()) {
                record.hasExtension = true;
                record.extension = one.attribute;
            }
            const int r = sendCommonThirdEventPicByHttpc(record, auth, std::string());
            if (r < 0) {
                SDK_LOG(2, "send face data failed\n");
            } else if (r == kPostOk) {
                ++posted;
            }
        }
    }
    ThirdFaceData::FreeRecord(face);
    return posted;
}
