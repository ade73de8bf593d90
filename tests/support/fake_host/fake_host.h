// A host for the cloud library in tests: all 25 host callbacks, each call
// recorded (talk-back blocks with their bytes, a talk's end without data,
// query 88 with the usage asked for; the QoS and bit-rate records as
// their numbers) (and handed to a listener), with scripted answers: relay
// addresses or a host error code for the relay-address callback, texts and
// numbers for the library's queries (pfGetConfigCB), and an in-place
// correction of the server time of notification 84.
//
// The library calls plain C function pointers, so the callbacks reach one
// host per process (Instance); a test or probe scripts that one and
// registers Callbacks() with its configuration store.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloudstream/include/brook_stream.h"

namespace TestSupport {

// One callback call: the slot's name, its code (0 for slots without one)
// and what it carried, as text (numbers in decimal, records summed up).
struct HostCall {
    std::string fn;
    int code = 0;
    std::string data;
    bool hasData = false;
    // Arguments of the relay-address callback.
    std::map<std::string, std::string> args;
};

class CFakeHost {
   public:
    static CFakeHost& Instance();

    // Every slot filled; the ones listed in without left null.
    StreamCallbackParam Callbacks(const std::vector<std::string>& without = {}) const;

    // Called for every recorded call, on the library's thread.
    void SetListener(std::function<void(const HostCall&)> listener);
    std::vector<HostCall> Calls();
    void ClearCalls();

    // Relay-address answers, taken in order; the last one stays.
    void SetRelayAnswers(const std::vector<RelayAssignResult>& answers,
                         const std::vector<int>& codes);
    // Answers of pfGetConfigCB: a text or a 64-bit number per code.
    void SetQueryText(int code, const std::string& text);
    void SetQueryNumber(int code, int64_t value);
    // A record of 32-bit values (the fisheye circle, the SD-card failures).
    void SetQueryInts(int code, const std::vector<int32_t>& values);
    // The encoder's bit rate (bps) query 54 answers with; each code 55
    // takes its record's current value as the new one.
    void SetBitrate(int current, int minimum, int maximum);
    // Notification 84: the host writes this value over the server time.
    void SetServerTimeCorrection(bool on, int64_t value);
    // The card's partitions pfStorageInfoCB reports (total, free bytes);
    // fail: every query answers -1.
    void SetPartitions(const std::vector<std::pair<uint64_t, uint64_t>>& totalAndFree, bool fail = false);
    // The JPEG pfEventSnapshotCB answers with (empty: the snapshot fails);
    // each call is recorded with the time it was given as its data.
    void SetSnapshot(const std::string& jpeg);
    // The picture pfEventThumbCB gives for an event id (none: it fails);
    // each call is recorded with the id as its data.
    void SetEventThumb(int64_t eventId, const std::string& jpeg);
    void Reset();

    // The callbacks' bodies (public for the C trampolines).
    int RelayAddress(const char* token, const char* deviceId, const char* stream, int channel,
                     const char* region, const char* strategy, RelayAssignResult* out);
    int SetConfig(int code, void* data);
    int GetConfig(int code, void* out);
    int StorageInfo(void* partitions, int count);
    int Snapshot(int event, int64_t timeMs, void* picture);
    int EventThumb(int channel, int64_t eventId, void* picture);
    void Record(HostCall call);

   private:
    std::mutex mutex_;
    std::function<void(const HostCall&)> listener_;
    std::vector<HostCall> calls_;
    std::deque<std::pair<RelayAssignResult, int>> relay_;
    std::map<int, std::string> texts_;
    std::map<int, int64_t> numbers_;
    std::map<int, std::vector<int32_t>> records_;
    std::vector<std::pair<uint64_t, uint64_t>> partitions_;
    bool partitionsFail_ = false;
    std::string snapshot_;
    std::map<int64_t, std::string> eventThumbs_;
    bool bitrateSet_ = false;
    int bitrate_[3] = {0, 0, 0};  // current, minimum, maximum
    bool correctTime_ = false;
    int64_t correctedTime_ = 0;
};

}  // namespace TestSupport
