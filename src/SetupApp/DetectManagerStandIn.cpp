#include "src/SetupApp/DetectManagerStandIn.h"

#include "src/base/Log.h"

namespace {

class CDetectManagerStandIn : public Manager::IDetectManager {
public:
    bool Start() override {
        PELUX_NOT_BUILT();
        return true;
    }
    bool Stop() override {
        PELUX_NOT_BUILT();
        return true;
    }
    bool Enable(int) override {
        PELUX_NOT_BUILT();
        return true;
    }
};

class CDetectManagerStandInFactory : public Manager::IDetectManager::IFactory {
public:
    CDetectManagerStandInFactory() : IFactory(Manager::kDetectManagerKey) {}
    std::shared_ptr<Manager::IDetectManager> GetInstance() override {
        return m_cell.Get([] { return std::make_shared<CDetectManagerStandIn>(); });
    }

private:
    Base::Detail::TInstanceCell<Manager::IDetectManager> m_cell;
};

}  // namespace

int InitDetectManagerStandIn(int previous) {
    static const bool registered = [] {
        static CDetectManagerStandInFactory factory;
        factory.Register();
        return true;
    }();
    (void)registered;
    return previous;
}
