// The camera application component: how the application shell reaches the
// adaptor to the camera core. Registered as "CloudApp::ICloudApp".
//
// Operations answer int 1 for success and 0 for refusal. The reserved
// operations have no meaning in this product; they keep their fixed
// answers so that every implementation agrees.
#pragma once

#include <memory>

#include "src/adaptor/CameraAppConfig.h"
#include "src/base/src/FactoryManager.h"

namespace CloudApp {

class ICloudApp {
public:
    class IFactory : public Base::Detail::TFactory<ICloudApp> {
    public:
        using TFactory::TFactory;
    };

    virtual ~ICloudApp() = default;

    // Copies what it keeps of the record.
    virtual int Config(const CameraAppConfig& config) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int Reserved1() = 0;
    virtual int Setup(const char* a, const char* b, const char* c, const char* d,
                      const char* deviceId, int flag) = 0;
    virtual int SetupRegisterInfo(const char* info) = 0;
    virtual int Reserved2() = 0;
    virtual int SetupById(const char* id) = 0;
    virtual int RegisterByCode(const char* code) = 0;
    virtual int Unsetup() = 0;
    virtual int Suspend() = 0;
    virtual int Restore() = 0;
    virtual int Reserved3() = 0;
    virtual int Reserved4() = 0;
    virtual int Reserved5() = 0;
    virtual int Reserved6() = 0;
    virtual int GetSpeechRecognitionStatus() = 0;
    virtual int FactoryReset(int flag) = 0;
    virtual int Reserved7() = 0;
    virtual int Reserved8() = 0;
    virtual int QrcodeReset() = 0;
    virtual int QrcodeSet(const char* text) = 0;
    virtual int Reset() = 0;
    virtual int LedChangeByInsertSim() = 0;
};

constexpr const char kCloudAppKey[] = "CloudApp::ICloudApp";

}  // namespace CloudApp
