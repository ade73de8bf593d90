// The factory services: the state that outlives the provisioning flows (the
// version text and the product identity handed over at start-up, the stop
// of the factory servers on every QR-code reset) and the factory line: the
// camera connects to a factory PC, asks it for an order and carries it out,
// which may be a firmware image downloaded from the PC in chunks, decrypted
// with the product secret and installed through the upgrader.
//
// Factory PC protocol: the local command header (see
// src/common/localcmd/gixf.h) on a connection the camera opens:
//   0x5001 camera->PC  order request (no payload)
//   0x5002 PC->camera  registration key
//   0x5003 camera->PC  result of applying the key ("0" or "-1")
//   0xF000 PC->camera  factory command lines
//   0xF001 camera->PC  integers offset, size: one chunk of the image
//   0xF002 PC->camera  integers offset, size, then size bytes; size 0 ends
//   0xF003 camera->PC  text message: the upgrade's result (0 or -1)
//   0xF005 camera->PC  the device's MAC text, opening a download
//
// Only PCs whose address begins with the product setting
// "factory_pc_prefix" (default "192.168.") may send factory commands, and a
// download is only taken from such an address. A factory image carries no
// digest: the product secret's decryption and the package extractor's
// checks are all that guard it.
//
// Results: OrderService 0, -1 (no connection) or -2 (no address ever
// given); FactoryUpgrade and FwDownload 0 or -1.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "src/common/localcmd/gixf.h"

namespace Crypto {
struct EvpDecryptContext;
}
namespace Device {
class INetwork;
class IUpgrader;
}  // namespace Device

namespace FactoryService {

// Logs "####Factory Server Stop by reset!" and clears the running flag; 0.
int StopServers();
bool ServersRunning();

void SetVersion(const char* version);
// Keeps the key id and the secret (the factory download derives its key
// from the secret).
void SetProductKey(const char* keyId, const char* secret);

std::string Version();
// The key id followed by the secret.
std::string ProductKey();
std::string Secret();

constexpr uint32_t kFactoryRegKeyReply = 0x5002;
constexpr uint32_t kFactoryRegKeyResult = 0x5003;
constexpr uint32_t kFactoryCmdReply = 0xF000;
constexpr uint32_t kFactoryChunkRequest = 0xF001;
constexpr uint32_t kFactoryChunkReply = 0xF002;
constexpr uint32_t kFactoryUpgradeResult = 0xF003;
constexpr uint32_t kFactoryIdentify = 0xF005;

// Bytes asked for per chunk; a larger chunk is refused.
constexpr int kFactoryChunkSize = 8192;
// Consecutive failures of one request before a download gives up.
constexpr int kFactoryMaxTries = 5;
// Time for a whole answer (header and payload), on the clock seam.
constexpr int64_t kFactoryReplyUs = 5000000;
// Largest order payload (registration key, command lines) taken.
constexpr int kFactoryMaxOrderBytes = 4096;
// The remembered PC address is cut to this many characters.
constexpr size_t kFactoryMaxAddress = 128;

// The MAC address answered by a factory PC that asked for a reset, the key
// of downloads and the connections: what the factory line asks of the
// rest of the device. ProductLinks() fills them with the product's own.
struct Links {
    Device::INetwork* network = nullptr;    // the MAC sent in 0xF005
    Device::IUpgrader* upgrader = nullptr;  // where a download goes
    // The device's configuration folder (a device path), for
    // "factorytest.cfg".
    std::string configDir;
    // Records the reboot cause ("FactoryUpgrade") and restarts.
    std::function<void(const char* cause)> rebootCause;
    // Opens a TCP connection to ip:port: 0 and the socket, or -1 with errno.
    std::function<int(const char* ip, int port, int* sock)> connect;
    // The pass phrase of factory images: the product secret.
    std::function<std::string()> secret;
    // Factory PCs have addresses beginning with this text.
    std::string pcPrefix;
};

// The product's links: the device's network service and upgrader, the
// device box, TCP connections with a 5 s limit, the held secret and the
// product setting "factory_pc_prefix".
Links ProductLinks();

// Prepares ctx for the decryption of a factory image: method must be
// "decrypt" (else -1); key and IV from the pass phrase as for firmware
// packages (else -2). 16 on success.
int packageutil_do_job_init(const char* method, const char* passphrase,
                            Crypto::EvpDecryptContext* ctx);

// One factory line. Its only state is the last PC address and port given
// to OrderService (guarded by m_mutex); the exchanges run on the caller's
// thread.
class CFactoryLine {
public:
    explicit CFactoryLine(Links links);

    // The product's one, built on first use with ProductLinks().
    static CFactoryLine& Instance();

    // One order exchange with the PC (address null or empty: the last one).
    int OrderService(const char* address, int port);
    // Sends the order request 0x5001; 0, or -1 when the send failed.
    int GetRegKey(int sock);
    // The reply header, complete by deadlineUs, in host order: 1, else 0
    // (peer closed) or -1.
    int GetCmdResponse(int sock, GixfHeader* header, int64_t deadlineUs);
    // The registration-key reply of length bytes: true when a result was
    // sent back.
    bool DealGetRegKeyReplay(int sock, int length, int64_t deadlineUs);
    // Receives the command lines of length bytes and runs them: 1, or 0
    // when they could not be received.
    int DealFactoryCmdReply(int sock, int length, int64_t deadlineUs);
    // Runs each command line, answering each upgrade with 0xF003.
    void ParseFactoryCmd(int sock, const char* text, int length);
    // Replaces "factorytest.cfg" with the PC's address; true when written.
    bool set_factoryinfo(const char* address);
    // Connects to the PC, identifies the device, downloads and installs the
    // image; type 0 installs it as a normal update, 1 as a factory one.
    int FactoryUpgrade(const char* address, int port, int type);
    // The chunked download on a connection, decrypted into the upgrader.
    int FwDownload(int sock);

    bool IsFactoryPc(const std::string& address) const;

private:
    Links m_links;
    std::mutex m_mutex;
    std::string m_address;
    int m_port = 0;
};

}  // namespace FactoryService
