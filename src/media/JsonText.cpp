#include "src/media/JsonText.h"

#include <string>

namespace Media {
namespace Detail {

std::string LoggableJson(const Json::Value& value) {
    std::string text = value.toStyledString();
    for (const char* word : {"secret", "token", "Secret", "username", "productkey"}) {
        if (text.find(word) != std::string::npos) return "(not logged: holds credentials)";
    }
    return text;
}

const Json::Value& JsonMember(const Json::Value& object, const char* name) {
    static const Json::Value kNull;
    if (!object.isObject()) return kNull;
    const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
    return member ? *member : kNull;
}

}  // namespace Detail
}  // namespace Media
