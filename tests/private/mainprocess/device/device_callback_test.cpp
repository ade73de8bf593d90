// The product callback table as the core keeps it and the wrappers around
// its slots: fixed results for empty slots, argument records as the
// product reads them, results folded as the core expects, the Wi-Fi list
// taken over from the product, runtime errors reported to the product.
#include "private/mainprocess/device/DeviceCallback.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "private/mainprocess/StreamCallbacks.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "sdk/api/cc_product_records.h"
#include "src/cg/unix/cg_base.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/recording_recorder/recording_recorder.h"

// The allocation-failure case asks the allocator for more than it has.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using CoreTest::Count;
using CoreTest::LogOf;
using TestSupport::ProductTableDouble;

// Runs first: no table has been set in this process yet.
TEST(DeviceCallbackEmpty, EveryWrapperHasAFixedResultBeforeTheTableIsSet) {
    CDeviceInfo deviceInfo;
    cc_product_callbacks stored;
    std::memset(&stored, 0xAB, sizeof stored);
    cc_get_device(&stored);
    const cc_product_callbacks zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &stored, sizeof stored));

    int value = 1;
    CoreWifiInfo wifi{};
    int count = 9;
    char text[8] = "keep";
    DeviceUpgradeRequest update{};
    struct Row {
        const char* name;
        std::function<int()> call;
        int expected;
    };
    const std::vector<Row> rows = {
        {"device", [&] { return device_callback_call(0, &value); }, -1},
        {"video", [&] { return device_video_call(0, &value); }, -1},
        {"audio", [&] { return device_audio_call(4, &value); }, 0},
        {"network call", [&] { return device_network_call(7, nullptr); }, -1},
        {"switch Wi-Fi", [&] { return device_network_switch_wifi(&wifi, &value, 1); }, -1},
        {"current Wi-Fi", [&] { return device_network_get_current_wifi(&wifi); }, -1},
        {"Wi-Fi mode", [&] { return device_network_set_wifi_mode(1); }, -1},
        {"lock channel", [&] { return device_network_lock_channel(6); }, -1},
        {"WPS", [&] { return device_network_wps_connect(); }, -1},
        {"renew IP", [&] { return device_network_renew_ip(); }, -1},
        {"network query", [&] { return device_network_query(); }, -1},
        {"Wi-Fi list", [&] { return device_network_get_wifi_list(&wifi, 1, &count); }, 0},
        {"upgrade info", [&] { return device_upgrade_info(&update); }, -1},
        {"upgrade data", [&] { return device_upgrade_data("x", 1); }, -1},
        {"upgrade execute", [&] { return device_upgrade_execute(); }, -1},
        {"upgrade failed", [&] { return device_upgrade_download_fail(); }, -1},
        {"upgrade 5", [&] { return device_upgrade_call5(nullptr); }, -1},
        {"upgrade 6", [&] { return device_upgrade_call6(); }, -1},
        {"feature default", [&] { return device_get_feature_default_value(1, text, 8); }, kCoreErrInvalidParam},
        {"feature capacity", [&] { return device_get_feature_capacity(0, text, 8); }, kCoreErrInvalidParam},
        {"door lock", [&] { return device_iot_doorlock_write("ab", 2); }, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, row.call());
    }
    EXPECT_EQ(0, count);
    EXPECT_STREQ("keep", text);
    std::string log = LogOf([&] { EXPECT_EQ(kCoreErrPtz, ptz_callback(5, nullptr)); });
    EXPECT_EQ(1u, Count(log, "no device or ptz component!\n"));
}

