#include "private/mainprocess/ptz/PtzCommands.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "private/mainprocess/schedule/Schedule.h"
#include "private/mainprocess/store/xml_module.h"
#include "sdk/api/cc_product_records.h"

namespace {

// Pan-tilt operations of the product's slot.
enum {
    kPtzOpAbsolute = 0,
    kPtzOpContinuous = 1,
    kPtzOpRelative = 2,
    kPtzOpStop = 3,
    kPtzOpPosition = 4,
    kPtzOpContinuousStop = 5,
    kPtzOpPoints = 9,
    kPtzOpPanoramaStart = 10,
    kPtzOpPanoramaStop = 11,
};

constexpr float kPtzPanStep = 0.05f;
constexpr float kPtzTiltStep = 0.1f;
constexpr double kPtzMillionth = 1e-6;
constexpr int kPtzDefaultPan = 50;
constexpr int kPtzDefaultTilt = 5;

// The running panorama: the request that started it and the starts counted.
struct PtzPanorama {
    std::mutex mutex;
    std::string request;
    uint32_t count = 0;
};

PtzPanorama& PtzPanoramaState() {
    static PtzPanorama state;
    return state;
}

int PtzSend(int op, void* record) { return ptz_callback(op, record) == 0 ? 0 : kPtzCommandFailed; }

int PtzSendPosition(int op, float pan, float tilt) {
    cc_ptz_position position{};
    position.pan = pan;
    position.tilt = tilt;
    return PtzSend(op, &position);
}

float PtzFromMillionths(int32_t value) { return static_cast<float>(value * kPtzMillionth); }

// A float of the product back into millionths, truncated; values the
// product should never give (not a number, past the int range) are clamped
// instead of overflowing.
int32_t PtzToMillionths(float value) {
    if (std::isnan(value)) return 0;
    const double scaled = static_cast<double>(value) * 1e6;
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

// The cruise settings are kept; stored 0 in `cruisetime` makes the
// schedules read the cruise schedule again.
void PtzScheduleReload(CSchedules* schedules) {
    core_settings().setParamInt(CONFIG_CRUISETIME, 0);
    if (schedules) schedules->CheckAll();
}

int PtzSetting(int op, int32_t value) { return PtzSend(op, &value); }

// A move's result; one done links its requester.
int PtzLinked(int result, const char* source) {
    if (result == 0) info_set_linked_device(0, source);
    return result;
}

}  // namespace

int DevLensPan(int one, int direction, int step) {
    if (one != 1) return kPtzCommandFailed;
    const float x = (direction == 1 || direction == 2) && step != 0 ? PtzFromMillionths(step) : kPtzPanStep;
    const float y = (direction == 3 || direction == 4) && step != 0 ? PtzFromMillionths(step) : kPtzTiltStep;
    SDK_LOG(3, "step(%d), x(%f), y(%f)\n", step, static_cast<double>(x), static_cast<double>(y));
    switch (direction) {
        case 0: return PtzSendPosition(kPtzOpStop, 0, 0);
        case 1: return PtzSendPosition(kPtzOpRelative, -x, 0);
        case 2: return PtzSendPosition(kPtzOpRelative, x, 0);
        case 3: return PtzSendPosition(kPtzOpRelative, 0, y);
        case 4: return PtzSendPosition(kPtzOpRelative, 0, -y);
        default: return kPtzCommandFailed;
    }
}

int ptz_continuous_move(int one, int direction) {
    if (one != 1) return kPtzCommandFailed;
    switch (direction) {
        case 0: return PtzSendPosition(kPtzOpContinuousStop, 0, 0);
        case 1: return PtzSendPosition(kPtzOpContinuous, -kPtzPanStep, 0);
        case 2: return PtzSendPosition(kPtzOpContinuous, kPtzPanStep, 0);
        case 3: return PtzSendPosition(kPtzOpContinuous, 0, kPtzTiltStep);
        case 4: return PtzSendPosition(kPtzOpContinuous, 0, -kPtzTiltStep);
        default: return kPtzCommandFailed;
    }
}

int ptz_get_position(int mode, int32_t* pan, int32_t* tilt) {
    if (!pan || !tilt) return kPtzCommandFailed;
    if (mode == 1) return PtzSendPosition(kPtzOpAbsolute, PtzFromMillionths(*pan), PtzFromMillionths(*tilt));
    if (mode != 0) return kPtzCommandFailed;
    cc_ptz_position position{};
    if (PtzSend(kPtzOpPosition, &position) != 0) return kPtzCommandFailed;
    *pan = PtzToMillionths(position.pan);
    *tilt = PtzToMillionths(position.tilt);
    return 0;
}

int ptz_write_position(CMsgParams* reply) {
    int32_t pan = kPtzDefaultPan;
    int32_t tilt = kPtzDefaultTilt;
    const int result = ptz_get_position(0, &pan, &tilt);
    if (reply) {
        reply->SetParam("pan", pan);
        reply->SetParam("tilt", tilt);
    }
    return result;
}

int PtzLensStep(int32_t direction, int32_t step, const char* source) {
    return PtzLinked(DevLensPan(1, direction, step), source);
}

int PtzLensStop() {
    cc_ptz_position zero{};
    return PtzSend(kPtzOpStop, &zero);
}

int PtzLensMoveTo(const CMsgRequest& request) {
    int32_t pan = 0;
    int32_t tilt = 0;
    if (request.GetParam("pan", &pan) != 0 || request.GetParam("tilt", &tilt) != 0) return kPtzCommandFailed;
    return PtzLinked(ptz_get_position(1, &pan, &tilt), request.Source());
}

int PtzLensTurn(int32_t direction, const char* source) {
    return PtzLinked(ptz_continuous_move(1, direction), source);
}

int PtzCruiseSwitch(CSchedules* schedules, int32_t value) {
    if (value == 4) value = 0;
    xml_module_set_autoCruise(value);
    if (value == 1) {
        PtzScheduleReload(schedules);
        return 0;
    }
    return PtzSetting(kPtzOpCruise, value);
}

int PtzCruisePoints(const CMsgRequest& request) {
    const int length = request.ArrayLength("pos");
    if (length < 0) return kPtzCommandFailed;
    std::vector<cc_ptz_cruise_point> points;
    try {
        points.reserve(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "memory not enough\n");
        return kPtzCommandFailed;
    }
    for (int i = 0; i < length; ++i) {
        int32_t pan = 0;
        int32_t tilt = 0;
        int32_t id = 0;
        if (request.GetElementField("pos", i, "pan", &pan) != 0 ||
            request.GetElementField("pos", i, "tilt", &tilt) != 0 ||
            request.GetElementField("pos", i, "id", &id) != 0)
            continue;  // a point without its place or name cannot be kept
        cc_ptz_cruise_point point{};
        point.pan = PtzFromMillionths(pan);
        point.tilt = PtzFromMillionths(tilt);
        point.id = id;
        points.push_back(point);
    }
    cc_ptz_point_list list{points.data(), static_cast<int32_t>(points.size())};
    return PtzSend(kPtzOpPoints, &list);
}

int PtzCruiseMode(int32_t value) {
    value = value == 1 ? 1 : 0;
    const int result = PtzSetting(kPtzOpCruiseMode, value);
    xml_module_set_cruiseMode(value);
    return result;
}

int PtzCruiseSpeed(int32_t value) {
    const int result = PtzSetting(kPtzOpCruiseSpeed, value);
    xml_module_set_cruiseSpeed(value);
    return result;
}

int PtzCruiseInterval(CSchedules* schedules, int32_t value) {
    const int result = PtzSetting(kPtzOpCruiseInterval, value);
    xml_module_set_cruiseInterval(value);
    PtzScheduleReload(schedules);
    return result;
}

int ptz_panorama_request(CMsgRequest* request) {
    int32_t value = 0;
    int32_t angle = 0;
    if (!request || request->GetParam("value", &value) != 0 || request->GetParam("angle", &angle) != 0)
        return kPtzCommandFailed;
    PtzPanorama& state = PtzPanoramaState();
    // The product is called without the lock: its pieces may come back at once.
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        if (value != 0) {
            if (state.count++ != 0) return 0;  // already sweeping: the running capture answers
            state.request = request->Source();  // names the app the pieces go to
        } else {
            if (state.count == 0) return kPtzCommandFailed;
            state.count = 0;
        }
    }
    if (value == 0) return PtzSetting(kPtzOpPanoramaStop, 0);
    if (PtzSetting(kPtzOpPanoramaStart, angle) == 0) return 0;
    std::lock_guard<std::mutex> hold(state.mutex);
    state.count = 0;  // the head did not start: a later request may
    return kPtzCommandFailed;
}

int ptz_panorama_picture(const CloudSessionFace& cloud, const void* picture, int length, int piece, int lastPiece) {
    PtzPanorama& state = PtzPanoramaState();
    std::string request;
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        request = state.request;
        if (piece == lastPiece) state.count = 0;
    }
    const int result = cloud.set_pano_picture(picture, length, piece, lastPiece, request.c_str());
    if (piece == lastPiece) PtzSetting(kPtzOpPanoramaStop, 0);
    return result;
}
