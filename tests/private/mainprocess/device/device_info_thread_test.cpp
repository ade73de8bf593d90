// Run-time texts and numbers of the device information record written and
// read by many threads at once: every read is one whole value.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "private/mainprocess/device/DeviceInfo.h"

namespace {

TEST(DeviceInfoThreads, LookupAddressesAreNeverTorn) {
    CDeviceInfo deviceInfo;
    // Same-length texts: a torn copy would mix two of them.
    const std::vector<std::string> hosts = {"lookup-aaaaaaaaaaaa.example", "lookup-bbbbbbbbbbbb.example",
                                            "lookup-cccccccccccc.example", "lookup-dddddddddddd.example"};
    const std::set<std::string> known(hosts.begin(), hosts.end());
    info_set_lookup_address("r0", hosts[0].c_str());
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            char buffer[256];
            for (int i = 0; i < 400; ++i) {
                if (t % 2 == 0) {
                    info_set_lookup_address("r", hosts[(t + i) % hosts.size()].c_str());
                    info_increase_dns_access_interval();
                    info_set_dns_status(-7);
                } else {
                    const char* got = info_get_lookup_address(buffer, sizeof buffer);
                    if (!got || !known.count(got)) ++torn;
                    info_get_dns_access_interval();
                    info_get_dns_status();
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(300, info_get_dns_access_interval());
}

}  // namespace
