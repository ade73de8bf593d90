// The customer configuration as the rest of the core sees it: pulled from
// the cloud after each login and applied, pushed by the server, described
// to the cloud at registration (private/mainprocess/setting/BriskoConfig.h has the
// rest). Results: the cloud library's codes, 0 success (-5978: the cloud
// could not be reached, retried by the core).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CScheduleProcess;
struct CloudSessionFace;
struct SDCardRecorderFace;

// What the customer configuration keeps between pulls: the entity time of
// the last pull, whether a pull was read, whether the defaults were
// uploaded, and the camera-name pictures fetched; and the objects its keys
// drive (the service keys, the payment schedule). The Core owns one (a test
// makes its own) and hands it to those that pull, push, stop and ask it
// (the run, the server messages, registration, the schedule process); its
// key handlers are called with its links, its state in them.
class CCustomerConfig {
public:
    struct State;

    // What the configuration reaches outside the setting folder; what is
    // handed outlives it. An unset one is skipped.
    struct Links {
        // The cloud session the pulls, uploads, key handlers, the stored
        // settings' apply and the settings reports reach (the Core's; a
        // test's recording one); null: a library that is not there.
        const CloudSessionFace* cloud = nullptr;
        // The card recorder the record mode and the recording keys set.
        const SDCardRecorderFace* recorder = nullptr;
        // The update check's key restarts the firmware update's periodic
        // check (the Core hands the update's).
        std::function<void()> startUpdateCheck;
        // Has the core's worker pull the device entity again (the Core
        // hands the run's notice entry): after the description or the
        // defaults were uploaded.
        std::function<void()> requestPull;
        // The media to the cloud starts and stops with the camera status
        // (the Core hands the stream process's).
        std::function<void()> startSending;
        std::function<void()> stopSending;
        // The audio sources' priorities (type 1..6) and the RTMP
        // broadcast's buffer length.
        std::function<void(int type, int priority)> setAudioPriority;
        std::function<void(int ms)> setRtmpBufferMs;
        // The event filter's payment flag the payment schedule sets every
        // second (1: payment events pass), its combine span in seconds and
        // the event types it records on the microSD card (the Core hands
        // its filter's; null: not told).
        std::function<void(int flag)> setPaymentFilter;
        std::function<void(int seconds)> setCombineSpan;
        std::function<void(uint64_t mask)> setCardEventMask;
        // The schedule process the schedule keys fill and the schedules'
        // stop stops (the Core's; null: the keys change no task).
        CScheduleProcess* schedule = nullptr;
        // The configuration's own state, set by the configuration in the
        // links it keeps and calls its key handlers with (what they keep
        // between calls: the pull's kind, the service keys, the payment
        // schedule, the pictures fetched); null in links a caller makes:
        // the handlers then keep nothing.
        State* state = nullptr;
    };

    explicit CCustomerConfig(Links links);
    ~CCustomerConfig();
    CCustomerConfig(const CCustomerConfig&) = delete;
    CCustomerConfig& operator=(const CCustomerConfig&) = delete;

    // Pulls the device entity, loads and applies it: the pull's code.
    int Load();
    // The face control's Apply alone, before the first login's pull: 0.
    int PreApply();
    // Applies the locally kept values.
    void Apply();
    // Uploads the defaults of every supported key: the upload's code.
    int Save();
    // Applies a customer configuration message the server pushed.
    void Notify(const char* message);
    // The payment schedule and the schedule process handed stopped.
    void StopSchedules();
    // The next pull of the device entity is a full one.
    void ResetLoadTime();
    // 1 once a pull was read.
    int IsLoaded() const;

    // The links it was made with, its state in them.
    const Links& GetLinks() const;
    // What it keeps (setting/BriskoConfig.h).
    State& GetState() { return *m_state; }

private:
    std::unique_ptr<State> m_state;
};

// The ability description as a JSON array text for the registration request
// (malloc'd, the caller frees it): 0, or -1 when out is null or none is made.
int GetAbilityDesc(char** out);
