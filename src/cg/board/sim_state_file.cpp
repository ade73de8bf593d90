#include "src/cg/board/sim_state_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "bases/common/json/json_util.h"

namespace Board {

bool LoadSimState(const std::string& hostPath, Json::Value* out) {
    struct stat st;
    if (::stat(hostPath.c_str(), &st) != 0) return false;
    if (st.st_size == 0) {
        *out = Json::Value(Json::objectValue);
        return true;
    }
    Json::Value value;
    if (JsonParseFile(hostPath, &value) != JsonFileRead::kOk || !value.isObject()) {
        errno = EIO;
        return false;
    }
    *out = value;
    return true;
}

bool SaveSimState(const std::string& hostPath, const Json::Value& state) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string text = Json::writeString(builder, state) + "\n";
    const std::string temp = hostPath + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    return ::rename(temp.c_str(), hostPath.c_str()) == 0;
}

int SimStateInt(const Json::Value& state, const char* name, int fallback) {
    int value = fallback;
    return JsonReadNumber(JsonMember(state, name), &value) ? value : fallback;
}

int64_t SimStateInt64(const Json::Value& state, const char* name, int64_t fallback) {
    int64_t value = fallback;
    return JsonReadNumber(JsonMember(state, name), &value) ? value : fallback;
}

}  // namespace Board
