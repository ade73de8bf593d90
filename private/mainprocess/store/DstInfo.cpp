#include "private/mainprocess/store/DstInfo.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/CoreFiles.h"
#include "private/mainprocess/store/xml_module.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr char kDstFileName[] = "dst.cfg";
constexpr size_t kDstZoneMax = 63;
// The cloud's description is a few hundred bytes; anything far larger is
// not ours.
constexpr size_t kDstFileMax = 64 * 1024;
// Offsets are hours; start times are calendar times. Entries beyond these
// are not daylight saving and would only overflow the shifted times.
constexpr int64_t kDstSpanLimit = 2 * 86400;
constexpr int64_t kDstTimeLimit = int64_t{1} << 40;

struct DstState {
    std::mutex mutex;
    std::string path;  // with mutex
    bool valid = false;
    int count = 0;
    int64_t updateTime = 0;
    DstEntry entries[kDstMaxEntries] = {};
};

// Built on first use and never destroyed: the cloud callback and the
// adaptor may reach it at any time of the process.
DstState& DstStateGet() {
    static DstState* state = new DstState;
    return *state;
}

// With the mutex held.
const std::string& DstPathLocked(DstState& s, const DstLinks& links) {
    s.path = CorePath(links.configDir ? links.configDir() : std::string(), kDstFileName);
    return s.path;
}

std::string DstPath(const DstLinks& links) {
    DstState& s = DstStateGet();
    std::lock_guard<std::mutex> lock(s.mutex);
    return DstPathLocked(s, links);
}

void DstQuery(const DstLinks& links, const std::string& zone) {
    if (links.askZone) links.askZone(zone);
}

int64_t DstNowSeconds() { return cg_time_now_us() / 1000000; }

// The zone name: the text before the first blank, 1..63 characters.
bool DstZoneName(std::string* zone) {
    char text[128] = {};
    if (xml_module_get_timezone(text, sizeof text) != 0) return false;
    SDK_LOG(3, "zone is %s\n", text);
    const char* blank = std::strchr(text, ' ');
    const size_t size = blank ? static_cast<size_t>(blank - text) : std::strlen(text);
    SDK_LOG(3, "size is %d\n", static_cast<int>(size));
    if (size < 1 || size > kDstZoneMax) return false;
    zone->assign(text, size);
    SDK_LOG(3, "timezone is %s\n", zone->c_str());
    return true;
}

// A member that is a number or a decimal text; false for anything else.
bool DstNumber(const Internal::Json::Value& object, const char* name, int64_t* out) {
    const Internal::Json::Value* v = JsonFind(object, name);
    if (!v) return false;
    if (v->isString()) {
        const std::string text = v->asString();
        if (text.empty()) return false;
        size_t i = text[0] == '-' ? 1 : 0;
        if (i == text.size()) return false;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
        }
    } else if (!v->isNumeric()) {
        return false;
    }
    *out = GetJsonInt64(object, name);
    return true;
}

enum class DstParse { kOk, kBad };

// Reads the file's text into the table fields given; the zone it names
// into *zone.
DstParse DstParseText(const std::string& text, std::string* zone, int64_t* updateTime,
                      DstEntry entries[kDstMaxEntries], int* count) {
    Internal::Json::Value root;
    if (!JsonParseText(text, &root) || !root.isObject()) {
        SDK_LOG(3, "parse json failed\n");
        return DstParse::kBad;
    }
    const Internal::Json::Value& desc = JsonMember(root, "desc");
    if (!desc.isArray()) {
        SDK_LOG(3, "desc is not Array\n");
        return DstParse::kBad;
    }
    if (desc.empty()) SDK_LOG(3, "no dst\n");
    int n = 0;
    for (Internal::Json::ArrayIndex i = 0; i < desc.size() && n < kDstMaxEntries; ++i) {
        DstEntry e{};
        // An entry without both numbers says nothing usable.
        if (!DstNumber(desc[i], "dstSpan", &e.span) || !DstNumber(desc[i], "startDst", &e.start)) continue;
        if (e.span < -kDstSpanLimit || e.span > kDstSpanLimit || e.start < -kDstTimeLimit || e.start > kDstTimeLimit)
            continue;
        entries[n++] = e;
    }
    std::stable_sort(entries, entries + n, [](const DstEntry& a, const DstEntry& b) { return a.start < b.start; });
    *count = n;
    *updateTime = 0;
    DstNumber(root, "updateTime", updateTime);
    *zone = GetJsonString(root, "timezone");
    return DstParse::kOk;
}

}  // namespace

