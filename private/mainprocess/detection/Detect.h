// The detection process thread: the core's housekeeping thread. Once a
// minute, or when asked, it decides whether the SD card may record and in
// which file format and starts or stops recording; it hands registration
// results to the product, uploads SD-card status changes to the cloud with
// its own back-off, reports the SIM information and writes the reboot cause
// at start. Other threads only set flags and wake it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

struct CloudSessionFace;
struct SDCardRecorderFace;

// What the thread and the card-status entry reach above the detection: the
// application table's card recording, the device status's account check, the
// stream process's login status, the setting report's card-status save,
// and the cloud session and card recorder. The Core owns one with the
// product's and hands it to the modules that ask the thread (the run,
// registration, the device behaviours, the firmware update, and the card
// control through the living Core); a test makes its own. It owns the
// running thread and its state: the start and stop work on it, and its
// drop ends and joins a thread still running.
class CDetect {
public:
    struct Links {
        // The application table's card recording: 1 while it records, a
        // start in a format (1 MP4, 2 raw), a stop, and the writer of an
        // unplugged card closed (null: not recording, nothing done).
        int (*isRecording)() = nullptr;
        int (*startRecording)(int format) = nullptr;
        int (*stopRecording)() = nullptr;
        int (*unplugCard)() = nullptr;
        // The device status's account check: 1 when user name, product key and
        // secret are stored (null: none stored).
        int (*checkAccount)() = nullptr;
        // The stream process's login status (null: offline, no service).
        std::function<void(int* online, int* service)> loginStatus;
        // The card's status (1 no card, 2 abnormal, 3 ready ...) saved to
        // the cloud: 0, else failed (null: -1).
        std::function<int(int status)> saveCardStatus;
        // The cloud session of the reboot cause's work log and the card
        // recorder the checks ask (null: none).
        std::shared_ptr<const CloudSessionFace> cloud;
        std::shared_ptr<const SDCardRecorderFace> recorder;
    };

    explicit CDetect(const Links& links);
    ~CDetect();
    CDetect(const CDetect&) = delete;
    CDetect& operator=(const CDetect&) = delete;

    // Starts the thread "DETECTTHREAD" (once): 0, -1 when it cannot start.
    int Start();
    // Stops and joins it (nothing to join when it does not run); the SIM
    // report's failed tries and the delay of a failed recording's restart
    // start over either way.
    void Stop();
    // Asks the thread to check the SD card now and wakes it.
    void RequestSDCheck();
    // Hands a registration result (product code, 648-byte record, copied)
    // to the thread, which passes it to the product.
    void DeliverRegisterResult(int code, const void* record);
    // A new SD-card status from the core (1 no card, 2 abnormal, 3 ready
    // ...): queued for upload, with an SD check. `flag` set: an abnormal
    // status while no card is known is ignored. Status 1 unplugs the
    // card's recording.
    void UpdateSDCardStatus(int status, int flag);
    // The recorder gave up after failed card writes (called from the
    // recording buffer's thread): the card's abnormal status goes to the
    // cloud, and the thread starts recording again after a delay (10 s,
    // doubled after each failure that follows, at most the check period).
    void CardWriteFailed();
    // A key frame reached the card again after such a failure: the card's
    // status goes back to ready and the delay to its first length.
    void CardWriteRecovered();
    // Asks the thread to report the SIM information (until it succeeds).
    void RequestSimReport();

    // What the thread does, reachable for tests and for its own loop:
    // one SD check (starts or stops recording through the application
    // table, and starts a recording whose writes failed again once its
    // delay is over);
    void CheckSDCardRecording();
    // the SIM report: 1 reported, 0 failed, -1 not tried (offline, within
    // 60 s of the last failure, or 10 failures reached);
    int CheckReportSimcardInfo();
    // the monotonic deadline (µs) of the thread's wait in progress, 0 when
    // it is not waiting; the wait lasts the status upload's retry delay, or
    // until the restart of a failed recording when that comes first.
    int64_t WaitDeadlineUs() const;

    // The links, the thread and the state they share.
    struct State;

private:
    const std::unique_ptr<State> m_state;
};

// Size of a registration result record: error code (int32), user text
// [256], error text [256], user key text [132].
constexpr int kDetectRegisterRecordSize = 648;

// The system-time check: 1 when the clock is valid and not forced, else 0
// (the clock is never changed here).
int DetectCheckSystemTime(int force);
// The wall clock in µs counts as set.
bool DetectClockValid(int64_t wallUs);
// No periodic system-time check is scheduled by this module, so there is
// no timer to stop (the run's link for it).
void DetectStopSystemTimeTimer();
