// The component registry: a process-wide map from interface name to the
// factory that makes that interface's single instance.
//
// A component interface nests its factory, and a library registers one
// concrete factory per interface while the program starts:
//
//   class IMedia {
//   public:
//       class IFactory : public Base::Detail::TFactory<IMedia> {
//           using TFactory::TFactory;
//       };
//   };
//
// A user looks the name up and asks the factory for the instance:
//
//   auto media = Base::Detail::GetComponent<IMedia>("Media::IMedia");
//   if (media) media->...;
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "src/base/src/Mutex.h"

namespace Base {
namespace Detail {

class CFactoryManager;

// Root of every interface's nested factory: what the registry stores.
class IFactory {
public:
    // name: the key the factory is registered under.
    explicit IFactory(const char* name);
    // Removes the factory's key from the registry when it still names this
    // factory (a set manager only). Derived factories release their
    // instance in their own destructor.
    virtual ~IFactory();
    IFactory(const IFactory&) = delete;
    IFactory& operator=(const IFactory&) = delete;

    const char* Name() const { return m_name.c_str(); }
    // Registers under Name() when a manager is set; the library
    // initialisers call it once.
    bool Register();

private:
    std::string m_name;
};

// The nested factory of an interface whose instance needs no argument.
template <class Interface>
class TFactory : public IFactory {
public:
    using IFactory::IFactory;
    virtual std::shared_ptr<Interface> GetInstance() = 0;
};

// The nested factory of an interface whose instance is chosen by an index
// (callers pass 0).
template <class Interface>
class TIndexFactory : public IFactory {
public:
    using IFactory::IFactory;
    virtual std::shared_ptr<Interface> GetInstance(int index) = 0;
};

// The single instance a concrete factory makes on first request. Concurrent
// first requests make exactly one object; the cell keeps one reference
// until it is destroyed.
template <class T>
class TInstanceCell {
public:
    TInstanceCell() = default;
    TInstanceCell(const TInstanceCell&) = delete;
    TInstanceCell& operator=(const TInstanceCell&) = delete;

    // make() returns a std::shared_ptr<T> (empty on failure, retried on
    // the next request). It runs under the cell's mutex, never under the
    // registry's.
    template <class Make>
    std::shared_ptr<T> Get(Make make) {
        if (m_raw.load(std::memory_order_acquire)) return m_owner;
        std::lock_guard<CMutex> lock(m_mutex);
        if (!m_raw.load(std::memory_order_relaxed)) {
            std::shared_ptr<T> made = make();
            if (!made) return made;
            m_owner = std::move(made);
            m_raw.store(m_owner.get(), std::memory_order_release);
        }
        return m_owner;
    }

    // Whether the instance exists (it is never dropped before the cell).
    bool Created() const { return m_raw.load(std::memory_order_acquire) != nullptr; }

private:
    CMutex m_mutex;
    std::atomic<T*> m_raw{nullptr};
    std::shared_ptr<T> m_owner;
};

class CFactoryManager {
public:
    CFactoryManager();
    // Clears the holder when it still points at this manager.
    ~CFactoryManager();
    CFactoryManager(const CFactoryManager&) = delete;
    CFactoryManager& operator=(const CFactoryManager&) = delete;

    // False, changing nothing, for a null or empty name or a taken name.
    bool RegisterFactory(const char* name, IFactory* factory);
    // Null for a null, empty or unknown name.
    IFactory* GetFactory(const char* name);
    // Removes the entry whatever factory it holds; false for a null, empty
    // or unknown name.
    bool UnregisterFactory(const char* name);

private:
    struct Impl;
    Impl* m_impl;
};

class CFactoryManagerHolder {
public:
    static CFactoryManagerHolder& Instance();
    // A set manager may be replaced only by null or by itself (asserted).
    bool SetFactoryManager(CFactoryManager* fm);
    CFactoryManager* GetFactoryManager() const { return mImpl.load(std::memory_order_acquire); }

private:
    CFactoryManagerHolder() = default;
    std::atomic<CFactoryManager*> mImpl{nullptr};
};

// Looks the name up and asks its factory for the instance (index 0 for the
// index-taking form); empty when the name is not registered or its factory
// is of another interface.
template <class Interface>
std::shared_ptr<Interface> GetComponent(const char* name) {
    CFactoryManager* fm = CFactoryManagerHolder::Instance().GetFactoryManager();
    if (!fm) return nullptr;
    using Factory = typename Interface::IFactory;
    auto* factory = dynamic_cast<Factory*>(fm->GetFactory(name));
    if (!factory) return nullptr;
    if constexpr (std::is_base_of<TIndexFactory<Interface>, Factory>::value) {
        return factory->GetInstance(0);
    } else {
        return factory->GetInstance();
    }
}

}  // namespace Detail

// Creates the process-wide registry once and hands it to the program's
// InitComponentLibrary, which sets it in the holder and registers the
// libraries' factories.
void InitFactoryManager();

}  // namespace Base

// Defined by each program: by pelux in src/main, by test programs with
// their own factories. Returns the last library initialiser's result.
int InitComponentLibrary(Base::Detail::CFactoryManager* fm);
