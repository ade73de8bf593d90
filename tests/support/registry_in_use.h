// A component registry of the test's own in the holder while the object
// lives: the code under test finds the components registered into it, and
// the program's other cases, before and after, find no registry. The
// holder must be empty when it starts (the program never started one of
// its own with Base::InitFactoryManager).
#pragma once

#include "src/base/src/FactoryManager.h"

namespace TestSupport {

// The registry of a program's cases that register the product's libraries:
// a library registers once a process, into the registry in use at its first
// call, so every case and repeat shares this one. Never destroyed: the
// libraries' factories stay registered in it until exit.
inline Base::Detail::CFactoryManager& LibraryRegistry() {
    static auto* registry = new Base::Detail::CFactoryManager;
    return *registry;
}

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
