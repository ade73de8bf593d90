#include "cloudstream/sdcard/Timeline.h"

#include <vector>

#include "bases/common/sdk_log.h"
#include "cloudstream/relay/ByteHelpers.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/config/StreamLimits.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_base.h"

namespace {

constexpr int kTimelineAllEvents = 1001;
constexpr int kTimelineUnknownServerType = 0xFFFF;

struct TimelineEntry {
    int64_t start;
    int64_t end;
    int serverType;
};

class TimelineWriter {
public:
    explicit TimelineWriter(size_t size) : m_bytes(size) {}
    void Be32(uint32_t v) {
        for (int i = 3; i >= 0; --i) m_bytes[m_at++] = static_cast<uint8_t>(v >> (8 * i));
    }
    void Be64(int64_t v) {
        for (int i = 7; i >= 0; --i) m_bytes[m_at++] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    }
    void Le64(int64_t v) {
        for (int i = 0; i < 8; ++i) m_bytes[m_at++] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    }
    // cg_malloc'd copy for the caller.
    bool HandOut(uint8_t** out, uint32_t* length) {
        *out = static_cast<uint8_t*>(cg_malloc(m_bytes.size()));
        if (!*out) return false;
        std::copy(m_bytes.begin(), m_bytes.end(), *out);
        *length = static_cast<uint32_t>(m_bytes.size());
        return true;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_at = 0;
};

// A member that is present (and not null): its value as a 64-bit number.
bool TimelineMember(const Internal::Json::Value& request, const char* name, int64_t* out) {
    const Internal::Json::Value* member = JsonFind(request, name);
    if (!member || member->isNull()) return false;
    *out = GetJsonInt64(request, name);
    return true;
}

bool TimelineSectionReply(int32_t result, uint8_t hasMore, const std::vector<TimelineEntry>& entries,
                          const std::string& client, uint8_t** out, uint32_t* length) {
    TimelineWriter w(20 + 28 * entries.size());
    w.Be32(Timeline::kSections);
    w.Be32(static_cast<uint32_t>(result));
    w.Be32(8);
    w.Be32(static_cast<uint32_t>(entries.size()));
    w.Be32(hasMore ? 1 : 0);
    for (const TimelineEntry& e : entries) {
        w.Be32(24);
        w.Le64(e.start);  // the id, in the byte order viewers read it in
        w.Be64(e.start);
        w.Be64(e.end);
    }
    if (!entries.empty()) {
        SDK_LOG(2, "first sec:[%lld-%lld]\n", static_cast<long long>(entries.front().start),
                static_cast<long long>(entries.front().end));
        SDK_LOG(2, "last sec:[%lld-%lld]\n", static_cast<long long>(entries.back().start),
                static_cast<long long>(entries.back().end));
    }
    SDK_LOG(2, "camera will send section list to client[%s], result:%d section count:%d, has_more:%d\n",
            client.c_str(), result, static_cast<int>(entries.size()), hasMore);
    return w.HandOut(out, length);
}

bool TimelineEventReply(int channel, int32_t result, uint8_t hasMore, const std::vector<TimelineEntry>& entries,
                        const std::string& client, uint8_t** out, uint32_t* length) {
    SDK_LOG(2, "[%d]:camera will send event list to client[%s], result:%d, event count:%d.\n", channel, client.c_str(),
            result, static_cast<int>(entries.size()));
    TimelineWriter w(20 + 36 * entries.size());
    w.Be32(Timeline::kEvents);
    w.Be32(static_cast<uint32_t>(result));
    w.Be32(8);
    w.Be32(static_cast<uint32_t>(entries.size()));
    w.Be32(hasMore ? 1 : 0);
    for (const TimelineEntry& e : entries) {
        w.Be32(32);
        w.Be64(e.start);
        w.Be32(static_cast<uint32_t>(e.serverType));
        w.Be64(e.start);
        w.Be64(e.end);
        w.Be32(0);
    }
    return w.HandOut(out, length);
}

}  // namespace

int Timeline::GetTimeline(const Internal::Json::Value& request, int channel, uint8_t** reply, uint32_t* length,
                          std::string* clientId) {
    if (!reply || !length) return 0;
    SDK_LOG(2, "client request:%s\n", JsonToString(request).c_str());
    const int type = GetJsonInt(request, "type", 0);
    const int64_t now = Board::Clock::WallMs();
    int64_t start = 0, end = 0;
    if (!TimelineMember(request, "starttime", &start)) start = 0;
    if (!TimelineMember(request, "endtime", &end) || end == 0) end = now;
    if (start == 0) start = now - kDefaultSpanMs;
    if (end <= kStreamFirstValidWallMs) {
        SDK_LOG(8, "can not get starttime/endtime from the json string.\n");
        return 0;
    }
    int64_t page = 1000;
    if (!TimelineMember(request, "pagesize", &page)) page = 1000;
    const int pageSize = page > 0 && page <= INT32_MAX ? static_cast<int>(page) : 1000;
    const std::string client = GetJsonString(request, "clientid");
    if (clientId) *clientId = client;

    const StreamCallbackParam& host = m_config.CallbackParam();
    std::vector<TimelineEntry> entries;
    int32_t result = kOk;
    uint8_t hasMore = 0;
    TimelineHostList* list = nullptr;
    auto take = [&](bool events) {
        if (!list) return;
        const int32_t count = list->records ? list->count : 0;
        hasMore = list->hasMore;
        for (int32_t i = 0; i < count; ++i) {
            const TimelineHostRecord& r = list->records[i];
            int server = events ? ConvertLocalEventToServerAllEventType(r.type) : 0;
            if (server < 0) server = kTimelineUnknownServerType;
            entries.push_back(TimelineEntry{r.start, r.end, server});
        }
    };
    bool built = false;
    if (type == kSections) {
        if (!host.pfTimelineCB || host.pfTimelineCB(channel, start, end, pageSize, &list) != 0) {
            SDK_LOG(8, "can not get timeline section from external sdcard.\n");
            result = kSectionQueryFailed;
        }
        take(false);
        built = TimelineSectionReply(result, hasMore, entries, client, reply, length);
        if (list && host.pfTimelineFreeCB) host.pfTimelineFreeCB(list);
    } else {
        int local = kTimelineAllEvents;
        int64_t serverType = 0;
        if (TimelineMember(request, "eventType", &serverType)) {
            local = ConvertServerAllEventTypeToLocalEvent(static_cast<int>(serverType));
            if (local == kTimelineAllEvents) result = kUnknownEventType;
        }
        if (result == kOk) {
            // The host's event callback takes the event type first.
            if (!host.pfSyncEventListCB || host.pfSyncEventListCB(local, start, end, &list) != 0) {
                SDK_LOG(8, "can not get timeline event from external sdcard.\n");
                result = kEventQueryFailed;
            }
        }
        take(true);
        built = TimelineEventReply(channel, result, hasMore, entries, client, reply, length);
        // The event list and its array are the host's malloc'd buffers.
        if (list && host.pfBufferFreeCB) {
            host.pfBufferFreeCB(list->records);
            host.pfBufferFreeCB(list);
        }
    }
    return built ? 1 : 0;
}

int Timeline::GetEventThumb(const Internal::Json::Value& request, int channel, uint8_t** reply, uint32_t* length,
                            std::string* clientId) {
    if (!reply || !length) return 0;
    const std::string client = GetJsonString(request, "clientid");
    if (clientId) *clientId = client;
    const StreamCallbackParam& host = m_config.CallbackParam();
    int32_t result = kOk;
    int64_t eventId = 0;
    TimelineHostPicture picture{nullptr, 0};
    bool got = false;
    if (!host.pfEventThumbCB || !host.pfThumbFreeCB) {
        SDK_LOG(8, "invalid callback.\n");
        result = kThumbFailed;
    } else if (!TimelineMember(request, "eventid", &eventId) || eventId == 0) {
        SDK_LOG(8, "can not get starttime from the json string.\n");
        result = kThumbFailed;
    } else if (host.pfEventThumbCB(channel, eventId, &picture) != 0 || !picture.data || picture.length <= 0) {
        SDK_LOG(8, "can not get event thumbnail from external sdcard.\n");
        result = kThumbFailed;
    } else {
        got = true;
    }
    const uint32_t size = got ? static_cast<uint32_t>(picture.length) : 0;
    ConstructEventThumbnail(result, eventId, got ? picture.data : nullptr, size, reply, length);
    SDK_LOG(2, "camera will send event thumbnail to client[%s], result:%d len:%d\n", client.c_str(), result,
            static_cast<int>(size));
    if (host.pfThumbFreeCB && picture.data) host.pfThumbFreeCB(&picture);
    return got ? 1 : 0;
}
