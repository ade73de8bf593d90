// Drives the card service for the peer tests: storage_probe OPERATION
// (state, format, umount, partitions) prints one JSON object.
#include <cstdio>
#include <cstring>

#include "device/storage/Storage.h"
#include "src/base/src/Log.h"
#include "tests/device/storage_clock.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: storage_probe state|format|umount|partitions\n");
        return 2;
    }
    Base::LogInit("/tmp", "storage_probe.log");
    Device::Internal::CStorage storage;
    const char* op = argv[1];
    if (!std::strcmp(op, "state")) {
        std::printf("{\"result\": %d}\n", storage.GetCardState());
    } else if (!std::strcmp(op, "format")) {
        int r = StorageTestClock::OnManualClock([&] { return storage.Format(); });
        std::printf("{\"result\": %d}\n", r);
    } else if (!std::strcmp(op, "umount")) {
        std::printf("{\"result\": %d}\n", storage.Umount());
    } else if (!std::strcmp(op, "partitions")) {
        int count = 0;
        storage.GetPartitionList(nullptr, count);
        Device::StoragePartition p{};
        int filled = 0;
        if (count > 0) storage.GetPartitionList(&p, filled);
        // The names are plain device texts; no escaping is needed.
        std::printf("{\"count\": %d, \"name\": \"%s\", \"fs\": \"%s\", \"total\": %llu, "
                    "\"free\": %llu}\n",
                    count, p.name, p.fileSystem, static_cast<unsigned long long>(p.total),
                    static_cast<unsigned long long>(p.free));
    } else {
        std::fprintf(stderr, "unknown operation %s\n", op);
        return 2;
    }
    return 0;
}
