// The adaptor's handlers of detections and device signals: motion, sound,
// people, off-duty and payment detections become core events (with the last
// picture where the product wants one), pan-tilt reports and panorama pieces
// go to the core, and the card's hot-plug notices become microSD reports.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/log_escape.h"
#include "bases/common/secret_words.h"
#include "device/DeviceBox.h"
#include "device/ptz/IPtz.h"
#include "device/bodydetect/BodyDetect.h"
#include "device/ptz/PtzHost.h"
#include "sdk/api/cc_api.h"
#include "src/adaptor/ProductCallbacks.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/Log.h"
#include "bases/bus/Notices.h"

namespace Adaptor {

namespace {

constexpr int kDetectMotion = 0;
constexpr int kDetectSound = 1;
constexpr int kDetectPerson = 23;
constexpr int kDetectOffDuty = 26;
constexpr int kDetectPayment = 27;
constexpr int kDetectWiredEvent = 72;

// The notice's record, or false when the payload is not one: the bus
// passes whatever a publisher gave, so the size is checked before a read.
bool DetectRecord(const void* data, int size, Manager::DetectInfo* info) {
    if (!data || size != Manager::Notice::kDetectInfoSize) return false;
    std::memcpy(info, data, sizeof *info);
    return true;
}

uint64_t DetectAddress(const void* data) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
}

}  // namespace

int CardRecordKind() {
    std::string kind;
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    return box && box->GetStreamInfo("RecodeMode", kind) && kind == "Mp4" ? 2 : 1;
}

// The last picture into the record's picture fields; the packet keeps the
// bytes alive until the event call is done. The length, below 1 for none.
int CProductCallbacks::EventPicture(cc_event_attribute& record, Base::CPacket& packet) {
    if (Services().videoEncoder) packet = Services().videoEncoder->GetLastFrame(1);
    if (packet && packet.Data() && packet.Size() > 0) {
        record.words[2] = packet.Size();
        record.picture = DetectAddress(packet.Data());
        return packet.Size();
    }
    // Only with the detection picture buffer; the device's encoder has no
    // copy of its own and answers -1.
    const bool buffer = ConfigIs("USERINFO", "DetectAndImage", "On");
    const int length = buffer && Services().videoEncoder ? Services().videoEncoder->CopyLastPicture() : -1;
    record.words[2] = length;
    return length;
}

int CProductCallbacks::Detect(const void* data, int size) {
    Manager::DetectInfo info{};
    if (!DetectRecord(data, size, &info)) return 0;
    BASE_LOG(3, "DetectCallback event type:%d action:%d\n", info.type, info.action);
    cc_event_attribute record{};
    const uint64_t time = info.timeMs;
    switch (info.type) {
        case kDetectMotion:
        case kDetectSound: {
            const bool motion = info.type == kDetectMotion;
            if (motion && m_state.m_motionPush.load() == 0) {
                BASE_LOG(3, "ThirdPartEvent MOTION push closed\n");
                return 0;
            }
            if (!motion && m_state.m_soundPush.load() != 1) return 0;
            if (!ConfigIs("USERINFO", "DetectAndImage", "On")) {
                m_state.Core().set_event(time, info.type, info.action, nullptr);
                return 0;
            }
            Base::CPacket packet;
            // Only the start of an event carries a picture.
            if (info.action == 0 && EventPicture(record, packet) < 1) record = cc_event_attribute{};
            if (ConfigIs("USERINFO", "ThirdPartEvent", "On") || ConfigIs("USERINFO", "CommonThirdEvent", "On")) {
                record.extra = CC_EVENT_MODE_FORWARD;
            }
            m_state.Core().set_event(time, info.type, info.action, &record);
            return 0;
        }
        case 5: m_state.Core().set_event(time, 15, 2, nullptr); return 0;
        case 16: m_state.Core().set_event(time, 16, 2, nullptr); return 0;
        case 22: m_state.Core().set_event(time, 36, 2, nullptr); return 0;
        case 28:
            if (m_state.m_regionHackPush.load() != 0) {
                m_state.Core().set_event(time, 32, info.action, nullptr);
            } else {
                BASE_LOG(3, "event type:%d\n", info.type);
            }
            return 0;
        case 29: m_state.Core().set_event(time, 29, info.action, nullptr); return 0;
        case 30:
            if (info.action == 1) {
                Base::CPacket packet;
                if (EventPicture(record, packet) < 1) record = cc_event_attribute{};
                record.extra = CC_EVENT_MODE_RICH_TEXT;
                m_state.Core().set_event(time, 41, 1, &record);
            } else {
                m_state.Core().set_event(time, 41, info.action, nullptr);
            }
            return 0;
        default: BASE_LOG(3, "event type:%d\n", info.type); return 0;
    }
}

