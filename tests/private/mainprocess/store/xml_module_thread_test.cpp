// Timers, the server-message thread, the state machine and registration
// share the one profile: four threads set and read items at once, each its
// own, and the file holds every thread's last value.
#include "private/mainprocess/store/xml_module.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/private/mainprocess/profile_test_support.h"

namespace {

using namespace ProfileTest;

constexpr int kThreadRounds = 200;

class XmlModuleThreads : public ProfileFixture {};

TEST_F(XmlModuleThreads, FourThreadsShareTheProfile) {
    ASSERT_EQ(0, xml_module_init(kPath));
    ASSERT_EQ(0, xml_module_reload(CloudText("<antiFlicker/><wifiNetWork/><HDVideo/>"
                                             "<privacyRegion/><status/>").c_str()));
    std::atomic<int> failures{0};
    auto check = [&](bool ok) {
        if (!ok) ++failures;
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kThreadRounds; ++i) {
            int value = -1;
            check(xml_module_set_antiFlicker(i) == 0);
            check(xml_module_get_antiFlicker(&value) == 0 && value == i);
        }
    });
    threads.emplace_back([&] {
        char text[32];
        for (int i = 0; i < kThreadRounds; ++i) {
            const std::string name = "net-" + std::to_string(i);
            check(xml_module_set_wifiNetWork(name.c_str()) == 0);
            check(xml_module_get_wifiNetWork(text, sizeof text) == 0 && name == text);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kThreadRounds; ++i) {
            PrivacyRegion region = {i, i, i, 1, 1, 0, 0, 0, 0};
            PrivacyRegionList list = {1, &region};
            check(xml_module_set_privacyRegion(&list) == 0);
            PrivacyRegionList* back = xml_module_get_privacyRegion();
            check(back && back->count == 1 && back->entries[0].id == i);
            xml_module_free_privacyRegion(back);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kThreadRounds; ++i) {
            int on = -1, status = -1;
            check(xml_module_set_HDVideo(i % 2) == 0);
            check(xml_module_get_HDVideo(&on) == 0 && on == i % 2);
            check(xml_module_set_status(i % 2 ? 4 : 1) == 0);
            check(xml_module_get_status(&status) == 0 && status == (i % 2 ? 4 : 1));
            xml_module_is_supported(28);
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    xml_module_uninit();

    // Opened again from the file alone.
    ASSERT_EQ(0, xml_module_init(kPath));
    int value = -1;
    char text[32] = {};
    EXPECT_EQ(0, xml_module_get_antiFlicker(&value));
    EXPECT_EQ(kThreadRounds - 1, value);
    EXPECT_EQ(0, xml_module_get_wifiNetWork(text, sizeof text));
    EXPECT_EQ("net-" + std::to_string(kThreadRounds - 1), std::string(text));
    EXPECT_EQ(0, xml_module_get_status(&value));
    EXPECT_EQ(4, value);
    xml_module_uninit();
}

}  // namespace
