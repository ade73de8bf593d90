#include "src/base/src/FactoryManager.h"

#include <cassert>
#include <cstring>
#include <map>

#include "src/base/src/Log.h"

namespace Base {
namespace Detail {
namespace {

bool FactoryNameGiven(const char* name) { return name && *name; }

}  // namespace

IFactory::IFactory(const char* name) : m_name(name ? name : "") {}

IFactory::~IFactory() {
    CFactoryManager* fm = CFactoryManagerHolder::Instance().GetFactoryManager();
    // Only our own entry: a factory whose registration was refused must not
    // remove the one that holds the name.
    if (fm && fm->GetFactory(Name()) == this) fm->UnregisterFactory(Name());
}

bool IFactory::Register() {
    CFactoryManager* fm = CFactoryManagerHolder::Instance().GetFactoryManager();
    return fm && fm->RegisterFactory(Name(), this);
}

struct CFactoryManager::Impl {
    CMutex mutex;
    std::map<std::string, IFactory*> factories;  // std::string compares bytes
};

CFactoryManager::CFactoryManager() : m_impl(new Impl) {}

CFactoryManager::~CFactoryManager() {
    CFactoryManagerHolder& holder = CFactoryManagerHolder::Instance();
    if (holder.GetFactoryManager() == this) holder.SetFactoryManager(nullptr);
    delete m_impl;
}

bool CFactoryManager::RegisterFactory(const char* name, IFactory* factory) {
    BASE_LOG(2, "this(%p)\n", static_cast<void*>(this));
    if (!FactoryNameGiven(name)) return false;
    std::lock_guard<CMutex> lock(m_impl->mutex);
    return m_impl->factories.emplace(name, factory).second;
}

IFactory* CFactoryManager::GetFactory(const char* name) {
    if (!FactoryNameGiven(name)) return nullptr;
    std::lock_guard<CMutex> lock(m_impl->mutex);
    auto it = m_impl->factories.find(name);
    return it == m_impl->factories.end() ? nullptr : it->second;
}

bool CFactoryManager::UnregisterFactory(const char* name) {
    if (!FactoryNameGiven(name)) return false;
    std::lock_guard<CMutex> lock(m_impl->mutex);
    return m_impl->factories.erase(name) == 1;
}

CFactoryManagerHolder& CFactoryManagerHolder::Instance() {
    static CFactoryManagerHolder holder;
    return holder;
}

bool CFactoryManagerHolder::SetFactoryManager(CFactoryManager* fm) {
    CFactoryManager* current = mImpl.load(std::memory_order_acquire);
    assert(current == nullptr || fm == nullptr || current == fm);
    if (current && fm && current != fm) return false;
    mImpl.store(fm, std::memory_order_release);
    return true;
}

}  // namespace Detail
}  // namespace Base
