// The product's microSD callbacks of the camera core's callback table
// (words 9 and 10): the partition list and the format, over the card
// service "Device::IStorage". The format reports the card's status back to
// the core as event 70.
#pragma once

// With a list: at most *count partition records (the core's capacity) are
// filled and *count becomes the number filled; without: *count becomes the
// partition count. 0, or -1 without a card service.
int cc_product_storage_partition_info_cb(void* list, int* count);
// Formats the card: 0 on success, else the card service's result (-1
// without a service).
int cc_product_storage_format_cb();
