#include "src/adaptor/upgrade/UpgradeStream.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "bases/httpc/include/Httpc.h"
#include "device/DeviceBox.h"
#include "device/upgrade/Upgrader.h"
#include "sdk/api/cc_api.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/board/file_write.h"
#include "src/cg/board/product_settings.h"
#include "src/common/src/crypto_core.h"
#include "src/common/src/crypto_evp.h"

namespace {

constexpr char kUpgradeDropCaches[] = "echo 1 > /proc/sys/vm/drop_caches";
constexpr char kUpgradeUrlFile[] = "/etc/conf/upgrade.url";
constexpr size_t kUpgradeExpectedMax = 128;
constexpr size_t kUpgradeHeadSize = 8;
constexpr size_t kUpgradeHeaderSize = 24;
constexpr int kUpgradeKeyCount = 3;
constexpr int64_t kUpgradeFailPauseUs = 3 * 1000 * 1000;

uint32_t UpgradeBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A configured number, "0x" hexadecimal, leading "0" octal, else decimal,
// against a number of the stream.
bool UpgradeSameNumber(const std::string& text, uint32_t value) {
    return std::strtoul(text.c_str(), nullptr, 0) == value;
}

}  // namespace

CUpgradeStream::Links CUpgradeStream::ProductLinks() {
    Links links;
    links.upgrader = [] { return Device::IUpgrader::Instance(); };
    links.devInfo = [](const char* key) {
        char value[256] = {0};
        Device::IDeviceBox* box = Device::IDeviceBox::Instance();
        if (!box->GetConfig("DEVINFO", key, value, sizeof value)) return std::string();
        return std::string(value);
    };
    links.rebootCause = [](const char* cause) {
        Device::IDeviceBox::Instance()->write_reboot_cause(cause);
    };
    links.secret = [] { return Board::ProductSetting("product_secret"); };
    return links;
}

CUpgradeStream& CUpgradeStream::Instance() {
    if (CUpgradeStream* seam = Base::TestSeam<CUpgradeStream>::Current()) return *seam;
    static CUpgradeStream stream(ProductLinks());
    return stream;
}

CUpgradeStream::CUpgradeStream(Links links) : m_links(std::move(links)) {}

CUpgradeStream::~CUpgradeStream() = default;

int CUpgradeStream::State() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

int CUpgradeStream::Call(int op, void* arg) {
    switch (op) {
        case 0: {
            BASE_LOG(3, "%s line(%d) cmd(%d): CC_CMD_UPGRADE_INFO\n", __func__, __LINE__, op);
            std::lock_guard<std::mutex> lock(m_mutex);
            Info(arg);
            break;
        }
        case 1: {
            const auto* chunk = static_cast<const cc_product_upgrade_data*>(arg);
            if (!chunk || !chunk->data) break;
            // The core's lengths are int: a larger one is a negative
            // length sign-extended, never a chunk.
            if (chunk->length > static_cast<uint64_t>(INT32_MAX)) {
                BASE_LOG(8, "chunk length %" PRIu64 " refused\n", chunk->length);
                break;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            return Chunk(static_cast<const uint8_t*>(chunk->data), chunk->length);
        }
        case 2: {
            BASE_LOG(3, "%s line(%d) cmd(%d): CC_CMD_UPGRADE_EXECUTE\n", __func__, __LINE__, op);
            std::lock_guard<std::mutex> lock(m_mutex);
            Execute();
            break;
        }
        case 4: {
            BASE_LOG(3, "%s line(%d) cmd(%d): CC_CMD_UPGRADE_DOWNLOAD_FAIL\n", __func__, __LINE__,
                     op);
            // A download the package's own check refused keeps that cause.
            const char* cause = "reboot_by_download_fail";
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_state == kRefused && m_refusal) cause = m_refusal;
                EndDownload(true);
            }
            Board::Clock::SleepUs(kUpgradeFailPauseUs);
            if (m_links.rebootCause) m_links.rebootCause(cause);
            break;
        }
        default:
            BASE_LOG(7, "cmd[%d] not legality\n", op);
            break;
    }
    return 0;
}

void CUpgradeStream::EndDownload(bool discard) {
    const CryptoMethodTable& table = GetCryptoMethodTable();
    if (m_state != kIdle) table.Unused5(&m_crypto);
    table.Release(&m_crypto);
    if (discard && m_upgrader && m_state != kRefused) m_upgrader->Discard();
    m_state = kIdle;
    m_remaining = 0;
    m_skip = 0;
    m_downloadSize = 0;
    m_received = 0;
    m_failed = false;
    m_refusal = nullptr;
    m_upgrader = nullptr;
}

void CUpgradeStream::Refuse(const char* why, const char* cause) {
    BASE_LOG(8, "%s\n", why);
    GetCryptoMethodTable().Release(&m_crypto);
    if (m_upgrader) m_upgrader->Discard();
    m_upgrader = nullptr;
    m_refusal = cause;
    m_remaining = 0;
    m_skip = 0;
    m_state = kRefused;
}

