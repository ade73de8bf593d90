#include "src/SetupApp/FactoryService.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "device/DeviceBox.h"
#include "device/network/Network.h"
#include "device/upgrade/Upgrader.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/file_write.h"
#include "src/cg/board/product_settings.h"
#include "src/common/src/crypto_evp.h"
#include "src/common/src/secure_zero.h"
#include "src/common/src/tcp_socket.h"

namespace FactoryService {
namespace {

struct FactoryHeld {
    std::mutex mutex;
    std::string version;
    std::string keyId;
    std::string secret;  // never logged
};

FactoryHeld& Held() {
    static FactoryHeld held;
    return held;
}

std::atomic<bool> g_factoryServersRunning{false};

}  // namespace

int StopServers() {
    BASE_LOG(3, "####Factory Server Stop by reset!\n");
    g_factoryServersRunning.store(false);
    return 0;
}

bool ServersRunning() { return g_factoryServersRunning.load(); }

void SetVersion(const char* version) {
    FactoryHeld& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.version = version ? version : "";
}

void SetProductKey(const char* keyId, const char* secret) {
    FactoryHeld& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.keyId = keyId ? keyId : "";
    held.secret = secret ? secret : "";
}

std::string Version() {
    FactoryHeld& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    return held.version;
}

std::string ProductKey() {
    FactoryHeld& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    return held.keyId + held.secret;
}

std::string Secret() {
    FactoryHeld& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    return held.secret;
}

namespace {

constexpr const char kFactoryDefaultPrefix[] = "192.168.";
constexpr int kFactoryConnectMs = 5000;
constexpr int kFactoryRecvBuffer = 64 * 1024;
// A refused chunk up to this size is read past so that the next answer
// starts on its header; a larger one ends the download.
constexpr int kFactoryMaxSkip = 64 * 1024;

bool FactoryStartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Reads past n bytes of an answer that is not used.
bool FactorySkip(int sock, int n, int64_t deadlineUs) {
    if (n < 0 || n > kFactoryMaxSkip) return false;
    std::vector<char> sink(static_cast<size_t>(n));
    return n == 0 || GixfRecvAllBy(sock, sink.data(), sink.size(), deadlineUs) == n;
}

// Closes the socket when the scope ends.
struct FactorySocket {
    int fd = -1;
    ~FactorySocket() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Links ProductLinks() {
    Links links;
    links.network = Device::INetwork::Instance();
    links.upgrader = Device::IUpgrader::Instance();
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    links.configDir = box->GetConfigPath();
    links.rebootCause = [box](const char* cause) { box->write_reboot_cause(cause); };
    links.connect = [](const char* ip, int port, int* sock) {
        return TcpConnectTimeout(ip, port, sock, kFactoryConnectMs);
    };
    links.secret = [] { return Secret(); };
    links.pcPrefix = Board::ProductSetting("factory_pc_prefix", kFactoryDefaultPrefix);
    return links;
}

int packageutil_do_job_init(const char* method, const char* passphrase,
                            Crypto::EvpDecryptContext* ctx) {
    if (!method || std::strcmp(method, "decrypt") != 0) {
        BASE_LOG(8, "Wrong method: %s.\n", method ? method : "");
        return -1;
    }
    uint8_t salt[8];
    uint8_t key[16];
    uint8_t iv[16];
    const std::string phrase = passphrase ? passphrase : "";
    int got = 0;
    if (Crypto::PackageSalt(salt)) {
        got = Crypto::EVP_BytesToKey_ex("AES-128-CBC", "SHA", salt,
                                        reinterpret_cast<const uint8_t*>(phrase.data()),
                                        static_cast<int>(phrase.size()), 3, key, iv);
    }
    if (got == 16 && !Crypto::EVP_DecryptInit_ex(ctx, "AES-128-CBC", nullptr, key, iv)) got = 0;
    Crypto::Core::SecureZero(key, sizeof key);
    Crypto::Core::SecureZero(iv, sizeof iv);
    if (got != 16) {
        BASE_LOG(8, "failed to generate key and iv!\n");
        return -2;
    }
    return 16;
}

CFactoryLine::CFactoryLine(Links links) : m_links(std::move(links)) {}

CFactoryLine& CFactoryLine::Instance() {
    static CFactoryLine line(ProductLinks());
    return line;
}

bool CFactoryLine::IsFactoryPc(const std::string& address) const {
    // An empty prefix would let any host in: it admits none.
    return !address.empty() && !m_links.pcPrefix.empty() &&
           FactoryStartsWith(address, m_links.pcPrefix.c_str());
}

int CFactoryLine::OrderService(const char* address, int port) {
    BASE_LOG(2, "tracepoint\n");
    std::string pc;
    int pcPort = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (address && *address) {
            m_address.assign(address, strnlen(address, kFactoryMaxAddress));
            m_port = port;
        }
        pc = m_address;
        pcPort = m_port;
    }
    if (pc.empty()) return -2;

