// The cloud library's work logs over the files a restart finds
// (cloudstream/devicelog/WorkLogManager.h), and the packets their lines
// become (ScanWorkLog). The input is cut at "----8<----" lines into: the
// work file, the index file (an empty part: no such file), the module
// text of one new line ("name" or "name:request id") and its message.
//
// A fresh log is set up over the two files, its lines are fetched,
// turned into packets and committed until none is left, then the new line
// is written and fetched. Set-up always leaves a valid pair (the header,
// three offsets within the data); a fetch is a text of the length
// reported that fits the buffer; packets fit theirs; the line just
// written is handed out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/devicelog/WorkLogManager.h"
#include "fuzz/support/fuzz_support.h"
#include "src/cg/board/clock.h"

namespace {

using BrookStream::BrookStreamInternal::RequestIdSource;
using BrookStream::BrookStreamInternal::WorkLogManager;

constexpr char kDir[] = "/var/worklog";
constexpr char kWork[] = "/var/worklog/work.log";
constexpr char kIndex[] = "/var/worklog/idx.log";
constexpr char kHeader[] = "WorkLog_2.0\n";
constexpr int kFetchSize = 1024;
constexpr int kMaxFetches = 64;

void CheckPair() {
    const std::string work = FuzzSupport::ReadBoardFile(kWork);
    if (work.compare(0, std::strlen(kHeader), kHeader) != 0) {
        FuzzSupport::Fail("set-up left a work file without its header");
    }
    const long long data = static_cast<long long>(work.size() - std::strlen(kHeader));
    long long p[3] = {-1, -1, -1};
    if (std::sscanf(FuzzSupport::ReadBoardFile(kIndex).c_str(), "%lld %lld %lld", &p[0], &p[1],
                    &p[2]) != 3) {
        FuzzSupport::Fail("set-up left an index file without three offsets");
    }
    for (long long v : p) {
        if (v < 0 || v > data) FuzzSupport::Fail("set-up left an offset outside the data");
    }
}

// One fetch, turned into packets and committed; the bytes fetched.
int FetchAndSend(WorkLogManager& log) {
    std::vector<char> buffer(kFetchSize, '\x7f');
    int64_t readId = 0;
    const int got = log.GetWorkLog(buffer.data(), kFetchSize, &readId);
    if (got <= 0) return 0;
    if (got >= kFetchSize || std::strlen(buffer.data()) != static_cast<size_t>(got)) {
        FuzzSupport::Fail("a fetch is not a text of the length reported");
    }
    std::vector<uint8_t> packets(8192);
    int length = static_cast<int>(packets.size());
    ScanWorkLog(buffer.data(), packets.data(), &length);
    if (length < 0 || length > static_cast<int>(packets.size())) {
        FuzzSupport::Fail("packets beyond their buffer");
    }
    if (log.CommitWorkLog(0, readId, true) != 1) FuzzSupport::Fail("a fetch's commit failed");
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Board::Clock::ManualScope clock;
    static RequestIdSource ids;
    std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, 4);
    parts.resize(4);
    FuzzSupport::RemoveBoardPath(kDir);
    FuzzSupport::WriteBoardFile(kWork, parts[0]);
    if (!parts[1].empty()) FuzzSupport::WriteBoardFile(kIndex, parts[1]);

    WorkLogManager log(ids);
    if (log.SetWorkLogPath(kDir, 0, "abcdS_DEV1", nullptr) != 1) {
        FuzzSupport::Fail("a log was not set up over damaged files");
    }
    CheckPair();
    for (int i = 0; i < kMaxFetches && FetchAndSend(log) > 0; ++i) {
    }
    std::string module = parts[2].c_str();
    if (module.empty()) module = "srel";
    if (log.WriteWorkLog(12, module.c_str(), "on", "%s", parts[3].c_str()) != 1) {
        FuzzSupport::Fail("a line was not written");
    }
    if (FetchAndSend(log) <= 0) FuzzSupport::Fail("the line just written is not handed out");
    return 0;
}
