#include "private/mainprocess/jwttoken/Jwt.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/crypto_wrappers.h"
#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "bases/common/sdk_util.h"
#include "private/mainprocess/device/DeviceInfo.h"

namespace {

constexpr int64_t kJwtLifetimeSeconds = 21600;
constexpr int64_t kJwtEarlySeconds = 900;

// A new text of the base64url form of length bytes.
char* JwtEncode(const void* data, size_t length) {
    const int capacity = static_cast<int>(length * 4 / 3 + 4);
    char* out = static_cast<char*>(std::calloc(static_cast<size_t>(capacity) + 1, 1));
    if (!out) return nullptr;
    int outLen = capacity;
    if (Crypto::Base64Url_Encode(data, static_cast<int>(length), out, &outLen) != 0) {
        std::free(out);
        return nullptr;
    }
    out[outLen] = '\0';
    return out;
}

int JwtSet(char** field, const char* text) {
    char* encoded = JwtEncode(text, std::strlen(text));
    if (!encoded) return -1;
    std::free(*field);
    *field = encoded;
    return 0;
}

}  // namespace

JwtToken* JwtCreate() { return static_cast<JwtToken*>(std::calloc(1, sizeof(JwtToken))); }

int JwtAddHeader(JwtToken* token, const char* header) {
    if (!token || !header || JwtSet(&token->header, header) != 0) return -1;
    SDK_LOG(2, "header base64:%s\n", token->header);
    return 0;
}

int JwtAddBody(JwtToken* token, const char* payload) {
    if (!token || !payload || JwtSet(&token->payload, payload) != 0) return -1;
    SDK_LOG(2, "body base64:%s\n", token->payload);
    return 0;
}

const char* JwtFinal(JwtToken* token, const char* key) {
    if (!token || !key || !*key || !token->header || !token->payload) return nullptr;
    const std::string input = std::string(token->header) + "." + token->payload;
    uint8_t mac[32];
    Crypto::HmacSha256(input.data(), static_cast<int>(input.size()), key,
                       static_cast<int>(std::strlen(key)), mac);
    char* signature = JwtEncode(mac, sizeof mac);
    if (!signature) return nullptr;
    const std::string whole = input + "." + signature;
    std::free(signature);
    char* result = static_cast<char*>(std::malloc(whole.size() + 1));
    if (!result) return nullptr;
    std::memcpy(result, whole.c_str(), whole.size() + 1);
    std::free(token->result);
    token->result = result;
    // A bearer credential: its length only.
    SDK_LOG(3, "result = %zu characters\n", whole.size());
    return token->result;
}

void JwtFree(JwtToken* token) {
    if (!token) return;
    std::free(token->header);
    std::free(token->payload);
    std::free(token->result);
    std::free(token);
}

std::string GetAddToken(int64_t nowSeconds) {
    const char* key = info_get_device_key();
    if (!key || !*key) return std::string();
    Internal::Json::Value payload(Internal::Json::objectValue);
    payload["aud"] = "DEVICE_AUTH_PLATFORM";
    payload["exp"] = static_cast<Internal::Json::Int64>(nowSeconds + kJwtLifetimeSeconds);
    payload["iat"] = static_cast<Internal::Json::Int64>(nowSeconds);
    char uuid[37] = {};
    payload["jti"] = GenerateUuid(uuid);
    payload["macId"] = info_get_serial_number();
    payload["nbf"] = static_cast<Internal::Json::Int64>(nowSeconds - kJwtEarlySeconds);
    std::string out;
    JwtToken* token = JwtCreate();
    if (token && JwtAddHeader(token, "{\"typ\":\"JWT\",\"alg\":\"HS256\"}") == 0 &&
        JwtAddBody(token, JsonToString(payload).c_str()) == 0) {
        const char* text = JwtFinal(token, key);
        if (text) out = text;
    }
    JwtFree(token);
    SDK_LOG(3, "add_token: %zu characters\n", out.size());
    return out;
}