int CProductCallbacks::BodyDetect(const void* data, int size) {
    Manager::DetectInfo info{};
    if (!DetectRecord(data, size, &info)) return 0;
    BASE_LOG(3, "BodyDetectCallback event type:%d\n", info.type);
    const auto* picture = info.Detail<Device::BodyPictureDetail>();
    const bool toThirdPart = ConfigIs("USERINFO", "ImageToThirdPart", "On");
    const bool commonThird = ConfigIs("USERINFO", "CommonThirdEvent", "On");
    cc_event_attribute record{};
    if (info.type == kDetectPerson) {
        const bool thirdParty = commonThird || ConfigIs("USERINFO", "ThirdPartEvent", "On");
        if (!picture) {
            record.extra = CC_EVENT_MODE_FORWARD;
            m_state.Core().set_event(info.timeMs, kDetectPerson, info.action, thirdParty ? &record : nullptr);
            return 0;
        }
        if (ConfigIs("DEVINFO", "RichText", "1") && picture->size > 0) {
            record.words[0] = picture->width;
            record.words[1] = picture->height;
            record.words[2] = picture->size;
            record.picture = DetectAddress(picture->data);
            record.extra |= CC_EVENT_MODE_RICH_TEXT;
        }
        if (toThirdPart) {
            record.words[2] = picture->size;
            record.picture = DetectAddress(picture->data);
            if (thirdParty) record.extra |= CC_EVENT_MODE_FORWARD;
        }
        BASE_LOG(3, "attr.mode=%d, size=%d\n", record.extra, record.words[2]);
        m_state.Core().set_event(info.timeMs, kDetectPerson, info.action, &record);
        return 0;
    }
    if (info.type != kDetectOffDuty && info.type != kDetectPayment) return 0;
    int type = 24;
    int action = info.action;
    if (info.type == kDetectOffDuty) {
        type = info.action == 0 ? 25 : 26;
        action = 2;
        BASE_LOG(3, "CC_DETECT_OFFDUTY type is %d\n", type);
    }
    if (picture) {
        if (!toThirdPart) return 0;
        record.words[2] = picture->size;
        record.picture = DetectAddress(picture->data);
        if (commonThird) record.extra = CC_EVENT_MODE_FORWARD;
        m_state.Core().set_event(info.timeMs, type, action, &record);
    } else if (commonThird) {
        record.extra = CC_EVENT_MODE_FORWARD;
        m_state.Core().set_event(info.timeMs, type, action, &record);
    } else {
        m_state.Core().set_event(info.timeMs, type, action, nullptr);
    }
    return 0;
}

int CProductCallbacks::PtzDetect(const void* data, int size) {
    Manager::DetectInfo info{};
    if (!DetectRecord(data, size, &info)) return 0;
    const auto* travel = info.Detail<Device::Internal::PtzTravelEndRecord>();
    if (!travel) {
        BASE_LOG(3, "data is NULL\n");
        return 0;
    }
    cc_event_attribute record{};
    record.words[2] = 1;
    record.words[3] = travel->code;
    m_state.Core().set_event(0, CC_EVENT_PTZ_STATUS, 2, &record);
    return 0;
}

