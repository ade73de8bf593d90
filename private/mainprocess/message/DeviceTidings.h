// The device and network command handlers: the get and set requests of the
// device configuration (0x700/0x800, 0x701/0x801). Each answers the request
// itself through ServerMsgAnswer (ServerMsgProcess.h) and writes its entry
// into work log 1 under the action id the dispatcher made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CMsgRequest;
class CMsgResponse;
class CSchedules;
struct CloudSessionFace;
struct CoreWifiInfo;
struct SDCardRecorderFace;

// Answer codes besides 0 and -1.
constexpr int kTidingsNotSupported = static_cast<int>(0x8FFFFFFFu);
constexpr int kTidingsUnknown = static_cast<int>(0xC0000106u);

// What the set requests reach above the dispatch: the Core hands them in
// with the dispatch's links (ServerMsgTargets::tidings), every one set.
struct TidingsLinks {
    // The daylight-saving data read again after a time-zone change.
    int (*refreshDst)() = nullptr;
    // The live views the bridge serves peer to peer.
    int (*liveCount)() = nullptr;
    // The application table's event entry (time ms, type, action, the
    // event's record, extra text), which takes the snapshot as event 103.
    std::function<int(uint64_t timeMs, int type, int action, void* attribute, const char* extra)> setEvent;
    // Hands a network the server ordered to the core's run, which joins it
    // and logs in again.
    int (*handWifi)(const CoreWifiInfo* wifi) = nullptr;
    // The card recorder the record mode and the card format go to (the
    // Core's).
    std::shared_ptr<const SDCardRecorderFace> recorder;
    // The app's answer to a call and the server's time, UTC milliseconds
    // (the Core's device behaviours).
    std::function<void(int response)> callResponse;
    std::function<void(int64_t utcMs)> serverTime;
    // The schedules re-evaluated after the cloud changed a list or the
    // cruise (the Core's; null: the changes are kept, not evaluated).
    CSchedules* schedules = nullptr;
};

// (the cloud session the answer, the work-log entry and the running
// settings go to; the set's links; request, message type, work-log action
// id). The get returns 1 when its answer's code is 0, the set 1 when the
// change was made; both 0 otherwise (also when the request has no
// sub-request and so gets no answer).
int GetDeviceConfiguration(const CloudSessionFace& cloud, CMsgRequest* request, int type, const char* actionId);
int OnSetDeviceConfiguration(const CloudSessionFace& cloud, const TidingsLinks& links, CMsgRequest* request,
                             int type, const char* actionId);

// Sub-request 71: the product's self-defined text ("len" and "value"):
// 1 when the product took it, else 0.
int device_set_selfdefine(CMsgRequest* request);
// Sub-requests 229 to 233 (focus and zoom: "action" and "value"): 1 when
// the product took the command, else 0.
int device_focus_zoom(int subRequest, CMsgRequest* request);

// Sub-request 17: joins the network of the request ("bssid", "ssid",
// "encryption", "key"). Message types 3 and 4 switch at once; others hand
// the record to the core (links.handWifi), which logs in again on the new
// network. 1 when the switch succeeded or the record was handed on, else 0.
int network_set_wificonnect(const TidingsLinks& links, CMsgRequest* request, int type);
// Sub-request 16: the product's visible networks as elements of the
// answer's parameters: 0, or -1 when the product gives no list.
int network_get_Wifilist(CMsgResponse* response);
