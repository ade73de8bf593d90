// A process that ends while the camera core runs: exit() with the core
// started (its worker, time-sync thread, detection thread, server-message
// queue, schedules and the cloud library running) ends with status 0 and
// nothing the core's threads touch is gone before they are stopped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sdk/api/cc_api.h"
#include "tests/support/eventually.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/test_board.h"

namespace {

template <size_t N>
void Put(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

// Brings the core up as the adaptor does and ends the process with it
// running. Runs in the death test's child: the exit codes other than 0
// name the step that failed.
[[noreturn]] void RunCoreThenExit(TestSupport::ProductTableDouble& product) {
    cc_api_set_callback(&product.table);
    cc_init_param param{};
    param.config_path = "/etc/conf";
    param.ca_file_path = "/etc/conf/ca.pem";
    param.log_path = "/tmp";
    param.buffer_size = 1 << 20;
    param.max_frame_len = 400000;
    param.record_time = 20;
    param.max_buffer_duration = 20;
    if (cc_api_init(&param) != 0) std::_Exit(3);

    cc_device_info device{};
    Put(device.dev_type, "IPC");
    Put(device.chip_info, "sim");
    Put(device.app_ver, "1.0.0");
    Put(device.fw_ver, "1.0.0");
    Put(device.mac, "AA:BB:CC:00:00:07");
    Put(device.sn, "SNEXIT01");
    device.channel_count = 1;
    cc_module_info module{};
    Put(module.module_id, "simcam");
    Put(module.hardware_id, "sim");
    if (cc_api_set_device_info(&device, &module) != 0) std::_Exit(4);
    if (cc_api_start() != 0) std::_Exit(5);
    // The run's threads have asked the product something: they are under way.
    if (!TestSupport::Eventually([&] { return !product.Calls().empty(); })) std::_Exit(6);
    std::exit(0);
}

TEST(CoreExit, AProcessEndingWithTheCoreRunningEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestSupport::WriteBoardFile("/etc/conf/ca.pem", "inside\n");
    // Each run is a process of its own; a teardown out of order shows only
    // now and then, so the exit is taken several times.
    for (int run = 0; run < 5; ++run) {
        EXPECT_EXIT(
            {
                TestSupport::ProductTableDouble product;
                RunCoreThenExit(product);
            },
            ::testing::ExitedWithCode(0), "")
            << "run " << run;
    }
}

}  // namespace
