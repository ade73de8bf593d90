// The device information record: setter rules, derived values, the product
// lists, run-time state, SD-card paths and the product credentials.
#include "private/mainprocess/device/DeviceInfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "src/cg/board/product_settings.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/test_board.h"

namespace {

using CoreTest::Count;
using CoreTest::LogOf;

TEST(DeviceInfoIdentity, DeviceIdComesFromTheMacInLowerCase) {
    CDeviceInfo deviceInfo;
    ASSERT_EQ(0, info_set_device_id("AA:BB:CC:0D:EE:FF"));
    EXPECT_STREQ("xxxxS_aabbcc0deeff", info_get_device_id());
    EXPECT_STREQ("aabbcc0deeff", info_get_device_mac());
    // An empty MAC is refused and the id kept.
    EXPECT_EQ(kCoreErrInvalidParam, info_set_device_id(""));
    EXPECT_EQ(kCoreErrInvalidParam, info_set_device_id(nullptr));
    EXPECT_STREQ("xxxxS_aabbcc0deeff", info_get_device_id());
}

TEST(DeviceInfoIdentity, EmptyRequiredTextsAreRefusedAndTheFieldKept) {
    CDeviceInfo deviceInfo;
    struct Row {
        const char* name;
        int (*set)(const char*);
        const char* (*get)();
    };
    const Row rows[] = {
        {"serial", info_set_serial_number, info_get_serial_number},
        {"application version", info_set_app_version, info_get_app_version},
        {"firmware version", info_set_firmware_version, info_get_firmware_version},
        {"model id", info_set_model_id, info_get_model_id},
        {"device type", info_set_device_type, info_get_device_type},
        {"chip information", info_set_chip_info, info_get_chip_info},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(0, row.set("kept-value"));
        EXPECT_EQ(kCoreErrInvalidParam, row.set(""));
        EXPECT_EQ(kCoreErrInvalidParam, row.set(nullptr));
        EXPECT_STREQ("kept-value", row.get());
    }
    // A text longer than the field is cut, not spilled.
    const std::string longText(100, 'v');
    ASSERT_EQ(0, info_set_serial_number(longText.c_str()));
    EXPECT_EQ(std::string(39, 'v'), info_get_serial_number());
    // The hardware version may be empty; the device key is kept when empty.
    EXPECT_EQ(0, info_set_hardware_version(""));
    EXPECT_STREQ("", info_get_hardware_version());
    ASSERT_EQ(0, info_set_device_key("key-1"));
    EXPECT_EQ(0, info_set_device_key(""));
    EXPECT_STREQ("key-1", info_get_device_key());
}

TEST(DeviceInfoIdentity, LowPowerTypesPlayBackLocallyOnly) {
    CDeviceInfo deviceInfo;
    struct Row {
        const char* type;
        int lowPower, playbackMode, relayPlayback;
    };
    const Row rows[] = {{"Doorbell", 1, 1, 0},
                        {"LowPowerCam", 1, 1, 0},
                        {"IPC", 0, 3, 1},
                        {"doorbell", 0, 3, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        ASSERT_EQ(0, info_set_device_type(row.type));
        EXPECT_EQ(row.lowPower, info_is_low_power_device());
        EXPECT_EQ(1 - row.lowPower, info_is_not_low_power_device());
        EXPECT_EQ(row.playbackMode, info_get_local_playback_mode());
        EXPECT_EQ(row.relayPlayback, info_support_relay_playback());
    }
    EXPECT_EQ(1, info_support_local_playback());
    EXPECT_EQ(393216, info_get_stream_block_size());
}

TEST(DeviceInfoLimits, ValuesOutsideTheirRangesAreReplacedOrIgnored) {
    CDeviceInfo deviceInfo;
    struct Row {
        const char* name;
        int (*set)(int);
        int (*get)();
        int before, input, after;
    };
    const Row rows[] = {
        {"record duration 15", info_set_default_record_duration, info_get_default_record_duration, 30, 15, 20},
        {"record duration 120", info_set_default_record_duration, info_get_default_record_duration, 30, 120, 20},
        {"record duration 16", info_set_default_record_duration, info_get_default_record_duration, 30, 16, 16},
        {"record duration 119", info_set_default_record_duration, info_get_default_record_duration, 30, 119, 119},
        {"buffer duration 5", info_set_max_buffer_duration, info_get_max_buffer_duration, 30, 5, 10},
        {"buffer duration 11", info_set_max_buffer_duration, info_get_max_buffer_duration, 30, 11, 11},
        {"raw space 4194303", info_set_raw_data_space, info_get_raw_data_space, 4194304, 4194303, 4194304},
        {"raw space 8388608", info_set_raw_data_space, info_get_raw_data_space, 4194304, 8388608, 8388608},
        {"frame length 0", info_set_max_frame_len, info_get_max_frame_len, 327680, 0, 327680},
        {"stream count 3", info_set_stream_count, info_get_stream_count, 1, 3, 1},
        {"stream count 2", info_set_stream_count, info_get_stream_count, 1, 2, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.set(row.before);
        ASSERT_EQ(row.before, row.get());
        row.set(row.input);
        EXPECT_EQ(row.after, row.get());
    }
    info_set_stream_count(1);
    info_set_raw_data_space(4194304);
}

TEST(DeviceInfoLimits, EmptyRequiredPathsAreRefusedAndKept) {
    CDeviceInfo deviceInfo;
    struct Row {
        const char* name;
        int (*set)(const char*);
        const char* (*get)();
    };
    const Row rows[] = {{"configuration", info_set_config_path, info_get_config_path},
                        {"raw folder", info_set_raw_data_folder, info_get_raw_data_folder}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(0, row.set("/etc/conf"));
        EXPECT_EQ(kCoreErrEmptyPath, row.set(""));
        EXPECT_EQ(kCoreErrEmptyPath, row.set(nullptr));
        EXPECT_STREQ("/etc/conf", row.get());
    }
    EXPECT_EQ(kCoreErrEmptyPath, info_set_ca_file_path(""));
    // Optional paths: the log path keeps its value, a null resource path is ignored.
    ASSERT_EQ(0, info_set_log_path("/var/log"));
    EXPECT_EQ(0, info_set_log_path(""));
    EXPECT_STREQ("/var/log", info_get_log_path());
    ASSERT_EQ(0, info_set_resource_path("/res"));
    EXPECT_EQ(0, info_set_resource_path(nullptr));
    EXPECT_STREQ("/res", info_get_resource_path());
}

TEST(DeviceInfoLimits, VersionNumberAndOverlayAbilities) {
    CDeviceInfo deviceInfo;
    EXPECT_EQ(281479271813224ull, info_get_sdk_version_new());
    EXPECT_STREQ("2.1.4200.a3f139e", info_get_sdk_version());
    std::string log = LogOf([] { EXPECT_EQ(0u, info_make_sdk_version(65536)); });
    EXPECT_EQ(1u, Count(log, "invalid version:65536\n"));
    EXPECT_EQ((1ull << 48) | (1ull << 32) | (2ull << 16) | 65535ull, info_make_sdk_version(65535));

    info_set_osd_ability(0x6);
    EXPECT_EQ(1, info_check_osd_ability(0x2));
    EXPECT_EQ(1, info_check_osd_ability(0x9 | 0x4));
    EXPECT_EQ(0, info_check_osd_ability(0x9));
}

TEST(DeviceInfoLists, OverlongListsAreRefusedAndTheOldListKept) {
    CDeviceInfo deviceInfo;
    const std::vector<int> some = {542, 600};
    ASSERT_EQ(0, info_set_device_features(some.data(), 2));
    std::vector<int> many(257, 7);
    EXPECT_EQ(kCoreErrInvalidParam, info_set_device_features(many.data(), 257));
    EXPECT_EQ(kCoreErrInvalidParam, info_set_device_features(nullptr, 1));
    int count = 0;
    info_get_device_features(&count);
    EXPECT_EQ(2, count);
    EXPECT_EQ(1, info_check_device_feature(600));
    EXPECT_EQ(1, info_support_sdcard_fill_timeline());
    EXPECT_EQ(0, info_set_device_features(many.data(), 256));

    EXPECT_EQ(kCoreErrInvalidParam, info_set_setting_attributes(many.data(), 257));
    ASSERT_EQ(0, info_set_setting_attributes(some.data(), 2));
    EXPECT_EQ(600, info_get_setting_attributes(&count)[1]);

    const std::vector<int> defines = {1, 12};
    ASSERT_EQ(0, info_set_device_product_define(defines.data(), 2));
    std::vector<int> tooMany(129, 5);
    std::string log = LogOf([&] {
        EXPECT_EQ(kCoreErrInvalidParam, info_set_device_product_define(tooMany.data(), 129));
        EXPECT_EQ(kCoreErrInvalidParam, info_set_device_product_define(nullptr, 3));
    });
    EXPECT_EQ(1u, Count(log, "invalid params, count=129\n"));
    EXPECT_EQ(1u, Count(log, "invalid params, count=3\n"));
    EXPECT_EQ(1, info_check_product_define(12));
    EXPECT_EQ(0, info_check_product_define(5));
}

TEST(DeviceInfoLists, RegistrationFeatureMask) {
    CDeviceInfo deviceInfo;
    struct Row {
        const char* name;
        std::vector<int> features;
        uint64_t mask;
    };
    const std::vector<Row> rows = {
        {"none", {}, 9728},
        {"all", {256, 257, 258, 259, 261, 262, 265, 512}, 0x835},
        {"only 256 and 258", {256, 258}, 0x1 | 0x400 | 0x2000},
        {"unrelated", {600, 542}, 9728},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int none = 0;
        const int* list = row.features.empty() ? &none : row.features.data();
        ASSERT_EQ(0, info_set_device_features(list, static_cast<int>(row.features.size())));
        EXPECT_EQ(row.mask, info_get_register_feature_mask());
    }
}

TEST(DeviceInfoRuntime, AccessIntervalsGrowBySixtyUpToFiveMinutes) {
    CDeviceInfo deviceInfo;
    struct Row {
        const char* name;
        int (*increase)();
        void (*reset)();
        int (*get)();
        const char* line;
    };
    const Row rows[] = {
        {"dns", info_increase_dns_access_interval, info_reset_dns_access_interval,
         info_get_dns_access_interval, "set dns access interval to %d seconds\n"},
        {"lookup", info_increase_lookup_access_interval, info_reset_lookup_access_interval,
         info_get_lookup_access_interval, "set lookup access interval to %d seconds\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.reset();
        std::string log = LogOf([&] {
            for (int i = 0; i < 7; ++i) row.increase();
        });
        EXPECT_EQ(300, row.get());
        char line[96];
        std::snprintf(line, sizeof line, row.line, 300);
        EXPECT_EQ(1u, Count(log, line));
        std::snprintf(line, sizeof line, row.line, 60);
        EXPECT_EQ(1u, Count(log, line));
        row.reset();
        EXPECT_EQ(0, row.get());
    }
}

TEST(DeviceInfoRuntime, StatusCodesAreMappedForTheLocalTestReply) {
    CDeviceInfo deviceInfo;
    const std::vector<std::pair<int, int>> dns = {{-15, -1}, {-7, -2}, {-14, -3}, {-1, -4}, {5, 5}, {0, 0}};
    for (auto [in, out] : dns) {
        SCOPED_TRACE("dns " + std::to_string(in));
        info_set_dns_status(in);
        EXPECT_EQ(out, info_get_dns_status());
    }
    const std::vector<std::pair<int, int>> conn = {{0, -2}, {1, -1}, {2, -1}, {3, 3},   {4, -4}, {5, -3},
                                                   {6, 6},  {7, -5}, {8, -5}, {9, -6}, {10, -6}, {11, -7},
                                                   {12, 12}, {-9, -9}};
    for (auto [in, out] : conn) {
        SCOPED_TRACE("connection " + std::to_string(in));
        info_set_conn_status(in);
        EXPECT_EQ(out, info_get_conn_status());
    }
}

TEST(DeviceInfoRuntime, RunTimeTextsAreCopiedOutAndEmptyOnesAreNull) {
    CDeviceInfo deviceInfo;
    char buffer[300];
    ASSERT_EQ(0, info_set_server_address("conf.example:443"));
    EXPECT_EQ(kCoreErrInvalidParam, info_set_server_address(""));
    EXPECT_EQ(kCoreErrInvalidParam, info_set_server_address(nullptr));
    EXPECT_STREQ("conf.example:443", info_get_server_address(buffer, sizeof buffer));
    ASSERT_EQ(0, info_set_web_address("https://web.example"));
    EXPECT_EQ(kCoreErrInvalidParam, info_set_web_address(""));
    EXPECT_STREQ("https://web.example", info_get_web_address(buffer, sizeof buffer));

    std::string log = LogOf([] { info_set_lookup_address("eu", "lookup.example"); });
    EXPECT_EQ(1u, Count(log, "region:eu, lookup:lookup.example\n"));
    EXPECT_STREQ("lookup.example", info_get_lookup_address(buffer, sizeof buffer));
    EXPECT_STREQ("eu", info_get_lookup_region(buffer, sizeof buffer));
    // A small buffer gets a cut copy, never more than it holds.
    char small[7];
    EXPECT_STREQ("lookup", info_get_lookup_address(small, sizeof small));
    info_set_lookup_address(nullptr, nullptr);
    EXPECT_EQ(nullptr, info_get_lookup_address(buffer, sizeof buffer));
    EXPECT_EQ(nullptr, info_get_lookup_region(buffer, sizeof buffer));

    // Linked ids come from the "deviceid" member; anything else is refused.
    ASSERT_EQ(0, info_set_linked_device(1, R"({"deviceid":"lens-2","x":1})"));
    EXPECT_STREQ("lens-2", info_get_linked_device(1, buffer, sizeof buffer));
    for (const char* bad : {"{\"deviceid\":5}", "not json", "[1,2]", "{\"other\":\"x\"}"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(kCoreErrInvalidParam, info_set_linked_device(1, bad));
    }
    EXPECT_EQ(kCoreErrInvalidParam, info_set_linked_device(3, R"({"deviceid":"x"})"));
    EXPECT_STREQ("lens-2", info_get_linked_device(1, buffer, sizeof buffer));
    EXPECT_EQ(nullptr, info_get_linked_device(2, buffer, sizeof buffer));

    info_set_register_fail_message("");
    EXPECT_EQ(nullptr, info_get_register_fail_message(buffer, sizeof buffer));
    info_set_register_fail_message("bad token");
    EXPECT_STREQ("bad token", info_get_register_fail_message(buffer, sizeof buffer));

    int count = 5;
    info_get_algorithm_dependency(&count);
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, info_get_region_hack_algorithm());
}

TEST(DeviceInfoSdcard, PathsAndTheDeviceFolder) {
    CDeviceInfo deviceInfo;
    ASSERT_EQ(0, info_set_device_id("00:11:22:33:44:55"));
    char path[512];
    info_set_sdcard_path(nullptr);
    info_get_sdcard_record_path(path, sizeof path);
    EXPECT_STREQ("", path);
    info_get_sdcard_offline_path(path, sizeof path);
    EXPECT_STREQ("", path);
    EXPECT_EQ(nullptr, info_get_sdcard_path(path, sizeof path));
    EXPECT_EQ(kCoreErrFailed, info_check_create_sdcard_folder());

    TestSupport::WriteBoardFile("/mnt/sdcard/.keep", "");
    info_set_sdcard_path("/mnt/sdcard");
    info_get_sdcard_record_path(path, sizeof path);
    EXPECT_STREQ("/mnt/sdcard/xxxxS_001122334455", path);
    info_get_sdcard_offline_path(path, sizeof path);
    EXPECT_STREQ("/mnt/sdcard/xxxxS_001122334455_offline", path);

    // The folder is made on the card (under the board root), twice is fine.
    EXPECT_EQ(0, info_check_create_sdcard_folder());
    EXPECT_EQ(0, info_check_create_sdcard_folder());
    struct stat st {};
    ASSERT_EQ(0, ::stat(TestSupport::BoardFile("/mnt/sdcard/xxxxS_001122334455").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(0775u & ~mask, st.st_mode & 0777u);

    // A card that cannot hold the folder: logged, the path forgotten.
    info_set_sdcard_path("/mnt/missing/card");
    std::string log;
    log = LogOf([] { EXPECT_EQ(kCoreErrFailed, info_check_create_sdcard_folder()); });
    EXPECT_EQ(1u, Count(log, "create folder failed,path:/mnt/missing/card/xxxxS_001122334455.\n"));
    EXPECT_EQ(nullptr, info_get_sdcard_path(path, sizeof path));
}

// The configuration cipher's key and IV as openssl wants them (hex).
std::string Hex(const std::string& bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The stored form of a product secret made by openssl (base64, one line).
std::string OpensslSecret(const std::string& plain) {
    const std::string dir = HttpcPeers::MakeTempDir("secret");
    HttpcPeers::WriteFile(dir + "/plain", plain);
    const int rc = HttpcPeers::RunProgram(
        {"/usr/bin/openssl", "enc", "-aes-128-cbc", "-a", "-A", "-K", Hex(Board::ProductSetting("config_cipher_key")),
         "-iv", Hex(Board::ProductSetting("config_cipher_iv")), "-in", dir + "/plain", "-out",
         dir + "/cipher"},
        dir + "/log");
    std::string cipher = rc == 0 ? HttpcPeers::ReadFile(dir + "/cipher") : "";
    HttpcPeers::RemoveTree(dir);
    while (!cipher.empty() && (cipher.back() == '\n' || cipher.back() == '\r')) cipher.pop_back();
    return cipher;
}

TEST(DeviceInfoCredentials, StoredValuesWinOverTheBuiltInDefaults) {
    CDeviceInfo deviceInfo;
    CoreTest::MemorySettings settings;
    const std::string defaultKey = Board::ProductSetting("product_key_id");
    const std::string defaultSecret = Board::ProductSetting("product_secret");
    ASSERT_FALSE(defaultKey.empty());
    ASSERT_FALSE(defaultSecret.empty());
    const std::string cipher = OpensslSecret("Cl0udSecret-42");
    ASSERT_FALSE(cipher.empty());

    std::string log = LogOf([&] {
        info_init_defaults();
        char key[128];
        char secret[128];
        struct Row {
            const char* name;
            const char* storedKey;     // null: key not readable
            const char* storedSecret;  // null: key not readable
            std::string key, secret;
        };
        const Row rows[] = {
            {"nothing stored", nullptr, nullptr, defaultKey, defaultSecret},
            {"empty values", "", "", defaultKey, defaultSecret},
            {"account values", "pk-account", cipher.c_str(), "pk-account", "Cl0udSecret-42"},
            {"secret not base64 ciphertext", "pk-account", "%%%", "pk-account", defaultSecret},
            {"secret of the wrong length", "pk-account", "QUJDRA==", "pk-account", defaultSecret},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            settings.params.clear();
            if (row.storedKey) settings.params[CONFIG_NEWPRODUCTKEY] = row.storedKey;
            if (row.storedSecret) settings.params[CONFIG_NEWSECRET] = row.storedSecret;
            ASSERT_EQ(0, info_get_product_key(key, sizeof key));
            EXPECT_EQ(row.key, key);
            ASSERT_EQ(0, info_get_product_secret(secret, sizeof secret));
            EXPECT_EQ(row.secret, secret);
        }
        // A key longer than 127 characters is cut.
        settings.params[CONFIG_NEWPRODUCTKEY] = std::string(200, 'k');
        ASSERT_EQ(0, info_get_product_key(key, sizeof key));
        EXPECT_EQ(127u, std::strlen(key));
        EXPECT_EQ(-1, info_get_product_key(nullptr, 5));
        info_free_defaults();
        settings.params.clear();
        ASSERT_EQ(0, info_get_product_secret(secret, sizeof secret));
        EXPECT_STREQ("", secret);
    });
    EXPECT_EQ(0u, Count(log, defaultSecret));
    EXPECT_EQ(0u, Count(log, "Cl0udSecret-42"));
}

TEST(DeviceInfoCredentials, SimAndNetworkInformation) {
    CDeviceInfo deviceInfo;
    info_init_defaults();
    CoreSimInfo sim{};
    EXPECT_EQ(0, info_get_simcard_info(&sim));
    std::snprintf(sim.iccid, sizeof sim.iccid, "89860012345678901234");
    std::snprintf(sim.imsi, sizeof sim.imsi, "460001234567890");
    std::snprintf(sim.msisdn, sizeof sim.msisdn, "13812345678");
    std::string log = LogOf([&] { ASSERT_EQ(0, info_set_simcard_info(&sim)); });
    // Personal identifiers show only their last four characters.
    EXPECT_EQ(1u, Count(log, "set simcard info, iccid:****1234, imsi:****7890, msisdn:****5678\n"));
    EXPECT_EQ(0u, Count(log, "8986001234"));
    CoreSimInfo back{};
    ASSERT_EQ(1, info_get_simcard_info(&back));
    EXPECT_STREQ("89860012345678901234", back.iccid);
    EXPECT_STREQ("13812345678", back.msisdn);

    std::vector<unsigned char> net(kInfoNetInfoSize, 0);
    for (size_t i = 0; i < net.size(); ++i) net[i] = static_cast<unsigned char>(i * 7);
    const int32_t entries = 3;
    std::memcpy(net.data() + kInfoNetInfoSize - 4, &entries, 4);
    log = LogOf([&] { ASSERT_EQ(0, info_set_net_info(net.data())); });
    EXPECT_EQ(1u, Count(log, "count:3\n"));
    std::vector<unsigned char> copy(kInfoNetInfoSize, 0xEE);
    ASSERT_EQ(0, info_get_net_info(copy.data()));
    EXPECT_EQ(net, copy);
    EXPECT_EQ(kCoreErrInvalidParam, info_set_net_info(nullptr));
    info_free_defaults();
}

// The record belongs to its owner: nothing is stored while none lives,
// and a new owner starts from the defaults whatever the last one held.
TEST(DeviceInfoOwner, NothingIsStoredWithoutAnOwnerAndNothingOutlivesOne) {
    struct Row {
        const char* name;
        std::function<int()> set;
        std::function<std::string()> get;
        std::string idle;  // what the getter reads without a stored value
    };
    auto text = [](const char* (*get)(char*, size_t)) {
        return [get] {
            char buffer[256];
            const char* got = get(buffer, sizeof buffer);
            return std::string(got ? got : "<null>");
        };
    };
    const Row rows[] = {
        {"device id", [] { return info_set_device_id("AA:BB:CC:00:00:01"); },
         [] { return std::string(info_get_device_id()); }, ""},
        {"configuration path", [] { return info_set_config_path("/etc/conf"); },
         [] { return std::string(info_get_config_path()); }, ""},
        {"frame length", [] { return info_set_max_frame_len(4096); },
         [] { return std::to_string(info_get_max_frame_len()); }, "327680"},
        {"features", [] {
             const int ids[] = {542};
             return info_set_device_features(ids, 1);
         },
         [] { return std::to_string(info_support_sdcard_fill_timeline()); }, "0"},
        {"server address", [] { return info_set_server_address("s.example"); },
         text(info_get_server_address), "<null>"},
        {"linked device", [] { return info_set_linked_device(1, R"({"deviceid":"cam-2"})"); },
         [] {
             char buffer[128];
             const char* got = info_get_linked_device(1, buffer, sizeof buffer);
             return std::string(got ? got : "<null>");
         },
         "<null>"},
        {"status", [] {
             info_set_conn_status(4);
             return 0;
         },
         [] { return std::to_string(info_get_conn_status()); }, "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string stored = [&] {
            CDeviceInfo info;
            EXPECT_EQ(0, row.set());
            return row.get();
        }();
        EXPECT_NE(row.idle, stored);
        EXPECT_EQ(row.idle, row.get());  // the owner is gone
        row.set();                       // refused: nothing lives
        EXPECT_EQ(row.idle, row.get());
        CDeviceInfo next;
        EXPECT_EQ(row.idle, row.get());
    }
    EXPECT_EQ(kCoreErrFailed, info_set_device_id("AA:BB:CC:00:00:01"));
    EXPECT_EQ(kCoreErrFailed, info_set_sdcard_path("/mnt/sd"));
}

// Without an owner a setter still checks its input first: a bad value gets
// the same answer as with one, a good one is refused as nothing lives.
TEST(DeviceInfoOwner, SettersWithoutAnOwnerCheckTheirInputFirst) {
    CoreSimInfo sim{};
    std::snprintf(sim.iccid, sizeof sim.iccid, "8986001234");
    const std::vector<unsigned char> net(kInfoNetInfoSize, 0);
    const int ids[] = {1, 2};
    struct Row {
        const char* name;
        std::function<int()> set;
        int result;
    };
    const Row rows[] = {
        {"empty device id", [] { return info_set_device_id(""); }, kCoreErrInvalidParam},
        {"device id", [] { return info_set_device_id("AA:BB"); }, kCoreErrFailed},
        {"empty serial", [] { return info_set_serial_number(""); }, kCoreErrInvalidParam},
        {"empty configuration path", [] { return info_set_config_path(""); }, kCoreErrEmptyPath},
        {"empty CA file", [] { return info_set_ca_file_path(nullptr); }, kCoreErrEmptyPath},
        {"CA file", [] { return info_set_ca_file_path("/etc/ca.pem"); }, kCoreErrFailed},
        {"empty log path", [] { return info_set_log_path(""); }, 0},
        {"null resource path", [] { return info_set_resource_path(nullptr); }, 0},
        {"empty device key", [] { return info_set_device_key(""); }, 0},
        {"frame length 0", [] { return info_set_max_frame_len(0); }, kCoreErrInvalidParam},
        {"frame length", [] { return info_set_max_frame_len(4096); }, kCoreErrFailed},
        {"stream count", [] { return info_set_stream_count(2); }, kCoreErrFailed},
        {"empty server address", [] { return info_set_server_address(""); }, kCoreErrInvalidParam},
        {"lookup address", [] { return info_set_lookup_address("eu", "l.example"); }, kCoreErrFailed},
        {"linked device 3", [] { return info_set_linked_device(3, "{}"); }, kCoreErrInvalidParam},
        {"linked device without id", [] { return info_set_linked_device(0, "{}"); }, kCoreErrInvalidParam},
        {"overlong feature list", [&] { return info_set_device_features(ids, kInfoMaxFeatures + 1); },
         kCoreErrFailed},
        {"product defines", [&] { return info_set_device_product_define(ids, 2); }, kCoreErrFailed},
        {"algorithm list", [&] { return info_set_algorithm_dependency(ids, 2); }, kCoreErrFailed},
        {"SIM card", [&] { return info_set_simcard_info(&sim); }, kCoreErrInvalidParam},
        {"network information", [&] { return info_set_net_info(net.data()); }, kCoreErrInvalidParam},
        {"DNS interval", [] { return info_increase_dns_access_interval(); }, 0},
        {"lookup interval", [] { return info_increase_lookup_access_interval(); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.result, row.set());
    }
    // Nothing reached the record an owner made afterwards starts from.
    info_init_defaults();
    CDeviceInfo info;
    EXPECT_STREQ("", info_get_device_id());
    EXPECT_EQ(0, info_get_dns_access_interval());
    EXPECT_EQ(0, info_get_simcard_info(&sim));
}

}  // namespace
