#include "src/adaptor/CloudApp.h"

#include <utility>

#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/Log.h"

namespace {

// The core the first InitCloudAppLibrary was given.
Adaptor::CoreFace& CloudAppCore() {
    static Adaptor::CoreFace core;
    return core;
}

}  // namespace

SDKAdaptor& SDKAdaptor::Instance() {
    static SDKAdaptor adaptor(RealLinks(), CloudAppCore());
    return adaptor;
}

namespace CloudApp {

int CCloudApp::Config(const CameraAppConfig& config) {
    SDKAdaptor& adaptor = SDKAdaptor::Instance();
    adaptor.SetModuleId(config.moduleId);
    adaptor.SetVersion(config.version);
    adaptor.SetSecret(config.secret);
    return 1;
}

int CCloudApp::Start() { return SDKAdaptor::Instance().Start(); }
int CCloudApp::Stop() { return SDKAdaptor::Instance().Stop(); }
int CCloudApp::Reset() { return SDKAdaptor::Instance().Reset(); }
int CCloudApp::LedChangeByInsertSim() { return SDKAdaptor::Instance().LedChangeByInsertSim(); }

CCloudAppFactory::CCloudAppFactory() : IFactory(kCloudAppKey) {}

// The base class removes the key; the cell releases the instance.
CCloudAppFactory::~CCloudAppFactory() = default;

std::shared_ptr<ICloudApp> CCloudAppFactory::GetInstance() {
    return m_cell.Get([] { return std::make_shared<CCloudApp>(); });
}

}  // namespace CloudApp

int InitCloudAppLibrary(int previous, Adaptor::CoreFace core) {
    BASE_LOG(2, "tracepoint\n");
    // A static factory: made once, destroyed at exit, when its base
    // unregisters the key.
    static const bool registered = [&core] {
        CloudAppCore() = std::move(core);
        static CloudApp::CCloudAppFactory factory;
        factory.Register();
        return true;
    }();
    (void)registered;
    return previous;
}
