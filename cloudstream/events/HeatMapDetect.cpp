#include "cloudstream/events/HeatMapDetect.h"

#include <new>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "src/cg/board/clock.h"

namespace {

Internal::Json::Value HeatMapGroup() {
    Internal::Json::Value group(Internal::Json::objectValue);
    group["combindata"] = Internal::Json::Value(Internal::Json::arrayValue);
    return group;
}

void PrintHeatMapInfo(const std::string& text, int length) { SDK_LOG(2, "data:%s len:%d\n", text.c_str(), length); }

}  // namespace

int HeatMapDetect::OnHeatMapEvent(const HeatMapResult* result, int64_t timeMs) {
    if (!result || !result->text || result->length <= 0) {
        SDK_LOG(2, "invalid input param\n");
        return 0;
    }
    Record record;
    record.time = timeMs > 0 ? timeMs : Board::Clock::WallMs();
    try {
        record.text.assign(result->text, static_cast<size_t>(result->length));
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "out of memory\n");
        return 0;
    }
    PrintHeatMapInfo(record.text, result->length);
    std::lock_guard<std::mutex> lock(m_lock);
    m_records.push_back(std::move(record));
    if (m_records.size() > kMaxRecords) {
        SDK_LOG(7, "heat map event queue full(%d)!!!\n", static_cast<int>(m_records.size()));
        m_records.pop_front();
    }
    return 0;
}

int HeatMapDetect::PopCombinedHeatMap(int delaySec, int windowSec, std::string* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_records.empty()) {
        m_firstSeen = 0;
        return -1;
    }
    // Without a window to move on there is no grouping.
    if (delaySec <= 0 || windowSec <= 0 || !out) return -1;
    const int64_t now = Board::Clock::WallMs();
    if (m_firstSeen == 0) m_firstSeen = now;
    if (now - m_firstSeen < static_cast<int64_t>(delaySec) * 1000) return -1;

    const int64_t width = static_cast<int64_t>(delaySec < windowSec ? delaySec : windowSec) * 1000;
    Internal::Json::Value all(Internal::Json::objectValue);
    const int64_t start = m_records.front().time;
    all["starttime"] = static_cast<Internal::Json::Int64>(start);
    all["endtime"] = static_cast<Internal::Json::Int64>(m_records.back().time);
    Internal::Json::Value& data = all["data"] = Internal::Json::Value(Internal::Json::arrayValue);
    Internal::Json::Value group = HeatMapGroup();
    int64_t windowEnd = start + width;
    while (!m_records.empty()) {
        Record record = std::move(m_records.front());
        m_records.pop_front();
        if (record.time > windowEnd) {
            if (!group["combindata"].empty()) data.append(group);
            group = HeatMapGroup();
            // The first window end at or after the record (k x width).
            windowEnd = start + (record.time - start + width - 1) / width * width;
        }
        if (group["combindata"].empty()) group["starttime"] = static_cast<Internal::Json::Int64>(record.time);
        group["endtime"] = static_cast<Internal::Json::Int64>(record.time);
        group["combindata"].append(record.text);
    }
    if (!group["combindata"].empty()) data.append(group);
    *out = StyledJsonText(all);
    return 0;
}
