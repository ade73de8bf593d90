// The device-side behaviours that live next to the product wrappers:
// applying the camera's on/off status, taking the server's time, the
// access-point status, the call (doorbell) response, the device query and
// joining a Wi-Fi network with its reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

struct CloudSessionFace;
struct CoreWifiInfo;

// What the behaviours keep: whether a server time was taken and the call's
// state, and as links the core modules the device layer reaches above
// itself. The Core owns one, hands it the product's modules and hands it to
// the modules that switch the camera, take the server's time, answer calls
// or join a network (a test makes its own). Behaviours made with no links
// switch the camera at the product only, and their Wi-Fi join writes no
// work log and hands on no registration result.
class CDeviceBehaviour {
public:
    // The core modules the device layer reaches; a null link is skipped.
    struct Links {
        // The stream process's sending on and off.
        std::function<void()> sendOn;
        std::function<void()> sendOff;
        // Detection looks at the card again.
        std::function<void()> checkCard;
        // Off only: the server's broadcasts, the audio queue, the smart-link capture.
        // (The broadcasts and the queue: the Core's audio's.)
        std::function<void()> stopHttpBroadcast;
        std::function<void()> stopRtmpBroadcast;
        std::function<void()> clearAudioQueue;
        void (*releaseSmartLink)() = nullptr;
        // A failed Wi-Fi join's registration result for the product: code 1
        // and a kDeviceRegisterReportSize record whose first word is the
        // error (the product's: the detection thread's intake).
        std::function<void(int code, const void* record)> deliverRegisterResult;
        // The cloud session the call and time events and the Wi-Fi join's
        // work log go to (the Core's; null: a library that is not there).
        // It outlives the behaviours.
        const CloudSessionFace* cloud = nullptr;
    };

    explicit CDeviceBehaviour(const Links& links);
    CDeviceBehaviour(const CDeviceBehaviour&) = delete;
    CDeviceBehaviour& operator=(const CDeviceBehaviour&) = delete;

    // Status 1 is on; 0, 3 and 4 are off states; other values do nothing.
    // Unless `fromStore`, the status is stored as the setting item `status`.
    // Always 1.
    int ApplyCameraStatus(int status, int fromStore);

    // Accepts a server time in UTC milliseconds and sets the device clock
    // (device operation 5) the first time, or later when it is more than
    // 15 s away from the local clock; low-power devices take it only once.
    void CheckSyncSystime(int64_t utcMs);
    // True once a server time was accepted.
    bool TimeSynced() const;

    // The app's answer to a call: 0, 2 and 3 end the call event, 1 marks
    // the call answered; the product hears it as device operation 28.
    void HandleCallResponse(int response);
    // Live preview stopped: ends an answered call.
    void CheckSendCallEndEvent();
    // The app stopped the call.
    void OnAppCallStop();
    // -1 when no call is active, else the last response.
    int CallState() const;

    // Joins the network with network operation 1 in connect mode 1 and
    // reports the outcome: work log 0 under `action` on the behaviours'
    // cloud session, and on failure the registration error of the device
    // information record and, unless quiet, the registration result
    // (deliverRegisterResult); the record's Wi-Fi status is the result.
    // The switch's result.
    int ConnectWifi(const CoreWifiInfo* wifi, const char* action, int quiet);

private:
    const CloudSessionFace& Cloud() const;
    void CallEndEvent() const;
    void CameraOn(int status, bool fromStore);
    void CameraOff();

    // The cloud library's threads and the product's: atomics only (the
    // links are set at construction).
    const Links m_links;
    std::atomic<bool> m_timeSynced{false};
    std::atomic<int> m_callState{-1};
};

// The relay refused a login for a clock far from the server's: sets the
// device clock to the server time (device operation 5) whatever was set
// before, low-power devices too; a time outside the valid range is ignored.
void ResyncSystime(int64_t utcMs);

// The size of the registration result a failed Wi-Fi join hands on: error
// code (int32), user text [256], error text [256], user key text [132].
constexpr int kDeviceRegisterReportSize = 648;

// Device operation 48 and the key `lanplaystatus`.
void update_ap_mode_status(int value);

// A device query message (JSON): request 1793 with sub-request 531 asks the
// product (device operation 95); anything else answers -1. The reply JSON
// goes into `reply`, cut to size - 1. Returns the answer.
int device_handle_query_message(const char* json, char* reply, int size);
