// Drives the schedule windows and the daylight-saving shift for checks by an
// independent reader, on the board named by PELUX_ROOT:
//
//   schedule_probe windows    cases on standard input, separated by lines
//                             "--": a line "now kind manual", then one line
//                             per entry "repeatType dayMask start end status";
//                             prints "valid inside armAt" per case
//   schedule_probe dst ZONE NOW START STOP
//                             with the profile's zone ZONE and the clock at
//                             NOW, the table's result and the two times
//                             shifted: "result start stop"
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceDst.h"
#include "private/mainprocess/schedule/ScheduleWindow.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/store/xml_module.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "src/cg/board/clock.h"

namespace {

void ProbeCase(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    long long now = 0;
    long long manual = 0;
    int kind = 0;
    std::istringstream(lines[0]) >> now >> kind >> manual;
    std::vector<ScheduleEntry> entries;
    for (size_t i = 1; i < lines.size(); ++i) {
        ScheduleEntry e{};
        long long mask = 0;
        int status = 0;
        std::string start;
        std::string end;
        std::istringstream(lines[i]) >> e.repeatType >> mask >> start >> end >> status;
        e.repeat = static_cast<int32_t>(mask);
        e.status = static_cast<uint8_t>(status);
        std::snprintf(e.start, sizeof e.start, "%s", start.c_str());
        std::snprintf(e.end, sizeof e.end, "%s", end.c_str());
        entries.push_back(e);
    }
    ScheduleList list{};
    list.status = 1;
    list.count = static_cast<int32_t>(entries.size());
    list.entries = entries.empty() ? nullptr : entries.data();
    ScheduleWindowInput in;
    in.list = &list;
    in.kind = static_cast<ScheduleKind>(kind);
    in.nowSeconds = now;
    in.manual = [manual] { return static_cast<int64_t>(manual); };
    const ScheduleWindowResult r = ScheduleEvaluateWindows(in);
    std::printf("%d %d %lld\n", r.valid, r.inside, static_cast<long long>(r.armAt));
}

int ProbeWindows() {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "--") {
            ProbeCase(lines);
            lines.clear();
        } else {
            lines.push_back(line);
        }
    }
    ProbeCase(lines);
    return 0;
}

int ProbeDst(const char* zone, long long now, long long start, long long stop) {
    // The cloud session the zone query reaches, made first and dropped last.
    TestSupport::CRecordingCloudSession cloud;
    CDeviceInfo info;
    info_set_config_path("/etc/conf");
    if (xml_module_init("/etc/conf/config.xml") != 0 || xml_module_set_timeZone(zone) != 0) return 1;
    Board::Clock::UseManual(1000000000LL, now * 1000000LL);
    const DstLinks links = DeviceDstLinks(std::make_shared<const CloudSessionFace>(cloud.Face()));
    const int result = DstRefresh(links);
    int64_t s = start;
    int64_t e = stop;
    DstShift(links, &s, &e);
    std::printf("%d %lld %lld\n", result, static_cast<long long>(s), static_cast<long long>(e));
    xml_module_uninit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sdk_log_set_level(10);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "windows") return ProbeWindows();
    if (mode == "dst" && argc == 6) {
        return ProbeDst(argv[2], std::atoll(argv[3]), std::atoll(argv[4]), std::atoll(argv[5]));
    }
    std::fprintf(stderr, "usage: schedule_probe windows | dst ZONE NOW START STOP\n");
    return 2;
}
