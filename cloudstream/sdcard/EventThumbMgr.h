// The viewers waiting for event thumbnails: per client key a queue of event
// ids without duplicates (at most 30, the oldest dropped), at most five
// clients, served in key order one whole batch after the other.
// Results: 0, -5988 for bad arguments, -5956 when five clients wait.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

class EventThumbReq {
public:
    static constexpr size_t kMaxIds = 30;
    explicit EventThumbReq(std::string key) : m_key(std::move(key)) {}
    int AddEventThumbReq(const int64_t* ids, int count);
    // The oldest id; false when none is queued.
    bool Pop(int64_t* id);
    bool Empty() const { return m_ids.empty(); }

private:
    std::string m_key;
    std::deque<int64_t> m_ids;
};

class EventThumbMgr {
public:
    enum : int { kParamInvalid = -5988, kTooManyClients = -5956 };
    static constexpr size_t kMaxClients = 5;

    EventThumbMgr() = default;
    ~EventThumbMgr() { RemoveAllEventThumbReq(); }
    EventThumbMgr(const EventThumbMgr&) = delete;
    EventThumbMgr& operator=(const EventThumbMgr&) = delete;

    int AddEventThumbReq(const std::string& key, const int64_t* ids, int count);
    // The next (client, id): 0, or -1 when nothing waits.
    int GetEventThumbReq(std::string* key, int64_t* id);
    int RemoveEventThumbReq(const std::string& key);
    int RemoveAllEventThumbReq();

private:
    std::mutex m_mutex;
    std::map<std::string, EventThumbReq> m_requests;
};