    FactorySocket conn;
    if (!m_links.connect || m_links.connect(pc.c_str(), pcPort, &conn.fd) != 0) {
        BASE_LOG(8, "connect server failed! errno(%d)\n", errno);
        conn.fd = -1;
        return -1;
    }
    const int64_t deadline = Board::Clock::MonotonicUs() + kFactoryReplyUs;
    GetRegKey(conn.fd);
    GixfHeader header;
    if (GetCmdResponse(conn.fd, &header, deadline) != 1) return 0;
    const int length = header.length > static_cast<uint32_t>(kFactoryMaxOrderBytes)
                           ? -1
                           : static_cast<int>(header.length);
    if (header.command == kFactoryRegKeyReply) {
        DealGetRegKeyReplay(conn.fd, length, deadline);
    } else if (header.command == kFactoryCmdReply) {
        if (IsFactoryPc(pc)) {
            DealFactoryCmdReply(conn.fd, length, deadline);
        } else {
            BASE_LOG(8, "disable connect other server(%s)!\n", pc.c_str());
        }
    }
    return 0;
}

int CFactoryLine::GetRegKey(int sock) {
    if (LexoClientSend(sock, kGixfFactoryCommand, nullptr, 0) < 0) {
        BASE_LOG(8, "send data error!\n");
        return -1;
    }
    return 0;
}

int CFactoryLine::GetCmdResponse(int sock, GixfHeader* header, int64_t deadlineUs) {
    const int got = GixfCmdRecv(sock, header, deadlineUs);
    if (got != 1) {
        BASE_LOG(8, "recv data error!\n");
        return got;
    }
    BASE_LOG(3, "cmd: 0x%x, len: %d\n", header->command, static_cast<int>(header->length));
    return 1;
}

bool CFactoryLine::DealGetRegKeyReplay(int sock, int length, int64_t deadlineUs) {
    if (length < 1) return false;
    std::vector<uint8_t> key(static_cast<size_t>(length));
    if (GixfRecvAllBy(sock, key.data(), key.size(), deadlineUs) != length) {
        BASE_LOG(8, "recv error\n");
        return false;
    }
    // The key itself is a secret: only its size is shown.
    std::printf("regkey(%d bytes)\n", length);
    std::fflush(stdout);
    // The key's decoding yields no registration code, so nothing is applied
    // and no result goes back.
    Crypto::Core::SecureZero(key.data(), key.size());
    BASE_LOG(8, "decode hex string failed!\n");
    return false;
}

int CFactoryLine::DealFactoryCmdReply(int sock, int length, int64_t deadlineUs) {
    if (length < 0) {
        BASE_LOG(8, "factory command too long!\n");
        return 0;
    }
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    if (length > 0 && GixfRecvAllBy(sock, text.data(), static_cast<size_t>(length), deadlineUs) != length) {
        BASE_LOG(8, "recv error\n");
        return 0;
    }
    ParseFactoryCmd(sock, text.data(), length);
    return 1;
}

void CFactoryLine::ParseFactoryCmd(int sock, const char* text, int length) {
    const std::string all(text, strnlen(text, static_cast<size_t>(length)));
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();

        int type;
        if (FactoryStartsWith(line, "fwup")) {
            type = 0;
        } else if (FactoryStartsWith(line, "factoryup")) {
            type = 1;
        } else {
            continue;  // "factorymode" and unknown lines do nothing
        }
        std::string address;
        int port = 0;
        const size_t at = line.find('@');
        if (at != std::string::npos) {
            const size_t colon = line.find(':', at + 1);
            address = line.substr(at + 1, colon == std::string::npos ? std::string::npos
                                                                      : colon - at - 1);
            if (colon != std::string::npos) port = std::atoi(line.c_str() + colon + 1);
        }
        // A longer text is no IPv4 address: cut, it would name another host.
        if (address.size() > 31) address.clear();
        BASE_LOG(3, "ipaddr: %s, port: %d\n", address.c_str(), port);

        int result = -1;
        if (address.empty() || port <= 0) {
            // nothing to download from
        } else if (!IsFactoryPc(address)) {
            BASE_LOG(8, "disable connect other server(%s)!\n", address.c_str());
        } else {
            set_factoryinfo(address.c_str());
            result = FactoryUpgrade(address.c_str(), port, type);
        }
        GixfTextMessage answer;
        GixfMakeTextMsg(&answer, kFactoryUpgradeResult, result);
        if (GixfSendAll(sock, &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) {
            BASE_LOG(8, "send data error!\n");
        }
        if (result == 0) {
            BASE_LOG(3, "####UPGRADE SUCCESS!!\n");
            if (m_links.rebootCause) m_links.rebootCause("FactoryUpgrade");
        }
    }
}

bool CFactoryLine::set_factoryinfo(const char* address) {
    const std::string text = std::string("pcip=") + address + "\npcport=5200\n";
    const std::string path = m_links.configDir + "/factorytest.cfg";
    const Board::ReplaceResult written = Board::ReplaceFile(path, text.data(), text.size(), 0700);
    if (!written.ok()) {
        BASE_LOG(8, "write %s failed! %s(%d)\n", path.c_str(),
                 Board::ReplaceStepName(written.failed), written.error);
        return false;
    }
    return true;
}

int CFactoryLine::FactoryUpgrade(const char* address, int port, int type) {
    BASE_LOG(2, "tracepoint\n");
    FactorySocket conn;
    // Preparing stops the device services: only for a PC that answered.
    if (!m_links.connect || m_links.connect(address, port, &conn.fd) != 0) {
        BASE_LOG(8, "connect server failed! errno(%d)\n", errno);
        conn.fd = -1;
        return -1;
    }
    Device::IUpgrader* upgrader = m_links.upgrader;
    if (!upgrader || !upgrader->Prepare(1, type == 1 ? 2 : 0, 0)) {
        BASE_LOG(8, "####prepare failed!\n");
        return -1;
    }
    BASE_LOG(3, "####before getmac\n");
    std::string mac;
    if (m_links.network) m_links.network->GetMac(mac);
    BASE_LOG(3, "####after getmac\n");
    if (LexoClientSend(conn.fd, kFactoryIdentify, mac.data(), static_cast<uint32_t>(mac.size())) <
        0) {
        BASE_LOG(8, "send data error!\n");
    }
    const int downloaded = FwDownload(conn.fd);
    ::close(conn.fd);
    conn.fd = -1;
    if (downloaded != 0) return -1;
    upgrader->Backup();
    const bool executed = type == 1 ? upgrader->ExecuteFactory() : upgrader->Execute();
    if (!executed) {
        BASE_LOG(8, "####Execute failed!\n");
        return -1;
    }
    BASE_LOG(3, "####Execute success!\n");
    return 0;
}

int CFactoryLine::FwDownload(int sock) {
    const int bufferSize = kFactoryRecvBuffer;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    std::unique_ptr<Crypto::EvpDecryptContext> ctx(new Crypto::EvpDecryptContext);
    {
        std::string secret = m_links.secret ? m_links.secret() : std::string();
        const int init = packageutil_do_job_init("decrypt", secret.c_str(), ctx.get());
        Crypto::Core::SecureZero(&secret[0], secret.size());
        if (init != 16) return -1;
    }
    Device::IUpgrader* upgrader = m_links.upgrader;
    if (!upgrader) return -1;

    std::vector<uint8_t> cipher(kFactoryChunkSize);
    std::vector<uint8_t> plain(kFactoryChunkSize + 16);
    int32_t offset = 0;
    int failures = 0;
    // Each failure of the current request counts; kFactoryMaxTries in a row
    // end the download.
    auto failed = [&failures]() { return ++failures >= kFactoryMaxTries; };
    for (;;) {
        const int64_t deadline = Board::Clock::MonotonicUs() + kFactoryReplyUs;
        GixfIntMessage request;
        GixfMakeIntMessage(&request, kFactoryChunkRequest, offset, kFactoryChunkSize);
        if (GixfSendAll(sock, &request, sizeof request) != static_cast<ssize_t>(sizeof request)) {
            // Only a broken connection refuses a send: asking again is
            // pointless.
            BASE_LOG(8, "send data error!\n");
            return -1;
        }
        GixfHeader header;
        if (GixfCmdRecv(sock, &header, deadline) != 1) {
            BASE_LOG(8, "recv data error!\n");
            if (failed()) break;
            continue;
        }
        if (header.command != kFactoryChunkReply || header.length < 8) {
            // Another answer: read past it and ask again.
            if (header.length > static_cast<uint32_t>(kFactoryMaxSkip) ||
                !FactorySkip(sock, static_cast<int>(header.length), deadline) || failed()) {
                break;
            }
            continue;
        }
        int32_t words[2];
        if (GixfRecvAllBy(sock, words, sizeof words, deadline) != static_cast<ssize_t>(sizeof words)) {
            BASE_LOG(8, "recv data error!\n");
            if (failed()) break;
            continue;
        }
        const int32_t replyOffset = static_cast<int32_t>(ntohl(static_cast<uint32_t>(words[0])));
        const int32_t size = static_cast<int32_t>(ntohl(static_cast<uint32_t>(words[1])));
        if (size < 0 || size > kFactoryChunkSize || replyOffset != offset ||
            offset > INT32_MAX - size) {
            // Not what was asked: a chunk from elsewhere in the image would
            // corrupt it.
            BASE_LOG(8, "bad chunk! offset(%d) size(%d) asked(%d)\n", replyOffset, size, offset);
            if (!FactorySkip(sock, size, deadline) || failed()) break;
            continue;
        }
        if (size == 0) {
            int outLen = 0;
            if (!Crypto::EVP_DecryptFinal_ex(ctx.get(), plain.data(), &outLen)) {
                // Bad padding: a wrong key or a cut image.
                BASE_LOG(8, "final decrypt error!\n");
                return -1;
            }
            if (outLen > 0) {
                BASE_LOG(3, "####final decrypt %d ... \n", outLen);
                if (!upgrader->Download(plain.data(), outLen)) {
                    BASE_LOG(8, "final decrypt error!\n");
                    return -1;
                }
            }
            BASE_LOG(3, "no more data need to read!\n");
            if (!upgrader->Download(nullptr, 0)) {
                BASE_LOG(8, "finish download failed!\n");
                return -1;
            }
            return 0;
        }
        if (GixfRecvAllBy(sock, cipher.data(), static_cast<size_t>(size), deadline) != size) {
            BASE_LOG(8, "recv error\n");
            if (failed()) break;
            continue;
        }
        int outLen = 0;
        if (!Crypto::EVP_DecryptUpdate(ctx.get(), plain.data(), &outLen, cipher.data(), size)) {
            BASE_LOG(8, "decrypt error!\n");
            return -1;
        }
        // The decryptor has taken these bytes even when it holds them all
        // back: the next request starts after them.
        offset += size;
        failures = 0;
        if (outLen == 0) {
            BASE_LOG(3, "Not decrypt!!!!! bytes:%d before decrypt bytes:%d\n", outLen, size);
            continue;
        }
        if (!upgrader->Download(plain.data(), outLen)) {
            BASE_LOG(8, "download error %d ... \n", outLen);
            return -1;
        }
        BASE_LOG(3, "offset: %d, size: %d\n", offset, size);
    }
    BASE_LOG(8, "download failed after %d tries!\n", kFactoryMaxTries);
    return -1;
}

}  // namespace FactoryService