void DstInit() { (void)DstStateGet(); }

void DstUninit() {
    DstState& s = DstStateGet();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.valid = false;
    s.count = 0;
}

int DstStore(const DstLinks& links, const char* text) {
    if (!text) return 0;
    DstState& s = DstStateGet();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string& path = DstPathLocked(s, links);
    // The time-zone service reads the file too: it sees the old text or
    // the new one, never a cut one.
    const Board::ReplaceResult written = Board::ReplaceFile(path, text, std::strlen(text), 0644);
    if (!written.ok()) {
        SDK_LOG(3, "%s open fail\n", path.c_str());
        return 0;
    }
    return 1;
}

int DstRefresh(const DstLinks& links) {
    std::string zone;
    if (!DstZoneName(&zone)) return 0;
    const std::string path = DstPath(links);
    if (access(Board::Path(path).c_str(), F_OK) != 0) {
        SDK_LOG(3, "%s is not exist, get dst\n", path.c_str());
        DstQuery(links, zone);
        return 0;
    }
    const int64_t now = DstNowSeconds();
    DstState& s = DstStateGet();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.valid = false;
    SDK_LOG(3, "open file: %s!\n", path.c_str());
    std::string text;
    if (CoreReadFile(path, kDstFileMax, &text) != CoreRead::kOk) {
        lock.unlock();
        SDK_LOG(3, "Failed to open file: %s, get dst again\n", path.c_str());
        DstQuery(links, zone);
        return 0;
    }
    std::string fileZone;
    int64_t updateTime = 0;
    DstEntry entries[kDstMaxEntries] = {};
    int count = 0;
    if (DstParseText(text, &fileZone, &updateTime, entries, &count) != DstParse::kOk) {
        // A damaged file would otherwise stay in place for good.
        lock.unlock();
        DstQuery(links, zone);
        return 0;
    }
    SDK_LOG(3, "now is %d updateTime is %d\n", static_cast<int>(now), static_cast<int>(updateTime));
    if (fileZone != zone) {
        lock.unlock();
        SDK_LOG(3, "%s %s timezone change, get DST again\n", fileZone.c_str(), zone.c_str());
        DstQuery(links, zone);
        return 2;
    }
    if (now < updateTime) {
        std::copy(entries, entries + count, s.entries);
        s.count = count;
        s.updateTime = updateTime;
        s.valid = true;
        return 1;
    }
    lock.unlock();
    SDK_LOG(3, "update dst\n");
    DstQuery(links, zone);
    return 0;
}

int DstTableCopy(DstEntry out[kDstMaxEntries]) {
    DstState& s = DstStateGet();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.valid) return 0;
    std::copy(s.entries, s.entries + s.count, out);
    return s.count;
}

void DstShift(const DstLinks& links, int64_t* start, int64_t* stop) {
    if (!start || !stop) return;
    if (DstRefresh(links) != 1) return;
    SDK_LOG(3, "start time is %d stop time is %d\n", static_cast<int>(*start), static_cast<int>(*stop));
    DstEntry table[kDstMaxEntries] = {};
    const int count = DstTableCopy(table);
    const int64_t now = DstNowSeconds();
    for (int i = count - 1; i >= 0; --i) {
        if (table[i].start < now) {
            *start -= table[i].span;
            *stop -= table[i].span;
            SDK_LOG(3, "start time bigger startDst(%d), new start time is %d, new stop time is %d\n",
                    static_cast<int>(table[i].start), static_cast<int>(*start), static_cast<int>(*stop));
            return;
        }
    }
}
