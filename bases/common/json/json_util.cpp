#include "bases/common/json/json_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// jsoncpp counts the value being read as well: a limit of N lets N - 1
// containers nest.
constexpr int kJsonStackLimit = kJsonMaxDepth + 1;

// Made once and never dropped: threads of the cloud library may still parse
// while the process exits, after the statics made later than theirs are gone.
const Json::CharReaderBuilder& JsonReaderSettings() {
    static const Json::CharReaderBuilder* const builder = [] {
        auto* b = new Json::CharReaderBuilder;
        (*b)["allowComments"] = true;
        (*b)["collectComments"] = false;
        (*b)["stackLimit"] = kJsonStackLimit;
        return b;
    }();
    return *builder;
}

void JsonSetError(std::string* error, const char* why) noexcept {
    if (!error) return;
    try {
        *error = why;
    } catch (...) {
        error->clear();
    }
}

// 2^63 and 2^64 as doubles (exact): a truncated real whose magnitude is
// below the first (or, not negative, below the second) converts without
// undefined behaviour. A real of exactly -2^63 is refused as well: the
// integer -2^63 parses as an integer, so such a real was written beyond it
// (-9223372036854775809 parses as that real).
constexpr double kJsonTwo63 = 9223372036854775808.0;
constexpr double kJsonTwo64 = 18446744073709551616.0;

// A whole number of any sign that jsoncpp holds: negative ones in
// `negative`, the others in `magnitude`.
struct JsonWhole {
    bool isNegative = false;
    int64_t negative = 0;
    uint64_t magnitude = 0;
};

// Only the value's own type decides: jsoncpp's conversions are called for
// the types where they cannot throw.
bool JsonWholeOf(const Json::Value& v, JsonReals reals, JsonWhole* out) noexcept {
    switch (v.type()) {
        case Json::intValue: {
            const Json::LargestInt n = v.asLargestInt();
            out->isNegative = n < 0;
            if (n < 0) {
                out->negative = n;
            } else {
                out->magnitude = static_cast<uint64_t>(n);
            }
            return true;
        }
        case Json::uintValue:
            out->magnitude = v.asLargestUInt();
            return true;
        case Json::realValue: {
            if (reals == JsonReals::kRefuse) return false;
            const double d = v.asDouble();
            if (!std::isfinite(d)) return false;
            const double t = std::trunc(d);
            if (t != d && reals != JsonReals::kTruncate) return false;
            if (t < 0) {
                if (t <= -kJsonTwo63) return false;
                out->isNegative = true;
                out->negative = static_cast<int64_t>(t);
            } else {
                if (t >= kJsonTwo64) return false;
                out->magnitude = static_cast<uint64_t>(t);  // -0 reads 0
            }
            return true;
        }
        default:
            return false;
    }
}

// atoll without its undefined overflow: leading blanks, a sign, digits;
// clamped to the 64-bit range.
int64_t JsonLeadingNumber(const char* text) {
    return static_cast<int64_t>(std::strtoll(text, nullptr, 10));  // clamps; 0 without digits
}

// A numeric member as a 64-bit value, reals cut toward zero, clamped to
// [lo, hi] (lo <= 0 <= hi).
int64_t JsonClamped(const Json::Value& v, int64_t lo, int64_t hi) {
    JsonWhole w;
    if (JsonWholeOf(v, JsonReals::kTruncate, &w)) {
        if (w.isNegative) return w.negative < lo ? lo : w.negative;
        return w.magnitude > static_cast<uint64_t>(hi) ? hi : static_cast<int64_t>(w.magnitude);
    }
    // A real beyond every 64-bit number, infinite or not a number.
    const double d = v.asDouble();
    return std::isnan(d) ? 0 : (d < 0 ? lo : hi);
}

// Whether bytes are well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing past U+10FFFF.
bool JsonIsUtf8(const char* begin, const char* end) {
    const auto* p = reinterpret_cast<const unsigned char*>(begin);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    while (p < e) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        unsigned lo = 0x80, hi = 0xBF;  // range of the first continuation byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (e - p <= extra) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += extra + 1;
    }
    return true;
}

// Every text of the value, member names included, is UTF-8: the writer
// turns anything else into other characters, so a saved text would not
// read back as it was.
bool JsonTextsAreUtf8(const Json::Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (value.isString()) return !value.getString(&begin, &end) || JsonIsUtf8(begin, end);
    if (value.isArray()) {
        for (const Json::Value& item : value) {
            if (!JsonTextsAreUtf8(item)) return false;
        }
        return true;
    }
    if (!value.isObject()) return true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const char* nameEnd = nullptr;
        const char* name = it.memberName(&nameEnd);
        if (name && !JsonIsUtf8(name, nameEnd)) return false;
        if (!JsonTextsAreUtf8(*it)) return false;
    }
    return true;
}

}  // namespace

