#include "device/dynsetting/DevDynSetting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace {

constexpr const char* kDynSettingFile = "/etc/conf/dynsetting.cfg";
constexpr size_t kDynNameMax = 8;
constexpr size_t kDynListMax = 149;
constexpr size_t kDynParamTextMax = 149;
constexpr size_t kDynFieldMax = 63;
constexpr int kDynValuesMax = 10;

struct DynReceiver {
    std::string name;
    DevDynSettingCallback callback;
};

struct DynState {
    std::mutex lock;
    bool haveText = false;
    std::string text;
    std::vector<DynReceiver> receivers;
};

DynState& DynStateOf() {
    static DynState state;
    return state;
}

bool DynNameUsable(const char* name) {
    const size_t len = std::strlen(name);
    if (len == 0 || len > kDynNameMax) {
        BASE_LOG(8, "name len(%d) is err\n", static_cast<int>(len));
        return false;
    }
    return true;
}

bool DynNameListed(const Json::Value& root, const char* name) {
    const Json::Value* list = JsonFind(root, "v1");
    if (!list || !list->isString()) {
        BASE_LOG(8, "v1is not string\n");
        return false;
    }
    const std::string names = list->asString().substr(0, kDynListMax);
    if (names.empty()) {
        BASE_LOG(8, "softname list is null.\n");
        return false;
    }
    if (name[0] == '\0') {
        BASE_LOG(8, "check name is null.\n");
        return false;
    }
    BASE_LOG(2, "name = %s,sonftnamelist = %s.\n", name, names.c_str());
    const bool listed = names.find(name) != std::string::npos;
    BASE_LOG(2, "ret = %d.\n", listed ? 1 : 0);
    if (!listed) BASE_LOG(7, "%s is not valid(%s not include name).\n", name, names.c_str());
    return listed;
}

int32_t DynFieldValue(const std::string& field) {
    // As atoi for the numbers a setting holds, without its overflow.
    const std::string cut = field.substr(0, kDynFieldMax);
    errno = 0;
    long value = std::strtol(cut.c_str(), nullptr, 10);
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

bool DynParseValues(const std::string& data, DevDynSettingParams* params) {
    BASE_LOG(2, "data = %s\n", data.c_str());
    int count = 1;
    for (char c : data) count += c == '|';
    if (count > kDynValuesMax) {
        BASE_LOG(8, "num[%d] is more than %d \n", count, kDynValuesMax);
        return false;
    }
    params->count = count;
    size_t start = 0;
    for (int i = 0; i < count; ++i) {
        size_t bar = data.find('|', start);
        if (bar == std::string::npos) bar = data.size();
        params->values[i] = DynFieldValue(data.substr(start, bar - start));
        BASE_LOG(2, "dynsettingparams->params[%d]is %d\n", i, params->values[i]);
        start = bar + 1;
    }
    params->valid = true;
    BASE_LOG(2, "ret = %d.\n", 1);
    return true;
}

// The record of one name in a document; false leaves *params untouched.
bool DynParamsFromText(const std::string& text, const char* name, DevDynSettingParams* params) {
    Json::Value root;
    if (!JsonParseText(text, &root) || !root.isObject()) {
        BASE_LOG(8, "parse json failed\n");
        return false;
    }
    if (!DynNameListed(root, name)) return false;
    const Json::Value* member = JsonFind(root, name);
    std::string data;
    if (member && member->isString()) {
        data = member->asString();
    } else if (member && member->isIntegral()) {
        int64_t number = 0;
        data = JsonReadNumber(*member, &number) ? std::to_string(number) : std::string("0");
    } else {
        BASE_LOG(8, "%s is not member.\n", name);
        return false;
    }
    if (data.empty() || data.size() > kDynParamTextMax) {
        BASE_LOG(8, "soft params len[%d] is more than max len.\n", static_cast<int>(data.size()));
        return false;
    }
    DevDynSettingParams parsed{};
    if (!DynParseValues(data, &parsed)) return false;
    *params = parsed;
    return true;
}

void DynCallAll(const std::vector<DynReceiver>& receivers, const std::string* text) {
    for (const DynReceiver& r : receivers) {
        DevDynSettingParams params{};
        if (text) DynParamsFromText(*text, r.name.c_str(), &params);
        r.callback(&params);
    }
}

}  // namespace

