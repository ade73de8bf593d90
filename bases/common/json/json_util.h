// The one entry through which JSON text from outside or from storage is
// parsed, the guarded member readers over jsoncpp values, the compact
// writer and the validity check of the device-information JSON.
//
// Nothing here throws. Text nested deeper than kJsonMaxDepth or longer
// than kJsonMaxTextBytes is text that does not parse. Readers give the
// default for a value that is not an object, a missing member or a member
// of another type. Numbers are read only through JsonReadNumber (or the
// clamping GetJsonInt/GetJsonInt64): jsoncpp's own conversions (asInt,
// asUInt64, asDouble ...) throw on a value out of range, and a peer chooses
// the value.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

// The camera core's copy of jsoncpp is the packaged library.
namespace Internal {
namespace Json = ::Json;
}  // namespace Internal

// Containers inside containers: 64 levels parse, 65 do not.
constexpr int kJsonMaxDepth = 64;
// Every JSON text of the device is far below this.
constexpr size_t kJsonMaxTextBytes = 1024 * 1024;

// Parses length bytes of text (comments allowed and dropped; text after
// the value is ignored) into *out. False for text that does not parse,
// nests too deeply, is too long or holds a string or member name that is
// not UTF-8; *out is then left as it was and *error, when given, says why.
bool JsonParseText(const char* text, size_t length, Internal::Json::Value* out,
                   std::string* error = nullptr) noexcept;
bool JsonParseText(const std::string& text, Internal::Json::Value* out,
                   std::string* error = nullptr) noexcept;

enum class JsonFileRead { kOk, kNoFile, kBad };

// Reads the whole file at a host path (callers resolve device paths)
// through the same entry: kNoFile when it cannot be opened, kBad when it
// cannot be read whole, is too long or does not parse (*out untouched).
JsonFileRead JsonParseFile(const std::string& hostPath, Internal::Json::Value* out,
                           std::string* error = nullptr) noexcept;

// The member of an object; null when the value is no object or has no
// member of that name.
const Internal::Json::Value* JsonFind(const Internal::Json::Value& object,
                                      const char* name) noexcept;
// The same as a value: the null value when there is no such member.
const Internal::Json::Value& JsonMember(const Internal::Json::Value& object,
                                        const char* name) noexcept;

// The member's text when it exists and is a string, else "".
std::string GetJsonString(const Internal::Json::Value& value, const char* name);
// An integer or real member as int (reals truncated, out-of-range values
// clamped), a string member by its leading decimal number (as atoi, 0 when
// there is none), anything else the default.
int GetJsonInt(const Internal::Json::Value& value, const char* name, int defaultValue);
// The same with 64 bits and the default -1.
int64_t GetJsonInt64(const Internal::Json::Value& value, const char* name);

// What a reader of whole numbers makes of a real (a number written with a
// fraction or an exponent: 1.5, 5.0, 1e3).
enum class JsonReals {
    kRefuse,    // no real is a whole number, whatever its value
    kWhole,     // a real without a fraction is taken (5.0, 1e3); 1.5 is refused
    kTruncate,  // a real is cut toward zero (1.9 reads 1, -1.9 reads -1)
};

namespace JsonNumberDetail {
bool Signed(const Internal::Json::Value& value, JsonReals reals, int64_t lo, int64_t hi,
            int64_t* out) noexcept;
bool Unsigned(const Internal::Json::Value& value, JsonReals reals, uint64_t hi,
              uint64_t* out) noexcept;
}  // namespace JsonNumberDetail

// The one checked way to read a number of outside JSON: the value as the
// target type, or false (and *out untouched) when it is not a number of that
// range: null, a bool, a string, an array or an object; a real the rule
// refuses; a number below or above what T holds (2^31 for int, 2^63 for
// int64_t, -1 for unsigned types, 1e300 for all). No value ever reaches a
// conversion that throws or is undefined. Use JsonMember for a member: a
// missing one reads as null.
template <typename T>
bool JsonReadNumber(const Internal::Json::Value& value, T* out,
                    JsonReals reals = JsonReals::kWhole) noexcept {
    static_assert(std::is_integral<T>::value && !std::is_same<T, bool>::value,
                  "whole-number targets; reals through the double overload");
    if constexpr (std::is_signed<T>::value) {
        int64_t n = 0;
        if (!JsonNumberDetail::Signed(value, reals, std::numeric_limits<T>::min(),
                                      std::numeric_limits<T>::max(), &n)) {
            return false;
        }
        *out = static_cast<T>(n);
    } else {
        uint64_t n = 0;
        if (!JsonNumberDetail::Unsigned(value, reals, std::numeric_limits<T>::max(), &n)) return false;
        *out = static_cast<T>(n);
    }
    return true;
}
// Any finite number (integers as the nearest double); false for everything
// else, an infinite real (jsoncpp reads 1e400 as one) among them.
bool JsonReadNumber(const Internal::Json::Value& value, double* out) noexcept;

// jsoncpp's compact form ("fast writer") without its trailing newline.
void JsonToString(std::string& out, const Internal::Json::Value& value);
std::string JsonToString(const Internal::Json::Value& value);

// Parses the text (comments allowed); valid when it is an object holding
// "devicename", "username", "unifiedid" and "locale". Returns the text when
// valid, else null.
const char* json_checker(const char* text);
