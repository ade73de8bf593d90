// Answers a viewer's timeline requests: the recorded sections or events of a
// time range as a binary reply (big-endian, the section id little-endian),
// and an event's thumbnail. The lists come from the host's timeline
// callbacks over the card.
//
// Replies are allocated with cg_malloc; the caller frees them with cg_free.
#pragma once

#include <cstdint>
#include <string>

#include "bases/common/json/json_util.h"
#include "cloudstream/include/brook_stream.h"

class ConfigData;

// What a host timeline callback hands back: a count, the has-more flag and
// an array of 24-byte records (the event type is not used for sections).
struct TimelineHostRecord {
    int64_t start;
    int64_t end;
    int32_t type;
    int32_t unused;
};
static_assert(sizeof(TimelineHostRecord) == 24, "a host list record is 24 bytes");
struct TimelineHostList {
    int32_t count;
    uint8_t hasMore;
    TimelineHostRecord* records;
};
// A thumbnail from the host: its bytes and length.
using TimelineHostPicture = StreamThumbPicture;

class Timeline {
public:
    enum { kSections = 100, kEvents = 101 };
    enum : int32_t {
        kOk = 0,
        kSectionQueryFailed = -5975,
        kEventQueryFailed = -5974,
        kUnknownEventType = -5952,
        kThumbFailed = -5953,
    };
    static constexpr int64_t kDefaultSpanMs = 2592000000LL;  // 30 days

    explicit Timeline(ConfigData& config) : m_config(config) {}
    virtual ~Timeline() = default;

    // 1 with *reply and *length set, 0 when the time range is refused (no
    // reply). *clientId gets the request's "clientid".
    int GetTimeline(const Internal::Json::Value& request, int channel, uint8_t** reply, uint32_t* length,
                    std::string* clientId);
    // The thumbnail packet (104) in every case; 1 when a picture was had.
    int GetEventThumb(const Internal::Json::Value& request, int channel, uint8_t** reply, uint32_t* length,
                      std::string* clientId);

private:
    ConfigData& m_config;
};
