// The one entry through which JSON text from outside or from storage is
// parsed, the guarded member readers over jsoncpp values, the compact
// writer and the validity check of the device-information JSON.
//
// Nothing here throws. Text nested deeper than kJsonMaxDepth or longer
// than kJsonMaxTextBytes is text that does not parse. Readers give the
// default for a value that is not an object, a missing member or a member
// of another type.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

// jsoncpp's compact form ("fast writer") without its trailing newline.
void JsonToString(std::string& out, const Internal::Json::Value& value);
std::string JsonToString(const Internal::Json::Value& value);

// Parses the text (comments allowed); valid when it is an object holding
// "devicename", "username", "unifiedid" and "locale". Returns the text when
// valid, else null.
const char* json_checker(const char* text);
