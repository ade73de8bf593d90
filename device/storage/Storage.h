// The microSD card service. It keeps no state: every answer is read from
// "/proc/mounts", the card's device nodes and the file system's counters,
// and every action is a program run through the board's command runner.
#pragma once

#include <string>

#include "device/storage/IStorage.h"

namespace Device {
namespace Internal {

// The card's entry of "/proc/mounts".
struct MountInfo {
    std::string device;
    std::string mountPoint;
    std::string fileSystem;
};

// Reads the last "/dev/mmcblk..." line of "/proc/mounts" into info; info
// stays as it was when the file cannot be read or has no such line.
void ReadCardMount(MountInfo& info);

class CStorage : public IStorage {
public:
    CStorage() = default;
    ~CStorage() override = default;

    int Umount(int partition = 0, int flags = 0, const void* options = nullptr) override;
    int Format(int partition = 0, int flags = 0, const void* options = nullptr) override;
    int GetPartitionList(StoragePartition* list, int& count) override;
    int GetCardState() override;
};

}  // namespace Internal
}  // namespace Device
