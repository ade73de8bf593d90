#include "bases/common/json_util.h"

#include <json/reader.h>
#include <json/writer.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "bases/common/sdk_log.h"

namespace {

const Json::Value* JsonMember(const Json::Value& value, const char* name) {
    if (!name || !value.isObject()) return nullptr;
    return value.find(name, name + std::strlen(name));
}

// atoll without its undefined overflow: leading blanks, a sign, digits;
// clamped to the 64-bit range.
int64_t JsonLeadingNumber(const char* text) {
    return static_cast<int64_t>(std::strtoll(text, nullptr, 10));  // clamps; 0 without digits
}

int64_t JsonClampReal(double d, int64_t lo, int64_t hi) {
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(lo)) return lo;
    if (d >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(d);
}

// A numeric member as a 64-bit value, clamped to [lo, hi].
int64_t JsonNumber(const Json::Value& v, int64_t lo, int64_t hi) {
    int64_t n;
    if (v.isInt64()) {
        n = v.asInt64();
    } else if (v.isUInt64()) {
        n = INT64_MAX;  // only values above INT64_MAX get here
    } else {
        return JsonClampReal(v.asDouble(), lo, hi);
    }
    return n < lo ? lo : (n > hi ? hi : n);
}

}  // namespace

std::string GetJsonString(const Internal::Json::Value& value, const char* name) {
    const Json::Value* m = JsonMember(value, name);
    return m && m->isString() ? m->asString() : std::string();
}

int GetJsonInt(const Internal::Json::Value& value, const char* name, int defaultValue) {
    const Json::Value* m = JsonMember(value, name);
    if (!m) return defaultValue;
    if (m->isNumeric()) return static_cast<int>(JsonNumber(*m, INT_MIN, INT_MAX));
    if (m->isString()) {
        int64_t n = JsonLeadingNumber(m->asCString());
        return static_cast<int>(n < INT_MIN ? INT_MIN : (n > INT_MAX ? INT_MAX : n));
    }
    return defaultValue;
}

int64_t GetJsonInt64(const Internal::Json::Value& value, const char* name) {
    const Json::Value* m = JsonMember(value, name);
    if (!m) return -1;
    if (m->isNumeric()) return JsonNumber(*m, INT64_MIN, INT64_MAX);
    if (m->isString()) return JsonLeadingNumber(m->asCString());
    return -1;
}

void JsonToString(std::string& out, const Internal::Json::Value& value) {
    // The fast writer gives exactly the bytes the peers expect; jsoncpp
    // marks it deprecated in favour of the builder, whose compact output
    // differs in small ways.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    out = writer.write(value);
#pragma GCC diagnostic pop
    if (!out.empty() && out.back() == '\n') out.pop_back();
}

std::string JsonToString(const Internal::Json::Value& value) {
    std::string out;
    JsonToString(out, value);
    return out;
}

const char* json_checker(const char* text) {
    if (!text) {
        SDK_LOG(8, "json_str is null!\n");
        return nullptr;
    }
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool ok = false;
    try {
        ok = reader->parse(text, text + std::strlen(text), &root, &errors) && root.isObject() &&
             root.isMember("devicename") && root.isMember("username") &&
             root.isMember("unifiedid") && root.isMember("locale");
    } catch (const std::exception&) {
        ok = false;  // the reader throws on nesting deeper than its limit
    }
    if (!ok) {
        SDK_LOG(8, "json_checker error!\n");
        return nullptr;
    }
    SDK_LOG(2, "json_checker success!\n");
    return text;
}
