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
// pacing is a CLookupPacing: the core's member, or a test's own.
//
// Results: 0 success; 101 no DNS endpoint; 102 an answer without a relay
// address; the web requests' codes (webif/WebInterface.h); -1 otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// The relay address during registration: the wired-bind address when
// `wired` (the cable mode waits for its user), else the register address;
// the clock synced from the answer.
int GetRegistServerAndCheckTime(RelayAssignResult* out, bool wired);
// One server list, with the clock synced and the addresses applied.
int GetServerListAndCheckTime();
// One time request, with the clock synced (and addresses applied).
int CheckSyncTimeWithServer();
// One relay assignment from the lookup endpoint; strategy text may be null.
int GetRelayServerIp(RelayAssignResult* out, const char* strategy);

// What the relay-address callback asks of the rest of the core, handed in
// by its caller.
struct LookupLinks {
    // 1 while the cable mode waits for its user (registration's
    // IsWiredBindWaiting); null: never.
    int (*wiredWaiting)() = nullptr;
    // 1 when an account is stored, else 0 with the missing account told to
    // the device status (its core_check_local_account); null: no account,
    // so the lookup asks nothing outside registration.
    int (*accountCheck)() = nullptr;
};

// The cloud library's relay-address callback (the first five arguments are
// not used).
int DnsGetRelayServerIpAndPort(const char* cloudtoken, const char* deviceId, const char* streamName,
                               int channel, const char* region, const char* strategy,
                               RelayAssignResult* result, const LookupLinks& links);

// The web requests the lookups make: the web interface's, or a test's own.
struct LookupRequests {
    decltype(&GetRegisterAddressAndUTCTimeByHttpc) registerAddress = &GetRegisterAddressAndUTCTimeByHttpc;
    decltype(&GetWiredBindServerAddress) wiredBindAddress = &GetWiredBindServerAddress;
    decltype(&GetServerAddressListByDns) addressList = &GetServerAddressListByDns;
    decltype(&GetServerUTCTime) utcTime = &GetServerUTCTime;
    decltype(&GetRelayServerIpByLookup) relayLookup = &GetRelayServerIpByLookup;
};

// When each endpoint was last asked and the lookup's timeouts in a row,
// and the requests the lookups make while it lives (the web interface's
// when none lives). One lives at a time; without one the relay-address
// callback asks nothing and answers -1.
class CLookupPacing {
public:
    explicit CLookupPacing(LookupRequests requests = LookupRequests());
    ~CLookupPacing();
    CLookupPacing(const CLookupPacing&) = delete;
    CLookupPacing& operator=(const CLookupPacing&) = delete;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Core stop: forgets what the lookups kept (the pacing of both endpoints),
// so a restarted core asks afresh.
void RelayAddressCacheFree();
