#include "src/manager/JsonFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/writer.h>

#include <cerrno>

#include "bases/common/json_util.h"
#include "src/base/Log.h"
#include "src/cg/board/board_root.h"

namespace Manager {
namespace Internal {
namespace {

bool JsonFileWriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

const Json::StreamWriterBuilder& JsonFileCompactWriter() {
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["commentStyle"] = "None";
        return b;
    }();
    return builder;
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
    const std::string host = Board::Path(path);
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        BASE_LOG(7, "open file for write configure failed! filename(%s)\n", path.c_str());
        return kJsonFileOpenFailed;
    }
    // A file left by an older version may be readable by others.
    if (::fchmod(fd, 0600) != 0) {
        BASE_LOG(7, "chmod configure file(%s) failed! errno(%d)\n", path.c_str(), errno);
    }
    const char* step = nullptr;
    if (!JsonFileWriteAll(fd, text.data(), text.size())) {
        step = "write";
    } else if (::fsync(fd) != 0) {
        step = "fsync";
    }
    int err = errno;
    if (::close(fd) != 0 && !step) {
        step = "close";
        err = errno;
    }
    if (!step) return kJsonFileOk;
    BASE_LOG(8, "%s configure file(%s) failed! errno(%d)\n", step, path.c_str(), err);
    // What is there now is cut short: better no file than one that parses
    // as something else or rotates over a good backup on the next save.
    ::unlink(host.c_str());
    return kJsonFileWriteFailed;
}

std::string ToSavedText(const Json::Value& value) {
    std::string text = Json::writeString(JsonFileCompactWriter(), value);
    text += '\n';
    return text;
}

}  // namespace Internal
}  // namespace Manager
