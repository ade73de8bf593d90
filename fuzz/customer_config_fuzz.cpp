// The customer configuration as the cloud hands it in: the first byte picks
// a pull (the rest is the entity the session answers) or a push (the rest is
// the server's message). The whole key table runs against the recording
// product with every feature listed, over the real parameter store (the IP
// report reads a one-entry network list; no alarm sound is downloaded). Every
// product call must be one of the table's (applier, operation) pairs with an
// argument, every list it gets holds the entries its count says (the product
// walks them); the key parameter of 1044 never reaches the log.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "bases/common/sdk_log.h"
#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/setting/BriskoConfig.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

constexpr char kFuzzLog[] = "/tmp/brisko/fuzz.log";

// The (slot, operation) pairs of the table's appliers.
std::set<std::pair<int, int>> FuzzAppliers() {
    std::set<std::pair<int, int>> pairs;
    for (const BriskoKeyEntry& row : BriskoKeyTable()) {
        if (row.setter == device_callback_call) pairs.insert({TestSupport::kSlotDevice, row.operation});
        if (row.setter == device_video_call) pairs.insert({TestSupport::kSlotVideo, row.operation});
        if (row.setter == device_audio_call) pairs.insert({TestSupport::kSlotAudio, row.operation});
    }
    // The name overlay's redraw after a push of its position alone.
    pairs.insert({TestSupport::kSlotVideo, 19});
    // The IP report's read of the network list after a pull.
    pairs.insert({TestSupport::kSlotNetwork, 12});
    // The face switches after 1014 and 1029.
    pairs.insert({TestSupport::kSlotVideo, 33});
    pairs.insert({TestSupport::kSlotVideo, 44});
    // The schedule process's snapshots of timed schedules (1126).
    pairs.insert({TestSupport::kSlotDevice, 132});
    pairs.insert({TestSupport::kSlotDevice, 133});
    return pairs;
}

// The texts of every "key" member of 1044 the input holds, as far as
// a parse finds them (attributes and entity alike).
void FuzzSecrets(const Json::Value& value, std::set<std::string>* out) {
    if (value.isString()) {
        Json::Value inner;
        const std::string text = value.asString();
        if (JsonParseText(text, &inner)) FuzzSecrets(inner, out);
        return;
    }
    if (value.isObject()) {
        const std::string key = GetJsonString(value, "key");
        if (key.size() >= 6) out->insert(key);
    }
    if (value.isObject() || value.isArray()) {
        for (const auto& member : value) FuzzSecrets(member, out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The cloud session the core reaches, for the whole run.
    static TestSupport::CRecordingCloudSession cloud;
    static const CloudSessionFace cloudFace = cloud.Face();
    static TestSupport::ProductTableDouble* product = [] {
        auto* made = new TestSupport::ProductTableDouble;
        made->SetFeatureText("1");
        cc_set_device(&made->table);
        ConfigFileGetOps()->Init("/etc/conf/brisko");
        // The newest alarm sound is already here: no input starts a download.
        const int64_t newest = INT64_MAX;
        ConfigFileGetOps()->SetParam(126, &newest, sizeof newest);
        cc_net_list net{};
        std::snprintf(net.entries[0].ip4, sizeof net.entries[0].ip4, "%s", "10.0.0.2");
        std::snprintf(net.entries[0].iface, sizeof net.entries[0].iface, "%s", "eth0");
        net.count = 1;
        made->SetNetList(net);
        sdk_log_init("/tmp/brisko", "fuzz.log");
        sdk_log_set_level(1);
        static CDeviceInfo info;
        std::set<int> features;
        for (const BriskoKeyEntry& row : BriskoKeyTable()) features.insert(row.featureId);
        const std::vector<int> list(features.begin(), features.end());
        info_set_device_features(list.data(), static_cast<int>(list.size()));
        // Facts that differ from any cloud, so the algorithm keys compare and upload.
        info_set_region_hack_algorithm(5);
        const int dependency[] = {1, 2};
        info_set_algorithm_dependency(dependency, 2);
        return made;
    }();
    // What the configuration keeps between inputs.
    static CCustomerConfig customer{CCustomerConfig::Links{&cloudFace}};
    static const std::set<std::pair<int, int>> appliers = FuzzAppliers();
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (text.find('\0') != std::string::npos) return 0;

    cloud.Reset();
    product->Clear();
    FuzzSupport::WriteBoardFile(kFuzzLog, "");
    if (data[0] & 1) {
        if (data[0] & 2) customer.ResetLoadTime();
        cloud.SetDeviceEntity(text, 1);
        customer.Load();
        if (cloud.OpenEntities() != 0) FuzzSupport::Fail("an entity text not freed");
    } else {
        customer.Notify(text.c_str());
    }
    for (const auto& call : product->Calls()) {
        if (call.slot == TestSupport::kSlotFeatureDefault) continue;
        if (appliers.count({call.slot, call.op}) == 0) FuzzSupport::Fail("a product call outside the table");
        // The product walked the record and marks a count without entries behind it.
        if (call.record.find("!null") != std::string::npos || call.record.find("!count") != std::string::npos) {
            FuzzSupport::Fail("a count the list does not hold");
        }
    }
    Json::Value parsed;
    if (JsonParseText(text, &parsed)) {
        std::set<std::string> secrets;
        FuzzSecrets(parsed, &secrets);
        const std::string log = FuzzSupport::ReadBoardFile(kFuzzLog);
        for (const std::string& secret : secrets) {
            if (log.find(secret) != std::string::npos) FuzzSupport::Fail("a key parameter in the log");
        }
    }
    return 0;
}
