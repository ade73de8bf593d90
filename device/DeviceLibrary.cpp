#include "device/DeviceLibrary.h"

#include <memory>

#include "device/ptz/IPtz.h"
#include "device/storage/IStorage.h"
#include "device/ptz/Ptz.h"
#include "device/storage/Storage.h"
#include "src/base/src/Log.h"

namespace Device {
namespace Internal {

class CPtzFactory : public IPtz::IFactory {
public:
    CPtzFactory() : IFactory("Device::IPtz") {}
    // Only index 0 has a head; other indices create nothing.
    std::shared_ptr<IPtz> GetInstance(int index) override {
        if (index != 0) return nullptr;
        return m_cell.Get([] { return std::make_shared<CPtz>(); });
    }

private:
    Base::Detail::TInstanceCell<IPtz> m_cell;
};

class CStorageFactory : public IStorage::IFactory {
public:
    CStorageFactory() : IFactory("Device::IStorage") {}
    // One card service whatever the index.
    std::shared_ptr<IStorage> GetInstance(int) override {
        return m_cell.Get([] { return std::make_shared<CStorage>(); });
    }

private:
    Base::Detail::TInstanceCell<IStorage> m_cell;
};

}  // namespace Internal
}  // namespace Device

int InitDeviceLibrary(int previous) {
    BASE_LOG(2, "tracepoint\n");
    // Static factories: made once, destroyed at exit, when their base
    // unregisters their keys.
    static const bool registered = [] {
        static Device::Internal::CPtzFactory ptz;
        static Device::Internal::CStorageFactory storage;
        ptz.Register();
        storage.Register();
        return true;
    }();
    (void)registered;
    return previous;
}
