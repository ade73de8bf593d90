// The program's JSON configuration: named items, each any JSON value.
//
// Loaded at Start from "config.json" (or, when that is unusable,
// "config_bak.json") in the configuration directory; items missing there
// are answered from "config.default.json" in the product directory.
// Changes are kept in memory and written by the "ConfigSaver" thread at
// most once every 10 s (monotonic clock), the last state winning, and once
// more when it stops. Before each write the previous "config.json" becomes
// "config_bak.json". Saved files are compact JSON with one line feed, mode
// 0600.
//
// Components may observe single items; observers run on the thread that
// calls SetConfig, with no manager lock held.
#pragma once

#include <json/value.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/base/src/FactoryManager.h"
#include "src/base/src/Function.h"
#include "src/base/src/LoopThread.h"
#include "src/base/src/Mutex.h"
#include "src/base/src/Signal.h"
#include "src/manager/ManagerPaths.h"

namespace Manager {

class IConfigManager {
public:
    class IFactory : public Base::Detail::TFactory<IConfigManager> {
    public:
        using TFactory::TFactory;
    };

    // observer(item name, effective value).
    using Observer = Base::TFunction2<void, const char*, const Json::Value&>;

    virtual ~IConfigManager() = default;
    // Loads the files and starts the saver thread; true.
    virtual bool Start() = 0;
    // Stops the saver thread after a last save of pending changes; true.
    virtual bool Stop() = 0;
    // Observer first. False for a null or empty name or an empty observer;
    // otherwise true, with *handle 0 when the item's 32 places are taken.
    // The observer is not called with the current value.
    virtual bool Attach(const Observer& observer, const char* name, int* handle) = 0;
    // False only for a null or empty name.
    virtual bool Detach(const char* name, int handle) = 0;
    // The item from the configuration, else from the defaults; false (out
    // untouched) when neither has it.
    virtual bool GetConfig(Json::Value& out, const char* name) = 0;
    virtual bool GetDefaultConfig(Json::Value& out, const char* name) = 0;
    // Stores the item and schedules a save. True only when observers of
    // the item were called; false without any change for a null or empty
    // name.
    virtual bool SetConfig(const Json::Value& value, const char* name) = 0;
    // Replaces the whole configuration by the defaults and schedules a
    // save; observers are not called. True.
    virtual bool Restore() = 0;
};

class CConfigManager : public IConfigManager, public Base::CLoopThread {
public:
    static constexpr int kSaveSpacingMs = 10000;
    static constexpr int kObserversPerItem = 32;

    // paths: the folders of the defaults and of the configuration files.
    explicit CConfigManager(ManagerPaths paths);
    ~CConfigManager() override;

    bool Start() override;
    bool Stop() override;
    bool Attach(const Observer& observer, const char* name, int* handle) override;
    bool Detach(const char* name, int handle) override;
    bool GetConfig(Json::Value& out, const char* name) override;
    bool GetDefaultConfig(Json::Value& out, const char* name) override;
    bool SetConfig(const Json::Value& value, const char* name) override;
    bool Restore() override;

    // Calls the item's observers with its effective value; true when any
    // was called.
    bool ApplyConfigItem(const char* name);

    // The load sequence of Start: defaults, then the main file, else the
    // backup (deleting the unusable main file). False when neither
    // configuration file could be used.
    bool Load();
    // The save sequence: when the configuration changed, rotate the main
    // file to the backup and write the main file. True when it was
    // written; on failure the change stays pending. The saver thread runs
    // it; nothing else may run it while that thread runs.
    bool WriteToFile();

    bool IsDirty() const;

    // What the saver has done, for diagnostics and tests.
    struct SaverStats {
        uint64_t passes = 0;  // wake-ups (signal or time-out) handled
        uint64_t saved = 0;   // files written
        uint64_t failed = 0;  // failed writes
    };
    SaverStats GetSaverStats() const;
    // Waits in real time, up to timeoutMs, until done(stats) holds.
    bool WaitSaverStats(const std::function<bool(const SaverStats&)>& done,
                        int timeoutMs) const;

protected:
    void ThreadProc() override;

private:
    using ItemSignal = Base::TSignal<void(const char*, const Json::Value&)>;

    void MarkDirty();
    void CountSaver(uint64_t SaverStats::*counter);

    const ManagerPaths m_paths;

    mutable Base::CMutex m_configMutex;
    Json::Value m_config;  // null until loaded; an object or null only
    bool m_dirty = false;

    mutable Base::CMutex m_defaultsMutex;
    Json::Value m_defaults;  // an object or null only

    Base::CMutex m_observersMutex;
    std::map<std::string, std::shared_ptr<ItemSignal>> m_observers;

    mutable std::mutex m_statsMutex;
    mutable std::condition_variable m_statsCond;
    SaverStats m_stats;
};

}  // namespace Manager
