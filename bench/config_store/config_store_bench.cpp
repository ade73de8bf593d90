// Cost of the parameter store's saves on a fresh board, in one run:
// - one changed SetParam (both files, each through its own temporary file,
//   synced, renamed, folder synced) beside a bare write, fsync and rename
//   of the same bytes;
// - 19 SetParam calls (19 saves) beside one SetParams of the same 19
//   records (one save), as a registration or migration stores them.
// Each figure is the best of the rounds, in milliseconds per operation.
//
//   config_store_bench [--rounds N] [--calls N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "bench/support/figure.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "tests/support/test_board.h"

namespace {

constexpr char kStoreBenchDir[] = "/etc/conf";

// The keys of a registration batch: texts and numbers.
constexpr int kStoreBenchKeys[19] = {
    CONFIG_DEVICENAME, CONFIG_USERNAME,     CONFIG_UNIFIEDID,       CONFIG_LOCALE,
    CONFIG_CAMERAWIFI, CONFIG_TURNONTIME,   CONFIG_UNMUTETIME,      CONFIG_CLOUDRECORDTIME,
    CONFIG_CLOUDRECORDSTATUS, CONFIG_UPNSDID, CONFIG_CLOUDTOKEN,    CONFIG_CLOUDDID,
    CONFIG_UPDATEPRESTATUS, CONFIG_UPDATEID, CONFIG_UPDATETYPE,     CONFIG_SECRET,
    CONFIG_PERSONCOUNTTIME, CONFIG_NEWPRODUCTKEY, CONFIG_NEWSECRET,
};

ConfigParamRecord StoreBenchRecord(int index, int round) {
    ConfigParamRecord record;
    std::memset(&record, 0, sizeof record);
    record.index = index;
    if (kConfigFileKeys[index].type == kConfigTypeString) {
        std::snprintf(record.value.text, sizeof record.value.text, "value-%d-%d", index, round);
    } else {
        record.value.intValue = round * 100 + index;
    }
    return record;
}

// The bare reference: the bytes to a temporary file, fsync, rename.
bool StoreBenchBareWrite(const std::string& host, const std::string& bytes) {
    const std::string temp = host + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    return ok && ::rename(temp.c_str(), host.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    int calls = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, std::atoi(argv[i + 1]));
    }
    TestSupport::MakeFreshBoard();
    sdk_log_set_level(7);  // the saves, not the log lines
    const ConfigFileOps& ops = *ConfigFileGetOps();
    if (ops.Init(kStoreBenchDir) != 0) {
        std::fprintf(stderr, "store init failed\n");
        return 1;
    }
    const std::string file = TestSupport::BoardFile(std::string(kStoreBenchDir) + "/config.cfg");
    const std::string bytes = TestSupport::ReadBoardFile(std::string(kStoreBenchDir) + "/config.cfg");
    const std::string bare = TestSupport::BoardFile("/tmp/bare.cfg");

    double bestSet = 1e9;
    double bestBare = 1e9;
    double bestSingles = 1e9;
    double bestBatch = 1e9;
    int value = 0;
    for (int r = 0; r < rounds; ++r) {
        double start = BenchSupport::Now();
        for (int c = 0; c < calls; ++c) {
            ++value;
            if (ops.SetParam(CONFIG_TURNONTIME, &value, 0) != 0) return 1;
        }
        bestSet = std::min(bestSet, (BenchSupport::Now() - start) * 1e3 / calls);

        start = BenchSupport::Now();
        for (int c = 0; c < calls; ++c) {
            if (!StoreBenchBareWrite(bare, bytes)) return 1;
        }
        bestBare = std::min(bestBare, (BenchSupport::Now() - start) * 1e3 / calls);

        std::vector<ConfigParamRecord> records;
        for (int index : kStoreBenchKeys) records.push_back(StoreBenchRecord(index, 2 * r));
        start = BenchSupport::Now();
        for (const ConfigParamRecord& record : records) {
            const void* v = kConfigFileKeys[record.index].type == kConfigTypeString
                                ? static_cast<const void*>(record.value.text)
                                : static_cast<const void*>(&record.value.intValue);
            if (ops.SetParam(record.index, v, 0) != 0) return 1;
        }
        bestSingles = std::min(bestSingles, (BenchSupport::Now() - start) * 1e3);

        records.clear();
        for (int index : kStoreBenchKeys) records.push_back(StoreBenchRecord(index, 2 * r + 1));
        start = BenchSupport::Now();
        if (ops.SetParams(records.data(), static_cast<int>(records.size())) != 0) return 1;
        bestBatch = std::min(bestBatch, (BenchSupport::Now() - start) * 1e3);
    }
    ops.Uninit();
    std::printf("config.cfg of %zu bytes (%s)\n", bytes.size(), file.c_str());
    BenchSupport::PrintFigure("parameter store: one changed SetParam", "ms", BenchSupport::Better::kLower,
                              bestSet, "write, fsync and rename of the same bytes", bestBare);
    BenchSupport::PrintFigure("parameter store: 19 SetParam calls", "ms", BenchSupport::Better::kLower,
                              bestSingles, "one SetParams of the same 19 records", bestBatch);
    return 0;
}
