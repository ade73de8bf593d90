#include "device/time/DstTable.h"

#include <algorithm>

#include "bases/common/json/json_util.h"
#include "src/base/src/Log.h"

namespace Device {

bool ReadDstTable(const Json::Value& root, DstTable* table) {
    const Json::Value& desc = JsonMember(root, "desc");
    if (!desc.isArray()) {
        BASE_LOG(8, "desc is not Array\n");
        return false;
    }
    if (desc.size() < 1) BASE_LOG(3, "no dst\n");
    table->zone = GetJsonString(root, "timezone").substr(0, 120);
    table->updateTime = GetJsonInt64(root, "updateTime");
    table->count = static_cast<int>(std::min<Json::ArrayIndex>(desc.size(), DstTable::kMaxEntries));
    for (int i = 0; i < table->count; ++i) {
        const Json::Value& entry = desc[static_cast<Json::ArrayIndex>(i)];
        table->entries[i].span = GetJsonInt64(entry, "dstSpan");
        table->entries[i].start = GetJsonInt64(entry, "startDst");
    }
    std::sort(table->entries, table->entries + table->count,
              [](const DstTable::Entry& a, const DstTable::Entry& b) { return a.start < b.start; });
    return true;
}

int64_t DstSpanAt(const DstTable& table, int64_t now) {
    int64_t span = 0;
    for (int i = 0; i < table.count && table.entries[i].start <= now; ++i) span = table.entries[i].span;
    return span;
}

}  // namespace Device
