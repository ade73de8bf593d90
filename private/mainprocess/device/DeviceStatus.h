// The core's connection states and what the product hears of them, the
// registration status of the flat interface, the online flag and the saved
// name of the connected Wi-Fi network.
//
// The state (last state, online flag, the Wi-Fi check's thread) belongs to
// a CDeviceStatus: the core's member, handed to the run as a link, or a
// test's own. The flat account check and registration status below keep
// no state: they log and tell the product only.
//
// Results: 0 or the forwarded result as each operation says.
#pragma once

#include <functional>
#include <memory>

// Connection states (logged by name; only 0x105 and 0x107 reach the product).
enum CoreDeviceStatus {
    STATUS_NOACCOUNT = 0x101,
    STATUS_SETTING = 0x102,
    STATUS_TRYCONNECT = 0x103,
    STATUS_LOGINING = 0x104,
    STATUS_LOGGED = 0x105,
    STATUS_LOGOUTING = 0x106,
    STATUS_LOGOUTTED = 0x107,
    STATUS_WAKEUP = 0x108,
    STATUS_REST = 0x109,
    STATUS_DELETE = 0x10A,
    STATUS_ZIGBEE_PERMIT_JOIN = 0x10B,
    STATUS_ZIGBEE_FORBIT_JOIN = 0x10C,
};

// Server status codes of the product's server-status callback.
enum CoreServerStatus {
    kServerStatusOffline = 2,
    kServerStatusOnline = 3,
    kServerStatusRemoved = 4,
    kServerStatusPay = 5,
    kServerStatusNoService = 6,
};

class CDeviceStatus {
public:
    struct Links {
        // Reports the connected network's name to the cloud (the Core
        // hands the settings report's save_wifi_setting on its cloud
        // session); null: nothing is reported or saved.
        std::function<int(const char* name)> saveWifi;
    };
    explicit CDeviceStatus(const Links& links);
    // Ends a running Wi-Fi check and joins its thread.
    ~CDeviceStatus();
    CDeviceStatus(const CDeviceStatus&) = delete;
    CDeviceStatus& operator=(const CDeviceStatus&) = delete;

    void SetOnline(int flag);
    int GetOnline() const;
    // Starts the Wi-Fi check on its own thread ("CHECK_WIFI"): the connected
    // network's name is reported when it differs from the saved one, at most
    // six attempts 5 s apart, and saved once reported. 0 (also while one
    // runs), or the thread creation's failure. StopWifiCheck and the drop
    // end and join it.
    int CheckWifi();
    // One report of the connected network's name when it differs from the
    // saved one; saved only when the report succeeds. The report's result
    // (0 when nothing was to be done).
    int SaveWifi();
    // Logs the state, tells the product (0x105 -> server status 3, 0x107 ->
    // 2) and remembers it.
    void Report(int status, int value);
    // The last state Report was given (0 before the first).
    int Last() const;
    // True while a Wi-Fi check runs.
    bool WifiCheckRunning() const;
    // Ends a running Wi-Fi check (its wait between attempts at once) and
    // joins its thread; a later CheckWifi starts afresh.
    void StopWifiCheck();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// (status, value): logs the state and tells the product (0x105 -> server
// status 3, 0x107 -> 2), remembering nothing: for callers without the
// status, as the account check below.
void device_status_report(int status, int value);

// The registration status: 1 into *out when an account is stored, else 0
// (the account check's report); 0, or 0xCC008802 for a null out.
int device_status_registration(int* out);

// The state's name, or null for a code outside 0x101..0x10C.
const char* device_status_name(int status);
// The account check: 1 when the user name, product key and secret are all
// stored and not empty; else STATUS_NOACCOUNT is reported (as
// device_status_report) and 0 returned.
int core_check_local_account();
