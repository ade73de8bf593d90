#include "cloudstream/directstorage/upload/DirectStorageParam.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "src/common/src/secure_zero.h"

namespace {

struct DirectStorageProvider {
    const char* type;
    const char* tag;
    const char* tokenHeader;
    StorageSigner signer;
};

const DirectStorageProvider kDirectStorageProviders[] = {
    {"ModeS3OSS", "OSS", "x-oss-security-token", StorageSigner::kOssObs},
    {"ModeS3OBS", "OBS", "x-obs-security-token", StorageSigner::kOssObs},
    {"ModeS3AWS", "s3", "x-amz-security-token", StorageSigner::kAwsV4},
    {"ModeS3COS", "COS", "x-cos-security-token", StorageSigner::kCos},
    {"ModeS3BOS", "BOS", "x-bce-security-token", StorageSigner::kBos},
};

bool DirectStorageParse(const char* value, Internal::Json::Value* out) {
    return value && JsonParseText(value, std::strlen(value), out);
}

std::string DirectStorageText(const Internal::Json::Value& v, const char* name) {
    const Internal::Json::Value& m = JsonMember(v, name);
    return m.isString() ? m.asString() : std::string();
}

void DirectStorageWipe(std::string& s) {
    if (!s.empty()) Crypto::Core::SecureZero(&s[0], s.size());
    s.clear();
}

}  // namespace

bool DirectStorageParam::Apply(int type, const char* key, const char* value, bool allowHttp) {
    Internal::Json::Value v;
    if (type == 1) {
        if (!DirectStorageParse(value, &v) || !v.isObject()) return false;
        const Internal::Json::Value& version = JsonMember(v, "interfaceVersion");
        int64_t versionNumber = 0;
        if (version.isNull()) {
            // Without a version the session text stays as it was.
        } else if (JsonReadNumber(version, &versionNumber) && versionNumber == 1) {
            sessionText = value;
            const Internal::Json::Value& map = JsonMember(v, "mapUseApp");
            for (int t = 0; t < 2; ++t) {
                const Internal::Json::Value& app = JsonMember(map, t == 0 ? "0" : "1");
                const Internal::Json::Value& valid = JsonMember(app, "valid");
                target[t].valid = valid.isBool() && valid.asBool();
                const Internal::Json::Value& encode = JsonMember(app, "encodeType");
                const Internal::Json::Value& length = JsonMember(encode, "keyLength");
                // A key longer than a block's offsets could use adds nothing.
                int keyLength = 0;
                target[t].keyLength = JsonReadNumber(length, &keyLength) ? std::max(0, std::min(keyLength, 4096)) : 0;
                target[t].encodeType = GetJsonString(encode, "type");
            }
        } else {
            sessionText.clear();
        }
        if (JsonMember(v, "bucketName").isString()) bucket = JsonMember(v, "bucketName").asString();
        if (JsonMember(v, "storageProviderType").isString()) {
            const std::string provider = JsonMember(v, "storageProviderType").asString();
            for (const DirectStorageProvider& p : kDirectStorageProviders) {
                if (provider == p.type) {
                    tag = p.tag;
                    tokenHeader = p.tokenHeader;
                    signer = p.signer;
                }
            }
        }
        if (key && std::strncmp(key, "SESSION", 7) == 0) {
            const std::string protocol = DirectStorageText(v, "protocal");
            if (protocol == "Http") {
                if (allowHttp) {
                    scheme = "http://";
                } else {
                    SDK_LOG(7, "plain http refused, keeping https\n");
                    scheme = "https://";
                }
            } else if (protocol == "Https") {
                scheme = "https://";
            }
            signType = DirectStorageText(v, "signType");
            if (signType != "S3SignerType" && signType != "S3SignerTypeV2") signType.clear();
        }
        if (JsonMember(v, "uploadUrl").isString()) {
            const std::string url = JsonMember(v, "uploadUrl").asString();
            size_t at;
            if ((at = url.find("http://")) != std::string::npos) {
                endpoint = url.substr(at + 7);
            } else if ((at = url.find("https://")) != std::string::npos) {
                endpoint = url.substr(at + 8);
            } else {
                endpoint = url;
            }
        }
        // The v2 signer replaces the provider's own for target 0.
        if (!signType.empty() && signer != StorageSigner::kNone) signer = StorageSigner::kAwsV2;
        return true;
    }
    if (type == 2) {
        if (!DirectStorageParse(value, &v) || !v.isObject()) return false;
        const Internal::Json::Value& validData = JsonMember(v, "validData");
        if (!validData.isBool() || !validData.asBool()) return false;
        if (JsonMember(v, "ak").isString()) ak = JsonMember(v, "ak").asString();
        if (JsonMember(v, "sk").isString()) {
            DirectStorageWipe(sk);
            sk = JsonMember(v, "sk").asString();
        }
        if (JsonMember(v, "token").isString()) {
            DirectStorageWipe(token);
            token = JsonMember(v, "token").asString();
        }
        JsonReadNumber(JsonMember(v, "checkTime"), &checkTime);
        if (JsonMember(v, "region").isString()) region = JsonMember(v, "region").asString();
        return true;
    }
    if (type == 3 && key && value) {
        if (std::strcmp(key, "dvrDays") == 0) {
            int days = 0;
            std::sscanf(value, "%d", &days);
            dvrDays = days;
        } else if (std::strcmp(key, "uid") == 0) {
            uid = value;
        } else if (std::strcmp(key, "did") == 0) {
            did = value;
        } else if (std::strcmp(key, "channelId") == 0) {
            channelId = value;
        } else {
            return false;
        }
        return true;
    }
    return false;
}

