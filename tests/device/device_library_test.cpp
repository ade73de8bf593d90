// The device library's two components, through a registry of the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "device/DeviceLibrary.h"
#include "device/ptz/IPtz.h"
#include "device/storage/IStorage.h"
#include "src/base/src/FactoryManager.h"
#include "tests/support/registry_in_use.h"

namespace {

using Base::Detail::CFactoryManagerHolder;
using Base::Detail::GetComponent;

// The libraries registered into the program's library registry, in the
// holder while a case runs.
class DeviceLibrary : public ::testing::Test {
protected:
    void SetUp() override { EXPECT_EQ(7, InitDeviceLibrary(7)); }

    TestSupport::RegistryInUse inUse{TestSupport::LibraryRegistry()};
};

TEST_F(DeviceLibrary, ConcurrentFirstRequestsShareOneStorage) {
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<Device::IStorage>> got(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            got[i] = GetComponent<Device::IStorage>("Device::IStorage");
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(got[0]);
    for (const auto& g : got) EXPECT_EQ(got[0], g);
    // Any index names the one card service.
    auto* fm = CFactoryManagerHolder::Instance().GetFactoryManager();
    auto* factory = dynamic_cast<Device::IStorage::IFactory*>(fm->GetFactory("Device::IStorage"));
    ASSERT_NE(nullptr, factory);
    EXPECT_EQ(got[0], factory->GetInstance(3));
}

TEST_F(DeviceLibrary, PanTiltHasOnlyIndexZero) {
    EXPECT_EQ(5, InitDeviceLibrary(5));  // again: passes through, changes nothing
    auto* fm = CFactoryManagerHolder::Instance().GetFactoryManager();
    auto* factory = dynamic_cast<Device::IPtz::IFactory*>(fm->GetFactory("Device::IPtz"));
    ASSERT_NE(nullptr, factory);
    EXPECT_FALSE(factory->GetInstance(1));
    std::shared_ptr<Device::IPtz> ptz = factory->GetInstance(0);
    ASSERT_TRUE(ptz);
    EXPECT_EQ(ptz, GetComponent<Device::IPtz>("Device::IPtz"));
    EXPECT_FALSE(factory->GetInstance(-1));
    // The names do not cross: each key holds its own interface's factory.
    EXPECT_FALSE(GetComponent<Device::IStorage>("Device::IPtz"));
}

}  // namespace