bool JsonParseText(const char* text, size_t length, Internal::Json::Value* out,
                   std::string* error) noexcept {
    if (!out || (!text && length > 0)) {
        JsonSetError(error, "no text");
        return false;
    }
    if (length > kJsonMaxTextBytes) {
        JsonSetError(error, "text too long");
        return false;
    }
    try {
        std::unique_ptr<Json::CharReader> reader(JsonReaderSettings().newCharReader());
        Json::Value parsed;
        std::string errors;
        const char* begin = text ? text : "";
        if (!reader->parse(begin, begin + length, &parsed, &errors)) {
            if (error) *error = errors;
            return false;
        }
        if (!JsonTextsAreUtf8(parsed)) {
            JsonSetError(error, "text is not UTF-8");
            return false;
        }
        out->swap(parsed);
        return true;
    } catch (const std::exception& e) {
        // The reader throws when the nesting passes its limit.
        JsonSetError(error, e.what());
    } catch (...) {
        JsonSetError(error, "parse failed");
    }
    return false;
}

bool JsonParseText(const std::string& text, Internal::Json::Value* out,
                   std::string* error) noexcept {
    return JsonParseText(text.data(), text.size(), out, error);
}

JsonFileRead JsonParseFile(const std::string& hostPath, Internal::Json::Value* out,
                           std::string* error) noexcept {
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        JsonSetError(error, std::strerror(errno));
        return JsonFileRead::kNoFile;
    }
    const char* failed = nullptr;
    try {
        std::string text;
        char chunk[4096];
        // One byte over the cap tells a text that is too long.
        while (text.size() <= kJsonMaxTextBytes) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = "read failed";
            if (n <= 0) break;
            text.append(chunk, static_cast<size_t>(n));
        }
        ::close(fd);
        fd = -1;
        if (!failed) {
            return JsonParseText(text, out, error) ? JsonFileRead::kOk : JsonFileRead::kBad;
        }
    } catch (...) {
        failed = "out of memory";
    }
    if (fd >= 0) ::close(fd);
    JsonSetError(error, failed);
    return JsonFileRead::kBad;
}

const Internal::Json::Value* JsonFind(const Internal::Json::Value& object,
                                      const char* name) noexcept {
    if (!name || !object.isObject()) return nullptr;
    return object.find(name, name + std::strlen(name));
}

const Internal::Json::Value& JsonMember(const Internal::Json::Value& object,
                                        const char* name) noexcept {
    // Never dropped, like the reader settings.
    static const Json::Value* const kNull = new Json::Value;
    const Json::Value* member = JsonFind(object, name);
    return member ? *member : *kNull;
}

std::string GetJsonString(const Internal::Json::Value& value, const char* name) {
    const Json::Value* m = JsonFind(value, name);
    return m && m->isString() ? m->asString() : std::string();
}

int GetJsonInt(const Internal::Json::Value& value, const char* name, int defaultValue) {
    const Json::Value* m = JsonFind(value, name);
    if (!m) return defaultValue;
    if (m->isNumeric()) return static_cast<int>(JsonClamped(*m, INT_MIN, INT_MAX));
    if (m->isString()) {
        int64_t n = JsonLeadingNumber(m->asCString());
        return static_cast<int>(n < INT_MIN ? INT_MIN : (n > INT_MAX ? INT_MAX : n));
    }
    return defaultValue;
}

int64_t GetJsonInt64(const Internal::Json::Value& value, const char* name) {
    const Json::Value* m = JsonFind(value, name);
    if (!m) return -1;
    if (m->isNumeric()) return JsonClamped(*m, INT64_MIN, INT64_MAX);
    if (m->isString()) return JsonLeadingNumber(m->asCString());
    return -1;
}

namespace JsonNumberDetail {

bool Signed(const Internal::Json::Value& value, JsonReals reals, int64_t lo, int64_t hi,
            int64_t* out) noexcept {
    JsonWhole w;
    if (!JsonWholeOf(value, reals, &w)) return false;
    if (w.isNegative) {
        if (w.negative < lo) return false;
        *out = w.negative;
    } else {
        if (hi < 0 || w.magnitude > static_cast<uint64_t>(hi)) return false;
        *out = static_cast<int64_t>(w.magnitude);
    }
    return true;
}

bool Unsigned(const Internal::Json::Value& value, JsonReals reals, uint64_t hi,
              uint64_t* out) noexcept {
    JsonWhole w;
    if (!JsonWholeOf(value, reals, &w) || w.isNegative || w.magnitude > hi) return false;
    *out = w.magnitude;
    return true;
}

}  // namespace JsonNumberDetail

bool JsonReadNumber(const Internal::Json::Value& value, double* out) noexcept {
    switch (value.type()) {
        case Json::intValue:
            *out = static_cast<double>(value.asLargestInt());
            return true;
        case Json::uintValue:
            *out = static_cast<double>(value.asLargestUInt());
            return true;
        case Json::realValue: {
            const double d = value.asDouble();
            if (!std::isfinite(d)) return false;
            *out = d;
            return true;
        }
        default:
            return false;
    }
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
