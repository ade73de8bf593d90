// The factory line's outside input. The first byte chooses:
//   0  a setup text through SetupByLines
//   1  a setup byte code through SetupByCode
//   2  a factory PC's answer to an order (OrderService), the PC inside or
//      outside the factory prefix: the rest of the input arrives over a
//      socket pair in pieces of random sizes
//   3  a download (FwDownload) from a PC that follows a script drawn from
//      the input: chunks of any size, dropped requests, answers from
//      elsewhere in the image, chunks larger than asked, other commands
// Links are recorded: Wi-Fi joins, connections, the upgrader's calls. The
// clock is the manual one; the PC moves it past the camera's limit where it
// leaves a request unanswered.
//
// Checks: the Wi-Fi texts handed on are terminated within their fields and
// the addresses are bounded; no download is asked of an address outside
// the prefix; the upgrader gets the decryption of what arrived, in offset
// order: a prefix of the image, the whole image when the download succeeds.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/network/Network.h"
#include "device/upgrade/Upgrader.h"
#include "fuzz/support/fuzz_support.h"
#include "src/SetupApp/FactoryService.h"
#include "src/SetupApp/SetupApp.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/product_settings.h"
#include "src/common/src/crypto_evp.h"

namespace {

constexpr char kPrefix[] = "192.168.";

class RecordingNetwork : public Device::INetwork {
public:
    bool GetMac(std::string& out) override {
        out = "001122aabbcc";
        return true;
    }
    bool GetWifiList(Device::WifiEntry*, int& count) override {
        count = 0;
        return false;
    }
    bool SwitchWifi(const Device::WifiEntry& entry) override {
        if (!memchr(entry.ssid, 0, sizeof entry.ssid) ||
            !memchr(entry.password, 0, sizeof entry.password)) {
            FuzzSupport::Fail("a Wi-Fi text not terminated in its field");
        }
        if (entry.hidden != (entry.mode != -1 ? 1 : 0)) FuzzSupport::Fail("hidden flag");
        return entry.ssid[0] != 'X';  // a join may fail too
    }
    bool GetWifiSSID(std::string&) override { return false; }
    bool GetCurrentWifi(Device::WifiEntry&) override { return false; }
    bool GetNetInterface(int, std::string&) override { return false; }
    int GetSigStren() override { return 0; }
    bool GetIccidSIM(std::string&) override { return false; }
    bool GetFlowStatistics(std::string&) override { return false; }
    bool SetAPmode(const std::string&, const std::string&) override { return false; }
    bool SetAPPassword(const std::string&) override { return false; }
};

class RecordingUpgrader : public Device::IUpgrader {
public:
    bool Prepare(int, int, uint64_t) override {
        received.clear();
        finished = false;
        return true;
    }
    bool Download(const void* data, int length) override {
        if (!data) {
            finished = true;
            return true;
        }
        received.append(static_cast<const char*>(data), static_cast<size_t>(length));
        return true;
    }
    bool Backup() override { return true; }
    bool Execute() override { return true; }
    bool ExecuteFactory() override { return true; }
    bool ReadChecksum(std::string&) override { return true; }
    bool WriteChecksum(const std::string&) override { return true; }
    void Discard() override {}
    void SetKeepRunning(bool) override {}

