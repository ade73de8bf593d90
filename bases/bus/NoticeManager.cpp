#include "bases/bus/NoticeManager.h"

#include <mutex>

namespace Manager {
namespace Internal {
namespace {

bool NoticeNameGiven(const char* name) { return name && *name; }

}  // namespace

template <class Signal>
Signal& CNoticeManager::NameMap<Signal>::Obtain(const char* name) {
    auto it = entries.find(std::string_view(name));
    if (it == entries.end()) {
        auto entry = std::make_unique<Entry>();
        entry->name = name;
        std::string_view key(entry->name);
        it = entries.emplace(key, std::move(entry)).first;
    }
    Entry& entry = *it->second;
    if (!entry.signal) entry.signal = std::make_shared<Signal>(kSlotsPerName);
    return *entry.signal;
}

template <class Signal>
std::shared_ptr<Signal> CNoticeManager::NameMap<Signal>::Find(const char* name) const {
    auto it = entries.find(std::string_view(name));
    if (it == entries.end()) return nullptr;
    return it->second->signal;
}

template <class Signal, class Fn>
bool CNoticeManager::AttachTo(NameMap<Signal>& map, const char* name, const Fn& handler,
                              int* handle) {
    if (!NoticeNameGiven(name)) return false;
    std::lock_guard<Base::CMutex> lock(m_mutex);
    Signal& signal = map.Obtain(name);
    // An empty holder would abort when a notice calls it.
    int id = handler ? static_cast<int>(signal.Connect(handler)) : 0;
    if (handle) *handle = id;
    return id != 0;
}

template <class Signal>
bool CNoticeManager::DetachFrom(NameMap<Signal>& map, const char* name, int handle) {
    if (!NoticeNameGiven(name)) return false;
    std::lock_guard<Base::CMutex> lock(m_mutex);
    std::shared_ptr<Signal> signal = map.Find(name);
    if (!signal || handle == 0) return false;
    return signal->Disconnect(static_cast<uint32_t>(handle));
}

template <class Signal>
std::shared_ptr<Signal> CNoticeManager::Lookup(const NameMap<Signal>& map, const char* name) {
    // The shared reference keeps the signal alive through the delivery;
    // the bus mutex is not held while handlers run.
    std::lock_guard<Base::CMutex> lock(m_mutex);
    return map.Find(name);
}

CNoticeManager::CNoticeManager() = default;
CNoticeManager::~CNoticeManager() = default;

bool CNoticeManager::Attach(const char* name, const Handler& handler, int* handle) {
    return AttachTo(m_raw, name, handler, handle);
}

bool CNoticeManager::AttachJson(const char* name, const JsonHandler& handler, int* handle) {
    return AttachTo(m_json, name, handler, handle);
}

bool CNoticeManager::Detach(const char* name, int handle) {
    return DetachFrom(m_raw, name, handle);
}

bool CNoticeManager::DetachJson(const char* name, int handle) {
    return DetachFrom(m_json, name, handle);
}

int CNoticeManager::Notify(const char* name, const void* data, int size) {
    if (!NoticeNameGiven(name)) return 0;
    std::shared_ptr<RawSignal> signal = Lookup(m_raw, name);
    if (!signal) return 0;
    signal->Emit(name, data, size);
    return 1;
}

int CNoticeManager::NotifyJson(const char* name, const Json::Value& value) {
    if (!NoticeNameGiven(name)) return 0;
    std::shared_ptr<JsonSignal> signal = Lookup(m_json, name);
    if (!signal) return 0;
    signal->Emit(name, value);
    return 1;
}

}  // namespace Internal

INoticeManager* INoticeManager::Instance() {
    // Never destroyed: components detach from their destructors and threads
    // may still publish while the process exits.
    static Internal::CNoticeManager* bus = new Internal::CNoticeManager;
    return bus;
}

}  // namespace Manager
