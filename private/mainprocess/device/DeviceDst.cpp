#include "private/mainprocess/device/DeviceDst.h"

#include <string>

#include "private/mainprocess/device/DeviceInfo.h"

DstLinks DeviceDstLinks(std::shared_ptr<const CloudSessionFace> cloud) {
    // The cloud's query of a zone's daylight-saving data.
    constexpr int kDeviceDstQuery = 1;
    DstLinks links;
    links.configDir = [] { return std::string(info_get_config_path()); };
    links.askZone = [cloud](const std::string& zone) {
        if (cloud) cloud->query_info(kDeviceDstQuery, const_cast<char*>(zone.c_str()), nullptr);
    };
    return links;
}
