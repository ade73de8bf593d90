// The process-wide relay address cache: up to three addresses that a relay
// connection reached, oldest first, newest (most recently added or used)
// last. Every connection of the process (both streams, all channels,
// playback and uploaders) shares it; each operation is atomic. Entries
// leave only by removal, overflow or clearing: the ttl is carried, never
// expired here.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct RelayIpEntry {
    char ip[64];  // IPv4 or IPv6 text, NUL-terminated
    int32_t port;
    int32_t ttl;  // seconds, as given when cached
};

class RelayIpMgr {
   public:
    enum { kMaxEntries = 3 };

    static RelayIpMgr& Instance();
    RelayIpMgr() = default;

    // Same address (ip and port) present: its ttl is replaced, its place
    // kept. Else appended; a fourth entry pushes the oldest out. 1.
    int AddIpInfo(const RelayIpEntry& entry);
    // A cached address becomes the newest, the caller's entry taking its
    // ttl; an unknown one changes nothing. 1.
    int MoveIpToTail(RelayIpEntry& entry);
    // Removes the first entry of the same address. 1.
    int RemoveIpInfo(const RelayIpEntry& entry);
    // ip and port of the newest entry: 1, or 0 when the cache is empty.
    int GetTailRelayIp(RelayIpEntry& out);
    int Clear();
    // The whole list, oldest first. 1.
    int CopyList(std::vector<RelayIpEntry>& out);

   private:
    std::mutex mutex_;
    std::vector<RelayIpEntry> entries_;
};
