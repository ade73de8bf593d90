// The device-side behaviours that live next to the product wrappers:
// applying the camera's on/off status, taking the server's time, the
// access-point status, the call (doorbell) response, the device query and
// joining a Wi-Fi network with its reports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

struct CloudSessionFace;
struct CoreWifiInfo;

// What the behaviours keep: whether a server time was taken and the call's
// state, and as links the core modules the device layer reaches above
// itself. The Core owns one and hands it the product's modules (a test
// makes its own); the functions below work on the living one. Without one
// no server time counts as taken (each valid one is set), the call state
// reads -1, and nothing above the device layer is reached: no module is
// switched with the camera, no work log or registration result follows a
// Wi-Fi join, and no notice is sent or battery level stored.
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
        // The server-message entry the device notices are sent through
        // (the product's: ResponseServerMessage).
        int (*sendMessage)(const CloudSessionFace& cloud, const char* target, const char* text, int request,
                           int unused1, int unused2, int reply, int type) = nullptr;
        // The setting report the battery level is stored through (the
        // Core's: save_battery_power on its cloud session).
        std::function<int(int level)> saveBatteryPower;
        // The cloud session the call and time events and the Wi-Fi join's
        // work log go to (the Core's; null: a library that is not there).
        // It outlives the behaviours.
        const CloudSessionFace* cloud = nullptr;
    };

    explicit CDeviceBehaviour(const Links& links);
    ~CDeviceBehaviour();
    CDeviceBehaviour(const CDeviceBehaviour&) = delete;
    CDeviceBehaviour& operator=(const CDeviceBehaviour&) = delete;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Status 1 is on; 0, 3 and 4 are off states; other values do nothing.
// Unless `fromStore`, the status is stored as the setting item `status`.
// Always 1.
int device_apply_camera_status(int status, int fromStore);

// Accepts a server time in UTC milliseconds and sets the device clock
// (device operation 5) the first time, or later when it is more than 15 s
// away from the local clock; low-power devices take it only once.
void CheckSyncSystime(int64_t utcMs);
// The relay refused a login for a clock far from the server's: sets the
// device clock to the server time (device operation 5) whatever was set
// before, low-power devices too; a time outside the valid range is ignored.
void ResyncSystime(int64_t utcMs);
// 1 once a server time was accepted.
int device_is_time_synced();

// The size of the registration result a failed Wi-Fi join hands on: error
// code (int32), user text [256], error text [256], user key text [132].
constexpr int kDeviceRegisterReportSize = 648;

// Joins the network with network operation 1 in connect mode 1 and reports
// the outcome: work log 0 under `action` on the behaviours' cloud session,
// and on failure the registration error of the device information record
// and, unless quiet, the registration result (deliverRegisterResult); the
// record's Wi-Fi status is the result. The switch's result.
int device_network_connect_wifi(const CoreWifiInfo* wifi, const char* action, int quiet);

// The device notices' roads above the device layer, through the living
// behaviours' links: the server-message entry (-1 without it) and the
// setting report (nothing without it).
int device_send_notice(const CloudSessionFace& cloud, const char* target, const char* text);
void device_save_battery_power(int level);

// Device operation 48 and the key `lanplaystatus`.
void update_ap_mode_status(int value);

// The app's answer to a call: 0, 2 and 3 end the call event, 1 marks the
// call answered; the product hears it as device operation 28.
void HandleCallResponse(int response);
// Live preview stopped: ends an answered call.
void CheckSendCallEndEvent();
void OnAppCallStopEvent();
// -1 when no call is active, else the last response.
int device_get_call_state();

// A device query message (JSON): request 1793 with sub-request 531 asks the
// product (device operation 95); anything else answers -1. The reply JSON
// goes into `reply`, cut to size - 1. Returns the answer.
int device_handle_query_message(const char* json, char* reply, int size);
