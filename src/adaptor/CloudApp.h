// The camera application component: a thin facade over the adaptor
// (SDKAdaptor). Configuration, start, stop, reset and the LED change go to
// the adaptor; every other operation answers a constant.
#pragma once

#include <memory>

#include "src/adaptor/CoreFace.h"
#include "src/adaptor/ICloudApp.h"

namespace CloudApp {

class CCloudApp : public ICloudApp {
public:
    CCloudApp() = default;
    ~CCloudApp() override = default;

    int Config(const CameraAppConfig& config) override;
    int Start() override;
    int Stop() override;
    int Reserved1() override { return 1; }
    int Setup(const char*, const char*, const char*, const char*, const char*, int) override {
        return 1;
    }
    int SetupRegisterInfo(const char*) override { return 1; }
    int Reserved2() override { return 1; }
    int SetupById(const char*) override { return 1; }
    int RegisterByCode(const char*) override { return 1; }
    int Unsetup() override { return 1; }
    int Suspend() override { return 1; }
    int Restore() override { return 1; }
    int Reserved3() override { return 1; }
    int Reserved4() override { return 1; }
    int Reserved5() override { return 0; }
    int Reserved6() override { return 0; }
    int GetSpeechRecognitionStatus() override { return 1; }
    int FactoryReset(int) override { return 0; }
    int Reserved7() override { return 0; }
    int Reserved8() override { return 0; }
    int QrcodeReset() override { return 0; }
    int QrcodeSet(const char*) override { return 0; }
    int Reset() override;
    int LedChangeByInsertSim() override;
};

class CCloudAppFactory : public ICloudApp::IFactory {
public:
    CCloudAppFactory();
    ~CCloudAppFactory() override;
    std::shared_ptr<ICloudApp> GetInstance() override;

private:
    Base::Detail::TInstanceCell<ICloudApp> m_cell;
};

}  // namespace CloudApp

// Registers, once, the camera application component's factory under
// "CloudApp::ICloudApp" (the registry must be set in its holder) and keeps
// the camera core the component's adaptor (SDKAdaptor::Instance) drives;
// later calls change nothing. Passes its argument through.
int InitCloudAppLibrary(int previous, Adaptor::CoreFace core);
