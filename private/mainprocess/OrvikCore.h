// The camera core's own table: its lifecycle, the connection state machine
// and the jobs of its worker thread, reached by the application table.
#pragma once

#include <functional>
#include <memory>

#include "sdk/api/cc_api.h"

class CDeviceStatus;
class CFaceSync;
class CLookupPacing;
class CSchedules;
class CCustomerConfig;
struct CloudSessionFace;
struct StreamProcessOps;

struct OrvikCoreOps {
    int (*Init)();
    int (*Uninit)();
    int (*Start)();
    int (*Stop)();
    int (*Reset)();
    int (*ReapplyProfile)();
    int (*ExternalMessageHandle)(int subtype, const void* data, int length);
    int (*StartRegister)(int mode);
    int (*DirectRegister)(cc_direct_register_info info);
    int (*QrcodeDirectRegister)(const char* text);
    int (*StopRegister)();
    int (*DoSleepServer)();
    // 1 when user name, product key and secret are stored, else 0 (and
    // STATUS_NOACCOUNT is reported).
    int (*CheckLocalAccount)();
    int (*Suspend)(void* keepAlive);
    int (*Restore)(void* restore, int value);
    // With a configuration folder: the stores' files back to their defaults
    // and the cloud library's work log 1 emptied. 0.
    int (*ResetAllFiles)();
    int (*SDCardEvent)(int status, int value, int ignored);
};

// The process-wide table, filled on the first call.
const OrvikCoreOps* OrvikCoreGetOps();

// The core's run state (queue, worker, time-sync thread, pauses, what it
// reported) and the modules its worker and state machine drive. The Core
// owns one (Core::Links::orvik, the product's modules unless a test hands
// in its own), so each Core starts from a fresh run state. While a Core
// lives the table works on its run and drives its links (every one set);
// without one (before cc_api_init, after the Core is dropped, in tests of
// other modules) the table works on the process's own run state and
// drives the product's modules. The worker and the time-sync thread are
// handed the run they belong to. Ending the run (End, which the Core
// calls first at its drop, while its members are still reached through
// it, and the drop does too): the pauses end, the time-sync thread and the
// worker are joined. What the run started through the links (detection,
// server messages, the library, the schedules) is the core's stop's to
// end.
class COrvikCore {
public:
    struct Links {
        // The device profile after the online check, through the run's
        // cloud session: nonzero once loaded (the Core's: the configuration
        // centre's, with the firmware update's recovery; null: never loaded).
        std::function<int(const CloudSessionFace& cloud)> loadProfile;
        // The detection thread: its start and stop, its reset when the
        // account is cleared, a card status (status, flag) and the end of
        // its system-time timer (the Core's detection, which outlives the
        // run state; null: no detection, nothing done).
        std::function<int()> detectStart;
        std::function<void()> detectStop;
        std::function<void()> detectReset;
        std::function<void(int status, int flag)> detectCardStatus;
        void (*detectStopTimeTimer)() = nullptr;
        // The server-message queue, started on the run's cloud session (the
        // Core's; null: none started).
        std::function<int(const CloudSessionFace& cloud)> messagesStart;
        void (*messagesStop)() = nullptr;
        // The outcome of a Wi-Fi switch the server ordered, after the next
        // login, on the run's cloud session.
        int (*wifiSwitchStatus)(const CloudSessionFace& cloud, int result) = nullptr;
        // Firmware update: started after the profile load, stopped with the
        // core, the device's versions on the worker's order (the Core's
        // update, which outlives the run state; null: none).
        std::function<int()> firmwareStart;
        std::function<void()> firmwareStop;
        std::function<int()> firmwareDeviceInfo;
        // The cloud session the run's work logs and setting ends go to (the
        // Core's, which outlives the run state; null: a library that is not
        // there).
        const CloudSessionFace* cloud = nullptr;
        // The face synchronisation the worker's face job runs (the Core's,
        // which outlives the run state; null: none runs).
        CFaceSync* faces = nullptr;
        // The setting-centre schedules: started with the run, stopped with
        // it and re-evaluated after each profile load (the Core's, which
        // outlives the run state; null: none).
        CSchedules* schedules = nullptr;
        // The customer configuration: pulled on the worker's notice, its
        // face control applied before the first login, its schedules
        // stopped when the account is cleared (the Core's, which outlives
        // the run state; null: none).
        CCustomerConfig* customer = nullptr;
        // The device status the run's connection states, online flag and
        // Wi-Fi report go to (the Core's, which outlives the run state;
        // null: the states are only logged and told to the product).
        CDeviceStatus* status = nullptr;
        // The library table the run starts, stops, logs in, suspends and
        // restores (the Core's bridge's; null: a library that is not there,
        // StreamProcessAbsent).
        const StreamProcessOps* stream = nullptr;
        // The server lookups' pacing: the time-sync thread asks the time
        // through it and the stop forgets it (the Core's, which outlives the
        // run state; null: no time is asked, nothing forgotten).
        CLookupPacing* lookup = nullptr;
    };
    // The product's: the Wi-Fi switch report and the detection's timer; the
    // Core adds what reaches its members (the detection, the device status,
    // the profile load, the server-message queue, the firmware update).
    static Links ProductLinks();

    explicit COrvikCore(const Links& links = ProductLinks());
    ~COrvikCore();
    COrvikCore(const COrvikCore&) = delete;
    COrvikCore& operator=(const COrvikCore&) = delete;

    // Ends a run still going; a second end has nothing left to do, unless
    // the run was started again in between.
    void End();

    struct State;
    // What the table's calls work on while this run is the living Core's.
    State& Own() { return *m_state; }

private:
    std::unique_ptr<State> m_state;
};

// Appends a message of the type to the core queue: 0, or -1 when intake is
// off (every type but 1 is then logged and dropped) or the worker is not
// running.
int InsertMessage2Queue(int type);

// The pause the core's worker is in (seconds, 0 when none) and how many
// pauses it began: back-off, offline re-checks, a server's sleep.
void OrvikCorePauseInfo(int* seconds, int* count);
