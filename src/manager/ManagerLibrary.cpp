#include "src/manager/ManagerLibrary.h"

#include <memory>

#include "device/DeviceBox.h"
#include "src/base/src/Log.h"
#include "src/manager/ConfigManager.h"
#include "src/manager/ManagerPaths.h"
#include "src/manager/UserManager.h"

namespace Manager {

class CUserManagerFactory : public IUserManager::IFactory {
public:
    CUserManagerFactory() : IFactory("Manager::IUserManager") {}
    std::shared_ptr<IUserManager> GetInstance() override {
        return m_cell.Get(
            [] { return std::make_shared<CUserManager>(DeviceBoxPaths(*Device::CDeviceBox::Instance())); });
    }

private:
    Base::Detail::TInstanceCell<IUserManager> m_cell;
};

class CConfigManagerFactory : public IConfigManager::IFactory {
public:
    CConfigManagerFactory() : IFactory("Manager::IConfigManager") {}
    std::shared_ptr<IConfigManager> GetInstance() override {
        return m_cell.Get(
            [] { return std::make_shared<CConfigManager>(DeviceBoxPaths(*Device::CDeviceBox::Instance())); });
    }

private:
    Base::Detail::TInstanceCell<IConfigManager> m_cell;
};

}  // namespace Manager

int InitManagerLibrary(int previous) {
    BASE_LOG(2, "tracepoint\n");
    // Static factories: made once, destroyed at exit, when their base
    // unregisters their keys.
    static const bool registered = [] {
        static Manager::CUserManagerFactory users;
        users.Register();
        // "Manager::DetectManager" registers here, between the two.
        static Manager::CConfigManagerFactory config;
        config.Register();
        return true;
    }();
    (void)registered;
    return previous;
}
