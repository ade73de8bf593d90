// The device information record's fields, shared by the module's files.
// Only the device information module includes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "private/mainprocess/device/DeviceInfo.h"

constexpr int kInfoDefaultMaxFrameLen = 327680;
constexpr int kInfoDefaultRecordDuration = 20;
constexpr int kInfoMinBufferDuration = 10;
constexpr int kInfoDefaultRawSpace = 4194304;
constexpr size_t kInfoCredentialSize = 128;

// The built-in credentials, the SIM card and the network information:
// made by info_init_defaults, wiped by info_free_defaults.
struct InfoDefaults {
    char productKey[kInfoCredentialSize];
    char productSecret[kInfoCredentialSize];
    CoreSimInfo sim;
    unsigned char netInfo[kInfoNetInfoSize];
};

// Locks: runtimeLock and defaultsLock are each taken alone.
struct CDeviceInfo::Record {
    // Identity, paths and lists: written before the core starts, read freely.
    char configPath[256] = {};
    char logPath[256] = {};
    char caFilePath[256] = {};
    char rawFolder[256] = {};
    char resourcePath[256] = {};
    char deviceId[64] = {};
    char serial[40] = {};
    char hardwareVersion[40] = {};
    char appVersion[40] = {};
    char firmwareVersion[40] = {};
    char modelId[40] = {};
    char deviceType[40] = {};
    char chipInfo[64] = {};
    char deviceKey[128] = {};
    int features[kInfoMaxFeatures] = {};
    int featureCount = 0;
    int attributes[kInfoMaxFeatures] = {};
    int attributeCount = 0;
    int defines[kInfoMaxProductDefines] = {};
    int defineCount = 0;
    int regionHackAlgorithm = 0;
    int algorithmDependency[kInfoMaxAlgorithmDependency] = {};
    int algorithmDependencyCount = 0;

    std::atomic<int> maxFrameLen{kInfoDefaultMaxFrameLen};
    std::atomic<int> rawSpace{kInfoDefaultRawSpace};
    std::atomic<int> bufferSize{0};
    std::atomic<int> recordDuration{kInfoDefaultRecordDuration};
    std::atomic<int> bufferDuration{kInfoMinBufferDuration};
    std::atomic<int> osdAbility{0};
    std::atomic<int> streamCount{1};
    std::atomic<int> dnsInterval{0};
    std::atomic<int> lookupInterval{0};
    std::atomic<int> lookupState{0};
    std::atomic<int> registerFlag{0};
    std::atomic<int8_t> accountState{0};
    std::atomic<int> registerError{0};
    std::atomic<int> wifiStatus{0};
    std::atomic<int> dnsStatus{0};
    std::atomic<int> connStatus{0};

    // Texts written while the core runs; a torn host name would send
    // requests astray.
    mutable std::mutex runtimeLock;
    char sdcardPath[260] = {};
    char serverAddress[256] = {};
    char webAddress[256] = {};
    char lookupAddress[256] = {};
    char lookupRegion[256] = {};
    char linked[3][128] = {};
    char registerFailMessage[512] = {};

    mutable std::mutex defaultsLock;
    std::unique_ptr<InfoDefaults> defaults;  // under defaultsLock; null until made
};

