#include "cloudstream/connection/JsonAccess.h"

#include <cctype>

namespace BrookStream {

int GetJsonInt(const Internal::Json::Value& object, const char* name) {
    return ::GetJsonInt(object, name, -1);
}

int64_t GetJsonInt64(const Internal::Json::Value& object, const char* name) {
    return ::GetJsonInt64(object, name);
}

std::string JsonToString(const Internal::Json::Value& value) { return ::JsonToString(value); }

}  // namespace BrookStream

std::string StringToLower(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string IntToString(int64_t value) { return std::to_string(value); }
