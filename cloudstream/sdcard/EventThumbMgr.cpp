#include "cloudstream/sdcard/EventThumbMgr.h"

#include <algorithm>

#include "bases/common/sdk_log.h"

int EventThumbReq::AddEventThumbReq(const int64_t* ids, int count) {
    if (!ids || count <= 0) {
        SDK_LOG(8, "param invalid\n");
        return EventThumbMgr::kParamInvalid;
    }
    for (int i = 0; i < count; ++i) {
        if (std::find(m_ids.begin(), m_ids.end(), ids[i]) != m_ids.end()) continue;
        m_ids.push_back(ids[i]);
        if (m_ids.size() > kMaxIds) {
            SDK_LOG(7, "[%s] event id queue full(%d)!!!\n", m_key.c_str(), static_cast<int>(m_ids.size()));
            m_ids.pop_front();
        }
    }
    SDK_LOG(2, "[%s] incoming %d event id, current %d\n", m_key.c_str(), count, static_cast<int>(m_ids.size()));
    return 0;
}

bool EventThumbReq::Pop(int64_t* id) {
    if (m_ids.empty()) return false;
    *id = m_ids.front();
    m_ids.pop_front();
    return true;
}

int EventThumbMgr::AddEventThumbReq(const std::string& key, const int64_t* ids, int count) {
    if (key.empty() || !ids || count <= 0) {
        SDK_LOG(8, "param invalid\n");
        return kParamInvalid;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_requests.find(key);
    if (it != m_requests.end()) {
        it->second.AddEventThumbReq(ids, count);
        SDK_LOG(2, "[%s]:continued req\n", key.c_str());
        return 0;
    }
    if (m_requests.size() >= kMaxClients) return kTooManyClients;
    it = m_requests.emplace(key, EventThumbReq(key)).first;
    it->second.AddEventThumbReq(ids, count);
    SDK_LOG(2, "[%s]:new req, current count:%d\n", key.c_str(), static_cast<int>(m_requests.size()));
    return 0;
}

int EventThumbMgr::GetEventThumbReq(std::string* key, int64_t* id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_requests.empty() || !key || !id) return -1;
    auto first = m_requests.begin();
    *key = first->first;
    if (!first->second.Pop(id)) return -1;
    if (first->second.Empty()) {
        m_requests.erase(first);
        SDK_LOG(2, "[%s]:finished, current count:%d\n", key->c_str(), static_cast<int>(m_requests.size()));
    }
    return 0;
}

int EventThumbMgr::RemoveEventThumbReq(const std::string& key) {
    if (key.empty()) {
        SDK_LOG(8, "param invalid\n");
        return kParamInvalid;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_requests.erase(key) > 0)
        SDK_LOG(2, "[%s]:end req, current count:%d\n", key.c_str(), static_cast<int>(m_requests.size()));
    return 0;
}

int EventThumbMgr::RemoveAllEventThumbReq() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
    SDK_LOG(2, "end all req, current count:%d\n", 0);
    return 0;
}
