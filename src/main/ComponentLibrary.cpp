// Registration of the component libraries' factories with the registry.
#include "device/DeviceLibrary.h"
#include "src/adaptor/CloudApp.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"
#include "src/main/RealCoreFace.h"
#include "src/manager/ManagerLibrary.h"
#include "src/manager/detect/DetectManager.h"
#include "src/media/MediaLibrary.h"

// Called once by Base::InitFactoryManager while the registry is created.
// The library initialisers run in a fixed order (device, manager, media,
// camera application), each registering its factories under their
// interface names; each is called here as its library joins the program.
int InitComponentLibrary(Base::Detail::CFactoryManager* fm) {
    BASE_LOG(2, "tracepoint\n");
    Base::Detail::CFactoryManagerHolder::Instance().SetFactoryManager(fm);
    int result = 0;
    result = InitDeviceLibrary(result);
    result = InitManagerLibrary(result);
    // The detection manager sits above the device services, so it is
    // registered here rather than by the manager library.
    result = Manager::InitDetectManagerLibrary(result);
    result = InitMediaLibrary(result);
    result = InitCloudAppLibrary(result, Adaptor::RealCoreFace());
    return result;
}