TEST(DeviceCallbackTable, SlotsGetTheirRecordsAndTheDeviceSlotTheUserWordLast) {
    CDeviceInfo deviceInfo;
    ProductTableDouble product;
    cc_set_device(&product.table);
    cc_product_callbacks stored{};
    cc_get_device(&stored);
    EXPECT_EQ(0, std::memcmp(&product.table, &stored, sizeof stored));
    // A null table changes nothing.
    cc_set_device(nullptr);
    cc_get_device(&stored);
    EXPECT_EQ(0, std::memcmp(&product.table, &stored, sizeof stored));

    int led = 1;
    int64_t time = 1700000000123;
    device_callback_call(0, &led);
    device_callback_call(5, &time);
    device_callback_call(95, nullptr);
    const auto calls = product.Calls();
    ASSERT_EQ(3u, calls.size());
    for (const auto& c : calls) EXPECT_EQ(product.user(), c.user);
    EXPECT_EQ(1, calls[0].value);
    EXPECT_EQ(1700000000123, calls[1].value);
    EXPECT_EQ(95, calls[2].op);
}

TEST(DeviceCallbackTable, ResultsAreFoldedAsEachWrapperPromises) {
    CDeviceInfo deviceInfo;
    ProductTableDouble product;
    cc_set_device(&product.table);
    using TestSupport::kSlotAudio;
    using TestSupport::kSlotDevice;
    using TestSupport::kSlotFeatureCapacity;
    using TestSupport::kSlotNetwork;
    using TestSupport::kSlotPtz;
    using TestSupport::kSlotUpgrade;
    using TestSupport::kSlotVideo;
    int value = 0;
    cc_ptz_position position{};  // pan-tilt moves carry a position
    char text[16] = {};
    struct Row {
        const char* name;
        int slot, op, productResult;
        std::function<int()> call;
        int expected;
    };
    const std::vector<Row> rows = {
        {"device passes its result", kSlotDevice, 37, 7, [&] { return device_callback_call(37, &value); }, 7},
        {"video passes its result", kSlotVideo, 0, -5, [&] { return device_video_call(0, &value); }, -5},
        {"audio negative", kSlotAudio, 4, -2, [&] { return device_audio_call(4, &value); }, -1},
        {"audio positive", kSlotAudio, 4, 9, [&] { return device_audio_call(4, &value); }, 0},
        {"ptz negative", kSlotPtz, 1, -3, [&] { return ptz_callback(1, &position); }, kCoreErrPtz},
        {"ptz positive", kSlotPtz, 1, 5, [&] { return ptz_callback(1, &position); }, 0},
        {"network mode", kSlotNetwork, 2, -1, [&] { return device_network_set_wifi_mode(0); }, -1},
        {"renew IP", kSlotNetwork, 10, 3, [&] { return device_network_renew_ip(); }, 3},
        {"upgrade execute", kSlotUpgrade, 2, 4, [&] { return device_upgrade_execute(); }, 4},
        {"feature capacity", kSlotFeatureCapacity, 0, 2,
         [&] { return device_get_feature_capacity(0, text, sizeof text); }, 2},
        {"network query calls nothing", kSlotNetwork, 99, 0, [&] { return device_network_query(); }, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        product.Clear();
        product.SetResult(row.slot, row.op, row.productResult);
        EXPECT_EQ(row.expected, row.call());
    }
    EXPECT_TRUE(product.Ops(kSlotNetwork).size() == 0u);
}

TEST(DeviceCallbackTable, RecordsOfTheNetworkAndUpgradeOperations) {
    CDeviceInfo deviceInfo;
    ProductTableDouble product;
    cc_set_device(&product.table);
    using TestSupport::kSlotNetwork;
    using TestSupport::kSlotUpgrade;

    CoreWifiInfo wifi{};
    std::strcpy(wifi.bssid, "not sent");
    std::strcpy(wifi.ssid, "HomeNet");
    std::strcpy(wifi.password, "pass word");
    wifi.security = 4;
    wifi.signal = 11;
    product.SetSwitchSignal(-61);
    int signal = 0;
    EXPECT_EQ(0, device_network_switch_wifi(&wifi, &signal, 2));
    EXPECT_EQ(-61, signal);
    EXPECT_EQ(0, device_network_switch_wifi(&wifi, nullptr, 1));
    auto calls = product.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("ssid=HomeNet|password=pass word|security=4|mode=2", calls[0].record);
    EXPECT_EQ("ssid=HomeNet|password=pass word|security=4|mode=1", calls[1].record);

    cc_product_wifi_entry current{};
    std::strcpy(current.info.ssid, "Cafe");
    std::strcpy(current.info.password, "40719263");
    current.info.signal = 5;
    current.info.security = 4;
    product.SetCurrentWifi(current);
    CoreWifiInfo got{};
    EXPECT_EQ(0, device_network_get_current_wifi(&got));
    EXPECT_STREQ("Cafe", got.ssid);
    EXPECT_STREQ("40719263", got.password);
    EXPECT_EQ(5, got.signal);
    EXPECT_EQ(4, got.security);

    EXPECT_EQ(0, device_network_lock_channel(11));
    EXPECT_EQ(0, device_network_set_wifi_mode(1));
    const auto ops = product.Ops(kSlotNetwork);
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(std::make_pair(5, int64_t{11}), ops[ops.size() - 2]);
    EXPECT_EQ(std::make_pair(2, int64_t{1}), ops.back());

    product.Clear();
    const std::string url(1100, 'u');
    DeviceUpgradeRequest update{2, 7, 5000000000ull, "0123456789abcdef0123456789abcdef", url.c_str()};
    device_upgrade_info(&update);
    update.type = 1;
    update.url = "https://dl.example/pkg.bin";
    device_upgrade_info(&update);
    device_upgrade_data("abc", -1);
    calls = product.Calls();
    ASSERT_EQ(3u, calls.size());
    // Only type 1 reaches the product as such; the URL is cut to its field.
    EXPECT_EQ("type=0|value=7|size=5000000000|md5=0123456789abcdef0123456789abcdef|url=" +
                  std::string(1039, 'u'),
              calls[0].record);
    EXPECT_EQ(
        "type=1|value=7|size=5000000000|md5=0123456789abcdef0123456789abcdef|url=https://dl.example/pkg.bin",
        calls[1].record);
    // The length is sign-extended to 64 bits.
    EXPECT_EQ(-1, calls[2].value);
    EXPECT_EQ(kSlotUpgrade, calls[2].slot);
}

TEST(DeviceCallbackWifiList, AtMostCapacityEntriesAreCopiedAndTheProductListFreed) {
    CDeviceInfo deviceInfo;
    ProductTableDouble product;
    cc_set_device(&product.table);
    std::vector<cc_product_wifi_entry> entries(30);
    for (size_t i = 0; i < entries.size(); ++i) {
        std::snprintf(entries[i].info.ssid, sizeof entries[i].info.ssid, "net-%zu", i);
        entries[i].info.signal = static_cast<int32_t>(i);
        entries[i].info.connected = i == 3 ? 7 : 0;
    }
    struct Row {
        const char* name;
        size_t offered;
        int capacity;
        int productResult;
        int result, count;
    };
    const Row rows[] = {
        {"30 into 20", 30, 20, 0, 1, 20},
        {"5 into 20", 5, 20, 0, 1, 5},
        {"none", 0, 20, 0, 0, 0},
        {"product fails", 30, 20, -1, 0, 0},
        {"no room", 30, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        product.SetWifiList(std::vector<cc_product_wifi_entry>(entries.begin(), entries.begin() + row.offered));
        product.SetResult(TestSupport::kSlotNetwork, 0, row.productResult);
        std::vector<CoreWifiInfo> list(20);
        int count = -1;
        EXPECT_EQ(row.result, device_network_get_wifi_list(list.data(), row.capacity, &count));
        EXPECT_EQ(row.count, count);
        if (row.count > 3) {
            EXPECT_STREQ("net-19", row.count == 20 ? list[19].ssid : "net-19");
            EXPECT_EQ(1, list[3].connected);  // flag normalised
            EXPECT_EQ(0, list[2].connected);
        }
    }
    // Every list the product handed out was freed (LeakSanitizer checks at exit).
}

TEST(DeviceCallbackErrors, ARuntimeAllocationFailureReachesTheProductAsOperation43) {
    CDeviceInfo deviceInfo;
    ProductTableDouble product;
    cc_set_device(&product.table);
    EXPECT_EQ(nullptr, cg_malloc(std::numeric_limits<size_t>::max() - 64));
    const auto ops = product.Ops(TestSupport::kSlotDevice);
    ASSERT_EQ(1u, ops.size());
    EXPECT_EQ(43, ops[0].first);
    EXPECT_EQ(CG_REPORT_NO_MEMORY, ops[0].second);
}

TEST(DeviceCallbackMisc, DoorLockRelayAddressAndFeatureTexts) {
    CoreTest::CCoreCloud cloud;
    CDeviceInfo deviceInfo;
    ProductTableDouble product;
    cc_set_device(&product.table);
    static std::string written;
    cc_iot_doorlock_callback lock{[](const void* data, int length, void* user) {
                                      written.assign(static_cast<const char*>(data), length);
                                      return *static_cast<int*>(user);
                                  },
                                  nullptr};
    int answer = 12;
    lock.user = &answer;
    cc_set_iot_doorlock_device(&lock);
    cc_set_iot_doorlock_device(nullptr);
    EXPECT_EQ(12, device_iot_doorlock_write("open", 4));
    EXPECT_EQ("open", written);
    // The record points at this test's answer: the empty one goes back.
    const cc_iot_doorlock_callback noLock{};
    cc_set_iot_doorlock_device(&noLock);

    cloud.Reset();
    info_set_lookup_address("eu", "lookup.example");
    device_clear_relay_address(cloud.Face());
    char buffer[64];
    EXPECT_EQ(nullptr, info_get_lookup_address(buffer, sizeof buffer));
    EXPECT_EQ(nullptr, info_get_lookup_region(buffer, sizeof buffer));
    const auto settings = cloud.RunningSettings();
    ASSERT_EQ(1u, settings.size());
    EXPECT_EQ(30, settings[0].type);
    EXPECT_EQ(1, settings[0].value);

    product.SetFeatureText("3:2");
    char text[8] = {};
    EXPECT_EQ(0, device_get_feature_default_value(23, text, sizeof text));
    EXPECT_STREQ("3:2", text);
}

TEST(DeviceCallbackTimeline, SectionsComeFromTheRecorderAndAreFreedByType2) {
    TestSupport::CRecordingRecorder recorder;
    // The library's callbacks read the recorder the Core's bridge is handed
    // (and the Core's device record).
    CoreTest::CCaseBridge bridge{CloudSessionAbsent(), recorder.Face()};
    recorder.SetStatus(kSDCardRunning);
    recorder.SetSections({{1000, 2000, 0}, {3000, 4000, 0}});
    void* list = nullptr;
    std::string log = LogOf([&] { EXPECT_EQ(0, timeline_callback(0, 0, 1000, 5000, 50, &list)); });
    EXPECT_EQ(1u, Count(log, "type:0,channel:0, starttime:1000, endtime:5000,pgsize:50, pplist:"));
    ASSERT_NE(nullptr, list);
    auto* sections = static_cast<SDCardSectionList*>(list);
    ASSERT_EQ(2u, sections->count);
    EXPECT_EQ(3000, sections->sections[1].start);
    EXPECT_EQ(1, recorder.OpenSectionLists());
    EXPECT_EQ(0, timeline_callback(2, 0, 0, 0, 0, &list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0, recorder.OpenSectionLists());
    // Other types and a card that is not ready give nothing.
    EXPECT_EQ(0, timeline_callback(5, 0, 0, 0, 0, &list));
    recorder.SetStatus(kSDCardStopped);
    EXPECT_EQ(0, timeline_callback(0, 0, 1000, 5000, 50, &list));
    EXPECT_EQ(nullptr, list);
    const auto calls = recorder.Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("SDCardGetSectionList 1000 5000 50", calls[0]);
    EXPECT_EQ("SDCardFreeSectionList", calls[1]);
}

}  // namespace