void CUpgradeStream::Judge() {
    const CryptoMethodTable& table = GetCryptoMethodTable();
    if (!table.digestFinal(&m_crypto)) m_failed = true;
    // The digest covers the ciphertext only: it passes for an image the
    // upgrader did not take whole.
    if (m_failed || m_crypto.Failed()) {
        Refuse("download write failed", "reboot_by_md5check_fail");
    } else if (!table.digestMd5Check(&m_crypto)) {
        Refuse("md5check check fail", "reboot_by_md5check_fail");
    } else {
        BASE_LOG(3, "package md5 checked\n");
    }
}

void CUpgradeStream::Info(const void* arg) {
    Board::RunShell(kUpgradeDropCaches);
    EndDownload(true);
    auto devInfo = [this](const char* key) {
        return m_links.devInfo ? m_links.devInfo(key) : std::string();
    };
    m_hardwareId = devInfo("HardwareId");
    m_magic = devInfo("UpgradeMagic");
    m_version = devInfo("UpgradeVer");
    const auto* info = static_cast<const cc_product_upgrade_info*>(arg);
    if (!info) {
        BASE_LOG(8, "upgrade info missing\n");
        return;
    }
    m_expected.assign(info->md5, strnlen(info->md5, sizeof info->md5));
    if (m_expected.size() > kUpgradeExpectedMax) m_expected.resize(kUpgradeExpectedMax);
    BASE_LOG(3, "info->filemd5: %s\n", m_expected.c_str());
    if (info->type >= 0 && info->type <= 2) {
        m_type = info->type;
        m_size = info->size;
        m_downloadSize = info->size;
        const std::string url(info->url, strnlen(info->url, sizeof info->url));
        if (!Board::ReplaceFile(kUpgradeUrlFile, url.data(), url.size(), 0644).ok()) {
            BASE_LOG(8, "open %s fail\n", kUpgradeUrlFile);
        } else {
            BASE_LOG(3, "open %s success\n", kUpgradeUrlFile);
            // A signed URL's query carries its credentials.
            char shown[sizeof info->url];
            httpc_url_for_log(url.c_str(), shown, sizeof shown);
            BASE_LOG(3, "info->url: %s\n", shown);
            const bool whole = m_hardwareId.empty() || m_magic.empty() || m_version.empty();
            m_state = whole ? kStartMatched : kBegin;
            m_skip = 0;
        }
    }
    BASE_LOG(3, "pkg_size: %lld, pkg_type: %d, md5: %s\n", static_cast<long long>(info->size),
             info->type, m_expected.c_str());
}

int CUpgradeStream::Chunk(const uint8_t* data, uint64_t n) {
    if (m_state == kRefused) return -1;
    if (m_state == kIdle || m_state == kDone) return 0;
    m_received += n;
    // The download's last byte without this board's package in it.
    const bool last = m_received >= m_downloadSize;
    if (m_skip >= n) {
        m_skip -= n;
        if (last) Refuse("NO match package", "reboot_by_no_match_package");
        return m_state == kRefused ? -1 : 0;
    }
    uint64_t p = m_skip;
    m_skip = 0;
    const CryptoMethodTable& table = GetCryptoMethodTable();
    // The start states take no bytes: they run even at the chunk's end.
    while (m_state != kIdle && m_state != kDone && m_state != kRefused &&
           (p < n || m_state == kStartWhole || m_state == kStartMatched)) {
        switch (m_state) {
            case kBegin:
                m_remaining = kUpgradeHeadSize;
                m_state = kHead;
                break;
            case kHead: {
                const uint64_t take = std::min(m_remaining, n - p);
                std::memcpy(m_head + (kUpgradeHeadSize - m_remaining), data + p, take);
                p += take;
                m_remaining -= take;
                if (m_remaining == 0) HeadComplete();
                break;
            }
            case kNextHeader:
                m_remaining = kUpgradeHeaderSize;
                m_state = kHeader;
                break;
            case kHeader: {
                const uint64_t take = std::min(m_remaining, n - p);
                std::memcpy(m_header + (kUpgradeHeaderSize - m_remaining), data + p, take);
                p += take;
                m_remaining -= take;
                if (m_remaining == 0) HeaderComplete(n, &p);
                break;
            }
            case kStartWhole:
            case kStartMatched:
                StartPackage();
                break;
            case kPassing: {
                const uint64_t take = std::min(m_remaining, n - p);
                if (!table.Write(&m_crypto, data + p, static_cast<size_t>(take))) m_failed = true;
                m_remaining -= take;
                p += take;
                if (m_remaining == 0) {
                    BASE_LOG(3, "download package done\n");
                    m_state = kDone;
                    Judge();
                }
                break;
            }
            default:
                // No other state is ever set; stop rather than spin.
                m_state = kIdle;
                break;
        }
    }
    // A refused piece ends the package at once: nothing more is staged.
    if (m_state == kPassing && m_failed) Refuse("download write failed", "reboot_by_md5check_fail");
    if (last && m_state != kDone && m_state != kRefused) {
        Refuse("NO match package", "reboot_by_no_match_package");
    }
    return m_state == kRefused ? -1 : 0;
}

