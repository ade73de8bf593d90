// The device information record's built-in defaults block: the default
// product credentials, the SIM card and the network information, and the
// product key and secret the core logs in with.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/ConfigCipher.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/device/DeviceInfoRecord.h"
#include "src/cg/board/product_settings.h"
#include "src/common/src/secure_zero.h"

namespace {

using InfoRecord = CDeviceInfo::Record;

int DefaultsCredential(const InfoRecord& r, char (InfoDefaults::*field)[kInfoCredentialSize], char* out,
                       size_t size) {
    std::lock_guard<std::mutex> lock(r.defaultsLock);
    std::snprintf(out, size, "%s", r.defaults ? (r.defaults.get()->*field) : "");
    return 0;
}

// Personal identifiers are logged by their last four characters only.
std::string DefaultsTail(const char* text) {
    size_t n = strnlen(text, 64);
    if (n <= 4) return std::string(n, '*');
    return "****" + std::string(text + n - 4, 4);
}

template <size_t N>
void DefaultsCopy(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

}  // namespace

void CDeviceInfo::InitDefaults() {
    InfoRecord* r = Writable();
    if (!r) return;
    std::string key = Board::ProductSetting("product_key_id");
    std::string secret = Board::ProductSetting("product_secret");
    {
        std::lock_guard<std::mutex> lock(r->defaultsLock);
        if (!r->defaults) r->defaults.reset(new InfoDefaults());
        std::memset(r->defaults.get(), 0, sizeof(InfoDefaults));
        DefaultsCopy(r->defaults->productKey, key);
        DefaultsCopy(r->defaults->productSecret, secret);
    }
    Crypto::Core::SecureZero(&secret[0], secret.size());
}

void CDeviceInfo::FreeDefaults() {
    InfoRecord* r = Writable();
    if (!r) return;
    std::lock_guard<std::mutex> lock(r->defaultsLock);
    if (!r->defaults) return;
    Crypto::Core::SecureZero(r->defaults.get(), sizeof(InfoDefaults));
    r->defaults.reset();
}

int CDeviceInfo::ProductKey(char* out, size_t size) const {
    if (!out || size == 0) return -1;
    char stored[kInfoCredentialSize] = {};
    if (core_settings().getParamText(CONFIG_NEWPRODUCTKEY, stored, sizeof stored) == 0 && stored[0]) {
        std::snprintf(out, size, "%s", stored);
        return 0;
    }
    return DefaultsCredential(*m_record, &InfoDefaults::productKey, out, size);
}

int CDeviceInfo::DefaultProductKey(char* out, size_t size) const {
    if (!out || size == 0) return -1;
    return DefaultsCredential(*m_record, &InfoDefaults::productKey, out, size);
}

int CDeviceInfo::DefaultProductSecret(char* out, size_t size) const {
    if (!out || size == 0) return -1;
    return DefaultsCredential(*m_record, &InfoDefaults::productSecret, out, size);
}

int info_decipher_secret(const char* stored, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!stored || !stored[0]) return -1;
    // Stored without the prefix of enciphered store values; the cipher is the same.
    std::string magic = std::string(kConfigCipherPrefix) + stored;
    std::string plain;
    const bool ok = ConfigCipherDecipherValue(magic, &plain) && plain.size() < size;
    if (ok) std::memcpy(out, plain.c_str(), plain.size() + 1);
    Crypto::Core::SecureZero(&plain[0], plain.size());
    return ok ? 0 : -1;
}

int CDeviceInfo::ProductSecret(char* out, size_t size) const {
    if (!out || size == 0) return -1;
    char stored[512] = {};
    int ret = -1;
    if (core_settings().getParamText(CONFIG_NEWSECRET, stored, sizeof stored) == 0 && stored[0])
        ret = info_decipher_secret(stored, out, size);
    Crypto::Core::SecureZero(stored, sizeof stored);
    if (ret == 0) return 0;
    return DefaultsCredential(*m_record, &InfoDefaults::productSecret, out, size);
}

int CDeviceInfo::SetSimcardInfo(const CoreSimInfo* info) {
    if (!info) return kCoreErrInvalidParam;
    CoreSimInfo copy = *info;
    copy.iccid[sizeof copy.iccid - 1] = '\0';
    copy.imsi[sizeof copy.imsi - 1] = '\0';
    copy.msisdn[sizeof copy.msisdn - 1] = '\0';
    SDK_LOG(3, "set simcard info, iccid:%s, imsi:%s, msisdn:%s\n", DefaultsTail(copy.iccid).c_str(),
            DefaultsTail(copy.imsi).c_str(), DefaultsTail(copy.msisdn).c_str());
    InfoRecord* r = Writable();
    if (!r) return kCoreErrInvalidParam;
    std::lock_guard<std::mutex> lock(r->defaultsLock);
    if (!r->defaults) return kCoreErrInvalidParam;
    r->defaults->sim = copy;
    return 0;
}

int CDeviceInfo::SimcardInfo(CoreSimInfo* out) const {
    const InfoRecord& r = *m_record;
    std::lock_guard<std::mutex> lock(r.defaultsLock);
    if (!out || !r.defaults) return 0;
    const CoreSimInfo& sim = r.defaults->sim;
    if (!sim.iccid[0] && !sim.imsi[0] && !sim.msisdn[0]) return 0;
    *out = sim;
    return 1;
}

int CDeviceInfo::SetNetInfo(const void* record) {
    if (!record) return kCoreErrInvalidParam;
    int32_t count = 0;
    std::memcpy(&count, static_cast<const unsigned char*>(record) + kInfoNetInfoSize - 4, 4);
    SDK_LOG(3, "count:%d\n", count);
    InfoRecord* r = Writable();
    if (!r) return kCoreErrInvalidParam;
    std::lock_guard<std::mutex> lock(r->defaultsLock);
    if (!r->defaults) return kCoreErrInvalidParam;
    std::memcpy(r->defaults->netInfo, record, kInfoNetInfoSize);
    return 0;
}

int CDeviceInfo::NetInfo(void* out) const {
    const InfoRecord& r = *m_record;
    std::lock_guard<std::mutex> lock(r.defaultsLock);
    if (!out || !r.defaults) return kCoreErrInvalidParam;
    std::memcpy(out, r.defaults->netInfo, kInfoNetInfoSize);
    return 0;
}