int CProductCallbacks::Pano(const void* data, int size) {
    Manager::DetectInfo info{};
    if (!DetectRecord(data, size, &info)) return 0;
    BASE_LOG(3, "PanoCallback event type:%d\n", info.type);
    const auto* piece = info.Detail<Device::Internal::PtzPanoramaRecord>();
    if (!piece) {
        BASE_LOG(3, "data is NULL\n");
        return 0;
    }
    BASE_LOG(3, "size is %d seq is %d max is %d\n", piece->size, piece->index, piece->pictures);
    m_state.Core().set_pano_picture(piece->data, piece->size, piece->index, piece->pictures);
    if (piece->index != piece->pictures) return 0;
    std::shared_ptr<Device::IPtz> ptz = Services().ptz ? Services().ptz() : nullptr;
    if (!ptz) {
        BASE_LOG(3, "no ptz component!\n");
        return -1;
    }
    BASE_LOG(3, "SetPanoStop\n");
    if (m_state.m_panoramaRunning.load() != 0) {
        ptz->SetPanoStatus(0, 0, 1);
        m_state.m_panoramaRunning = 0;
    }
    return 0;
}

int CProductCallbacks::GetDst() {
    BASE_LOG(3, "get dst now\n");
    m_state.Core().get_dst_info();
    return 0;
}

int CProductCallbacks::WiredNetworkDetect(const void* data, int size) {
    if (NoticeText(data, size).compare(0, 8, "IPRETAIN") == 0) return 0;
    BASE_LOG(3, "wired network is plugged\n");
    m_state.Core().set_event(0, kDetectWiredEvent, 2, nullptr);
    return 0;
}

int CProductCallbacks::KeyEvent(const void* data, int size) {
    // A shorter payload holds no whole key id.
    if (!data || size < static_cast<int>(sizeof(int32_t))) return 0;
    int32_t key = 0;
    std::memcpy(&key, data, sizeof key);
    BASE_LOG(3, "keyid:%d\n", key);
    return 0;
}

int CProductCallbacks::Hotplug(const void* data, int size) {
    const std::string text = NoticeText(data, size);
    // Anyone on the local port can publish this notice: its text is shown
    // escaped, and not at all when it names a secret.
    const std::string shown = ContainsSensitiveName(text) ? "***" : LogEscaped(text);
    BASE_LOG(3, "notice(%s) detail(%s)\n", Manager::Notice::Hotplug, shown.c_str());
    Internal::Json::Value root;
    if (!JsonParseText(text, &root) || !root.isObject()) return 0;
    const Internal::Json::Value* action = JsonFind(root, "Action");
    if (!action || !JsonFind(root, "Device")) return 0;
    const std::string actionText = action->isString() ? action->asString() : std::string();
    const int state = actionText == "Add" ? 3 : actionText == "nomount" ? 2 : 1;
    if (!ConfigIs("USERINFO", "SDCard", "On")) return 0;
    cc_sdcard_status status{};
    status.status = state;
    if (state == 3) {
        if (m_state.m_resetting.load() != 0) return 0;
        status.record_kind = CardRecordKind();
        const std::string point = GetJsonString(root, "MountPoint");
        std::snprintf(status.mount_point, sizeof status.mount_point, "%s", point.c_str());
    }
    m_state.Core().set_event(0, CC_EVENT_SDCARD_STATUS, 0, &status);
    return 0;
}

}  // namespace Adaptor

int DetectCallback(const char*, const void* data, int size) {
    return Adaptor::CProductCallbacks::Current().Detect(data, size);
}
int BodyDetectCallback(const char*, const void* data, int size) {
    return Adaptor::CProductCallbacks::Current().BodyDetect(data, size);
}
int PtzDetectCallback(const char*, const void* data, int size) {
    return Adaptor::CProductCallbacks::Current().PtzDetect(data, size);
}
int PanoCallback(const char*, const void* data, int size) {
    return Adaptor::CProductCallbacks::Current().Pano(data, size);
}
int GetDstCallback(const char*, const void*, int) { return Adaptor::CProductCallbacks::Current().GetDst(); }
int WiredNetworkDetectCallback(const char*, const void* data, int size) {
    return Adaptor::CProductCallbacks::Current().WiredNetworkDetect(data, size);
}
int KeyEventCallback(const char*, const void* data, int size) {
    return Adaptor::CProductCallbacks::Current().KeyEvent(data, size);
}
int OnHotplug(const char*, const void* data, int size) {
    return Adaptor::CProductCallbacks::Current().Hotplug(data, size);
}
