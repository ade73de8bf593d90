#include "device/storage/Storage.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "src/base/src/File.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/board/fs_space.h"

namespace Device {
namespace Internal {
namespace {

const char kStorageMounts[] = "/proc/mounts";
const char kStorageMountPoint[] = "/mnt/sdcard";
const char* const kStorageNodes[] = {"/dev/mmcblk0", "/dev/mmcblk1", "/dev/mmcblk2"};
// The card needs a moment to settle between unmount, format and mount.
const int64_t kStorageSettleUs = 1000000;

std::string StorageCommandText(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& word : argv) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// Runs a card program. The card's paths come from "/proc/mounts": they go
// to the program as arguments of their own, never through a shell, and
// resolved under the board root, so no program ever gets a host device.
// The log shows the device's own paths.
int StorageRun(const std::vector<std::string>& argv, size_t firstPath) {
    std::vector<std::string> resolved = argv;
    for (size_t i = firstPath; i < resolved.size(); ++i) resolved[i] = Board::Path(resolved[i]);
    return Board::RunArgv(resolved).status;
}

void StorageUnmount(const std::string& mountPoint) {
    std::vector<std::string> argv = {"umount", "-l", mountPoint};
    BASE_LOG(3, "execute cmd[%s] to uninstall sdcard.\n", StorageCommandText(argv).c_str());
    StorageRun(argv, 2);
}

}  // namespace

void ReadCardMount(MountInfo& info) {
    std::ifstream in(Board::Path(kStorageMounts));
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 11, "/dev/mmcblk") != 0) continue;
        std::istringstream words(line);
        MountInfo found;
        words >> found.device >> found.mountPoint >> found.fileSystem;
        info = found;  // the last line wins
    }
}

int CStorage::Umount(int, int, const void*) {
    MountInfo info;
    ReadCardMount(info);
    if (info.mountPoint.empty()) return -1;
    StorageUnmount(info.mountPoint);
    return 0;
}

int CStorage::Format(int, int, const void*) {
    MountInfo info;
    ReadCardMount(info);
    std::string device = info.device;
    std::string mountPoint = info.mountPoint;
    if (!device.empty() && !mountPoint.empty()) {
        StorageUnmount(mountPoint);
        Board::Clock::SleepUs(kStorageSettleUs);
    } else {
        device.clear();
        for (const char* node : kStorageNodes) {
            if (Base::CFile::Exists(node)) {
                device = node;
                break;
            }
        }
        if (device.empty()) {
            BASE_LOG(8, "GetSDCardPath failed\n");
            return -1;
        }
        mountPoint = kStorageMountPoint;
    }

    // A card that was exFAT stays exFAT; anything else becomes FAT.
    std::vector<std::string> format = {
        info.fileSystem == "exfat" ? "/sbin/mkfs.exfat" : "/sbin/mkfs.vfat", device};
    int status = StorageRun(format, 1);
    BASE_LOG(3, "execute cmd[%s] to format sdcard,ret=%d\n", StorageCommandText(format).c_str(),
             status);
    if (status == -1) {
        BASE_LOG(8, "execute format sdcard cmd failed\n");
        return -1;
    }

    // Mounted again even after a failed format, so the old file system
    // stays usable; the failure is still reported below.
    Board::Clock::SleepUs(kStorageSettleUs);
    std::vector<std::string> mount = {"mount", device, mountPoint};
    BASE_LOG(3, "execute cmd[%s] to mount sdcard.\n", StorageCommandText(mount).c_str());
    StorageRun(mount, 1);
    Board::Clock::SleepUs(kStorageSettleUs);

    MountInfo after;
    ReadCardMount(after);
    if (after.device.empty() || after.mountPoint.empty()) {
        BASE_LOG(8, "format sdcard failed, device:%s, mount point:%s, fstype: %s\n",
                 after.device.c_str(), after.mountPoint.c_str(), after.fileSystem.c_str());
        return -1;
    }
    if (status != 0) {
        BASE_LOG(8, "format sdcard failed, formatter exit status %d, old file system remounted\n",
                 status);
        return -1;
    }
    return 0;
}

int CStorage::GetPartitionList(StoragePartition* list, int& count) {
    MountInfo info;
    ReadCardMount(info);
    if (info.mountPoint.empty()) {
        count = 0;
        return 0;
    }
    count = 1;
    if (!list) return 0;

    std::memset(list, 0, sizeof *list);
    std::strncpy(list->name, info.device.c_str(), sizeof list->name - 1);
    std::strcpy(list->fileSystem, info.fileSystem == "exfat" ? "exfat" : "fat32");
    Board::FileSystemSpace space;
    if (Board::GetFileSystemSpace(info.mountPoint, &space)) {
        list->total = space.total;
        list->free = space.free;
    } else {
        BASE_LOG(8, "statfs %s failed\n", info.mountPoint.c_str());
    }
    BASE_LOG(3, "sdcardpath:%s,Disk_free = %llu MB, Total_size=%llu MB\n/",
             info.mountPoint.c_str(), static_cast<unsigned long long>(list->free >> 20),
             static_cast<unsigned long long>(list->total >> 20));
    return 0;
}

int CStorage::GetCardState() {
    bool node = false;
    for (const char* n : kStorageNodes) node = node || Base::CFile::Exists(n);
    if (!node) return kCardAbsent;
    // vfat and exfat both contain "fat"; an unreadable table counts as
    // not mounted.
    std::ifstream in(Board::Path(kStorageMounts));
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.find("fat") != std::string::npos) return kCardMounted;
    }
    return kCardNotMounted;
}

}  // namespace Internal
}  // namespace Device
