// Registration: binds the camera to a user's account. Setup modes (QR code,
// cable, smart link, access point, WPS) run as threads that obtain the
// user's information; the first to get it stops the others and registers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/api/cc_api.h"

class CDeviceBehaviour;
struct CloudSessionFace;

// Bits of the mode mask.
enum RegisterMode : int {
    kRegisterQr = 0x01,
    kRegisterCable = 0x02,
    kRegisterSmartLink = 0x04,
    kRegisterAp = 0x08,
    kRegisterWps = 0x10,
    kRegisterAllModes = 0x1F,
};

// What the cloud's wired binding hands over (fields as the cloud library
// gives them; its short product key is 12 bytes).
struct RegisterWiredInfo {
    char user[64];
    char token[64];
    char locale[64];
    char shortProductKey[12];
};

// The result handed to the detection thread for the product.
struct RegisterReport {
    int32_t code;
    char user[256];
    char failMessage[256];
    char userKey[132];
};
static_assert(sizeof(RegisterReport) == 648, "the product reads a 648-byte report");

// Registration's state: the mode threads, the wired record, the user key
// and the stage. The core owns the one of the program; a test makes its own.
// Its mode threads are handed it and end before it goes; it hands its stage
// record (basics/RegisterStage.h) to them and to the web requests it makes.
struct RegisterRecord;
struct QrcodeParts;
struct CoreWifiInfo;
struct LookupRequests;
struct RegisterStageRecord;

class CRegistration {
public:
    struct Links {
        // The camera add a mode or a direct registration ends in (null:
        // RegisterCamera, the cloud's).
        int (*addCamera)(RegisterRecord* record, int quiet, const char* actionId, int useAuthorisation) =
            nullptr;
        // The state machine logs in again with what is stored now (the
        // core's; registration does not reach the core's table itself).
        int (*reapplyProfile)() = nullptr;
        // A camera add's result, for the product (the Core's: the detection
        // thread's intake, which tells it; null: nobody is told).
        std::function<void(int status, const RegisterReport* report)> deliverResult;
        // The cloud library's start, its proxy's start and its stop (the
        // Core's: the stream process's; null: nothing is started or
        // stopped).
        std::function<int()> startCloud;
        std::function<int()> startCloudProxy;
        std::function<int()> stopCloud;
        // 1 when an account is stored, else 0 with the missing account told
        // to the device status (the Core's: its core_check_local_account);
        // null: no account. A Wi-Fi-only registration reports by it.
        int (*accountCheck)() = nullptr;
        // The customer configuration's next pull made a full one, as a
        // registration begins and when it stores an account (the Core's;
        // null: nothing).
        std::function<void()> resetCustomerPull;
        // The cloud session registration talks to (the Core's; null: a
        // library that is not there). It outlives the registration.
        const CloudSessionFace* cloud = nullptr;
        // The device behaviours the modes join a network through, and that
        // take the server's time and tell whether one was taken (the Core's;
        // null: a join reaches the product alone with no work log or result
        // handed on, no server time is taken and the clock never counts as
        // set). They outlive the registration.
        CDeviceBehaviour* behaviour = nullptr;
    };
    explicit CRegistration(const Links& links);
    // Joins the mode threads still running.
    ~CRegistration();
    CRegistration(const CRegistration&) = delete;
    CRegistration& operator=(const CRegistration&) = delete;

