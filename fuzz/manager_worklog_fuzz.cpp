// The camera's work log (src/manager/WorkLogManager.h) over the files a
// restart finds. The input is cut at "----8<----" lines into: "work.log",
// "idx.log" (an empty part: no such file), the module of one new item and
// its text.
//
// Set-up always leaves a valid pair (the version line, three offsets within
// the items); every fetch is a text of the length reported inside the
// buffer; fetches end once all is confirmed; the item just written is
// handed out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "src/cg/board/clock.h"
#include "src/manager/WorkLogManager.h"

namespace {

constexpr char kWorkLogDir[] = "/var/worklog";
constexpr char kWorkLogWork[] = "/var/worklog/work.log";
constexpr char kWorkLogIdx[] = "/var/worklog/idx.log";
constexpr int kWorkLogFetch = 1024;

void CheckWorkLogPair() {
    const std::string work = FuzzSupport::ReadBoardFile(kWorkLogWork);
    if (work.compare(0, 12, "WorkLog_1.2\n") != 0) FuzzSupport::Fail("no version line");
    const long long items = static_cast<long long>(work.size()) - 12;
    long long p[3] = {-1, -1, -1};
    if (std::sscanf(FuzzSupport::ReadBoardFile(kWorkLogIdx).c_str(), "%lld %lld %lld", &p[0],
                    &p[1], &p[2]) != 3) {
        FuzzSupport::Fail("an index file without three offsets");
    }
    for (long long v : p) {
        if (v < 0 || v > items) FuzzSupport::Fail("an offset outside the items");
    }
}

std::string FetchWorkLog(Manager::Internal::WorkLogManager& log) {
    std::vector<char> buffer(kWorkLogFetch, '\x7f');
    uint64_t id = 0;
    const int got = log.GetWorkLog(buffer.data(), kWorkLogFetch, &id);
    if (got <= 0) return std::string();
    if (got >= kWorkLogFetch || std::strlen(buffer.data()) != static_cast<size_t>(got)) {
        FuzzSupport::Fail("a fetch is not a text of the length reported");
    }
    if (!log.WorkLogSended(id, true)) FuzzSupport::Fail("a fetch's confirmation failed");
    return std::string(buffer.data(), static_cast<size_t>(got));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Board::Clock::ManualScope clock;
    std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, 4);
    parts.resize(4);
    FuzzSupport::RemoveBoardPath(kWorkLogDir);
    FuzzSupport::WriteBoardFile(kWorkLogWork, parts[0]);
    if (!parts[1].empty()) FuzzSupport::WriteBoardFile(kWorkLogIdx, parts[1]);

    Manager::Internal::WorkLogManager log(0);
    if (!log.SetWorkLogPath(kWorkLogDir)) FuzzSupport::Fail("no log over damaged files");
    CheckWorkLogPair();
    for (int i = 0; i < 64 && !FetchWorkLog(log).empty(); ++i) {
    }
    std::string module = parts[2].c_str();
    if (module.empty()) module = "dsts";
    if (!log.WriteWorkLog(11, module.c_str(), "net", "%s", parts[3].c_str())) {
        FuzzSupport::Fail("an item was not written");
    }
    if (FetchWorkLog(log).empty()) FuzzSupport::Fail("the item just written is not handed out");
    return 0;
}
