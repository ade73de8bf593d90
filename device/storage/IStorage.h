// The microSD card service as the registry offers it ("Device::IStorage").
#pragma once

#include <cstdint>

#include "src/base/src/FactoryManager.h"

namespace Device {

// One partition of the card, as the camera core's storage callback passes
// it on (64 bytes).
struct StoragePartition {
    char name[32];        // device path, e.g. "/dev/mmcblk0"
    char fileSystem[16];  // "exfat" or "fat32"
    uint64_t total;       // bytes
    uint64_t free;        // bytes
};
static_assert(sizeof(StoragePartition) == 64, "the camera core reads 64-byte records");

// Card states of GetCardState.
enum StorageCardState {
    kCardAbsent = 1,      // no "/dev/mmcblk0".."/dev/mmcblk2" node
    kCardNotMounted = 2,  // a node, but no FAT or exFAT mount
    kCardMounted = 3,
};

class IStorage {
public:
    // Callers pass the index 0; it is ignored.
    class IFactory : public Base::Detail::TIndexFactory<IStorage> {
    public:
        using TIndexFactory::TIndexFactory;
    };

    virtual ~IStorage() = default;

    // The card has one partition: the callers' partition, flags and options
    // are accepted for the camera core's sake and ignored.
    // Lazily unmounts the card: 0, or -1 when it is not mounted.
    virtual int Umount(int partition = 0, int flags = 0, const void* options = nullptr) = 0;
    // Unmounts, formats and remounts the card: 0, or -1 on any failure.
    virtual int Format(int partition = 0, int flags = 0, const void* options = nullptr) = 0;
    // count = 1 when the card is mounted (and the record, when given, is
    // filled), else 0. Always 0.
    virtual int GetPartitionList(StoragePartition* list, int& count) = 0;
    // Kept for the camera core's table; does nothing.
    virtual int Reserved() { return 0; }
    // One of StorageCardState.
    virtual int GetCardState() = 0;
};

}  // namespace Device
