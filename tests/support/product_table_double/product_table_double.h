// A recording product: a full product callback table (the 14 slots and the
// user word) whose callbacks record every call in order, with the argument
// record decoded, and answer scripted results and out-values. One lives at
// a time (the callbacks are plain functions). When it goes, a core still
// holding its table gets the empty table back.
//
//   TestSupport::ProductTableDouble product;
//   cc_set_device(&product.table);
//   ... product.Calls() ...
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/api/cc_api.h"
#include "sdk/api/cc_product_records.h"

namespace TestSupport {

// Slot numbers of the table.
enum ProductSlot {
    kSlotDevice = 0,
    kSlotVideo = 1,
    kSlotAudio = 2,
    kSlotNetwork = 3,
    kSlotServerStatus = 4,
    kSlotFeatureDefault = 5,
    kSlotFeatureCapacity = 6,
    kSlotUpgrade = 7,
    kSlotPartitions = 9,
    kSlotFormat = 10,
    kSlotPtz = 12,
    kSlotException = 13,
};

struct ProductCall {
    int slot;
    int op;
    // The argument's first int32 (int64 for the time of device operation 5,
    // the pointer itself for operation 43); 0 without an argument.
    int64_t value;
    // Device operation 51 keeps its ten words as "w0,w1,...,w9".
    // Records decoded as "name=value|..." (Wi-Fi entries, upgrade records;
    // overlay records of video operations 19/36 "resolution,path,type",
    // 29 "bitrate,maxqp,minqp", 32/37 "ax,ay,lx,ly", 57 labels
    // "name,v0..v9;..." or "null"; device operation 104 "short,long";
    // upgrade operation 1 keeps its bytes);
    // the text of device operation 3.
    std::string record;
    void* user;  // what the device callback was given as its user value
    // Seam time of the call (Board::Clock::MonotonicUs). Audio operation 2
    // keeps its bytes in `record` and the play type in `value`.
    int64_t atUs = 0;
};

class ProductTableDouble {
public:
    ProductTableDouble();
    ~ProductTableDouble();
    ProductTableDouble(const ProductTableDouble&) = delete;
    ProductTableDouble& operator=(const ProductTableDouble&) = delete;

    // The table to hand to cc_set_device; word 14 is user().
    cc_product_callbacks table{};
    void* user() { return &m_userCookie; }

    std::vector<ProductCall> Calls();
    // The calls of one slot, in order, as (op, value).
    std::vector<std::pair<int, int64_t>> Ops(int slot);
    void Clear();

    // Result of (slot, op); 0 unless scripted.
    void SetResult(int slot, int op, int result);
    // The callback of (slot, op) writes this int32 over its argument's first
    // word after recording it (a product that corrects the value it got).
    void SetWriteBack(int slot, int op, int32_t value);
    // Network operation 0 answers these entries in a malloc'd list.
    void SetWifiList(const std::vector<cc_product_wifi_entry>& entries);
    // Network operation 1 writes this signal into the entry.
    void SetSwitchSignal(int signal) { m_switchSignal = signal; }
    // Network operation 6 fills the entry with this record.
    void SetCurrentWifi(const cc_product_wifi_entry& entry) { m_current = entry; }
    // The interface name network operation 4 writes at the start of its record.
    void SetIfaceName(const std::string& name) { m_ifaceName = name; }
    // Device operation 64 writes this time (ms) and answers 0; -1 (the
    // default) makes it answer -1.
    void SetDeviceTimeMs(int64_t ms) { m_deviceTimeMs = ms; }
    // The storage-partition slot reports these (total, free) byte pairs as
    // 64-byte records: the count for a null list, else at most the count
    // asked for. Until set it reports nothing and leaves the count alone.
    void SetPartitions(const std::vector<std::pair<uint64_t, uint64_t>>& partitions);
    // Device operation 132 answering 0 fills its snapshot record
    // (StreamSnapshot) with a malloc'd copy of these bytes; operation 133
    // frees the record's data.
    void SetSnapshotBytes(const std::string& bytes) { m_snapshot = bytes; }
    // Device operation 127 (the QR scanner) hands these texts out one per
    // call into its 512-byte buffer and answers 0; then -1 (nothing seen).
    void SetQrTexts(const std::vector<std::string>& texts);
    static constexpr int kQrDataOp = 127;
    static constexpr size_t kQrBufferSize = 512;
    // Pan-tilt operation 4 answers this position (the other position
    // operations are recorded as "pan,tilt", operation 9 as
    // "pan,tilt,id;..." with the count as the value). Video operation 46
    // records "count=N|person=P|feature=F|bytes=B" for an addition (the
    // action is the value), "count=N|feature=F" for a removal.
    void SetPtzPosition(float pan, float tilt) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ptzPan = pan;
        m_ptzTilt = tilt;
    }
    // Network operation 12 fills its record with this list (until set it
    // leaves the record alone). Device operations 60 and 130 record their
    // two words as "a,b", 120 the sound's bytes (length as the value), 67
    // and video operations 53 to 55 their texts.
    void SetNetList(const cc_net_list& list) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_netList = list;
        m_netListSet = true;
    }
    // Text the feature slots write.
    void SetFeatureText(const std::string& text) { m_featureText = text; }
    // Texts of the feature slots per type (slot kSlotFeatureDefault or
    // kSlotFeatureCapacity); once set, a type without a text gets "".
    void SetFeatureTexts(int slot, const std::map<int, std::string>& texts) { m_featureTexts[slot] = texts; }

    // Called after each call is recorded, outside the double's lock (tests
    // keep one ordered story of product calls and other events with it, or
    // move the manual clock while the product "works").
    std::function<void(const ProductCall&)> onCall;

    // The callbacks' shared body.
    int Record(int slot, int op, void* arg, void* user);

private:
    std::string Decode(int slot, int op, void* arg, int64_t* value);
    int Result(int slot, int op);

    std::mutex m_mutex;
    std::vector<ProductCall> m_calls;
    std::map<std::pair<int, int>, int> m_results;
    std::map<std::pair<int, int>, int32_t> m_writeBacks;
    std::vector<cc_product_wifi_entry> m_wifiList;
    int m_switchSignal = 0;
    cc_product_wifi_entry m_current{};
    std::string m_ifaceName;
    std::string m_featureText;
    float m_ptzPan = 0;
    float m_ptzTilt = 0;
    std::map<int, std::map<int, std::string>> m_featureTexts;
    int m_userCookie = 0;
    int64_t m_deviceTimeMs = -1;
    bool m_partitionsSet = false;
    std::vector<std::pair<uint64_t, uint64_t>> m_partitions;

    friend int ProductPartitionsFill(void* list, int* count);
    std::string m_snapshot;
    std::deque<std::string> m_qrTexts;
    cc_net_list m_netList{};
    bool m_netListSet = false;
};

}  // namespace TestSupport
