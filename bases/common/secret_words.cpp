#include "bases/common/secret_words.h"

namespace {

// Lower case. "username", "email", "useremail" and "productkey" name the
// device's account and product key; "authorization", "ak" (access key id)
// and "sk" (secret key) carry object-storage credentials; "profile" the cloud's settings profile, which carries the
// device's keys; "iccid", "imsi" and "msisdn" identify a SIM card.
constexpr std::string_view kSecretWords[] = {
    "password", "passwd", "pwd",        "psk",     "key",      "token",      "secret",
    "sign",     "sig",    "signature",  "username", "productkey", "keypara", "authcode",
    "userkey",  "wifipw", "iccid",      "imsi",    "msisdn",   "credential", "security",
    "profile",  "authorization", "sk",      "ak",       "email",    "useremail",
};

bool SecretIsLower(char c) { return c >= 'a' && c <= 'z'; }
bool SecretIsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool SecretIsDigit(char c) { return c >= '0' && c <= '9'; }
bool SecretIsWordChar(char c) {
    return SecretIsLower(c) || SecretIsUpper(c) || SecretIsDigit(c) || c == '_';
}
char SecretLower(char c) { return SecretIsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Key names of the camera core's parameter store whose secret word runs
// together with another word, so that no word start marks it: they count
// as whole names only.
constexpr std::string_view kRunTogetherSecretNames[] = {
    "cloudtoken", "newsecret", "newproductkey", "keypara",
};

bool SecretEndsWith(std::string_view name, std::string_view word) {
    if (name.size() < word.size()) return false;
    const size_t start = name.size() - word.size();
    for (size_t i = 0; i < word.size(); ++i) {
        if (SecretLower(name[start + i]) != word[i]) return false;
    }
    return true;
}

// Whether a word starts at pos of the name: at its start, after '_', or
// where camel case starts one ("wifiPassword", "APIKey").
bool SecretWordStart(std::string_view name, size_t pos) {
    if (pos == 0) return true;
    const char prev = name[pos - 1];
    const char first = name[pos];
    if (prev == '_') return true;
    if (!SecretIsUpper(first)) return false;
    if (SecretIsLower(prev) || SecretIsDigit(prev)) return true;
    return SecretIsUpper(prev) && pos + 1 < name.size() && SecretIsLower(name[pos + 1]);
}

}  // namespace

bool IsSensitiveName(std::string_view name) {
    for (std::string_view whole : kRunTogetherSecretNames) {
        if (name.size() == whole.size() && SecretEndsWith(name, whole)) return true;
    }
    for (std::string_view word : kSecretWords) {
        if (SecretEndsWith(name, word) && SecretWordStart(name, name.size() - word.size())) {
            return true;
        }
    }
    return false;
}

bool ContainsSensitiveName(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !SecretIsWordChar(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && SecretIsWordChar(text[i])) ++i;
        if (i > start && IsSensitiveName(text.substr(start, i - start))) return true;
    }
    return false;
}

namespace {

int SecretHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string SecretUrlDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? SecretHexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? SecretHexDigit(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Masks the members named by a secret in place; false when the value must
// not be shown at all.
bool SecretMaskJson(Internal::Json::Value& value, int depth) {
    if (depth > kJsonMaxDepth) return false;
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            if (ContainsSensitiveName(name)) {
                value[name] = "***";
            } else if (!SecretMaskJson(value[name], depth + 1)) {
                return false;
            }
        }
    } else if (value.isArray()) {
        for (Internal::Json::Value& item : value) {
            if (!SecretMaskJson(item, depth + 1)) return false;
        }
    } else if (value.isString()) {
        const std::string text = value.asString();
        Internal::Json::Value inner;
        if (text.find_first_of("{[%") != std::string::npos &&
            (JsonParseText(text, &inner) || JsonParseText(SecretUrlDecode(text), &inner)) &&
            (inner.isObject() || inner.isArray())) {
            if (!SecretMaskJson(inner, depth + 1)) return false;
            value = JsonToString(inner);
        } else if (ContainsSensitiveName(text)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string LoggableJson(const Internal::Json::Value& value, bool styled) {
    Internal::Json::Value copy = value;
    if (!SecretMaskJson(copy, 0)) return kLoggableJsonHidden;
    return styled ? copy.toStyledString() : JsonToString(copy);
}
