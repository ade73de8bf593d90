// The program's component registration: the keys registered by the
// libraries this build carries.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/manager/DetectManager.h"
#include "src/adaptor/ICloudApp.h"
#include "src/base/src/FactoryManager.h"

namespace {

using Base::Detail::CFactoryManagerHolder;

// The seven keys of the program, in registration order.
const char* const kProgramKeys[] = {"Device::IPtz",           "Device::IStorage",
                                    "Manager::IUserManager",  "Manager::DetectManager",
                                    "Manager::IConfigManager", "Media::IMedia",
                                    "CloudApp::ICloudApp"};

TEST(ComponentRegistration, RegistersTheKeysOfTheLibrariesPresent) {
    Base::InitFactoryManager();
    Base::Detail::CFactoryManager* fm = CFactoryManagerHolder::Instance().GetFactoryManager();
    ASSERT_NE(nullptr, fm);
    std::vector<std::string> present;
    for (const char* key : kProgramKeys) {
        if (fm->GetFactory(key)) present.push_back(key);
    }
    const std::vector<std::string> expected = {"Device::IPtz",           "Device::IStorage",
                                               "Manager::IUserManager",  "Manager::DetectManager",
                                               "Manager::IConfigManager", "Media::IMedia",
                                               "CloudApp::ICloudApp"};
    EXPECT_EQ(expected, present);
    for (const std::string& key : present) ::testing::Test::RecordProperty(key, "registered");

    // Looked up by the run loop, registered by nothing.
    EXPECT_EQ(nullptr, fm->GetFactory("Iot::IClientManager"));
    EXPECT_EQ(nullptr, fm->GetFactory("N10ZudovOzodi9TProtocolILi3EEE"));
    // Registered under its key, not under its interface name.
    EXPECT_EQ(nullptr, fm->GetFactory("Manager::IDetectManager"));

    auto app = Base::Detail::GetComponent<CloudApp::ICloudApp>("CloudApp::ICloudApp");
    EXPECT_TRUE(app);
    EXPECT_EQ(app, Base::Detail::GetComponent<CloudApp::ICloudApp>("CloudApp::ICloudApp"));
    EXPECT_TRUE(Base::Detail::GetComponent<Manager::IDetectManager>("Manager::DetectManager"));
}

}  // namespace
