#include "cloudstream/config/RelayIpMgr.h"

#include <algorithm>
#include <cstring>

#include "bases/common/sdk_log.h"

namespace {

// Address texts of outside origin need not be terminated within their field.
bool RelayIpSameAddress(const RelayIpEntry& a, const RelayIpEntry& b) {
    return a.port == b.port && std::strncmp(a.ip, b.ip, sizeof(a.ip)) == 0;
}

// The entry as the cache keeps it: its text ends inside the field.
RelayIpEntry RelayIpTerminated(const RelayIpEntry& e) {
    RelayIpEntry copy = e;
    copy.ip[sizeof(copy.ip) - 1] = '\0';
    return copy;
}

}  // namespace

RelayIpMgr& RelayIpMgr::Instance() {
    static RelayIpMgr* instance = new RelayIpMgr();  // never destroyed: used until exit
    return *instance;
}

int RelayIpMgr::AddIpInfo(const RelayIpEntry& given) {
    RelayIpEntry entry = RelayIpTerminated(given);
    std::lock_guard<std::mutex> lock(mutex_);
    SDK_LOGLN(2, "reley_connect: add ip[%s:%d] into cache, ttl=%d(s)", entry.ip, entry.port,
              entry.ttl);
    for (RelayIpEntry& cached : entries_) {
        if (RelayIpSameAddress(cached, entry)) {
            cached.ttl = entry.ttl;
            SDK_LOGLN(2, "relay_connect: ip info already in cache, no update.");
            return 1;
        }
    }
    entries_.push_back(entry);
    if (entries_.size() > kMaxEntries) {
        const RelayIpEntry& oldest = entries_.front();
        SDK_LOGLN(2, "reley_connect: remove ip[%s:%d] from cache.", oldest.ip, oldest.port);
        entries_.erase(entries_.begin());
    }
    return 1;
}

int RelayIpMgr::MoveIpToTail(RelayIpEntry& given) {
    RelayIpEntry entry = RelayIpTerminated(given);
    std::lock_guard<std::mutex> lock(mutex_);
    SDK_LOGLN(2, "reley_connect: move ip[%s:%d] to the tail", entry.ip, entry.port);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const RelayIpEntry& e) { return RelayIpSameAddress(e, entry); });
    if (it == entries_.end()) return 1;
    entry.ttl = it->ttl;
    given.ttl = it->ttl;
    entries_.erase(it);
    entries_.push_back(entry);
    return 1;
}

int RelayIpMgr::RemoveIpInfo(const RelayIpEntry& given) {
    RelayIpEntry entry = RelayIpTerminated(given);
    std::lock_guard<std::mutex> lock(mutex_);
    SDK_LOGLN(2, "relay_connect: remove ip:%s:%d from cache.", entry.ip, entry.port);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const RelayIpEntry& e) { return RelayIpSameAddress(e, entry); });
    if (it != entries_.end()) entries_.erase(it);
    return 1;
}

int RelayIpMgr::GetTailRelayIp(RelayIpEntry& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty()) {
        SDK_LOGLN(2, "no cached ip and port!!!");
        return 0;
    }
    std::memcpy(out.ip, entries_.back().ip, sizeof(out.ip));
    out.port = entries_.back().port;
    return 1;
}

int RelayIpMgr::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    return 1;
}

int RelayIpMgr::CopyList(std::vector<RelayIpEntry>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out = entries_;
    return 1;
}
