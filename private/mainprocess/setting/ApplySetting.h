// Applying the stored settings to the product: each setting item the device
// supports is read from the profile and handed to the product's callbacks or
// to the cloud library as a running setting; and the final face-detection
// and face-recognition switches from the cloud's and the device's opinions.
#pragma once

#include "private/mainprocess/store/CustomerConfig.h"

struct DeviceSettingOps {
    void* reserved;  // holds nothing
    int (*Stub1)(int unused, int value);  // answers value
    int (*Stub2)(int unused, int value);  // answers value
    // Pushes every stored setting through the customer configuration's
    // links (ApplyDeviceSettings): 0.
    int (*ApplySettings)(const CCustomerConfig::Links& links);
    // Device flags 0 or 1: the final switch sent to the product.
    int (*OnFaceRecogStatus)(int deviceFlag);
    int (*OnFaceDetectStatus)(int deviceFlag);
    // 0: both switches off; otherwise the stored keys fr and fd (-1 skips).
    int (*OnCloudFaceDetectStatus)(int enabled);
};

// The process-wide table.
const DeviceSettingOps* DeviceSettingGetOps();

// What the table's ApplySettings does: the running settings and stream
// parameters sent to the links' cloud session, the media to the cloud
// started or stopped and the record mode set through the links (the core's
// run hands the Core's customer configuration's, with its own cloud
// session): 0.
int ApplyDeviceSettings(const CCustomerConfig::Links& links);
