// The device operations of the product callbacks (table word 0).
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "device/detect/AudioDetect.h"
#include "device/DeviceBox.h"
#include "device/face/FaceBoard.h"
#include "device/ptz/IPtz.h"
#include "device/detect/VideoDetect.h"
#include "sdk/api/cc_product_records.h"
#include "src/adaptor/ProductCallbacks.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/board/host_calls.h"

namespace Adaptor {

namespace {

// Sensitivity levels 1 to 5 of the core; any other level the last entry.
constexpr int kDevicePeopleLevels[6] = {60, 70, 80, 90, 100, 80};
// What the core's stop of a defence alarm asks of the board.
constexpr Device::DefenceAlarmRecord kDeviceAlarmStop = {1, -1, 0, -1, 88, 0, 0, 0, 0};
constexpr int kDeviceLightSeconds = 15;
constexpr int kDeviceAlarmPrompt = 15;
constexpr int64_t kDeviceUploadEndWaitUs = 2000000;

int DeviceSensitivity(int level) {
    return level >= 1 && level <= 5 ? kDevicePeopleLevels[level - 1] : kDevicePeopleLevels[5];
}

}  // namespace

int CProductCallbacks::Device(int op, void* arg) {
    // The time is asked for every log line: answered before anything that
    // could log.
    if (op == 64) {
        if (!arg) return -1;
        const int64_t now = Board::Clock::WallMs();
        std::memcpy(arg, &now, sizeof now);
        return 0;
    }
    // Operations that read or write their record need one; the others
    // (67 and 133 among them) take null.
    bool needsRecord = false;
    switch (op) {
    case 0: case 2: case 5: case 14: case 15: case 16: case 17: case 18: case 19: case 24: case 28: case 32:
    case 34: case 35: case 39: case 40: case 41: case 42: case 45: case 51: case 52: case 68: case 71:
    case 77: case 79: case 83: case 84: case 85: case 86: case 87: case 110: case 132:
        needsRecord = true;
        break;
    default:
        break;
    }
    if (needsRecord && !arg) {
        BASE_LOG(8, "cmd[%d] without its record\n", op);
        return -1;
    }
    int32_t* value = static_cast<int32_t*>(arg);
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    Device::IFaceBoard* face = Services().faceBoard;
    switch (op) {
    case 0:
        BASE_LOG(3, "led switch, value=%d\n", *value);
        if (*value == 0 || *value == 1) m_state.m_ledSwitchState = *value;
        if (face) face->Switch(*value != 0 ? 1 : 0);
        break;
    case 1:
        BASE_LOG(3, "reboot camera\n");
        if (box) box->write_reboot_cause("reboot_by_cmd");
        break;
    case 2: {
        char* buffer = static_cast<char*>(arg);
        std::string path;
        if (box && box->PackLogFiles(path) && !path.empty()) {
            BASE_LOG(3, "pack log files (%s)...\n", path.c_str());
            std::snprintf(buffer, CC_PACK_LOG_PATH_SIZE, "%s", path.c_str());
        } else {
            BASE_LOG(3, "pack log files (%s) is not founded...\n", path.c_str());
        }
        break;
    }
    case 5: {
        int64_t ms = 0;
        std::memcpy(&ms, arg, sizeof ms);
        DeviceSetTime(ms);
        break;
    }
    case 6: case 7: case 8: case 9: case 11: case 13:
        break;
    case 14:
        BASE_LOG(3, "CC_CMD_SET_BUZZ_STATUS value=%d\n", *value);
        break;
    case 15:
        BASE_LOG(3, "CC_CMD_SET_BUZZ_TIME value=%d\n", *value);
        break;
    case 16:
        BASE_LOG(3, "CC_CMD_SET_OPTICAL_ZOOM value=%d\n", *value);
        break;
    case 17:
        BASE_LOG(3, "CC_CMD_SET_LIGHT value=%d\n", *value);
        if (face) face->SetLight(*value);
        break;
    case 18:
        BASE_LOG(3, "CC_CMD_SET_ACOUSTOOPTIC value=%d\n", *value);
        DeviceAcoustoOptic(value);
        break;
    case 19:
        BASE_LOG(3, "CC_CMD_SET_AUTOTRACKING value=%d\n", *value);
        if (ConfigIs("DEVINFO", "MotionTrack", "1") && m_state.m_privateMode.load() == 0) {
            if (*value == 0) {
                Pending().TrackEnable(0);
                Pending().TrackStop();
            } else if (*value == 1) {
                Pending().TrackEnable(1);
                Pending().TrackStart();
            }
        }
        break;
    case 24: {
        int first = 0, signal = 0;
        Pending().GetCurrentWifi(&first, &signal);
        *value = first;
        BASE_LOG(3, "value %d\n", *value);
        break;
    }
    case 28:
        BASE_LOG(3, "CC_CMD_CALL_RESPONSE value=%d\n", *value);
        break;
    case 32:
        BASE_LOG(3, "CC_CMD_SET_PRIVATE_MODE value=%d\n", *value);
        DevicePrivateMode(*value);
        break;
    case 34:
        BASE_LOG(3, "SET_MOTIONTRACK_BACKTIME value=%d\n", *value);
        if (ConfigIs("USERINFO", "MotionTrack", "1")) Pending().TrackStayTime(*value);
        break;
    case 35: {
        const char* locale = static_cast<const char*>(arg);
        BASE_LOG(3, "CC_CMD_GET_LANGUAGE_VALUE %s\n", locale);
        if (box && ConfigIs("USERINFO", "UnifiedVer", "On")) box->HandleAction("localeChanged", locale);
        break;
    }
    case 39:
        BASE_LOG(3, "SET_ACOUSTOOPTIC_ALARM_DUR value=%d\n", *value);
        break;
    case 40:
        BASE_LOG(3, "CC_CMD_SET_MOTION_CAM_STATUS value=%d\n", *value);
        if (ConfigIs("USERINFO", "ThirdPartEvent", "On")) m_state.m_motionPush = *value == 1 ? 1 : 0;
        break;
    case 41:
        BASE_LOG(3, "CC_CMD_SET_SOUND_CAM_STATUS value=%d\n", *value);
        if (Services().audioDetect) {
            if (*value == 1) {
                Services().audioDetect->Start();
            } else {
                Services().audioDetect->Stop();
            }
        }
        break;
    case 42:
        BASE_LOG(3, "CC_CMD_SET_DEVICE_ALARM value=%d\n", *value);
        DeviceDeviceAlarm(value);
        break;
    case 45: {
        const char* zone = static_cast<const char*>(arg);
        BASE_LOG(3, "CC_CMD_SET_NO_DST_TIMEZONE %s\n", zone);
        if (box) box->ApplyTimeZone(static_cast<int>(std::strtol(zone, nullptr, 10)));
        break;
    }
    case 51:
        BASE_LOG(3, "SET_DEFENSE_ALARM\n");
        DeviceDefenceAlarm(arg);
        break;
    case 52:
        BASE_LOG(3, "CC_CMD_SET_PEOPLE_STATUS value=%d\n", *value);
        Pending().SetBodyDetectStatus(*value == 1 ? 1 : 0);
        break;
    case 67:
        BASE_LOG(3, "CC_CMD_SET_DEVICE_PARAM\n");
        if (arg && box) {
            const std::string copy(static_cast<const char*>(arg));
            box->SetDevDynConfSetting(copy.c_str());
        }
        break;
    case 68:
        BASE_LOG(3, "CC_CMD_SET_PEOPLE_SENSITIVITY value=%d\n", *value);
        if (Services().videoDetect) Services().videoDetect->SetMotionSensitivity(DeviceSensitivity(*value), 2);
        break;
    case 69:
        BASE_LOG(3, "CC_CMD_STOP_DEFENSE_ALARM\n");
        if (face) face->SetDefenceAlarm(kDeviceAlarmStop);
        break;
    case 70:
        BASE_LOG(3, "CC_CMD_SET_QUIT_UPLOAD_DEVICE_LOG\n");
        Board::Clock::SleepUs(kDeviceUploadEndWaitUs);
        if (box) box->write_reboot_cause("reboot_by_upload_log_end");
        break;
    case 71:
        BASE_LOG(3, "set mtu size to %d\n", *value);
        DeviceMtu(*value);
        break;
    case 77:
        BASE_LOG(3, "CC_CMD_SET_REGION_HACK value=%d\n", *value);
        if (*value != 0) {
            m_state.m_regionHackPush = 1;
        } else {
            m_state.m_regionHackPush = 0;
            BASE_LOG(3, "g_region_hack_push closed (%d)\n", 0);
        }
        break;
    case 79:
        BASE_LOG(3, "CC_CMD_REGION_HACK_REGION\n");
        DeviceRegionHack(arg);
        break;
    case 83:
        return DeviceResource("CpuLoad", arg);
    case 84:
        return DeviceResource("MemLoad", arg);
    case 85: {
        int first = 0, signal = 0;
        Pending().GetCurrentWifi(&first, &signal);
        *value = signal;
        BASE_LOG(3, "CC_CMD_GET_WIFI_SIGNAL_LEVEL %d\n", signal);
        break;
    }
    case 86:
        return DeviceResource("MemFree", arg);
    case 87:
        return DeviceResource("PktLoss", arg);
    case 110:
        BASE_LOG(3, "CC_CMD_SET_AI_DETECTION_REGION\n");
        DeviceAiRegion(arg);
        break;
    case 132:
        BASE_LOG(3, "CC_CMD_GET_SNAPSHOT\n");
        return DeviceSnapshot(arg);
    case 133:
        BASE_LOG(3, "CC_CMD_RELEASE_SNAPSHOT\n");
        if (arg) {
            cc_snapshot* snapshot = static_cast<cc_snapshot*>(arg);
            std::free(snapshot->data);
            snapshot->data = nullptr;
            snapshot->length = 0;
            snapshot->buffer_size = 0;
        }
        break;
    default:
        BASE_LOG(3, "cmd[%d] not legality\n", op);
        break;
    }
    return 0;
}

int CProductCallbacks::DeviceResource(const char* name, void* arg) {
    int32_t out = 0;
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    if (box) box->GetDeviceResourceInfo(name, &out, sizeof out);
    std::memcpy(arg, &out, sizeof out);
    BASE_LOG(3, "%s %d\n", name, out);
    return 0;
}

void CProductCallbacks::DeviceSetTime(int64_t ms) {
    struct timeval tv {};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = 0;
    Board::SetSystemTime(tv);
    struct tm local {};
    const time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &local);
    BASE_LOG(3, "CC_CMD_SET_SYSTEM_TIME\n");
    BASE_LOG(3, "@@@@%d:%d:%d %d:%d:%d\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour + 8,
             local.tm_min, local.tm_sec);
}

