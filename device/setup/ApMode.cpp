#include "device/setup/ApMode.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "bases/common/json/json_util.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/unix/cg_socket.h"
#include "src/common/src/crypto_common.h"
#include "src/common/src/secure_zero.h"
#include "device/network/Network.h"
#include "bases/bus/Notices.h"

namespace Device {

namespace {

constexpr char kApAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Capacities of the received texts (the Base64 form of the enciphered ones).
constexpr size_t kApCipheredMax = 260;
constexpr size_t kApLocaleMax = 19;
constexpr size_t kApQkeyMax = 4;
// The longest network name Wi-Fi has: a longer one could only be cut into
// another network's name.
constexpr size_t kApSsidMax = 32;

// Outside text on its way into a log line: control bytes become '?'.
std::string ApPrintable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

bool ApIsLineText(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Strict standard Base64: whole quads, the alphabet, "=" only at the end.
bool ApIsBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t pad = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++pad;
        } else if (!alpha || pad > 0) {
            return false;
        }
    }
    return pad <= 2;
}

// A text member as received, cut to its capacity; empty when absent or not
// a text.
std::string ApTextMember(const Json::Value& request, const char* name, size_t capacity) {
    const Json::Value* member = JsonFind(request, name);
    if (!member || !member->isString()) return std::string();
    std::string text = member->asString();
    if (text.size() > capacity) text.resize(capacity);
    return text;
}

// An enciphered member deciphered; empty when it is missing or refused (one
// longer than its capacity too: a cut ciphertext deciphers to nothing sound).
std::string ApDeciphered(const Json::Value& request, const char* name, const ApKey& key) {
    std::string text = ApTextMember(request, name, kApCipheredMax + 1);
    if (text.size() > kApCipheredMax || !ApIsBase64(text)) return std::string();
    std::vector<uint8_t> buf(text.begin(), text.end());
    buf.push_back(0);
    int length = static_cast<int>(buf.size());
    std::string plain;
    if (Crypto::AesCbcDecryptBase64(reinterpret_cast<const uint8_t*>(key.key),
                                    reinterpret_cast<const uint8_t*>(key.iv), buf.data(), &length,
                                    reinterpret_cast<const char*>(buf.data()),
                                    static_cast<int>(text.size())) == 0 &&
        length > 0) {
        plain.assign(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(length));
    }
    Crypto::Core::SecureZero(buf.data(), buf.size());
    if (!ApIsLineText(plain)) {
        Crypto::Core::SecureZero(&plain[0], plain.size());
        plain.clear();
    }
    return plain;
}

std::string ApPlain(const Json::Value& request, const char* name, size_t capacity) {
    std::string text = ApTextMember(request, name, capacity);
    return ApIsLineText(text) ? text : std::string();
}

// One decimal digit, or an empty line for a value outside 0..9.
std::string ApDigit(int value) {
    return value >= 0 && value <= 9 ? std::string(1, static_cast<char>('0' + value)) : std::string();
}

std::string ApBase64(const char* data, size_t length) {
    char text[64] = {};
    int textLen = sizeof text - 1;
    if (Crypto::Base64Encode(data, static_cast<int>(length), text, &textLen) != 0) return std::string();
    return std::string(text, static_cast<size_t>(textLen));
}

// The indented multi-line form of replies 2 and 4.
std::string ApStyled(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, value) + "\n";
}

std::string ApFirstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

std::string ApSender(const cg_sockaddr& from, int* port) {
    char address[INET_ADDRSTRLEN] = "?";
    *port = 0;
    if (from.addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&from.addr);
        inet_ntop(AF_INET, &in->sin_addr, address, sizeof address);
        *port = ntohs(in->sin_port);
    }
    return address;
}

struct ApSocketCloser {
    void operator()(cg_socket* sock) const { cg_socket_close(sock); }
};
using ApSocket = std::unique_ptr<cg_socket, ApSocketCloser>;

}  // namespace

bool ApDrawKey(ApKey* out) {
    char text[32];
    size_t filled = 0;
    while (filled < sizeof text) {
        uint8_t bytes[48];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
        // Bytes of 248 and above are drawn again, so every character is as
        // likely as the next.
        for (uint8_t b : bytes) {
            if (b >= 248 || filled == sizeof text) continue;
            text[filled++] = kApAlphabet[b % 62];
        }
        Crypto::Core::SecureZero(bytes, sizeof bytes);
    }
    std::memcpy(out->key, text, sizeof out->key);
    std::memcpy(out->iv, text + sizeof out->key, sizeof out->iv);
    Crypto::Core::SecureZero(text, sizeof text);
    return true;
}

