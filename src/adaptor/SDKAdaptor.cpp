#include "src/adaptor/SDKAdaptor.h"

#include "src/base/Log.h"

SDKAdaptor& SDKAdaptor::Instance() {
    static SDKAdaptor adaptor;
    return adaptor;
}

void SDKAdaptor::SetModuleId(const char* moduleId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_moduleId = moduleId ? moduleId : "";
    BASE_LOG(3, "adaptor module id(%s)\n", m_moduleId.c_str());
}

void SDKAdaptor::SetVersion(const char* version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = version ? version : "";
    BASE_LOG(3, "adaptor version(%s)\n", m_version.c_str());
}

void SDKAdaptor::SetSecret(const char* secret) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_secret = secret ? secret : "";
}

std::string SDKAdaptor::ModuleId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_moduleId;
}

std::string SDKAdaptor::Version() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

int SDKAdaptor::Start() {
    PELUX_NOT_BUILT();
    return 1;
}

int SDKAdaptor::Stop() {
    PELUX_NOT_BUILT();
    return 1;
}

int SDKAdaptor::Reset() {
    PELUX_NOT_BUILT();
    return 1;
}

int SDKAdaptor::LedChangeByInsertSim() {
    PELUX_NOT_BUILT();
    return 1;
}
