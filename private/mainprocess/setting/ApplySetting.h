// Applying the stored settings to the product: each setting item the device
// supports is read from the profile and handed to the product's callbacks or
// to the cloud library as a running setting; and the final face-detection
// and face-recognition switches from the cloud's and the device's opinions.
#pragma once

struct CloudSessionFace;

struct DeviceSettingOps {
    void* reserved;  // holds nothing
    int (*Stub1)(int unused, int value);  // answers value
    int (*Stub2)(int unused, int value);  // answers value
    // Pushes every stored setting: 0.
    int (*ApplySettings)();
    // Device flags 0 or 1: the final switch sent to the product.
    int (*OnFaceRecogStatus)(int deviceFlag);
    int (*OnFaceDetectStatus)(int deviceFlag);
    // 0: both switches off; otherwise the stored keys fr and fd (-1 skips).
    int (*OnCloudFaceDetectStatus)(int enabled);
};

// The process-wide table.
const DeviceSettingOps* DeviceSettingGetOps();

// What the table's ApplySettings does, with the running settings and stream
// parameters sent to `cloud` (the core's run hands its own; the table's
// entry the living customer configuration's); the media to the cloud is
// started or stopped and the record mode set through the living customer
// configuration's links (store/CustomerConfig.h): 0.
int ApplyDeviceSettings(const CloudSessionFace& cloud);
