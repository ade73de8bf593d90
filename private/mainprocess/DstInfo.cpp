#include "private/mainprocess/DstInfo.h"

#include <string>

#include "private/mainprocess/CloudSessionReach.h"
#include "private/mainprocess/device/DeviceInfo.h"

namespace {

constexpr int kDstQueryType = 1;

DstLinks DstProductLinks() {
    DstLinks links;
    links.configDir = [] { return std::string(info_get_config_path()); };
    links.askZone = [](const std::string& zone) {
        CloudSession().query_info(kDstQueryType, const_cast<char*>(zone.c_str()), nullptr);
    };
    return links;
}

}  // namespace

int GetDstInfo() { return DstRefresh(DstProductLinks()); }

int SetDstInfo(const char* text) { return DstStore(DstProductLinks(), text); }

void CalStartStopTime(int64_t* start, int64_t* stop) { DstShift(DstProductLinks(), start, stop); }
