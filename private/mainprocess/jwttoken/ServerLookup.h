// Finding the cloud's servers: the DNS endpoint of the cloud configuration
// file answers the server list (lookup, web interface, keep-alive server,
// certificate bundle, time); the lookup endpoint assigns a relay; while the
// device registers, the register-address request names the relay directly.
// Owns the pacing of both endpoints (intervals that grow on "busy"), the
// case code sent with the server list and the address-list parser.
//
// Threads: the pacing state belongs to the relay-address callback's thread
// (the cloud library calls it from one connection thread); the intervals
// and the case code are atomics of the device information record. The
// pacing is a CLookupPacing: the Core's, handed to the bridge's callback and
// to the run (time sync, stop), or a test's own.
//
// Results: 0 success; 101 no DNS endpoint; 102 an answer without a relay
// address; the web requests' codes (webif/WebInterface.h); -1 otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "cloudstream/include/brook_stream.h"
#include "private/mainprocess/http/WebInterface.h"

constexpr int kLookupNoDnsEndpoint = 101;
constexpr int kLookupNoRelayAddress = 102;

// Case codes sent as "caseCode" (the lookup state of the information record).
constexpr int kLookupCaseGood = 0;
constexpr int kLookupCaseTimeout = 4;
constexpr int kLookupCaseRegionError = 8;

// The DNS endpoint into host (hostSize bytes; 256 is enough): the stored
// locale's first character picks "cloud_sdk_N.ini", else "cloud_sdk.ini".
// 1 when found, else 0.
int GetDnsAddress(char* host, size_t hostSize);

// Applies a server list (a JSON array of {"name", "url"}): relay addresses
// into answer (may be null), the configuration keys and the information
// record's addresses. A text that is no array changes nothing.
int ParseAddress(const char* text, RelayServerAnswer* answer, uint8_t ipv6Used);
// The record from a parsed answer: IPv6 first when it was used and the
// IPv6 address is valid, then IPv4; 0, 102 for an empty chosen address, -1
// without a record.
int SelectRelayAddress(const RelayServerAnswer* answer, uint8_t ipv6Used, RelayAssignResult* out);

struct LookupRequests;

// Each of these asks through `requests` (the web interface's unless a test
// hands its own).
// The relay address during registration: the wired-bind address when
// `wired` (the cable mode waits for its user), else the register address,
// which sets the registration's stage it is handed (null: nobody told);
// the clock synced from the answer.
int GetRegistServerAndCheckTime(RelayAssignResult* out, bool wired, const LookupRequests& requests,
                                RegisterStageRecord* stage);
// One server list, with the clock synced and the addresses applied.
int GetServerListAndCheckTime(const LookupRequests& requests);
// One time request, with the clock synced (and addresses applied).
int CheckSyncTimeWithServer(const LookupRequests& requests);
// One relay assignment from the lookup endpoint; strategy text may be null.
int GetRelayServerIp(RelayAssignResult* out, const char* strategy, const LookupRequests& requests);

// What the relay-address callback asks of the rest of the core, handed in
// by its caller.
struct LookupLinks {
    // 1 while the cable mode waits for its user (the living registration's
    // WiredBindWaiting); null: never.
    int (*wiredWaiting)() = nullptr;
    // 1 when an account is stored, else 0 with the missing account told to
    // the device status (its core_check_local_account); null: no account,
    // so the lookup asks nothing outside registration.
    int (*accountCheck)() = nullptr;
    // The living registration's stage, which a register-address request
    // sets; null: nobody is told.
    RegisterStageRecord* stage = nullptr;
};

// The web requests the lookups make: the web interface's, or a test's own.
struct LookupRequests {
    decltype(&GetRegisterAddressAndUTCTimeByHttpc) registerAddress = &GetRegisterAddressAndUTCTimeByHttpc;
    decltype(&GetWiredBindServerAddress) wiredBindAddress = &GetWiredBindServerAddress;
    decltype(&GetServerAddressListByDns) addressList = &GetServerAddressListByDns;
    decltype(&GetServerUTCTime) utcTime = &GetServerUTCTime;
    decltype(&GetRelayServerIpByLookup) relayLookup = &GetRelayServerIpByLookup;
    // What an answer's server time, UTC milliseconds, is handed to (the
    // Core's device behaviours, which set the clock from it; null: the time
    // is not taken).
    std::function<void(int64_t utcMs)> serverTime;
};

// When each endpoint was last asked and the lookup's timeouts in a row,
// and the requests the lookups make. A new one asks both endpoints at once.
// RelayAddress runs on the callback's thread only, Forget at the core's
// stop once the cloud session that calls it has stopped.
class CLookupPacing {
public:
    explicit CLookupPacing(LookupRequests requests = LookupRequests());
    CLookupPacing(const CLookupPacing&) = delete;
    CLookupPacing& operator=(const CLookupPacing&) = delete;

    // The cloud library's relay-address callback: a registering device asks
    // the register address; a registered one the lookup endpoint, after a
    // fresh server list when it has no lookup address or its lookups timed
    // out three times in a row, each endpoint no sooner than its interval.
    // Strategy text may be null.
    int RelayAddress(const char* strategy, RelayAssignResult* result, const LookupLinks& links);
    // One time request through this pacing's requests (the run's time sync).
    int SyncTime() const;
    // Core stop: forgets when each endpoint was asked and the timeouts, so
    // a restarted core asks afresh.
    void Forget();

    const LookupRequests& Requests() const { return m_requests; }

private:
    const LookupRequests m_requests;
    int64_t m_lastDns;
    int64_t m_lastLookup;
    int m_timeouts = 0;
};
