// The device's local accounts: the configuration item "User", an array of
// {"Username": text, "Password": text} (other members pass through), with
// "users.default.json" of the product directory as fallback while the item
// does not exist.
//
// The passwords are stored as text because GetPassword must return them
// and the file format is shared with other tools; the files are kept
// readable by their owner only and no password (nor user name) is logged.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>

#include "src/base/src/FactoryManager.h"
#include "src/base/src/Mutex.h"
#include "src/manager/ManagerPaths.h"

namespace Manager {

class IConfigManager;

class IUserManager {
public:
    class IFactory : public Base::Detail::TFactory<IUserManager> {
    public:
        using TFactory::TFactory;
    };

    virtual ~IUserManager() = default;
    // Loads the accounts; true.
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // names becomes the array of user names, in account order; true.
    virtual bool GetUserList(Json::Value& names) = 0;
    // Changes the first account of that name and stores the item "User";
    // false when no account has the name.
    virtual bool SetPassword(const char* user, const char* password) = 0;
    // The password of the first account of that name; false when none, or
    // when its stored password is no text (a damaged entry cannot log in).
    virtual bool GetPassword(const char* user, std::string& password) = 0;
    // Loads the accounts again; true.
    virtual bool Restore() = 0;
};

class CUserManager : public IUserManager {
public:
    // paths: the application folder holds the default users. config: the
    // configuration manager to keep "User" in; null looks up
    // "Manager::IConfigManager" in the component registry at each use.
    explicit CUserManager(ManagerPaths paths, std::shared_ptr<IConfigManager> config = nullptr);
    ~CUserManager() override;

    bool Start() override;
    bool Stop() override;
    bool GetUserList(Json::Value& names) override;
    bool SetPassword(const char* user, const char* password) override;
    bool GetPassword(const char* user, std::string& password) override;
    bool Restore() override;

private:
    std::shared_ptr<IConfigManager> Config() const;
    void LoadUsers();        // under m_mutex
    bool CheckUserExisted() const;  // under m_mutex
    Json::Value* FindUser(const char* user);  // under m_mutex

    Base::CMutex m_mutex;
    Json::Value m_users;
    std::shared_ptr<IConfigManager> m_config;
    const ManagerPaths m_paths;
};

}  // namespace Manager
