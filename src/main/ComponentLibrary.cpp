// Registration of the component libraries' factories with the registry.
#include "device/DeviceLibrary.h"
#include "src/SetupApp/DetectManagerStandIn.h"
#include "src/adaptor/CloudApp.h"
#include "src/base/FactoryManager.h"
#include "src/base/Log.h"
#include "src/manager/ManagerLibrary.h"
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
    // Until the manager library registers the detection manager itself.
    result = InitDetectManagerStandIn(result);
    result = InitMediaLibrary(result);
    result = InitCloudAppLibrary(result);
    return result;
}
