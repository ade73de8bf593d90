// The device box's interface: what the device services and the layers above
// ask of the facade of the device layer (its identity, configuration and
// folders, fault records, detection events, actions). The box itself is
// CDeviceBox (device/DeviceBox.h); the services below it include only this.
#pragma once

#include <cstdint>
#include <string>

#include "src/base/src/Function.h"

namespace Device {

class IDeviceBox {
   public:
    // (type, action, time in ms, value, extra record): one detection event.
    using DetectCallback = Base::TFunction5<void, int32_t, int32_t, uint64_t, int32_t, void*>;

    // The same object as CDeviceBox::Instance.
    static IDeviceBox* Instance();

    virtual ~IDeviceBox() = default;

    // Start and stop the device services; both return 1.
    virtual int Start() = 0;
    virtual int Stop() = 0;
    // The product directory: scripts, sounds and default files live there.
    virtual const char* GetAppPath() = 0;
    // The configuration directory, "/etc/conf".
    virtual const char* GetConfigPath() = 0;
    virtual int Unused1() { return 0; }
    // Identity and version values ("Firmware", "Board", "DeviceID",
    // "product" ...). False for an unknown key, and for a product name that
    // is empty or "UNKNOWN" or an empty sensor name.
    virtual bool GetDeviceInfo(const char* key, std::string& value) = 0;
    // "RecodeMode" ("Mp4", "Raw"; another mode leaves value alone) and the
    // stream sizes "VideoMain", "VideoMainLow", "VideoSeco", "VideoSnap"
    // as "WxH". False for other keys.
    virtual bool GetStreamInfo(const char* key, std::string& value) = 0;
    // A product setting (section, key) of the device configuration, copied
    // into value (size bytes, always terminated). False when absent.
    virtual bool GetConfig(const char* section, const char* key, char* value, int size) = 0;
    // Records the cause in the reboot-cause log and restarts the device
    // (sync, 4 s, reboot); an in-place update does not restart. Returns 1.
    virtual int write_reboot_cause(const char* cause) = 0;
    // Packs the logs into "/tmp/pelux.tar.gz" and names it in path.
    virtual bool PackLogFiles(std::string& path) = 0;
    // Runs the factory command script with (key, value); true when it
    // exits with 0.
    virtual bool FactoryWrite(const char* key, const char* value) = 0;
    // Factory self-tests: "handlecapacity", "wiredtest", "sdcardtest",
    // "fastircut".
    virtual int FactoryTest(const char* test, const char* argument) = 0;
    // An address is configured on the wired interface.
    virtual bool IsWiredConnected() = 0;
    // The network-change flag is not kept by this device: always 0.
    virtual int GetNetChangeFlag() { return 0; }
    virtual int Unused2() { return 0; }
    // The hardware clock's text. Returns 1.
    virtual int GetRtcTime(std::string& time) = 0;
    virtual void SetNetChangeFlag(int /*flag*/) {}
    // Stops on-device setup. Returns 1.
    virtual int StopSetup() = 0;
    // Named actions: "AutoRegisterStart", "AutoRegisterStop",
    // "localeChanged" (data: the locale), "RUN4G".
    virtual int HandleAction(const char* action, const char* data) = 0;
    virtual int Unused3() { return 1; }
    virtual int Unused4() { return 0; }
    virtual int Unused5() { return 0; }
    virtual int Unused6() { return 0; }
    // Replaces and removes the detection callback; both return 1.
    virtual int SetDetectCallback(const DetectCallback& callback) = 0;
    virtual int ClearDetectCallback() = 0;
    virtual int Unused7() { return 0; }
    virtual int Unused8() { return 0; }
    // Starts (1) or stops (any other value) the pan-tilt cruise. Returns 1.
    virtual int SetPtzCruise(int on) = 0;
    // Maximum level angle, lens level and vertical field angles, lens
    // elevation and depression angles, panorama angle. 0 when the board
    // has no pan-tilt head that tracks or takes panoramas.
    virtual int GetLensAngle(int32_t* maxLevel, int32_t* levelField, int32_t* verticalField,
                             int32_t* elevation, int32_t* depression, int32_t* pano) = 0;
    // State 1 raises event 271 with (action 1, value 1), state 0 with
    // (action 2, value 0). 0 without a callback, else 1.
    virtual int NotifyDetect(int state, uint64_t timeMs, void* extra) = 0;
    virtual int Unused9() { return 0; }
    virtual int Unused10() { return 1; }
    virtual int Unused11() { return 1; }
    // Applies a time zone offset (seconds) when the time zone option is on.
    virtual int ApplyTimeZone(int zone) = 0;
    virtual int Unused12() { return 0; }
    // Records a named fault; the first three occurrences reboot.
    virtual bool WriteException(const char* name) = 0;
    // Forgets a named fault (its service recovered).
    virtual bool DeleteException(const char* name) = 0;
    // End and restart of device registration; both return 1.
    virtual int DeviceRegisterStop() = 0;
    virtual int DeviceRegisterStart() = 0;
    // A wired network was seen (or set so).
    virtual bool IsWiredDetected() = 0;
    virtual int SetWiredDetected(bool detected) = 0;
    // A new dynamic settings document (JSON text), and its removal.
    virtual int SetDevDynConfSetting(const char* json) = 0;
    virtual int ClearDevDynConfSetting() = 0;
    virtual int Unused13() { return 0; }
    // "CpuLoad", "MemLoad", "MemFree", "MemSize", "PktLoss" (an int32 into
    // value, size >= 4) or "SensorName" (text of at most size bytes with
    // its terminator). 0 for an unknown key or no room.
    virtual int GetDeviceResourceInfo(const char* key, void* value, int size) = 0;
    // Calls the detection callback: 0 when none is set, else 1.
    virtual int RaiseDetectEvent(int32_t type, int32_t action, uint64_t timeMs, int32_t value,
                                 void* extra) = 0;
};

}  // namespace Device
