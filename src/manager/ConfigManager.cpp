#include "src/manager/ConfigManager.h"

#include <sys/stat.h>

#include <chrono>

#include "bases/common/json/json_util.h"
#include "src/base/src/File.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "bases/bus/JsonFile.h"
#include "src/manager/ManagerPaths.h"

namespace Manager {
namespace {

bool ConfigNameGiven(const char* name) { return name && *name; }

// A file of items must hold an object (null counts as no items); any other
// value would make every item lookup a type error.
bool ConfigLoadItems(const std::string& path, Json::Value& out) {
    Json::Value parsed;
    if (Internal::LoadJsonFromFile(path, parsed) != Internal::kJsonFileOk) return false;
    if (!parsed.isObject() && !parsed.isNull()) {
        BASE_LOG(7, "configure file(%s) is not an object!\n", path.c_str());
        return false;
    }
    out.swap(parsed);
    return true;
}

}  // namespace

CConfigManager::CConfigManager(ManagerPaths paths)
    : Base::CLoopThread("ConfigSaver", kDefaultStackSize, -1), m_paths(std::move(paths)) {}

CConfigManager::~CConfigManager() {
    // The body runs on this object: it must end before the members go.
    StopThread();
}

bool CConfigManager::Start() {
    BASE_LOG(2, "tracepoint\n");
    Load();
    StartThread();
    return true;
}

bool CConfigManager::Stop() {
    BASE_LOG(2, "tracepoint\n");
    StopThread();
    return true;
}

bool CConfigManager::Load() {
    const std::string& appPath = m_paths.app;
    const std::string& configPath = m_paths.config;
    BASE_LOG(3, "app path(%s) config path(%s)\n", appPath.c_str(), configPath.c_str());
    if (appPath.empty() || configPath.empty()) return false;
    const std::string mainFile = configPath + "/config.json";
    const std::string backupFile = configPath + "/config_bak.json";
    const std::string defaultsFile = appPath + "/config.default.json";

    {
        std::lock_guard<Base::CMutex> lock(m_defaultsMutex);
        ConfigLoadItems(defaultsFile, m_defaults);
    }

    std::lock_guard<Base::CMutex> lock(m_configMutex);
    if (ConfigLoadItems(mainFile, m_config)) {
        m_dirty = false;
        return true;
    }
    BASE_LOG(3, "load config failed! try to load backup file!\n");
    if (!ConfigLoadItems(backupFile, m_config)) return false;
    // Gone, so the next save does not rotate it over the good backup.
    if (!Base::CFile::Remove(mainFile.c_str())) {
        BASE_LOG(7, "remove invalid main configure file(%s) failed!\n", mainFile.c_str());
    }
    m_dirty = false;
    return true;
}

bool CConfigManager::Attach(const Observer& observer, const char* name, int* handle) {
    if (!ConfigNameGiven(name)) return false;
    if (!observer) {
        // An empty holder would abort when the item changes.
        if (handle) *handle = 0;
        return false;
    }
    std::lock_guard<Base::CMutex> lock(m_observersMutex);
    std::shared_ptr<ItemSignal>& signal = m_observers[name];
    if (!signal) signal = std::make_shared<ItemSignal>(kObserversPerItem);
    int id = static_cast<int>(signal->Connect(observer));
    if (handle) *handle = id;
    BASE_LOG(3, "name(%s) id(%d)\n", name, id);
    return true;
}

bool CConfigManager::Detach(const char* name, int handle) {
    if (!ConfigNameGiven(name)) return false;
    std::lock_guard<Base::CMutex> lock(m_observersMutex);
    auto it = m_observers.find(name);
    if (it != m_observers.end() && it->second) {
        bool removed = handle != 0 && it->second->Disconnect(static_cast<uint32_t>(handle));
        BASE_LOG(3, "ret(%d)\n", removed ? 1 : 0);
    }
    return true;
}

bool CConfigManager::GetConfig(Json::Value& out, const char* name) {
    if (!ConfigNameGiven(name)) return false;
    {
        std::lock_guard<Base::CMutex> lock(m_configMutex);
        if (const Json::Value* item = JsonFind(m_config, name)) {
            out = *item;
            return true;
        }
    }
    return GetDefaultConfig(out, name);
}

bool CConfigManager::GetDefaultConfig(Json::Value& out, const char* name) {
    if (!ConfigNameGiven(name)) return false;
    std::lock_guard<Base::CMutex> lock(m_defaultsMutex);
    const Json::Value* item = JsonFind(m_defaults, name);
    if (!item) return false;
    out = *item;
    return true;
}

bool CConfigManager::SetConfig(const Json::Value& value, const char* name) {
    if (!ConfigNameGiven(name)) return false;
    Json::Value copy(value);
    {
        std::lock_guard<Base::CMutex> lock(m_configMutex);
        if (!m_config.isObject()) m_config = Json::Value(Json::objectValue);
        m_config[name].swap(copy);
        m_dirty = true;
    }
    SignalThread(1);
    return ApplyConfigItem(name);
}

bool CConfigManager::Restore() {
    BASE_LOG(2, "tracepoint\n");
    {
        std::lock_guard<Base::CMutex> config(m_configMutex);
        std::lock_guard<Base::CMutex> defaults(m_defaultsMutex);
        // No defaults: an empty object, so the saved file still loads as
        // "no items" rather than as the previous configuration.
        m_config = m_defaults.isObject() ? m_defaults : Json::Value(Json::objectValue);
        m_dirty = true;
    }
    SignalThread(1);
    return true;
}

bool CConfigManager::ApplyConfigItem(const char* name) {
    if (!ConfigNameGiven(name)) return false;
    std::shared_ptr<ItemSignal> signal;
    Json::Value value;
    {
        std::lock_guard<Base::CMutex> lock(m_observersMutex);
        auto it = m_observers.find(name);
        if (it != m_observers.end() && it->second && GetConfig(value, name)) signal = it->second;
    }
    BASE_LOG(2, "name(%s) signal(%p)\n", name, static_cast<void*>(signal.get()));
    if (!signal || signal->Connected() == 0) return false;
    signal->Emit(name, value);
    return true;
}

void CConfigManager::MarkDirty() {
    std::lock_guard<Base::CMutex> lock(m_configMutex);
    m_dirty = true;
}

bool CConfigManager::IsDirty() const {
    std::lock_guard<Base::CMutex> lock(m_configMutex);
    return m_dirty;
}

bool CConfigManager::WriteToFile() {
    std::string text;
    {
        std::lock_guard<Base::CMutex> lock(m_configMutex);
        if (!m_dirty) return false;
        text = Internal::ToSavedText(m_config);
        m_dirty = false;
    }
    const std::string& configPath = m_paths.config;
    if (configPath.empty()) {
        BASE_LOG(7, "get configure file path failed!\n");
        MarkDirty();
        return false;
    }
    const std::string mainFile = configPath + "/config.json";
    const std::string backupFile = configPath + "/config_bak.json";
    if (Base::CFile::Exists(mainFile.c_str())) {
        if (!Base::CFile::Remove(backupFile.c_str())) {
            BASE_LOG(7, "failed to unlink backup configure file(%s)!\n", backupFile.c_str());
        }
        if (!Base::CFile::Rename(mainFile.c_str(), backupFile.c_str())) {
            BASE_LOG(7, "failed to rename configure file, old(%s) new(%s)\n", mainFile.c_str(),
                     backupFile.c_str());
        } else {
            // A main file of older firmware may have been readable by all.
            ::chmod(Board::Path(backupFile).c_str(), 0600);
        }
    }
    BASE_LOG(3, "start save config to file(%s)\n", mainFile.c_str());
    if (Internal::WriteStringToFile(mainFile, text) != Internal::kJsonFileOk) {
        // Retried at the next wake-up of the saver.
        MarkDirty();
        CountSaver(&SaverStats::failed);
        return false;
    }
    CountSaver(&SaverStats::saved);
    return true;
}

void CConfigManager::ThreadProc() {
    BASE_LOG(2, "thread begin__\n");
    bool savedOnce = false;
    int64_t lastSaveMs = 0;
    for (;;) {
        int signal = WaitSignal(kSaveSpacingMs);
        if (signal < 0) {
            BASE_LOG(3, "check for write configure!\n");
            WriteToFile();
            BASE_LOG(2, "thread end__\n");
            return;
        }
        // Time-out or a change: save unless the last save is too recent.
        int64_t now = Board::Clock::MonotonicMs();
        if (!savedOnce || now - lastSaveMs >= kSaveSpacingMs) {
            if (WriteToFile()) {
                savedOnce = true;
                lastSaveMs = now;
            }
        }
        CountSaver(&SaverStats::passes);
    }
}

void CConfigManager::CountSaver(uint64_t SaverStats::*counter) {
    {
        std::lock_guard<std::mutex> lock(m_statsMutex);
        ++(m_stats.*counter);
    }
    m_statsCond.notify_all();
}

CConfigManager::SaverStats CConfigManager::GetSaverStats() const {
    std::lock_guard<std::mutex> lock(m_statsMutex);
    return m_stats;
}

bool CConfigManager::WaitSaverStats(const std::function<bool(const SaverStats&)>& done,
                                    int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_statsMutex);
    return m_statsCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return done(m_stats); });
}

}  // namespace Manager