    // The module's lifecycle and modes (0 or a negative code).
    int Init();
    // Threads still running are joined: none may outlive the module's users.
    int Uninit();
    // Stops every mode (joins their threads) and forgets the user's
    // information.
    int Stop();
    // Runs the modes of the mask not yet running, in a fixed order.
    int Start(int mask);
    int Direct(const cc_direct_register_info& info);
    int DirectQrcode(const char* text);
    // The wired binding the cloud hands over (its fields need not be
    // terminated); -1 without one.
    int UpdateWiredInfo(const RegisterWiredInfo* info);
    // Stops the modes of the mask (joins their threads, but for the smart
    // link and WPS, whose captures are only told to stop).
    void StopByMode(int mask);
    void ClearWiredInfo();
    // A copy of the wired record (under the module lock).
    RegisterWiredInfo WiredInfo();
    // 1 while the mode's stop flag is 0 (its thread runs or has not noticed
    // a stop).
    int ModeRunning(int mode);
    // 1 while the cable mode runs; 1 once a mode has the user's
    // information; 1 while the cable mode runs without it yet (the relay
    // then comes from the wired-bind address).
    int CableModeRunning();
    int UserInfoReceived();
    int WiredBindWaiting();
    void SetUserInfoReceived(int value);
    // The stop-all request of Stop, or the core being stopped; a
    // registration ends its attempts.
    int StopAllRequested();
    // Waits us on the clock seam, cut short by a stop-all; true when stopped.
    bool StopAllWait(int64_t us);
    // Set while the core is stopped: a registration that would start then (a
    // setup thread finishing its Wi-Fi join during the program's stop) makes
    // no attempt, since nothing would be left to abandon its wait for the
    // cloud.
    void SetCoreStopped(int stopped);
    // Runs `start` (the cloud library's start or its proxy's) unless the
    // core is stopped; false when it did not run, else true with start's
    // answer in *result (when given). A core stop waits for a start under
    // way, so the library's stop that follows also ends what this start
    // began; a start after the stop would leave the library's threads
    // running past the program's teardown.
    bool StartCloud(const std::function<int()>& start, int* result = nullptr);
    // The cloud library's calls as the links give them (a call that does
    // nothing and answers 0 where they give none).
    struct CloudCalls {
        std::function<int()> start;
        std::function<int()> startProxy;
        std::function<int()> stop;
    };
    CloudCalls Calls() const;
    // 1 while the access-point exchange waits for the phone; the flag the
    // exchange keeps it in.
    int ApModeWaiting() const;
    std::atomic<int>& ApWaitingFlag();

    // For the mode threads and the camera add. The session the links name,
    // or a library that is not there.
    const CloudSessionFace& Cloud() const;
    // Marks the mode as ended (its stop flag 1), without joining its thread.
    void ModeEnded(int mode);
    // The mode's stop flag (1: stop), for loops that poll it themselves.
    const std::atomic<int>* ModeStopFlag(int mode);
    // Waits us on the clock seam, cut short when the mode is asked to stop;
    // true while the mode should go on.
    bool ModeWait(int mode, int64_t us);
    // The mode that obtained the user's information first since the start
    // wins (true); a later one must end without stopping the others.
    bool ClaimUserInfo(int mode);
    // The user key the QR-code and access-point texts carry, reported with a
    // success; cleared at each start.
    void SetUserKey(const char* key);
    void GetUserKey(char* out, size_t size);
    // The halves of a split QR code kept between the QR mode's scans.
    QrcodeParts& QrParts();
    // The camera add of the links, else RegisterCamera.
    int AddCamera(RegisterRecord* record, int quiet, const char* actionId, int useAuthorisation);
    // A camera add's result handed to the product (nobody is told without
    // the link).
    void DeliverResult(int status, const RegisterReport& report);
    // The customer configuration's next pull made a full one (nothing
    // without the link).
    void ResetCustomerPull();
    // The account check of the links: 1 when an account is stored; 0
    // without one, or without the link.
    int AccountStored();
    // The state machine logs in again with what is stored now (nothing
    // without the link).
    void ReapplyProfile();
    // The device behaviours of the links: a network joined with its reports
    // (CDeviceBehaviour::ConnectWifi), the lookups' requests that hand the
    // server's time to them, and whether a server time was taken (false
    // without them).
    int JoinWifi(const CoreWifiInfo* wifi, const char* actionId, int quiet);
    LookupRequests TimeRequests();
    bool TimeSynced();
    // How far the current binding got (basics/RegisterStage.h), and the
    // record its modes and web requests set; a share of it for a caller
    // that may outlive the registration.
    int32_t Stage() const;
    std::shared_ptr<RegisterStageRecord> StageRecord() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Device operation 63: 1 when a registration starts, 0 once the user's
// information has arrived.
void OnRegInfoStatus(int value);
// The code the product is told for a camera-add result.
int RegisterReportCode(int addResult);
