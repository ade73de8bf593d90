// The device box's dynamic settings: the receivers through which the cloud
// service retunes the device, and the process-wide values they share with
// the device box (record mode, settings-ready flag).
//
// Each receiver takes one setting record (value n below is values[n-1]);
// a null record or one whose valid flag is clear changes nothing. All
// return 1.
#pragma once

#include <cstdint>
#include <vector>

#include "device/dynsetting/DevDynSettingParams.h"

namespace Device {
namespace DevDyn {

// "sp1", "spgc2063": values 1 to 8 become the software light sensor's
// thresholds (day-to-night EV, three night-to-day EVs, night-to-day GR
// gain, two gain sums, GB).
int SoftPhotosensitive(DevDynSettingParams* params);
// "hp1": values 1 to 3 the light sensor's night, day-low and day
// thresholds; values 4 and 5 the extended pair, only when both are >= 1.
int HardPhotosensor(DevDynSettingParams* params);
// "isp1": value 1 picks the day scene, value 2 the night scene.
int IspScene(DevDynSettingParams* params);
// "em1", "es1": codec type, width, height, frame rate, (ignored), bit rate,
// maximum QP, minimum QP, GOP of the main or second stream. Before the
// settings are ready they only update the stored stream settings; after,
// the running encoder takes them.
int MainStream(DevDynSettingParams* params);
int SecondStream(DevDynSettingParams* params);
// "vm1": microphone volume and gain, speaker volume and gain, noise
// reduction level.
int AudioLevel(DevDynSettingParams* params);
// "rm1": the record mode (value 1), only with the SD card option on.
int RecordModeSetting(DevDynSettingParams* params);
// "bd1": people-detection sensitivities value 1 / value 2 (tracking) and
// value 3 / value 4 (detection), each only when both are positive; only on
// boards with people detection.
int PeopleDetect(DevDynSettingParams* params);

struct Entry {
    const char* name;
    DevDynSettingCallback callback;
};

// The receivers this board registers, in registration order: the light
// sensor's ("sp1", "spgc2063" or "hp1" by board and sensor), "isp1", "em1",
// "es1", "vm1", "rm1" (SD card option on), "bd1" (people detection).
std::vector<Entry> Registrations();
// The same receivers in the order stored values are applied at start:
// "em1", "es1", "isp1", "vm1", "rm1", "bd1", then the light sensor's.
std::vector<Entry> ApplyOrder(const std::vector<Entry>& registered);

// The scenes an "isp1" record picks: null leaves that mode's scene as it
// is. Day (value 1): 1 "", 2 "dh", 3 "hk", 4 "wlw". Night (value 2):
// 1 "", 4 "gb", 5 "wlw".
const char* DayScene(int32_t value);
const char* NightScene(int32_t value);

// Record mode: 0 none, 1 MP4, 2 raw.
int32_t RecordMode();
void SetRecordMode(int32_t mode);
// False until the device box has applied the stored settings at start.
bool SettingsReady();
void SetSettingsReady(bool ready);

}  // namespace DevDyn

// Gives an image mode (0 day, 1 colour night, 2 night) its scene.
void DeviceBoxSetScene(int mode, const char* name);

}  // namespace Device