int InitDevDynSetting() {
    BASE_LOG(3, "InitDevDynSetting\n");
    const std::string path = Board::Path(kDynSettingFile);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        BASE_LOG(7, "open %s fail\n", kDynSettingFile);
        return 0;
    }
    struct stat st {};
    std::string text;
    bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 static_cast<uint64_t>(st.st_size) <= kJsonMaxTextBytes;
    ssize_t got = 0;
    if (whole) {
        text.resize(static_cast<size_t>(st.st_size));
        while (got < st.st_size) {
            ssize_t n = ::read(fd, &text[got], static_cast<size_t>(st.st_size - got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
        whole = got == st.st_size;
    }
    ::close(fd);
    if (!whole) {
        BASE_LOG(8, "read err buf failed[%d] [%d]\n", static_cast<int>(got),
                 static_cast<int>(st.st_size));
        return 0;
    }
    BASE_LOG(2, "len = %d,g_setting_string = %s.\n", static_cast<int>(text.size()), text.c_str());
    {
        DynState& s = DynStateOf();
        std::lock_guard<std::mutex> guard(s.lock);
        s.text = std::move(text);
        s.haveText = true;
    }
    BASE_LOG(3, "InitDevDynSetting ret = %d.\n", 1);
    return 1;
}

int DeinitDevDynSetting() {
    DynState& s = DynStateOf();
    std::lock_guard<std::mutex> guard(s.lock);
    s.text.clear();
    s.haveText = false;
    s.receivers.clear();
    return 1;
}

int RegisterDevDynSettingCallback(const char* name, DevDynSettingCallback callback) {
    int ret = 0;
    if (!callback) {
        BASE_LOG(8, "singlesettingcb is null\n");
    } else if (name && DynNameUsable(name)) {
        BASE_LOG(2, "name  = %s.\n", name);
        DynState& s = DynStateOf();
        std::lock_guard<std::mutex> guard(s.lock);
        s.receivers.push_back({name, callback});
        ret = 1;
    } else if (!name) {
        BASE_LOG(8, "name len(%d) is err\n", 0);
    }
    BASE_LOG(2, "ret  = %d.\n", ret);
    return ret;
}

int GetDevDynSettingParams(const char* name, DevDynSettingParams* params) {
    int ret = 0;
    if (!params) {
        BASE_LOG(7, "dyn setting params is null（server is not configure.）\n");
    } else if (!name) {
        BASE_LOG(8, "name len(%d) is err\n", 0);
    } else if (DynNameUsable(name)) {
        ret = GetDynSettingParamsByName(name, params);
    }
    BASE_LOG(2, "ret  = %d.\n", ret);
    return ret;
}

int GetDynSettingParamsByName(const char* name, DevDynSettingParams* params) {
    std::string text;
    bool haveText = false;
    {
        DynState& s = DynStateOf();
        std::lock_guard<std::mutex> guard(s.lock);
        haveText = s.haveText;
        if (haveText) text = s.text;
    }
    if (!params || !name || !haveText) {
        BASE_LOG(7, "dynsettingparams is null.\n");
        return 0;
    }
    const int ret = DynParamsFromText(text, name, params) ? 1 : 0;
    BASE_LOG(2, "ret = %d\n", ret);
    return ret;
}

int SetDevDynSetting(const char* json) {
    if (!json) {
        BASE_LOG(8, "dynsettingparams is null\n");
        return 0;
    }
    const std::string text(json);
    std::vector<DynReceiver> receivers;
    {
        DynState& s = DynStateOf();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.haveText && s.text == text) {
            BASE_LOG(3, "DynDevSetting is same.\n");
            return 0;
        }
        s.text = text;
        s.haveText = true;
        receivers = s.receivers;
        // Written under the lock so two documents never land out of order.
        BASE_LOG(3, "data is %s, len is %d\n", text.c_str(), static_cast<int>(text.size()));
        if (!Board::ReplaceFile(kDynSettingFile, text.data(), text.size(), 0644).ok()) {
            BASE_LOG(8, "open %s failed\n", kDynSettingFile);
        }
    }
    DynCallAll(receivers, &text);
    BASE_LOG(3, "ret = %d\n", 1);
    return 1;
}

int ClearDevDynSetting() {
    std::vector<DynReceiver> receivers;
    {
        DynState& s = DynStateOf();
        std::lock_guard<std::mutex> guard(s.lock);
        receivers = s.receivers;
        s.text.clear();
        s.haveText = false;
        ::unlink(Board::Path(kDynSettingFile).c_str());
    }
    DynCallAll(receivers, nullptr);
    return 1;
}