int parse_request(const char* text) {
    Json::Value request;
    if (!text || !JsonParseText(text, std::strlen(text), &request) || !request.isObject()) return -1;
    int value = -1;
    JsonReadNumber(JsonMember(request, "request"), &value);
    BASE_LOG(2, "antiflicker(%d)\n", value);
    return value;
}

std::string ApResultText(const Json::Value& request, const ApKey& key, bool wiredRegister,
                         ApCredentialFacts* facts) {
    std::string user = ApDeciphered(request, "user", key);
    std::string token = ApDeciphered(request, "token", key);
    std::string ssid = ApDeciphered(request, "ssid", key);
    std::string password = ApDeciphered(request, "password", key);
    const std::string locale = ApPlain(request, "locale", kApLocaleMax);
    const std::string qkey = ApPlain(request, "qkey", kApQkeyMax);
    const int mode = GetJsonInt(request, "mode", 0);
    const int hide = GetJsonInt(request, "hide", 0);

    std::string text = qkey + "\n";
    if (wiredRegister) text += ApDigit(GetJsonInt(request, "regtype", 0)) + "\n";
    text += user + "\n" + token + "\n" + ssid + "\n" + password + "\n" + locale + "\n";
    if (hide != 0) text += ApDigit(mode) + "\n";
    if (facts) {
        facts->ssid = ssid;
        facts->locale = locale;
        facts->mode = mode;
        facts->hide = hide;
        facts->passwordLength = password.size();
        facts->userLength = user.size();
        facts->tokenLength = token.size();
    }
    for (std::string* secret : {&user, &token, &ssid, &password}) {
        Crypto::Core::SecureZero(&(*secret)[0], secret->size());
    }
    return text;
}

int ApCopyText(const std::string& text, char* out, int size) {
    if (!out || size <= 0) return 1;
    const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return 1;
}

// --- one exchange ----------------------------------------------------------

CApExchange::CApExchange(Links links) : m_links(std::move(links)) {}

std::string CApExchange::KeyReply() {
    if (!m_haveKey) {
        if (!m_links.drawKey || !m_links.drawKey(&m_key)) {
            BASE_LOG(8, "no random key for the exchange\n");
            return std::string();
        }
        m_haveKey = true;
    }
    Json::Value reply(Json::objectValue);
    reply["reply"] = 2;
    reply["mode"] = 1;
    reply["key"] = ApBase64(m_key.key, sizeof m_key.key);
    reply["iv"] = ApBase64(m_key.iv, sizeof m_key.iv);
    return ApStyled(reply);
}

std::string CApExchange::WifiListReply() {
    std::vector<WifiEntry> networks;
    if (m_links.wifiList) networks = m_links.wifiList();
    Json::Value list(Json::arrayValue);
    for (size_t i = 0; i < networks.size() && i < static_cast<size_t>(kWifiListMax); ++i) {
        WifiEntry& n = networks[i];
        n.bssid[sizeof n.bssid - 1] = '\0';
        n.ssid[sizeof n.ssid - 1] = '\0';
        Json::Value entry(Json::objectValue);
        entry["bssid"] = n.bssid;
        entry["ssid"] = n.ssid;
        entry["mode"] = n.mode >= 1 && n.mode <= 4 ? n.mode : 0;
        entry["signal"] = n.signal;
        list.append(entry);
    }
    Json::Value reply(Json::objectValue);
    reply["reply"] = 6;
    reply["result"] = "0";
    reply["wifilist"] = list;
    return JsonToString(reply) + "\n";
}

std::string CApExchange::Handle(const char* datagram, size_t length, bool* done,
                                std::string* result) {
    *done = false;
    if (length == 0) return std::string();
    Json::Value request;
    if (!JsonParseText(datagram, length, &request) || !request.isObject()) return std::string();
    int type = 0;
    if (!JsonReadNumber(JsonMember(request, "request"), &type)) return std::string();
    switch (type) {
        case 1:
            return KeyReply();
        case 3: {
            if (!m_haveKey) {
                BASE_LOG(7, "credentials before any key, ignored\n");
                return std::string();
            }
            ApCredentialFacts facts;
            std::string text = ApResultText(request, m_key, m_links.wiredRegister, &facts);
            // Without a usable network name the camera would join nothing:
            // the phone hears the refusal and may send again.
            const bool usable = !facts.ssid.empty() && facts.ssid.size() <= kApSsidMax;
            if (usable) {
                BASE_LOG(3,
                         "ssid = %s, locale = %s, mode = %d, hide = %d, password %zu bytes, user %zu "
                         "bytes, token %zu bytes\n",
                         ApPrintable(facts.ssid).c_str(), ApPrintable(facts.locale).c_str(), facts.mode,
                         facts.hide, facts.passwordLength, facts.userLength, facts.tokenLength);
                result->swap(text);
                *done = true;
            } else {
                BASE_LOG(8, "credentials refused: no usable network name (%zu bytes), still listening\n",
                         facts.ssid.size());
            }
            Crypto::Core::SecureZero(&facts.ssid[0], facts.ssid.size());
            Crypto::Core::SecureZero(&text[0], text.size());
            Json::Value reply(Json::objectValue);
            reply["reply"] = 4;
            reply["result"] = usable ? "0" : "1";
            return ApStyled(reply);
        }
        case 5:
            return WifiListReply();
        default:
            return std::string();
    }
}

