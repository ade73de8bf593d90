// The detection manager as the registry offers it ("Manager::DetectManager"):
// started and stopped by the run loop, enabled by the adaptor while it
// takes detection events.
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
    // Detection events flow to the adaptor while enabled (1) and stop (0).
    virtual bool Enable(int on) = 0;
};

constexpr const char kDetectManagerKey[] = "Manager::DetectManager";

}  // namespace Manager