void CUpgradeStream::HeadComplete() {
    if (UpgradeSameNumber(m_magic, UpgradeBe32(m_head)) &&
        UpgradeSameNumber(m_version, UpgradeBe32(m_head + 4))) {
        BASE_LOG(3, "multiple packages\n");
        m_state = kNextHeader;
    } else {
        BASE_LOG(3, "whole package\n");
        m_state = kStartWhole;
    }
}

void CUpgradeStream::HeaderComplete(uint64_t n, uint64_t* p) {
    const uint32_t hardware = UpgradeBe32(m_header);
    const uint32_t size = UpgradeBe32(m_header + 4);
    BASE_LOG(3, "got hw: %08x, sz: %08x\n", hardware, size);
    if (UpgradeSameNumber(m_hardwareId, hardware)) {
        BASE_LOG(3, "found match sub package\n");
        m_size = size;
        char hex[33];
        Crypto::Core::HexLower(m_header + 8, 16, hex);
        m_expected = hex;
        m_state = kStartMatched;
        return;
    }
    // The payload is skipped in place, across later chunks when it runs
    // past this one.
    if (size <= n - *p) {
        *p += size;
    } else {
        m_skip = size - (n - *p);
        *p = n;
    }
    m_state = kNextHeader;
}

void CUpgradeStream::StartPackage() {
    const bool whole = m_state == kStartWhole;
    if (whole && m_size < kUpgradeHeadSize) {
        // Shorter than the head already read: no package at all.
        BASE_LOG(8, "package size %" PRIu64 " below its head\n", m_size);
        Refuse("NO match package", "reboot_by_no_match_package");
        return;
    }
    const CryptoMethodTable& table = GetCryptoMethodTable();
    m_upgrader = m_links.upgrader ? m_links.upgrader() : nullptr;
    if (!m_upgrader || !m_upgrader->Prepare(0, m_type, m_size)) {
        BASE_LOG(8, "upgrader not prepared\n");
        m_failed = true;
    }
    if (m_upgrader) m_upgrader->WriteChecksum(m_expected);
    uint8_t salt[8];
    const bool haveSalt = Crypto::PackageSalt(salt);
    std::string secret = m_links.secret ? m_links.secret() : std::string();
    if (!table.Init(&m_crypto, nullptr, m_expected.c_str(), m_upgrader, haveSalt ? salt : nullptr,
                    secret.empty() ? nullptr : secret.c_str(), kUpgradeKeyCount)) {
        BASE_LOG(8, "package key not derived\n");
        m_failed = true;
    }
    Crypto::Core::SecureZero(&secret[0], secret.size());
    Crypto::Core::SecureZero(salt, sizeof salt);
    if (!table.Start(&m_crypto)) m_failed = true;
    if (whole) {
        if (!table.Write(&m_crypto, m_head, kUpgradeHeadSize)) m_failed = true;
        m_remaining = m_size - kUpgradeHeadSize;
    } else {
        m_remaining = m_size;
    }
    BASE_LOG(3, "package md5: %s, size: %" PRIu64 "\n", m_expected.c_str(), m_size);
    m_state = kPassing;
    if (m_remaining == 0) {
        BASE_LOG(3, "download package done\n");
        m_state = kDone;
        Judge();
    }
}

void CUpgradeStream::Execute() {
    auto reboot = [this](const char* cause) {
        if (m_links.rebootCause) m_links.rebootCause(cause);
    };
    if (m_state == kRefused) {
        BASE_LOG(8, "refused package not installed\n");
        const char* cause = m_refusal ? m_refusal : "reboot_by_md5check_fail";
        EndDownload(true);
        reboot(cause);
        return;
    }
    if (m_state != kDone) {
        BASE_LOG(3, "NO match package\n");
        EndDownload(true);
        reboot("reboot_by_no_match_package");
        return;
    }
    // Judged sound when its last byte came.
    Device::IUpgrader* upgrader = m_upgrader;
    EndDownload(false);
    if (!upgrader->Backup()) BASE_LOG(8, "Backup fail\n");
    if (!upgrader->Execute()) BASE_LOG(8, "Execute error\n");
    BASE_LOG(3, "upgrader executed, ready to reboot!\n");
    upgrader->WriteChecksum("");
    if (m_links.devInfo && m_links.devInfo("UpgradeInplace") == "1") reboot("reboot_by_update");
}

int cc_product_upgrade_cb(int op, void* arg) { return CUpgradeStream::Instance().Call(op, arg); }
