// The camera application component: one instance through the registry,
// the adaptor reached for configuration, fixed answers for the rest.
#include <gtest/gtest.h>

#include "src/adaptor/CloudApp.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/FactoryManager.h"
#include "tests/support/registry_in_use.h"

namespace {

using Base::Detail::GetComponent;

// The library registers once a process, into the registry in use at its
// first call: the program's library registry, in the holder while a case
// runs.
class CloudAppComponent : public ::testing::Test {
protected:
    void SetUp() override { EXPECT_EQ(5, InitCloudAppLibrary(5, Adaptor::CoreFace{})); }

    TestSupport::RegistryInUse inUse{TestSupport::LibraryRegistry()};
};

TEST_F(CloudAppComponent, RegisteredOnceAndOneInstance) {
    EXPECT_EQ(11, InitCloudAppLibrary(11, Adaptor::CoreFace{}));  // again: passes through only
    auto first = GetComponent<CloudApp::ICloudApp>("CloudApp::ICloudApp");
    auto second = GetComponent<CloudApp::ICloudApp>("CloudApp::ICloudApp");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_NE(nullptr, dynamic_cast<CloudApp::CCloudApp*>(first.get()));
}

TEST_F(CloudAppComponent, ConfigReachesTheAdaptorAndOtherOperationsAnswerConstants) {
    auto app = GetComponent<CloudApp::ICloudApp>("CloudApp::ICloudApp");
    ASSERT_TRUE(app);
    CameraAppConfig config = {"Camera", "2.3.0.12247", "KEY", "SECRET", "QN-C21"};
    EXPECT_EQ(1, app->Config(config));
    EXPECT_EQ("QN-C21", SDKAdaptor::Instance().ModuleId());
    EXPECT_EQ("2.3.0.12247", SDKAdaptor::Instance().Version());

    struct Case {
        const char* what;
        int result;
        int expected;
    };
    const Case cases[] = {
        {"Setup", app->Setup("a", "b", "c", "d", "id", 0), 1},
        {"SetupRegisterInfo", app->SetupRegisterInfo("x"), 1},
        {"SetupById", app->SetupById("x"), 1},
        {"RegisterByCode", app->RegisterByCode("x"), 1},
        {"Unsetup", app->Unsetup(), 1},
        {"Suspend", app->Suspend(), 1},
        {"Restore", app->Restore(), 1},
        {"GetSpeechRecognitionStatus", app->GetSpeechRecognitionStatus(), 1},
        {"FactoryReset", app->FactoryReset(1), 0},
        {"QrcodeReset", app->QrcodeReset(), 0},
        {"QrcodeSet", app->QrcodeSet("x"), 0},
        {"Reset", app->Reset(), 1},
        {"Start", app->Start(), 1},
        {"Stop", app->Stop(), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.result) << c.what;
}

}  // namespace
