// The detection manager, registered as "Manager::DetectManager". Not built
// yet: this stand-in has the start and stop the run loop drives, logs
// "not built yet" and is replaced by the manager library's own.
#pragma once

#include <memory>

#include "src/base/FactoryManager.h"

namespace Manager {

class IDetectManager {
public:
    class IFactory : public Base::Detail::TFactory<IDetectManager> {
    public:
        using TFactory::TFactory;
    };
    virtual ~IDetectManager() = default;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
};

constexpr const char kDetectManagerKey[] = "Manager::DetectManager";

}  // namespace Manager

// Registers the stand-in's factory once; passes its argument through.
int InitDetectManagerStandIn(int previous);
