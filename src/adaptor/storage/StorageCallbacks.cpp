#include "src/adaptor/storage/StorageCallbacks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/storage/IStorage.h"
#include "sdk/api/cc_api.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"

namespace {

// The living object's links, copied under the mutex: a callback of the
// core's threads never reads an object being dropped.
std::mutex g_storageLiveMutex;
const CStorageCallbacks::Links* g_storageLive = nullptr;

// The living object's links, or the product's.
CStorageCallbacks::Links StorageLinks() {
    {
        std::lock_guard<std::mutex> hold(g_storageLiveMutex);
        if (g_storageLive) return *g_storageLive;
    }
    return CStorageCallbacks::ProductLinks();
}

std::shared_ptr<Device::IStorage> StorageComponent(const CStorageCallbacks::Links& links) {
    std::shared_ptr<Device::IStorage> storage = links.storage ? links.storage() : nullptr;
    if (!storage) BASE_LOG(8, "no storage component!\n");
    return storage;
}

// The second field of the first card line of the mount table, or "".
std::string StorageMountPoint() {
    std::string mountPoint;
    if (FILE* mounts = std::fopen(Board::Path("/proc/mounts").c_str(), "re")) {
        char line[512];
        while (std::fgets(line, sizeof line, mounts)) {
            if (std::strncmp(line, "/dev/mmcblk", 11) != 0) continue;
            char device[256] = {0}, point[256] = {0};
            if (std::sscanf(line, "%255s %255s", device, point) == 2) mountPoint = point;
            break;
        }
        std::fclose(mounts);
    }
    return mountPoint;
}

void StorageReportStatus(const CStorageCallbacks::Links& links, int status, const std::string& mountPoint) {
    cc_sdcard_status record{};
    record.status = status;
    record.record_kind = 1;
    std::snprintf(record.mount_point, sizeof record.mount_point, "%s", mountPoint.c_str());
    if (links.setEvent) links.setEvent(0, CC_EVENT_SDCARD_STATUS, 0, &record);
}

}  // namespace

CStorageCallbacks::Links CStorageCallbacks::ProductLinks() {
    Links links;
    links.storage = [] { return Base::Detail::GetComponent<Device::IStorage>("Device::IStorage"); };
    links.setEvent = cc_api_set_event;
    return links;
}

CStorageCallbacks::CStorageCallbacks(Links links) : m_links(std::move(links)) {
    std::lock_guard<std::mutex> hold(g_storageLiveMutex);
    if (g_storageLive) {
        BASE_LOG(8, "a second storage callbacks object while one lives\n");
        std::abort();
    }
    g_storageLive = &m_links;
}

CStorageCallbacks::~CStorageCallbacks() {
    std::lock_guard<std::mutex> hold(g_storageLiveMutex);
    g_storageLive = nullptr;
}

int cc_product_storage_partition_info_cb(void* list, int* count) {
    auto storage = StorageComponent(StorageLinks());
    if (!storage || !count) return -1;
    int have = 0;
    storage->GetPartitionList(nullptr, have);
    if (!list) {
        *count = have;
        return 0;
    }
    // The core sized the list by an earlier count; never fill past it.
    const int capacity = std::max(0, *count);
    int filled = 0;
    if (have > 0 && capacity > 0) {
        std::vector<Device::StoragePartition> records(static_cast<size_t>(std::max(have, capacity)));
        int n = have;
        storage->GetPartitionList(records.data(), n);
        filled = std::min({n, have, capacity});
        std::memcpy(list, records.data(), sizeof(Device::StoragePartition) * static_cast<size_t>(filled));
    }
    *count = filled;
    return 0;
}

int cc_product_storage_format_cb() {
    const CStorageCallbacks::Links links = StorageLinks();
    auto storage = StorageComponent(links);
    if (!storage) return -1;
    unsigned char options[64] = {0};
    const int result = storage->Format(0, 0, options);
    if (result != 0) {
        BASE_LOG(8, "format sdcard fail\n");
        StorageReportStatus(links, 2, StorageMountPoint());
        return result;
    }
    BASE_LOG(3, "format sdcard success\n");
    const std::string mountPoint = StorageMountPoint();
    const int state = storage->GetCardState();
    if (state == Device::kCardMounted) {
        StorageReportStatus(links, 3, mountPoint);
        BASE_LOG(3, "upload sdcard status(%d)\n", state);
    } else {
        BASE_LOG(8, "sdcard status is wrong\n");
    }
    return 0;
}
