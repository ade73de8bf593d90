#include "private/mainprocess/basics/LanRequest.h"

#include <cstring>

#include "bases/common/json/json_util.h"

int GetLanRequestType(const char* text) {
    Internal::Json::Value request;
    if (!text || !JsonParseText(text, std::strlen(text), &request)) return -1;
    int type = -1;
    return JsonReadNumber(JsonMember(request, "request"), &type) ? type : -1;
}
