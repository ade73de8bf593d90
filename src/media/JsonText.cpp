#include "src/media/JsonText.h"

#include <string>

#include "bases/common/secret_words.h"

namespace Media {
namespace Detail {

std::string LoggableJson(const Json::Value& value) {
    std::string text = value.toStyledString();
    if (ContainsSensitiveName(text)) return "(not logged: holds credentials)";
    return text;
}

}  // namespace Detail
}  // namespace Media