void DirectStorageParam::Clear() {
    const std::string ca = caFile;
    DirectStorageWipe(sk);
    DirectStorageWipe(token);
    DirectStorageWipe(ak);
    *this = DirectStorageParam{};
    caFile = ca;
}

bool DirectStorageHostOk(const std::string& host, bool withPort) {
    std::string name = host;
    if (withPort) {
        const size_t colon = host.find(':');
        if (colon != std::string::npos) {
            const std::string port = host.substr(colon + 1);
            if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(port) == 0 || std::stoi(port) > 65535) {
                return false;
            }
            name = host.substr(0, colon);
        }
    }
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        const size_t len = dot - start;
        if (len == 0 || len > 63) return false;
        for (size_t i = start; i < dot; ++i) {
            const char c = name[i];
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum && c != '-') return false;
        }
        if (name[start] == '-' || name[dot - 1] == '-') return false;
        start = dot + 1;
        if (dot == name.size()) break;
    }
    return true;
}

bool DirectStorageKeyOk(const std::string& key) {
    if (key.empty() || key[0] == '/') return false;
    for (char c : key) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !std::strchr("._~/-", c)) return false;
    }
    size_t start = 0;
    for (;;) {
        size_t slash = key.find('/', start);
        const std::string segment = key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

DirectStorageKeyResult DirectStorageBuildKey(const DirectStorageParam& param, int target, const struct tm& local) {
    DirectStorageKeyResult result;
    Internal::Json::Value v;
    if (!DirectStorageParse(param.sessionText.c_str(), &v) || !v.isObject()) {
        result.failure = "m_type_1_value is NULL";
        return result;
    }
    std::string prefix;
    const Internal::Json::Value& map = JsonMember(v, "mapUseApp");
    const Internal::Json::Value& app = JsonMember(map, target == 1 ? "1" : "0");
    const Internal::Json::Value& valid = JsonMember(app, "valid");
    if (valid.isBool() && valid.asBool() && JsonMember(app, "path").isArray()) {
        bool dropNext = false;
        for (const Internal::Json::Value& element : JsonMember(app, "path")) {
            const std::string e = element.isString() ? element.asString() : std::string();
            const std::string* value = nullptr;
            if (e == "{@UserId}") value = &param.uid;
            if (e == "{@DeviceId}") value = &param.did;
            if (e == "{@ChannelId}") value = &param.channelId;
            if (value) {
                // An empty id takes the separator after it along.
                if (value->empty()) {
                    dropNext = true;
                } else {
                    prefix += *value;
                    dropNext = false;
                }
            } else if (e == "{@Day}") {
                prefix += std::to_string(param.dvrDays);
                dropNext = false;
            } else if (dropNext) {
                dropNext = false;
            } else {
                prefix += e;
            }
        }
    }
    char date[16], time[24];
    std::snprintf(date, sizeof date, "%04d%02d%02d", (local.tm_year + 1900) % 10000, (local.tm_mon + 1) % 100,
                  local.tm_mday % 100);
    std::snprintf(time, sizeof time, "%02d%02d%02d.tmp", local.tm_hour % 100, local.tm_min % 100,
                  local.tm_sec % 100);
    size_t at = prefix.find("{@DateTime}");
    if (at == std::string::npos) {
        result.failure = "{@DateTime} is NULL";
        return result;
    }
    prefix.replace(at, 11, date);
    at = prefix.find("{@FileName}");
    if (at == std::string::npos) {
        result.failure = "{@FileName} is NULL";
        return result;
    }
    prefix.replace(at, 11, time);
    if (!DirectStorageKeyOk(prefix)) {
        result.failure = "object key refused";
        return result;
    }
    result.ok = true;
    result.key = prefix;
    return result;
}
