// The notice bus: process-wide publish/subscribe by notice name (the names
// and their payloads are listed in bases/bus/Notices.h).
//
// Publishing calls every handler of the name at once, on the publisher's
// thread, with no bus lock held: a handler may publish, attach or detach
// (also on its own name). Raw and JSON notices are two separate name
// spaces. Each name holds at most 32 handlers; handles count from 1 per
// name and are never reused, so a handle means something only together
// with its name.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "src/base/src/Function.h"
#include "src/base/src/Mutex.h"
#include "src/base/src/Signal.h"

namespace Manager {

class INoticeManager {
public:
    // handler(name, data, size); the result is ignored.
    using Handler = Base::TFunction3<int, const char*, const void*, int>;
    using JsonHandler = Base::TFunction2<int, const char*, const Json::Value&>;

    // The bus; never null.
    static INoticeManager* Instance();

    virtual ~INoticeManager() = default;
    // True with *handle set; false with *handle = 0 when the name's slots
    // are all taken or the handler is empty; false without touching
    // *handle for a null or empty name.
    virtual bool Attach(const char* name, const Handler& handler, int* handle) = 0;
    virtual bool AttachJson(const char* name, const JsonHandler& handler, int* handle) = 0;
    // False for a null or empty name, a name never attached, handle 0 or a
    // handle the name does not hold.
    virtual bool Detach(const char* name, int handle) = 0;
    virtual bool DetachJson(const char* name, int handle) = 0;
    // 1 when the name was ever attached (even if nobody listens now), else 0.
    virtual int Notify(const char* name, const void* data, int size) = 0;
    virtual int NotifyJson(const char* name, const Json::Value& value) = 0;
};

namespace Internal {

class CNoticeManager : public INoticeManager {
public:
    static constexpr int kSlotsPerName = 32;

    CNoticeManager();
    ~CNoticeManager() override;

    bool Attach(const char* name, const Handler& handler, int* handle) override;
    bool AttachJson(const char* name, const JsonHandler& handler, int* handle) override;
    bool Detach(const char* name, int handle) override;
    bool DetachJson(const char* name, int handle) override;
    int Notify(const char* name, const void* data, int size) override;
    int NotifyJson(const char* name, const Json::Value& value) override;

private:
    using RawSignal = Base::TSignal<int(const char*, const void*, int)>;
    using JsonSignal = Base::TSignal<int(const char*, const Json::Value&)>;

    // Name -> signal. A name's entry and signal stay until the bus goes.
    // Keys view the entry's own copy of the name, so a lookup allocates
    // nothing.
    template <class Signal>
    struct NameMap {
        struct Entry {
            std::string name;
            std::shared_ptr<Signal> signal;
        };
        std::unordered_map<std::string_view, std::unique_ptr<Entry>> entries;

        Signal& Obtain(const char* name);
        std::shared_ptr<Signal> Find(const char* name) const;
    };

    template <class Signal, class Fn>
    bool AttachTo(NameMap<Signal>& map, const char* name, const Fn& handler, int* handle);
    template <class Signal>
    bool DetachFrom(NameMap<Signal>& map, const char* name, int handle);
    template <class Signal>
    std::shared_ptr<Signal> Lookup(const NameMap<Signal>& map, const char* name);

    Base::CMutex m_mutex;  // guards both maps, taken before any signal's own
    NameMap<RawSignal> m_raw;
    NameMap<JsonSignal> m_json;
};

}  // namespace Internal
}  // namespace Manager