void CProductCallbacks::DeviceMtu(int size) {
    const std::string mtu = std::to_string(size);
    if (ConfigIs("USERINFO", "SupportWiFi", "On")) Board::RunArgv({"ifconfig", "wlan0", "mtu", mtu, "up"});
    if (ConfigIs("USERINFO", "WiredNic", "On")) Board::RunArgv({"ifconfig", "eth0", "mtu", mtu, "up"});
}

int CProductCallbacks::DeviceAcoustoOptic(int32_t* value) {
    Device::IFaceBoard* face = Services().faceBoard;
    if (*value == 1) {
        if (Pending().SpeakerPlaying()) {
            *value = 2;
            return 0;
        }
        if (face) {
            face->SetLightTimed(kDeviceLightSeconds);
            face->SetGuardLamp(1, 120, 1, 2, 20, 15);
        }
        *value = Pending().PlayTipsRepeat(kDeviceAlarmPrompt, 15);
    } else if (*value == 0 || *value == 4) {
        if (face) {
            face->SetLightTimed(0);
            face->SetGuardLamp(0, 0, 0, 0, 0, 0);
        }
        *value = Pending().StopSpeaker();
    } else {
        *value = 0;
    }
    return 0;
}

int CProductCallbacks::DeviceDeviceAlarm(int32_t* value) {
    if (*value == 1) {
        *value = Pending().PlayTipsRepeat(kDeviceAlarmPrompt, 10);
    } else if (*value == 0 || *value == 4) {
        *value = Pending().StopSpeaker();
    } else {
        *value = 0;
    }
    return 0;
}

