// The customer configuration as the rest of the core sees it: pulled from
// the cloud after each login and applied, pushed by the server, described
// to the cloud at registration (private/mainprocess/setting/BriskoConfig.h has the
// rest). Results: the cloud library's codes, 0 success (-5978: the cloud
// could not be reached, retried by the core).
#pragma once

#include <functional>
#include <memory>

struct CloudSessionFace;

// What the customer configuration keeps between pulls: the entity time of
// the last pull, whether a pull was read, whether the defaults were
// uploaded, and the camera-name pictures fetched. The Core owns one (a test
// makes its own); the functions below work on the living one. Without one
// each pull is a full one and nothing is kept.
//
// It is made with the cloud session the pulls, uploads and key handlers
// reach (the Core's; a test's recording one), which outlives it; null, or
// no living configuration: a library that is not there. The update check's
// key restarts the firmware update's periodic check through
// `startUpdateCheck` (the Core hands the update's); unset, or no living
// configuration: the check is not restarted.
class CCustomerConfig {
public:
    explicit CCustomerConfig(const CloudSessionFace* cloud, std::function<void()> startUpdateCheck = {});
    ~CCustomerConfig();
    CCustomerConfig(const CCustomerConfig&) = delete;
    CCustomerConfig& operator=(const CCustomerConfig&) = delete;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Pulls the device entity, loads and applies it: the pull's code.
int LoadBriskoMessage();
// The face control's Apply alone, before the first login's pull: 0.
int PreApplyBriskoMessage();
void StopBriskoSchedules();
// The next pull of the device entity is a full one.
void ResetBriskoLoadTime();
// 1 once a pull was read.
int IsBriskoConfigLoaded();
// The ability description as a JSON array text for the registration request
// (malloc'd, the caller frees it): 0, or -1 when out is null or none is made.
int GetAbilityDesc(char** out);
// Applies a customer configuration message the server pushed.
void NotifyBriskoMessage(const char* message);
