#include "src/manager/UserManager.h"

#include <cstring>
#include <mutex>

#include "bases/common/json/json_util.h"
#include "src/base/src/Log.h"
#include "src/manager/ConfigManager.h"
#include "bases/bus/JsonFile.h"
#include "src/manager/ManagerPaths.h"

namespace Manager {
namespace {

constexpr char kUserItem[] = "User";
constexpr char kUserNameKey[] = "Username";
constexpr char kUserPasswordKey[] = "Password";

// The entry's user name, or null when the entry is not an account.
const Json::Value* UserNameOf(const Json::Value& entry) {
    const Json::Value* name = JsonFind(entry, kUserNameKey);
    return name && name->isString() ? name : nullptr;
}

bool UserNameIs(const Json::Value& entry, const char* user) {
    const Json::Value* name = UserNameOf(entry);
    if (!name) return false;
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!name->getString(&begin, &end)) return false;
    size_t length = std::strlen(user);
    return static_cast<size_t>(end - begin) == length && std::memcmp(begin, user, length) == 0;
}

}  // namespace

CUserManager::CUserManager(ManagerPaths paths, std::shared_ptr<IConfigManager> config)
    : m_config(std::move(config)), m_paths(std::move(paths)) {
    BASE_LOG(2, "tracepoint\n");
}

CUserManager::~CUserManager() { BASE_LOG(2, "tracepoint\n"); }

std::shared_ptr<IConfigManager> CUserManager::Config() const {
    if (m_config) return m_config;
    return Base::Detail::GetComponent<IConfigManager>("Manager::IConfigManager");
}

bool CUserManager::Start() {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<Base::CMutex> lock(m_mutex);
    LoadUsers();
    return true;
}

bool CUserManager::Stop() {
    BASE_LOG(2, "tracepoint\n");
    return true;
}

bool CUserManager::Restore() {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<Base::CMutex> lock(m_mutex);
    LoadUsers();
    return true;
}

void CUserManager::LoadUsers() {
    BASE_LOG(2, "tracepoint\n");
    m_users = Json::Value();
    if (std::shared_ptr<IConfigManager> config = Config()) config->GetConfig(m_users, kUserItem);
    if (CheckUserExisted()) return;
    BASE_LOG(2, "load users configure failed! try to load from users.default.json!\n");
    Internal::LoadJsonFromFile(m_paths.app + "/users.default.json", m_users);
    if (!CheckUserExisted()) BASE_LOG(8, "no default users!\n");
}

bool CUserManager::CheckUserExisted() const {
    BASE_LOG(2, "tracepoint\n");
    return m_users.isArray() && m_users.size() > 0 && UserNameOf(m_users[0]) != nullptr;
}

Json::Value* CUserManager::FindUser(const char* user) {
    if (!user || !m_users.isArray()) return nullptr;
    for (Json::Value& entry : m_users) {
        if (UserNameIs(entry, user)) return &entry;
    }
    return nullptr;
}

bool CUserManager::GetUserList(Json::Value& names) {
    names = Json::Value(Json::arrayValue);
    std::lock_guard<Base::CMutex> lock(m_mutex);
    if (!m_users.isArray()) return true;
    for (const Json::Value& entry : m_users) {
        if (const Json::Value* name = UserNameOf(entry)) names.append(*name);
    }
    return true;
}

bool CUserManager::SetPassword(const char* user, const char* password) {
    BASE_LOG(2, "tracepoint\n");
    if (!user || !password) return false;
    std::lock_guard<Base::CMutex> lock(m_mutex);
    Json::Value* entry = FindUser(user);
    if (!entry) return false;
    std::shared_ptr<IConfigManager> config = Config();
    if (!config) {
        BASE_LOG(8, "no configuration manager, password not stored!\n");
        return false;
    }
    (*entry)[kUserPasswordKey] = password;
    // The result says only whether someone observes the item.
    config->SetConfig(m_users, kUserItem);
    return true;
}

bool CUserManager::GetPassword(const char* user, std::string& password) {
    std::lock_guard<Base::CMutex> lock(m_mutex);
    const Json::Value* entry = FindUser(user);
    if (!entry) return false;
    const Json::Value* stored =
        entry->find(kUserPasswordKey, kUserPasswordKey + sizeof(kUserPasswordKey) - 1);
    if (!stored || stored->isNull()) {
        password.clear();
        return true;
    }
    if (!stored->isString()) return false;
    password = stored->asString();
    return true;
}

}  // namespace Manager
