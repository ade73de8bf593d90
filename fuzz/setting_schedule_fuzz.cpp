// The setting-centre schedules' outside input: the input is a "dst.cfg" text
// as the cloud sends it, then, after a line "----8<----", schedule entries
// as the profile holds them. The first entry line is "now kind manual"; each
// further line "repeatType dayMask start end status" (numbers; start and end
// as the profile's texts). The text is stored (DstStore), read back for
// the zone "Europe/Berlin" (DstRefresh) and used to shift two times
// (DstShift), with the product's links; the entries are evaluated at the given time with the
// table's shift.
// Promises: the stored text reads back whole; the table holds at most six
// entries sorted by start; valid is 0 or 1 and only inside a window (an
// empty cruise list excepted); an armed time lies after now.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/device/DeviceDst.h"
#include "private/mainprocess/schedule/ScheduleWindow.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/store/xml_module.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

namespace {

constexpr size_t kScheduleFuzzMaxEntries = 64;

void ScheduleFuzzDst(const DstLinks& links, const std::string& text) {
    if (DstStore(links, text.c_str()) != 1) FuzzSupport::Fail("DstStore could not store the text");
    const std::string stored = FuzzSupport::ReadBoardFile("/etc/conf/dst.cfg");
    if (stored != text.substr(0, text.find('\0'))) FuzzSupport::Fail("dst.cfg does not hold the text whole");
    const int result = DstRefresh(links);
    if (result < 0 || result > 2) FuzzSupport::Fail("DstRefresh gave another result");
    DstEntry table[kDstMaxEntries];
    const int count = DstTableCopy(table);
    if (count < 0 || count > kDstMaxEntries) FuzzSupport::Fail("table beyond six entries");
    for (int i = 1; i < count; ++i) {
        if (table[i - 1].start > table[i].start) FuzzSupport::Fail("table not sorted by start");
    }
    int64_t start = 1700000000;
    int64_t stop = 1700003600;
    DstShift(links, &start, &stop);
    if (stop - start != 3600) FuzzSupport::Fail("the shift moved the two times apart");
}

void ScheduleFuzzWindows(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    long long now = 0;
    int kind = 0;
    long long manual = 0;
    if (!std::getline(lines, line) || std::sscanf(line.c_str(), "%lld %d %lld", &now, &kind, &manual) < 1) return;
    std::vector<ScheduleEntry> entries;
    while (entries.size() < kScheduleFuzzMaxEntries && std::getline(lines, line)) {
        ScheduleEntry e{};
        int repeatType = 0;
        long long mask = 0;
        char start[40] = {};
        char end[40] = {};
        int status = 1;
        if (std::sscanf(line.c_str(), "%d %lld %39s %39s %d", &repeatType, &mask, start, end, &status) < 4) continue;
        e.repeatType = repeatType;
        e.repeat = static_cast<int32_t>(mask);
        e.status = static_cast<uint8_t>(status);
        // Longer times are cut to the record's field, as a stored entry is.
        std::snprintf(e.start, sizeof e.start, "%.*s", static_cast<int>(sizeof e.start - 1), start);
        std::snprintf(e.end, sizeof e.end, "%.*s", static_cast<int>(sizeof e.end - 1), end);
        entries.push_back(e);
    }
    ScheduleList list{};
    list.status = 1;
    list.count = static_cast<int32_t>(entries.size());
    list.entries = entries.empty() ? nullptr : entries.data();
    ScheduleWindowInput in;
    in.list = &list;
    in.kind = static_cast<ScheduleKind>(((kind % kScheduleKindCount) + kScheduleKindCount) % kScheduleKindCount);
    in.nowSeconds = now;
    in.manual = [manual] { return static_cast<int64_t>(manual); };
    DstEntry table[kDstMaxEntries];
    const int count = DstTableCopy(table);
    in.shift = [&](int64_t* s, int64_t* e) {
        for (int i = count - 1; i >= 0; --i) {
            if (table[i].start < now) {
                *s -= table[i].span;
                *e -= table[i].span;
                return;
            }
        }
    };
    const ScheduleWindowResult r = ScheduleEvaluateWindows(in);
    if (r.valid != 0 && r.valid != 1) FuzzSupport::Fail("valid is neither 0 nor 1");
    // An empty cruise list lets the cruise run at any time.
    const bool always = entries.empty() && in.kind == ScheduleKind::kCruise;
    if (r.valid && !r.inside && !always) FuzzSupport::Fail("valid outside every window");
    constexpr long long kLimit = 1LL << 40;
    const long long clamped = now < -kLimit ? -kLimit : now > kLimit ? kLimit : now;
    if (r.armAt != 0 && r.armAt <= clamped) FuzzSupport::Fail("the timer armed at or before now");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The cloud session the product's links ask, for the whole run.
    static TestSupport::CRecordingCloudSession cloud;
    static const DstLinks links = DeviceDstLinks(std::make_shared<const CloudSessionFace>(cloud.Face()));
    static const bool ready = [] {
        sdk_log_set_level(10);
        static CDeviceInfo info;
        info_set_config_path("/etc/conf");
        FuzzSupport::WriteBoardFile("/etc/conf/config.xml",
                                    "<profile><general><timeZone>Europe/Berlin offset 3600</timeZone>"
                                    "</general></profile>");
        xml_module_init("/etc/conf/config.xml");
        return true;
    }();
    (void)ready;
    const std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, 2);
    FuzzSupport::RemoveBoardPath("/etc/conf/dst.cfg");
    // The cloud queries are recorded by the session; only their absence of
    // harm matters here.
    cloud.Reset();
    if (!parts.empty()) ScheduleFuzzDst(links, parts[0]);
    if (parts.size() > 1) ScheduleFuzzWindows(parts[1]);
    return 0;
}