// --- the provisioning --------------------------------------------------------

CTavroSdkApMode::CTavroSdkApMode(Links links)
    : Base::CLoopThread("TavroSdkApMode"), m_links(std::move(links)) {
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CTavroSdkApMode::~CTavroSdkApMode() {
    Stop();
    if (m_wakeFd >= 0) close(m_wakeFd);
}

bool CTavroSdkApMode::OptionOn(const char* key) const {
    std::string value;
    return m_links.config && m_links.config("USERINFO", key, &value) && value == "On";
}

std::string CTavroSdkApMode::Did() {
    const Board::CommandResult out = Board::RunArgv({kGetVer, "did"});
    std::string did = ApFirstLine(out.output);
    if (did.size() > kDidMax) did.resize(kDidMax);
    if (out.status != 0 || did.empty()) {
        BASE_LOG(8, "Get did error\n");
        return std::string();
    }
    return did.size() > 7 ? did.substr(did.size() - 8) : did;
}

std::string CTavroSdkApMode::MakeSsid() {
    const bool tevo = OptionOn("Tevo");
    if (tevo || OptionOn("DM")) {
        Board::RunArgv({kScript, "STA"});
        return std::string(tevo ? "RA_TEVO_" : "VQTX_KWX_") + Did();
    }
    std::string mac;
    INetwork* network = m_links.network ? m_links.network() : nullptr;
    if (network) network->GetMac(mac);
    std::string module = m_links.moduleId ? m_links.moduleId() : std::string();
    if (module.size() > kModuleIdMax) module.resize(kModuleIdMax);
    module = module.substr(0, module.find('_'));
    std::string ssid = module.empty() ? "CC_" : "CC_" + module + "_";
    Board::RunArgv({kScript, "STA"});
    if (mac.size() > 8) ssid += mac.substr(8);
    ssid += "_0";
    unsigned check = 0;
    for (size_t i = 3; i < ssid.size(); ++i) check ^= static_cast<unsigned char>(ssid[i]);
    char tail[8];
    std::snprintf(tail, sizeof tail, "_%02X", check & 0xffu);
    return ssid + tail;
}

bool CTavroSdkApMode::Start() {
    m_stop.store(false);
    const std::string ssid = MakeSsid();
    BASE_LOG(7, "ap_ssid %s\n", ApPrintable(ssid).c_str());
    // The SSID is one word of its own: no shell sees it.
    Board::RunArgv({kScript, "AP", ssid});
    std::string sdk;
    if (m_links.config && m_links.config("USERINFO", "SDKVer", &sdk) && sdk == "QUILLSDK") {
        return true;
    }
    if (OptionOn("APUploadLog") && m_links.notify) {
        m_links.notify(Manager::Notice::APModeUploadLog, nullptr, 0);
    }
    DrainWake();
    return StartThread();
}

bool CTavroSdkApMode::Stop() {
    m_stop.store(true);
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!write(m_wakeFd, &one, sizeof one);
    }
    return StopThread();
}

int CTavroSdkApMode::GetResult(char* text, int size) {
    std::lock_guard<std::mutex> guard(m_resultLock);
    return ApCopyText(m_result, text, size);
}

void CTavroSdkApMode::DrainWake() {
    uint64_t count = 0;
    if (m_wakeFd >= 0) (void)!read(m_wakeFd, &count, sizeof count);
}

std::string CTavroSdkApMode::InterfaceName() const {
    std::ifstream file(Board::Path(kIfaceFile));
    std::string line;
    if (file) std::getline(file, line);
    line = ApFirstLine(line);
    return line.empty() ? std::string("wlan0") : line;
}

std::vector<WifiEntry> CTavroSdkApMode::WifiList() {
    std::vector<WifiEntry> entries(CApExchange::kWifiListMax);
    int count = CApExchange::kWifiListMax;
    INetwork* network = m_links.network ? m_links.network() : nullptr;
    if (!network || !network->GetWifiList(entries.data(), count) || count < 0) count = 0;
    entries.resize(std::min(static_cast<size_t>(count), entries.size()));
    return entries;
}

