// The device library's registry names end with the process: its factories
// unregister them while the program exits, before the registry goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "device/DeviceLibrary.h"
#include "device/ptz/IPtz.h"
#include "device/storage/IStorage.h"
#include "src/base/src/FactoryManager.h"

namespace {

Base::Detail::CFactoryManager* g_registry = nullptr;

// Registered before the library's factories exist, so it runs after they
// are destroyed and before the registry is.
void CheckNamesGone() {
    for (const char* name : {"Device::IPtz", "Device::IStorage"}) {
        if (g_registry->GetFactory(name)) {
            std::fprintf(stderr, "%s is still registered at exit\n", name);
            std::_Exit(3);
        }
    }
}

}  // namespace

int InitComponentLibrary(Base::Detail::CFactoryManager* fm) {
    Base::Detail::CFactoryManagerHolder::Instance().SetFactoryManager(fm);
    g_registry = fm;
    std::atexit(CheckNamesGone);
    return InitDeviceLibrary(0);
}

namespace {

TEST(DeviceLibraryExit, NamesAreGoneOnceExitStarts) {
    // A process of its own, so the library starts there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Base::InitFactoryManager();
            bool ok = Base::Detail::GetComponent<Device::IStorage>("Device::IStorage") &&
                      Base::Detail::GetComponent<Device::IPtz>("Device::IPtz");
            std::exit(ok ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