void CProductCallbacks::DevicePrivateMode(int value) {
    const bool online = m_state.m_serverStatus.load() == 3;
    const bool tracker = ConfigIs("DEVINFO", "MotionTrack", "1");
    if (value == 1) {
        if (online) m_state.m_privacyRequest = 0;
        if (tracker && Pending().TrackStatus() != 0) Pending().TrackStart();
        m_state.m_privateMode = 0;
    } else if (value == 0) {
        std::shared_ptr<Device::IPtz> ptz = Services().ptz ? Services().ptz() : nullptr;
        if (ptz && ConfigIs("DEVINFO", "PtzCruise", "1")) ptz->SetAutoCruise(0, 0);
        if (m_state.m_panoramaRunning.load() != 0) {
            if (ptz) ptz->SetPanoStatus(0, 0, 1);
            m_state.m_panoramaRunning = 0;
        }
        if (tracker && Pending().TrackStatus() != 0) Pending().TrackStop();
        if (online) m_state.m_privacyRequest = 1;
        m_state.m_privateMode = 1;
    }
}

void CProductCallbacks::DeviceDefenceAlarm(const void* arg) {
    cc_defence_alarm alarm;
    std::memcpy(&alarm, arg, sizeof alarm);
    Device::DefenceAlarmRecord record{};
    record.mode = alarm.mode != 0 ? 1 : 0;
    record.status = alarm.mode != 0 ? -1 : alarm.duration;
    int32_t* rest = &record.timeMode;
    // Seven words follow in both records.
    std::memcpy(rest, alarm.words, sizeof alarm.words);
    const bool talkFirst = ConfigIs("DEVINFO", "AudioTalkPriority", "1");
    if (talkFirst && m_state.m_talkState.load() != 0) {
        BASE_LOG(3, "talking: defence alarm not started\n");
        return;
    }
    if (Services().faceBoard) Services().faceBoard->SetDefenceAlarm(record);
}

