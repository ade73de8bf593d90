// The adaptor to the camera core. Not built yet: this stand-in keeps the
// configuration it is given and logs each call, so that the application
// shell runs end to end until the adaptor itself arrives.
#pragma once

#include <mutex>
#include <string>

class SDKAdaptor {
public:
    static SDKAdaptor& Instance();

    void SetModuleId(const char* moduleId);
    void SetVersion(const char* version);
    void SetSecret(const char* secret);

    int Start();
    int Stop();
    // Logs and returns 1.
    int Reset();
    int LedChangeByInsertSim();

    std::string ModuleId() const;
    std::string Version() const;

private:
    SDKAdaptor() = default;

    mutable std::mutex m_mutex;
    std::string m_moduleId;
    std::string m_version;
    std::string m_secret;  // never logged
};
