#include "device/video/VideoInput.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "bases/common/json/json_util.h"
#include "device/face/FaceBoard.h"
#include "device/ptz/IPtz.h"
#include "device/video/VideoManager.h"
#include "device/bodydetect/BodyDetect.h"
#include "plt/psdk_config.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"

namespace Device {
namespace {

constexpr int kVideoInputPaymentMask = 3;  // bits 0 or 1
constexpr int kVideoInputBodyMask = 5;     // bits 0 or 2

bool VideoInputPeopleAllowed(int mask) { return (g_psdk_device_caps->people_detection & mask) != 0; }

}  // namespace

IVideoInput* IVideoInput::Instance(int flag) { return flag ? nullptr : CVideoInput::Instance(); }

CVideoInput* CVideoInput::Instance() {
    static CVideoInput input;
    return &input;
}

int CVideoInput::Start() {
    BASE_LOG(3, "tracepoint\n");
    return 1;
}

int CVideoInput::Stop() {
    BASE_LOG(3, "tracepoint\n");
    return 1;
}

int CVideoInput::SetNightMode(int mode) {
    BASE_LOG(3, "night mode(%d)\n", mode);
    return CFaceBoard::Instance()->SetNightMode(mode);
}

int CVideoInput::SetAntiFlicker(int hz) {
    BASE_LOG(3, "set antiflicker %dHz\n", hz);
    return CVideoManager::Instance()->SetAntiFlicker(hz) ? 1 : 0;
}

int CVideoInput::Rotate(int degrees) {
    BASE_LOG(3, "rotate(%d) >>>\n", degrees);
    if (g_psdk_device_caps->ptz_support) {
        std::shared_ptr<IPtz> ptz = Base::Detail::GetComponent<IPtz>("Device::IPtz");
        if (ptz) {
            ptz->ImageRotation(degrees);
        } else {
            BASE_LOG(3, "Fail to Get Component Instance of Ptz\n");
        }
    }
    CVideoManager::Instance()->SetRotate(degrees);
    return 1;
}

int CVideoInput::SetPrivacyRegions(const PrivacyRegion* regions, int count) {
    return CVideoManager::Instance()->SetPrivacyRegions(regions, count) ? 1 : 0;
}

int CVideoInput::ClearPrivacyRegions() { return SetPrivacyRegions(nullptr, 0); }

int CVideoInput::setPayMentStatus(int status) {
    if (!VideoInputPeopleAllowed(kVideoInputPaymentMask)) return 0;
    CBodyDetect::Instance()->setPayMentStatus(status);
    return 1;
}

int CVideoInput::setOffDutyStatus(int status) {
    if (!VideoInputPeopleAllowed(kVideoInputPaymentMask)) return 0;
    CBodyDetect::Instance()->setOffDutyStatus(status);
    return 1;
}

int CVideoInput::SetBodyDetectRegions(int type, const BodyDetectRegion* regions, int count) {
    CBodyDetect* detector = CBodyDetect::Instance();
    // The payment and off-duty rules take one region: the first given.
    const BodyDetectRegion* first = count > 0 ? regions : nullptr;
    if (type == 1) return detector->setBodyDetectPaymentRegion(first);
    if (type == 2) return detector->setBodyDetectOffdutyRegion(first);
    return detector->setBodyDetectRegion(regions, count);
}

int CVideoInput::setOffDutyTime(int seconds) {
    if (!VideoInputPeopleAllowed(kVideoInputPaymentMask)) return 0;
    CBodyDetect::Instance()->setOffDutyTime(seconds);
    return 1;
}

int CVideoInput::setBodyDetectStatus(int status) {
    if (!VideoInputPeopleAllowed(kVideoInputBodyMask)) return 0;
    CBodyDetect::Instance()->setBodyDetectStatus(status);
    return 1;
}

int CVideoInput::setPayMentTime(int seconds) {
    if (!VideoInputPeopleAllowed(kVideoInputPaymentMask)) return 0;
    CBodyDetect::Instance()->setPayMentTime(seconds);
    return 1;
}

int CVideoInput::setVideoParam(const char* json) {
    if (!json) {
        BASE_LOG(3, "json_str is NULL\n");
        return 0;
    }
    ::Internal::Json::Value root;
    if (!JsonParseText(json, &root)) return 1;
    const ::Internal::Json::Value* format = JsonFind(root, "format");
    if (!format) return 1;
    int value = 0;
    if (format->type() == ::Internal::Json::intValue) {
        if (!JsonReadNumber(*format, &value)) {
            BASE_LOG(3, "format type is err\n");
            return 0;
        }
    } else if (format->type() == ::Internal::Json::stringValue) {
        value = std::atoi(format->asString().c_str());
    } else {
        BASE_LOG(3, "format type is err\n");
        return 0;
    }
    BASE_LOG(3, "set video param encode mode is %d\n", value);
    if (value >= 0) SetEncodeMode(value);
    return 1;
}

int CVideoInput::SetEncodeMode(int mode) {
    BASE_LOG(3, "set SetEncodeMode %d\n", mode);
    CVideoManager::Instance()->SetEncodeChange(mode);
    return 1;
}

int CVideoInput::GetHDR(int) {
    BASE_LOG(3, "get GetHDR\n");
    int on = 0;
    CVideoManager::Instance()->GetHdr(&on);
    return 1;
}

int CVideoInput::SetHDR(int on) {
    BASE_LOG(3, "set SetHDR %d\n", on);
    CVideoManager::Instance()->SetHdr(on);
    return 1;
}

}  // namespace Device
