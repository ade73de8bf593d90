// The customer configuration's audio, service and device keys: speaker and
// doorbell volumes, the silent period, the alarm sound, the priorities of the
// audio sources, the RTMP audio buffer, the firmware update check, the key
// parameter, free-form device parameters, the cloud session's running
// parameters, direct storage, microSD recording, the car environment, the
// third-event notice and the report of the device's IP addresses.
//
// Handlers follow the key table's contract (BriskoConfig.h): they answer 0
// (the IP report -1 when it cannot report) and read every member through
// the strict readers, so a member of another type counts as missing.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "private/mainprocess/setting/BriskoConfig.h"

// The group's rows, for the key table.
std::vector<BriskoKeyEntry> BriskoAudioServiceKeys();

// What the service keys change outside the core's store and product.
struct BriskoServiceLinks {
    // The audio arbitration's priority of a play type (type 1..6, priority).
    std::function<void(int type, int priority)> setAudioPriority;
    // The RTMP broadcast's buffer length.
    std::function<void(int ms)> setRtmpBufferMs;
    // Restarts the firmware update's periodic check.
    std::function<void()> startCheckUpdate;
    // Starts an upload of the application logs to the cloud.
    std::function<void()> uploadAppLog;
    // Registers the log upload's full-log callback with the core logger.
    std::function<void()> registerFullLog;
    // The cloud session the running parameters go to (null: a library that
    // is not there).
    const CloudSessionFace* cloud = nullptr;

    // The customer configuration's: what it was handed, and the log
    // uploads on its cloud session.
    static BriskoServiceLinks Of(const CCustomerConfig::Links& config);
};

// The keys whose effects leave the core: priorities (1163), the RTMP buffer
// (1092), the update check (1040) and the running parameters (1052). The
// application-log upload starts at most once per instance, from any thread.
// The customer configuration owns the one its key handlers reach.
class CBriskoServiceKeys {
public:
    explicit CBriskoServiceKeys(BriskoServiceLinks links);

    // {"talk","alarm","iot","broadcast","appease","schedule"}: types 1 to 6.
    void AudioPlayPriority(const Internal::Json::Value& value);
    // {"buffer": ms}, with feature 605 only.
    void RtmpAudioParams(const Internal::Json::Value& value);
    // {"interval","wait"}: parameters 96 and 97, then the check restarts.
    void UpdateCheck(const Internal::Json::Value& value);
    // The running parameters as JSON text; text that does not parse is ignored.
    void OnRunningParam(const char* text);

private:
    BriskoServiceLinks m_links;
    std::atomic<bool> m_appLogStarted{false};
};

// --- handlers of the table (also for tests) ---------------------------------

int SpeakerVolumeDefaultValueCb(const CCustomerConfig::Links& links, int* keyId, std::string* value, int row);
int DoorBellVolumeDefaultValueCb(const CCustomerConfig::Links& links, int* keyId, std::string* value, int row);
// The running parameters to the service keys of the links' configuration.
void OnRunningParam(const CCustomerConfig::Links& links, const char* text);

// The IP address report: the list the cloud holds (key 1155) becomes the
// last reported one; after a pull, the product's current list is uploaded
// when it differs from it.
int LoadBriskoIpaddrInfo(const CCustomerConfig::Links& links, const Internal::Json::Value& entity, int row);
// Reports a current list (already read from the product) to the links'
// cloud session: 0.
int ReportIpaddrInfo(const CCustomerConfig::Links& links, const void* currentList);