void CProductCallbacks::DeviceRegionHack(const void* arg) {
    const cc_point_region* region = static_cast<const cc_point_region*>(arg);
    bool anySet = false;
    if (region->count > 0 && region->points) {
        for (int i = 0; i < region->count; ++i) {
            anySet = anySet || region->points[i].x != 0 || region->points[i].y != 0;
        }
    }
    if (!anySet) {
        m_state.m_regionHackPush = 0;
        BASE_LOG(3, "g_region_hack_push closed (%d)\n", 0);
        return;
    }
    // Only the points the core set go on, with their own count.
    std::vector<Device::MotionPoint> points;
    points.reserve(static_cast<size_t>(region->count));
    for (int i = 0; i < region->count; ++i) points.push_back({region->points[i].x, region->points[i].y});
    if (Services().videoDetect) {
        Services().videoDetect->SetHarkMotionRegion(points.data(), static_cast<int>(points.size()), 4);
    }
}

void CProductCallbacks::DeviceAiRegion(const void* arg) {
    const cc_ai_regions* regions = static_cast<const cc_ai_regions*>(arg);
    Device::MotionPoint points[4] = {};
    if (regions->count >= 1 && regions->regions && regions->regions->points) {
        const int count = regions->regions->count < 4 ? regions->regions->count : 4;
        for (int i = 0; i < count; ++i) points[i] = {regions->regions->points[i].x, regions->regions->points[i].y};
    }
    const int pointCount = regions->count >= 1 ? 4 : 0;
    if (Services().videoDetect) Services().videoDetect->SetAiMotionRegion(points, pointCount, 4);
}

int CProductCallbacks::DeviceSnapshot(void* arg) {
    cc_snapshot* snapshot = static_cast<cc_snapshot*>(arg);
    Base::CPacket packet;
    if (Services().videoEncoder) packet = Services().videoEncoder->GetLastFrame(1);
    if (packet && packet.Data() && packet.Size() > 0) {
        const int size = packet.Size();
        BASE_LOG(3, "get snapshot size is %d\n", size);
        void* copy = std::malloc(static_cast<size_t>(size));
        if (!copy) return -1;
        std::memcpy(copy, packet.Data(), static_cast<size_t>(size));
        snapshot->data = copy;
        snapshot->length = size;
        snapshot->buffer_size = size;
        return 0;
    }
    if (Services().videoEncoder && ConfigIs("USERINFO", "DetectAndImage", "On")) {
        return Services().videoEncoder->CopyLastPicture();
    }
    return -1;
}

}  // namespace Adaptor
