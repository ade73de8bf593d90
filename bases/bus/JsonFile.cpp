#include "bases/bus/JsonFile.h"

#include <json/writer.h>

#include <cerrno>

#include "bases/common/json/json_util.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace Manager {
namespace Internal {
namespace {

// Made once and never dropped: a thread may still write a file while the
// process exits, after the statics made later than theirs are gone.
const Json::StreamWriterBuilder& JsonFileCompactWriter() {
    static const Json::StreamWriterBuilder* const builder = [] {
        auto* b = new Json::StreamWriterBuilder;
        (*b)["indentation"] = "";
        (*b)["commentStyle"] = "None";
        return b;
    }();
    return *builder;
}

}  // namespace

int LoadJsonFromFile(const std::string& path, Json::Value& out) {
    switch (JsonParseFile(Board::Path(path), &out)) {
        case JsonFileRead::kOk:
            return kJsonFileOk;
        case JsonFileRead::kNoFile:
            BASE_LOG(7, "open configure file failed! filename(%s)\n", path.c_str());
            return kJsonFileOpenFailed;
        case JsonFileRead::kBad:
            break;
    }
    BASE_LOG(7, "parse json from configure file failed! filename(%s)\n", path.c_str());
    return kJsonFileParseFailed;
}

int WriteStringToFile(const std::string& path, const std::string& text) {
    // Owner-only whatever mode an older file had: the file holds passwords.
    Board::ReplaceResult r = Board::ReplaceFile(path, text.data(), text.size(), 0600);
    if (r.ok()) return kJsonFileOk;
    if (r.failed == Board::ReplaceStep::kOpen) {
        BASE_LOG(7, "open file for write configure failed! filename(%s)\n", path.c_str());
        return kJsonFileOpenFailed;
    }
    BASE_LOG(8, "%s configure file(%s) failed! errno(%d)\n", Board::ReplaceStepName(r.failed),
             path.c_str(), r.error);
    return kJsonFileWriteFailed;
}

std::string ToSavedText(const Json::Value& value) {
    std::string text = Json::writeString(JsonFileCompactWriter(), value);
    text += '\n';
    return text;
}

}  // namespace Internal
}  // namespace Manager
