// The product's firmware upgrade callback (word 7 of the camera core's
// product table): the package description before a download, the
// downloaded bytes chunk by chunk, the order to install and the news of a
// failed download. The byte stream is parsed in place: either one whole
// package, or a container (big-endian head: magic, version; then per
// sub-package a 24-byte header: hardware id, payload size, raw MD5) of
// which only the sub-package of this board's hardware id is installed.
// The chosen bytes go through the crypto table into the upgrader. The
// package is judged as soon as its last byte arrives (every piece taken,
// the digest matching), or when the download ends without a package for
// this board: a refused package is discarded from the staging folder at
// once and the chunk call answers -1, so the core reports a failed download
// instead of starting an installation. The install runs only a package
// judged sound.
//
// The core calls one download at a time from its download thread; a lock
// keeps a stray call from another thread out of the middle of a chunk.
// The failed-download wait (3 s of seam time) runs outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "src/adaptor/upgrade/CryptoMethodTable.h"

namespace Device {
class IUpgrader;
}

class CUpgradeStream {
public:
    // What the callback asks of the device; ProductLinks() gives the
    // product's (the upgrader, the device box, the product settings).
    struct Links {
        std::function<Device::IUpgrader*()> upgrader;
        // A DEVINFO value of the device configuration, "" when absent.
        std::function<std::string(const char* key)> devInfo;
        // IDeviceBox::write_reboot_cause: records and restarts.
        std::function<void(const char* cause)> rebootCause;
        // The product secret, the packages' pass phrase (never logged).
        std::function<std::string()> secret;
    };
    static Links ProductLinks();

    // Download states.
    enum State {
        kIdle = 0,
        kBegin = 1,
        kHead = 2,
        kNextHeader = 3,
        kHeader = 4,
        kStartWhole = 7,
        kStartMatched = 8,
        kPassing = 9,
        kDone = 10,       // the package arrived whole and was judged sound
        kRefused = 11,    // refused; what was staged is gone
    };

    // The process's stream (a Base::TestSeam<CUpgradeStream> may stand in).
    static CUpgradeStream& Instance();

    explicit CUpgradeStream(Links links);
    ~CUpgradeStream();

    // One callback: op 0 (cc_product_upgrade_info*), 1
    // (cc_product_upgrade_data*; a length above INT32_MAX is refused), 2,
    // 4; others are logged. 0, except -1 for a chunk of a refused package.
    int Call(int op, void* arg);

    int State() const;

private:
    void Info(const void* arg);
    // 0, or -1 when the package is refused.
    int Chunk(const uint8_t* data, uint64_t n);
    void Execute();
    // Lets the crypto state go; a package not installed leaves the staging
    // folder when `discard`.
    void EndDownload(bool discard);
    void StartPackage();
    // Judges a package whose last byte arrived.
    void Judge();
    void Refuse(const char* why, const char* cause);
    void HeadComplete();
    // The header is complete: p moves past a skipped payload.
    void HeaderComplete(uint64_t n, uint64_t* p);

    Links m_links;
    mutable std::mutex m_mutex;  // the download state below
    int m_state = kIdle;
    int m_type = 0;
    uint64_t m_size = 0;
    std::string m_hardwareId;
    std::string m_magic;
    std::string m_version;
    std::string m_expected;
    uint8_t m_head[8] = {0};
    uint8_t m_header[24] = {0};
    uint64_t m_skip = 0;
    uint64_t m_remaining = 0;
    uint64_t m_downloadSize = 0;  // the whole download, as announced
    uint64_t m_received = 0;      // bytes of it so far
    const char* m_refusal = nullptr;  // the refused package's reboot cause
    bool m_failed = false;  // a step of this download failed
    Device::IUpgrader* m_upgrader = nullptr;
    CryptoDownload m_crypto;
};

// The core's upgrade slot: CUpgradeStream::Instance().Call.
int cc_product_upgrade_cb(int op, void* arg);