    std::string received;
    bool finished = false;
};

struct FuzzLine {
    RecordingNetwork network;
    RecordingUpgrader upgrader;
    std::vector<std::string> connects;
    std::vector<int> peers;  // the PC's ends of the download connections
};

void CheckAddress(const char* ip) {
    if (strnlen(ip, FactoryService::kFactoryMaxAddress + 1) > FactoryService::kFactoryMaxAddress) {
        FuzzSupport::Fail("an address longer than kept");
    }
}

FactoryService::Links FuzzLinks(FuzzLine& line, int orderSock) {
    FactoryService::Links links;
    links.network = &line.network;
    links.upgrader = &line.upgrader;
    links.configDir = "/etc/conf";
    links.rebootCause = [](const char*) {};
    links.connect = [&line, orderSock](const char* ip, int, int* sock) {
        CheckAddress(ip);
        line.connects.push_back(ip);
        if (line.connects.size() == 1) {
            if (orderSock < 0) return -1;
            *sock = orderSock;
            return 0;
        }
        // A download: only from the factory's own addresses. Its PC has
        // gone at once.
        if (std::string(ip).compare(0, sizeof kPrefix - 1, kPrefix) != 0) {
            FuzzSupport::Fail("a download from outside the factory prefix");
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
        ::close(pair[1]);
        *sock = pair[0];
        return 0;
    };
    links.secret = [] { return Board::ProductSetting("product_secret"); };
    links.pcPrefix = kPrefix;
    return links;
}

SetupApp::Links FuzzSetupLinks(FuzzLine& line, FactoryService::CFactoryLine& factory) {
    SetupApp::Links links;
    links.network = &line.network;
    links.factory = &factory;
    links.ledState = [](int) {};
    links.app = [] { return std::shared_ptr<CloudApp::ICloudApp>(); };
    links.deviceId = [] { return std::string("fuzz"); };
    return links;
}

void RunCode(bool bytes, const uint8_t* data, size_t size) {
    FuzzLine line;
    FactoryService::CFactoryLine factory(FuzzLinks(line, -1));
    const SetupApp::Links links = FuzzSetupLinks(line, factory);
    if (bytes) {
        SetupApp::SetupByCode(links, data, static_cast<int>(size));
    } else {
        const std::string text(reinterpret_cast<const char*>(data), size);
        SetupApp::SetupByLines(links, text.c_str());
    }
    if (line.connects.size() > 1) FuzzSupport::Fail("a code that downloaded");
}

// The PC's side of an order: the answer in pieces, then the end of its
// sending; what the camera sends is read and dropped.
void RunOrder(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const bool inside = data[0] & 1;
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    std::thread pc([&answer, pc = pair[1], seed = data[0]] {
        FuzzSupport::PieceSizes pieces(seed * 2654435761u, 64);
        size_t at = 0;
        while (at < answer.size()) {
            const size_t n = std::min(pieces.Next(), answer.size() - at);
            if (::send(pc, answer.data() + at, n, MSG_NOSIGNAL) <= 0) break;
            at += n;
        }
        ::shutdown(pc, SHUT_WR);
        char sink[4096];
        while (::recv(pc, sink, sizeof sink, 0) > 0) {
        }
        ::close(pc);
    });
    FuzzLine line;
    FactoryService::CFactoryLine factory(FuzzLinks(line, pair[0]));
    factory.OrderService(inside ? "192.168.7.7" : "10.9.8.7", 5200);  // closes pair[0]
    pc.join();
    if (!inside && line.connects.size() > 1) FuzzSupport::Fail("an order obeyed from outside");
}

std::string Encrypt(const std::string& plain) {
    uint8_t salt[8], key[16], iv[16];
    const std::string secret = Board::ProductSetting("product_secret");
    if (!Crypto::PackageSalt(salt) ||
        Crypto::EVP_BytesToKey_ex("AES-128-CBC", "SHA", salt,
                                  reinterpret_cast<const uint8_t*>(secret.data()),
                                  static_cast<int>(secret.size()), 3, key, iv) != 16) {
        return "";
    }
    Crypto::EvpEncryptContext ctx;
    Crypto::EVP_EncryptInit_ex(&ctx, "AES-128-CBC", nullptr, key, iv);
    std::string out(plain.size() + 32, '\0');
    int n = 0, last = 0;
    Crypto::EVP_EncryptUpdate(&ctx, reinterpret_cast<uint8_t*>(&out[0]), &n,
                              reinterpret_cast<const uint8_t*>(plain.data()),
                              static_cast<int>(plain.size()));
    Crypto::EVP_EncryptFinal_ex(&ctx, reinterpret_cast<uint8_t*>(&out[n]), &last);
    out.resize(static_cast<size_t>(n + last));
    return out;
}

bool ReadFull(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The PC of a download: per request one action of the script, then plain
// service. The image is the script's own bytes, enciphered.
void RunDownload(const uint8_t* data, size_t size) {
    const size_t scriptLen = size ? std::min<size_t>(data[0], size - 1) : 0;
    const std::string script(reinterpret_cast<const char*>(data + 1), scriptLen);
    const std::string plain(reinterpret_cast<const char*>(data + 1 + scriptLen),
                            size ? size - 1 - scriptLen : 0);
    const std::string image = Encrypt(plain);
    if (image.empty()) return;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    const int room = 256 * 1024;
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    std::thread pc([&, pc = pair[1]] {
        size_t step = 0;
        int32_t words[4];
        while (ReadFull(pc, words, sizeof words)) {
            const int32_t offset = static_cast<int32_t>(ntohl(static_cast<uint32_t>(words[2])));
            const uint8_t action = step < script.size() ? static_cast<uint8_t>(script[step]) : 0;
            ++step;
            int32_t at = offset;
            size_t n = 8192;
            uint32_t command = 0xF002;
            switch (action & 7) {
                case 1:  // a chunk of another size
                    n = 1 + (action >> 3) * 37;
                    break;
                case 2:  // no answer: the camera's limit passes
                    Board::Clock::Advance(FactoryService::kFactoryReplyUs + 1);
                    continue;
                case 3:  // bytes from elsewhere in the image
                    at = offset + 16 * (1 + (action >> 3));
                    break;
                case 4:  // more than asked
                    n = 8193 + (action >> 3);
                    break;
                case 5:  // another command
                    command = 0xF004;
                    break;
                default:
                    break;
            }
            const size_t from = std::min<size_t>(static_cast<size_t>(std::max(at, 0)), image.size());
            std::string body = image.substr(from, n);
            if ((action & 7) == 4) body.resize(n, 'x');
            // Another command announces what follows it as its own.
            const uint32_t length = command == 0xF002 ? 8 : static_cast<uint32_t>(8 + body.size());
            uint32_t reply[4] = {htonl(length), htonl(command), htonl(static_cast<uint32_t>(at)),
                                 htonl(static_cast<uint32_t>(body.size()))};
            std::string bytes(reinterpret_cast<const char*>(reply), sizeof reply);
            bytes += body;
            if (::send(pc, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) break;
        }
        ::close(pc);
    });
    FuzzLine line;
    FactoryService::CFactoryLine factory(FuzzLinks(line, -1));
    const int result = factory.FwDownload(pair[0]);
    ::shutdown(pair[0], SHUT_RDWR);
    pc.join();
    ::close(pair[0]);
    const std::string& got = line.upgrader.received;
    if (got.size() > plain.size() || plain.compare(0, got.size(), got) != 0) {
        FuzzSupport::Fail("the upgrader got other bytes than the image's start");
    }
    if (result == 0 && (got != plain || !line.upgrader.finished)) {
        FuzzSupport::Fail("a download reported whole that is not");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Board::Clock::ManualScope clock;
    if (size < 1) return 0;
    switch (data[0] & 3) {
        case 0:
            RunCode(false, data + 1, size - 1);
            break;
        case 1:
            RunCode(true, data + 1, size - 1);
            break;
        case 2:
            RunOrder(data + 1, size - 1);
            break;
        default:
            RunDownload(data + 1, size - 1);
            break;
    }
    return 0;
}
