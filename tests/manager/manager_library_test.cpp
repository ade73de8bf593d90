// The manager library's registration, through the program's library registry.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "src/base/src/FactoryManager.h"
#include "src/cg/board/clock.h"
#include "src/manager/ConfigManager.h"
#include "src/manager/ManagerLibrary.h"
#include "src/manager/ManagerPaths.h"
#include "src/manager/UserManager.h"
#include "tests/manager/config_test_util.h"
#include "tests/support/board_device_box.h"
#include "tests/support/registry_in_use.h"

namespace {

using Base::Detail::CFactoryManagerHolder;
using Base::Detail::GetComponent;

TEST(ManagerLibrary, RegistersTheManagersOnceAndTheyShareTheConfiguration) {
    // The registered managers take their folders from the device box.
    TestSupport::UseBoardDeviceBox();
    // The library registers once a process, into the program's registry.
    TestSupport::RegistryInUse inUse{TestSupport::LibraryRegistry()};
    EXPECT_EQ(7, InitManagerLibrary(7));
    EXPECT_EQ(9, InitManagerLibrary(9));  // again: passes through, changes nothing
    Base::Detail::CFactoryManager* fm = CFactoryManagerHolder::Instance().GetFactoryManager();
    ASSERT_NE(nullptr, fm);
    EXPECT_EQ(nullptr, fm->GetFactory("Manager::DetectManager"));  // not in this library yet

    auto config = GetComponent<Manager::IConfigManager>("Manager::IConfigManager");
    auto users = GetComponent<Manager::IUserManager>("Manager::IUserManager");
    ASSERT_TRUE(config);
    ASSERT_TRUE(users);
    EXPECT_EQ(config, GetComponent<Manager::IConfigManager>("Manager::IConfigManager"));
    EXPECT_EQ(users, GetComponent<Manager::IUserManager>("Manager::IUserManager"));
    EXPECT_FALSE(GetComponent<Manager::IUserManager>("Manager::IConfigManager"));

    // The registered user manager keeps its accounts in the registered
    // configuration manager.
    Board::Clock::ManualScope clock;
    ConfigTest::Remove(ConfigTest::kMain);
    TestSupport::WriteBoardFile(ConfigTest::kUserDefaults,
                                R"([{"Username": "admin", "Password": "a"}])");
    config->Start();
    users->Start();
    EXPECT_TRUE(users->SetPassword("admin", "b"));
    Json::Value stored;
    ASSERT_TRUE(config->GetConfig(stored, "User"));
    EXPECT_EQ("b", stored[0]["Password"].asString());
    config->Stop();
    EXPECT_EQ("b", ConfigTest::Parse(ConfigTest::kMain)["User"][0]["Password"].asString());
}

// The application folder is a device path also for a program run from a
// host folder, whose product data stays the board's.
TEST(ManagerPaths, TheDeviceBoxFoldersAsDevicePaths) {
    for (const std::string& program : {Board::Path("/opt/pelux/pelux"), std::string("/usr/local/bin/peLux"),
                                       std::string("/usr/bin/other")}) {
        SCOPED_TRACE(program);
        Device::CDeviceBox box(program);
        const Manager::ManagerPaths paths = Manager::DeviceBoxPaths(box);
        EXPECT_EQ("/opt/pelux", paths.app);
        EXPECT_EQ("/etc/conf", paths.config);
    }
}

}  // namespace
