// The product's microSD callbacks of the camera core's callback table
// (words 9 and 10): the partition list and the format, over the card
// service "Device::IStorage". The format reports the card's status back to
// the core as event 70.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace Device {
class IStorage;
}

// What the callbacks reach: the card service and the core's event entry.
// The core calls the callbacks with no handle to pass, so they work on the
// living object (a test makes its own), or without one on the product's
// links.
class CStorageCallbacks {
public:
    struct Links {
        // The card service, or null when there is none (null: none).
        std::function<std::shared_ptr<Device::IStorage>()> storage;
        // The core's event entry (cc_api_set_event's arguments and result;
        // null: the status goes nowhere).
        std::function<int(uint64_t timeMs, int type, int action, void* attribute)> setEvent;
    };
    // The registry's card service and the core's flat interface.
    static Links ProductLinks();

    explicit CStorageCallbacks(Links links = ProductLinks());
    ~CStorageCallbacks();
    CStorageCallbacks(const CStorageCallbacks&) = delete;
    CStorageCallbacks& operator=(const CStorageCallbacks&) = delete;

private:
    const Links m_links;
};

// With a list: at most *count partition records (the core's capacity) are
// filled and *count becomes the number filled; without: *count becomes the
// partition count. 0, or -1 without a card service.
int cc_product_storage_partition_info_cb(void* list, int* count);
// Formats the card: 0 on success, else the card service's result (-1
// without a service).
int cc_product_storage_format_cb();
