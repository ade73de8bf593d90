// The pan-tilt callback (table word 12): the core's moves, position reads,
// cruise settings and panorama requests, on the registry's pan-tilt head.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/ptz/IPtz.h"
#include "sdk/api/cc_product_records.h"
#include "src/adaptor/ProductCallbacks.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/Log.h"

namespace Adaptor {

namespace {

// The head keeps at most 99 cruise points; a larger count is not converted.
constexpr int kPtzCruisePointsMax = 99;

Device::PtzPosition PtzPositionOf(const cc_ptz_position& record) { return {record.pan, record.tilt, 0.0f}; }

}  // namespace

int CProductCallbacks::Ptz(int op, void* arg) {
    BASE_LOG(3, "cc_product_ptz_cb  \n");
    std::shared_ptr<Device::IPtz> ptz = Services().ptz ? Services().ptz() : nullptr;
    if (!ptz) {
        BASE_LOG(3, "no ptz component!\n");
        return -1;
    }
    const bool cruise = ConfigIs("DEVINFO", "PtzCruise", "1");
    const bool privateMode = m_state.m_privateMode.load() != 0;
    auto* position = static_cast<cc_ptz_position*>(arg);
    const int32_t* value = static_cast<const int32_t*>(arg);
    // Operations that read a record refuse a missing one.
    const bool needsRecord = (op >= 0 && op <= 2) || op == 4 || (op >= 6 && op <= 10) || op == 12;
    if (needsRecord && !arg) {
        BASE_LOG(8, "ptz cmd[%d]: no record\n", op);
        return -1;
    }
    switch (op) {
    case 0:
        BASE_LOG(3, "CMD_PTZ_MOVE_ABSOLUTELY position->x==%f   position->y==%f\n", position->pan, position->tilt);
        if (!privateMode) ptz->MoveAbsolutely(PtzPositionOf(*position));
        break;
    case 1:
        ptz->MoveContinuously(PtzPositionOf(*position), nullptr);
        break;
    case 2:
        ptz->MoveRelatively(PtzPositionOf(*position));
        break;
    case 3:
        ptz->GotoHomePosition();
        break;
    case 4: {
        position->third = 0.0f;
        Device::PtzPosition at = PtzPositionOf(*position);
        if (ptz->GetPosition(at) > 0) {
            position->pan = at.x;
            position->tilt = at.y;
        }
        BASE_LOG(3, "CMD_PTZ_GET_POSITION position->x==%f   position->y==%f\n", position->pan, position->tilt);
        break;
    }
    case 5:
        ptz->StopMove();
        break;
    case 6:
        BASE_LOG(3, "CMD_PTZ_CRUISE status=%d\n", *value);
        if (cruise && !privateMode && ptz->SetAutoCruise(*value, 0) <= 0) BASE_LOG(3, "setAutoCruise fail!\n");
        break;
    case 7:
        BASE_LOG(3, "CMD_PTZ_CRUISE_MODE mode:%d\n", *value);
        if (cruise && ptz->SetCruiseMode(*value) <= 0) BASE_LOG(3, "SetCruiseMode fail!\n");
        break;
    case 8:
        BASE_LOG(3, "CMD_PTZ_CRUISE_SPEED speed:%d\n", *value);
        if (cruise && ptz->SetCruiseSpeed(*value) <= 0) BASE_LOG(3, "SetCruiseSpeed fail!\n");
        break;
    case 9: {
        BASE_LOG(3, "CMD_PTZ_CRUISE_POINT \n");
        const auto* list = static_cast<const cc_ptz_point_list*>(arg);
        if (!cruise || list->count <= 0) break;
        BASE_LOG(3, "value_num is %d\n", list->count);
        if (!list->entries) {
            BASE_LOG(3, "malloc info fail\n");
            return -1;
        }
        // Only the points the list holds are read.
        const int count = std::min<int>(list->count, kPtzCruisePointsMax);
        std::vector<Device::PtzCruisePoint> points(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const cc_ptz_cruise_point& entry = list->entries[i];
            points[static_cast<size_t>(i)] = {entry.id, entry.tilt, entry.pan};
        }
        if (ptz->SetAutoCruisePoint(points.data(), count) <= 0) BASE_LOG(3, "setAutoCruisePoint fail!\n");
        break;
    }
    case 10:
        BASE_LOG(3, "CMD_GET_PANO_START angle==%d\n", *value);
        if (ptz->SetRotationAngle(*value) <= 0) {
            BASE_LOG(3, "SetRotationAngle fail!\n");
            return -1;
        }
        if (m_state.m_panoramaRunning.fetch_add(1) == 0) ptz->SetPanoStatus(1, 0, 1);
        break;
    case 11:
        BASE_LOG(3, "CMD_GET_PANO_STOP\n");
        if (m_state.m_panoramaRunning.exchange(0) != 0) ptz->SetPanoStatus(0, 0, 1);
        break;
    case 12:
        // The interval is a number of minutes.
        BASE_LOG(3, "CMD_PTZ_CRUISE_INTERVAL schedule:%d\n", *value);
        if (cruise && ptz->SetCruiseInterval(*value) <= 0) BASE_LOG(3, "SetCruiseInterval fail!\n");
        break;
    default:
        BASE_LOG(3, "cmd[%d] not legality\n", op);
        break;
    }
    return 0;
}

}  // namespace Adaptor

int cc_product_ptz_cb(int op, void* arg) { return Adaptor::CProductCallbacks::Current().Ptz(op, arg); }