CTavroSdkApMode::ExchangeEnd CTavroSdkApMode::RunExchange(std::string* result) {
    cg_socket* raw = nullptr;
    if (cg_socket_create(&raw, CG_AF_INET, SOCK_DGRAM, 0) != CG_OK) {
        BASE_LOG(8, "sock error\n");
        return ExchangeEnd::kFailed;
    }
    ApSocket sock(raw);
    const std::string iface = InterfaceName();
    // Only the access point's own interface: never every network the
    // camera is on.
    if (iface.size() >= IFNAMSIZ ||
        setsockopt(cg_socket_fd(raw), SOL_SOCKET, SO_BINDTODEVICE, iface.c_str(),
                   static_cast<socklen_t>(iface.size())) != 0) {
        BASE_LOG(8, "cannot bind the exchange to %s\n", ApPrintable(iface).c_str());
        return ExchangeEnd::kFailed;
    }
    if (cg_socket_set_option(raw, CG_SO_BROADCAST, 1) != CG_OK) {
        BASE_LOG(8, "SETSOCKOPT SOL_SOCKET SO_BROADCAST fail\n");
    }
    cg_sockaddr* any = nullptr;
    cg_result bound = cg_sockaddr_create(&any, "0.0.0.0", CG_AF_INET, kPort);
    if (bound == CG_OK) bound = cg_socket_bind(raw, any);
    if (any) cg_sockaddr_destroy(any);
    if (bound != CG_OK) {
        BASE_LOG(8, "bind error\n");
        return ExchangeEnd::kFailed;
    }
    BASE_LOG(3, "access-point exchange on %s port %d\n", ApPrintable(iface).c_str(), kPort);

    CApExchange::Links links;
    links.drawKey = ApDrawKey;
    links.wifiList = [this] { return WifiList(); };
    links.wiredRegister = OptionOn("APWiredRegister");
    CApExchange exchange(std::move(links));

    ExchangeEnd end = ExchangeEnd::kStopped;
    while (!m_stop.load()) {
        pollfd fds[2] = {{cg_socket_fd(raw), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int n = Board::Clock::Poll(fds, m_wakeFd >= 0 ? 2 : 1,
                                         Board::Clock::MonotonicUs() + int64_t{kWaitMs} * 1000);
        if (n < 0) {
            BASE_LOG(8, "select error\n");
            continue;
        }
        if (n == 0) {
            BASE_LOG(2, "select timeout\n");
            continue;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        // One byte more than a datagram may hold, for the terminator.
        char buffer[CApExchange::kDatagramMax + 1];
        size_t length = CApExchange::kDatagramMax;
        cg_sockaddr from{};
        if (cg_socket_recvfrom(raw, buffer, &length, MSG_DONTWAIT | MSG_TRUNC, &from) != CG_OK) {
            continue;
        }
        int port = 0;
        const std::string sender = ApSender(from, &port);
        if (length > CApExchange::kDatagramMax) {
            BASE_LOG(7, "datagram of %zu bytes from %s ignored\n", length, sender.c_str());
            continue;
        }
        buffer[length] = '\0';
        BASE_LOG(3, "count(%zu), request(%d) IP: %s, Port: %d\n", length,
                 parse_request(buffer), sender.c_str(), port);
        bool done = false;
        const std::string reply = exchange.Handle(buffer, length, &done, result);
        Crypto::Core::SecureZero(buffer, sizeof buffer);
        if (!reply.empty()) {
            size_t sent = reply.size();
            if (cg_socket_sendto(raw, reply.data(), &sent, 0, &from) != CG_OK) {
                BASE_LOG(7, "reply to %s:%d not sent\n", sender.c_str(), port);
            } else {
                BASE_LOG(2, "send to ok............\n");
            }
        }
        BASE_LOG(2, "(%s) IP: %s, Port: %d\n", __func__, sender.c_str(), port);
        if (done) {
            end = ExchangeEnd::kCredentials;
            break;
        }
    }
    BASE_LOG(3, "End___\n");
    return end;
}

void CTavroSdkApMode::ThreadProc() {
    BASE_LOG(3, "begin_\n");
    {
        std::lock_guard<std::mutex> guard(m_resultLock);
        m_result.clear();
    }
    std::string result;
    bool taken = false;
    while (!m_stop.load() && !taken) {
        switch (RunExchange(&result)) {
            case ExchangeEnd::kCredentials: taken = true; break;
            case ExchangeEnd::kStopped: break;
            // A new socket a second later on the clock; Stop ends the pause.
            case ExchangeEnd::kFailed: WaitSignal(kRetryMs); break;
        }
    }
    if (taken) {
        std::lock_guard<std::mutex> guard(m_resultLock);
        m_result = result;
    }
    Crypto::Core::SecureZero(&result[0], result.size());
    BASE_LOG(3, "end__\n");
    m_stop.store(true);
    if (m_links.signalSetup) m_links.signalSetup(kResultCode);
}

}  // namespace Device
