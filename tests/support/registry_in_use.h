// A component registry of the test's own in the holder while the object
// lives: the code under test finds the components registered into it, and
// the program's other cases, before and after, find no registry. The
// holder must be empty when it starts (the program never started one of
// its own with Base::InitFactoryManager).
#pragma once

#include "src/base/src/FactoryManager.h"

namespace TestSupport {

class RegistryInUse {
public:
    explicit RegistryInUse(Base::Detail::CFactoryManager& registry) {
        Base::Detail::CFactoryManagerHolder::Instance().SetFactoryManager(&registry);
    }
    ~RegistryInUse() { Base::Detail::CFactoryManagerHolder::Instance().SetFactoryManager(nullptr); }
    RegistryInUse(const RegistryInUse&) = delete;
    RegistryInUse& operator=(const RegistryInUse&) = delete;
};

}  // namespace TestSupport
