// The detection manager as the registry offers it ("Manager::DetectManager"):
// started and stopped by the run loop, enabled by the adaptor while it
// takes detection events.
#pragma once

#include <cstdint>
#include <memory>

#include "src/base/src/FactoryManager.h"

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
    // The event filter's combine span, in ms (whole seconds count).
    virtual bool SetCombineInterval(int milliseconds) = 0;
    // One event straight into the filter (action 0 start, 1 stop); false
    // while not enabled or for a type the filter does not know.
    virtual bool PutDetectEvent(uint64_t timeMs, int type, int action) = 0;
};

constexpr const char kDetectManagerKey[] = "Manager::DetectManager";

}  // namespace Manager
