// The camera core's road into the cloud streaming library: the operation
// table through which the core starts, stops, logs in, suspends and
// restores the library and switches media sending on and off, and the host
// callbacks the core registers with the library on the table's first fetch
// (notices, queries, server messages, SD-card playback, event snapshots).
//
// Threads: the table is fetched from several core threads; the first fetch
// initialises the library once. The host callbacks run on the library's
// threads; the state they keep (online flag, service state, play bits,
// round-trip time) is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "private/mainprocess/device/StreamSnapshot.h"

class CEventScheduleAnswers;
class CLookupPacing;
struct CloudSessionFace;
struct SDCardRecorderFace;

struct StreamProcessOps {
    int (*Start)();
    int (*Stop)();
    int (*StopSendStream)();   // media sending off; 0
    int (*StartSendStream)();  // media sending on; 0
    int (*Login)();
    int (*Logout)();
    int (*StartProxy)();
    int (*Suspend)(void* keepAlive);  // StreamKeepAlive
    int (*Restore)(void* restore, int value);
    int (*GetLiveCount)();
    void (*GetLoginStatus)(int* online, int* service);
    int (*StopStream)();
    int (*SetLoginStatus)(int flag);
    int (*SetConnectStatus)(int value);
    int (*DisConnectServer)();
    int (*GetRelayRtt)();
};

// The process-wide table, filled on the first call: for the flat faces
// and the modules' tests; the Core's members are handed the bridge's
// (CStreamBridge::Ops).
const StreamProcessOps* StreamProcessGetOps();

// A library that is not there: every start, stop and query answers -1,
// nothing is sent, the login status is offline with no service. For a run
// handed no bridge.
const StreamProcessOps* StreamProcessAbsent();

// The core modules the bridge hands to: the core's notices, the event
// filter and the server messages. The Core owns one (Core::Links::bridge,
// the product's modules unless a test hands in its own); the flat faces and
// the library's callbacks reach the living Core's, and while no Core lives
// the product's modules and no cloud session or card recorder. The
// library's callbacks may still run when the Core is dropped: they take a
// copy of the links (or of one of its shared faces) under a hold on the
// Core, whose shares keep what they reach sound.
class CStreamBridge {
public:
    struct Links {
        // The library's notices to the core's state machine (subtype, data, length).
        int (*coreNotice)(int subtype, const void* data, int length) = nullptr;
        // The event filter: on with sending and login (on the bridge's cloud
        // session), off with them, the
        // held stops of open events forwarded, a card snapshot attached to
        // an open event (type, action, StreamSnapshot). The Core hands its
        // filter's, which hold a share of it as the callbacks may outlive
        // the Core; null: no filter (a thumbnail answers -1).
        std::function<void(std::shared_ptr<const CloudSessionFace> cloud)> filterStart;
        std::function<void()> filterStop;
        std::function<void()> filterStopCombined;
        std::function<int(int type, int action, void* picture)> filterThumb;
        // A server message or answer (source, text, type, isResponse).
        int (*serverMessage)(const char* source, const char* text, int type, int isResponse) = nullptr;
        // The cloud session the table and the callbacks talk to and the card
        // recorder the playback and event callbacks read (the Core's), shared
        // as the callbacks may outlive the Core; null: none there.
        std::shared_ptr<const CloudSessionFace> cloud;
        std::shared_ptr<const SDCardRecorderFace> recorder;
        // The pacing the relay-address callback asks the cloud's servers
        // through (the Core's), shared as the callback may outlive the Core;
        // null: the callback asks nothing and answers -1.
        std::shared_ptr<CLookupPacing> lookup;
        // The event schedule's answers the application's event entry asks
        // (the Core's), shared as the entry may outlive the Core; null: no
        // task claims an event type.
        std::shared_ptr<const CEventScheduleAnswers> schedule;
    };
    // The product's: the core's own table and the server-message process
    // (the Core hands its event filter).
    static Links ProductLinks();
    // The product's links made once and never dropped: what the library's
    // callbacks reach while no Core lives, up to the process's very end.
    static const Links& Product();

    explicit CStreamBridge(const Links& links = ProductLinks());
    CStreamBridge(const CStreamBridge&) = delete;
    CStreamBridge& operator=(const CStreamBridge&) = delete;

    // The library table's operations as this bridge works them (on its
    // faces while it lives): the first call of any entry initialises the
    // library, once for the process, as the process's table's first fetch
    // does. The table lives to the process's end, so a member's thread that
    // outlives the Core still calls into it safely.
    const StreamProcessOps& Ops() const;
    // The links it was made with (the faces the flat faces reach).
    const Links& Reach() const { return m_links; }

private:
    const Links m_links;
};

// What Suspend fills for the product to keep the connection while asleep.
struct StreamKeepAliveServer {
    char address[64];
    int32_t port;
};
struct StreamKeepAlive {
    uint8_t pingData[64];
    int32_t pingLength;
    uint8_t wakeupData[64];
    int32_t wakeupLength;
    StreamKeepAliveServer servers[4];
    int32_t serverCount;
    int32_t interval;  // seconds
};

// Service states SetConfigCb keeps.
enum {
    kStreamServiceNone = 0,
    kStreamServicePaid = 1,
    kStreamServiceNoService = 2,
    kStreamServiceRemoved = 3,
};

// The last server exception status (notice 69), -1 when none or unknown.
int StreamProcessExceptionStatus();

// The steps of the library's initialisation, for tests: the stream
// parameters of channel 0 and the running settings, each read from the
// stores as they are now.
namespace StreamProcessInit {
void ApplyStreamParams();
void ApplyRunningSettings();
}  // namespace StreamProcessInit

// What the bridge to the cloud library keeps between its table and its host
// callbacks. Written by the library's threads, read by the core's: atomics.
namespace StreamState {
extern std::atomic<int> online;
extern std::atomic<int> service;
extern std::atomic<int> playBits;  // bit 0 live, bit 1 type 85, bit 2 playback
extern std::atomic<int> relayRtt;  // ms
extern std::atomic<int> regionErrors;
extern std::atomic<int> loginEnabled;
extern std::atomic<int> exceptionStatus;
}  // namespace StreamState

// Registers the host callbacks with the cloud library.
void StreamRegisterCallbacks();

// The living Core's bridge links, or the product's.
CStreamBridge::Links StreamBridgeLinks();
// The living Core's bridge's cloud session and card recorder, or a library
// and a recorder that are not there (CloudSessionAbsent,
// SDCardRecorderAbsent) when none lives or it was handed none: the
// library's callbacks that run after the Core is gone reach nothing.
// Only these, not a copy of the links: the playback callbacks ask per frame.
std::shared_ptr<const CloudSessionFace> StreamBridgeCloud();
std::shared_ptr<const SDCardRecorderFace> StreamBridgeRecorder();
