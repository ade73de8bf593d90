// One P2P client on the flat C interface for pytest: one JSON command per
// input line, one result line each; callbacks, as they happen on the
// client's thread, as event lines in between. Signalling goes through the
// simulated cloud's broker (a Unix socket of JSON lines) when "broker"
// names it: the client's outgoing texts are sent there under "from"/"to",
// and what the broker hands over is given to handleP2PSignalMsg.
//
//   {"cmd": "start", "role": "camera"|"viewer", "stun": IP, "stun_port": N, "turn": IP,
//    "turn_port": N, "max_channels": N, "broker": PATH, "id": ID, "save_dir": DIR} -> {"ok": BOOL}:
//                        register ID at the broker, create, init, callbacks, start; with
//                        save_dir, each session's received bytes go to DIR/session-ID.bin
//   {"cmd": "signal", "kind": N, "text": T} -> {"result": N}: handleP2PSignalMsg
//   {"cmd": "channel", "local": ID, "peer": ID, "timeout": MS} -> {"result": N, "channel": ID}
//   {"cmd": "session", "channel": ID, "policy": N} -> {"result": N, "session": ID}
//   {"cmd": "send", "session": ID, "size": N, "seed": N, "encrypt": 0|1, "timeout": MS}
//                        -> {"result": N}: a pattern of that size in one call
//   {"cmd": "send", "session": ID, "file": PATH, "chunk": N, "encrypt": 0|1, "timeout": MS}
//                        -> {"result": N}: the file in calls of chunk bytes (64 KiB), the
//                        bytes taken, or the first call's failure
//   {"cmd": "send", "session": ID, "hex": HEX, "encrypt": 0|1, "timeout": MS}
//                        -> {"result": N}: those bytes in one call (a viewer's command);
//                        {"error"} when HEX is not pairs of hex digits
//   {"cmd": "channel_info", "channel": ID} -> {"result", "local", "remote", "local_nat",
//                           "peer_nat", "text", "rtt"}
//   {"cmd": "destroy_channel", "channel": ID} / {"cmd": "destroy_session", "session": ID}
//                        -> {"result": N}
//   {"cmd": "stop", "release": 0|1} -> {"result": N}
//   Library log lines: {"log": LINE, "level": N}.
//   Events: "signal" {"kind", "from", "to", "text", "at_ms"}; "broker" {"kind",
//   "from", "text", "result", "at_ms"} (a message the broker handed over,
//   and handleP2PSignalMsg's result); times are the board clock's, in ms; "channel" {"channel", "status",
//   "path"}; "session" {"channel", "session", "status"}; "data" {"channel",
//   "session", "length", "total"}; "report" {"channel", "rtt"}. The camera echoes what it receives.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/json/json_util.h"
#include "libjingle/p2p_client.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_socket.h"

namespace {

struct PeerState {
    RIVU2DClient slot = nullptr;  // first: the callbacks' user is its address
    bool camera = false;
    std::mutex outLock;
    std::mutex sessionsLock;
    std::map<uint32_t, P2PSessionId> sessions;
    std::map<uint32_t, uint64_t> received;
    std::string saveDir;
    std::map<uint32_t, FILE*> saved;  // under sessionsLock
    cg_socket* broker = nullptr;
    std::mutex brokerLock;  // one writer at a time
    std::thread brokerReader;
};

PeerState g_peer;

void PeerWrite(const Json::Value& v) {
    const std::string line = JsonToString(v);
    std::lock_guard<std::mutex> hold(g_peer.outLock);
    std::cout << line << "\n" << std::flush;
}

bool PeerBrokerWrite(const Json::Value& v) {
    const std::string line = JsonToString(v) + "\n";
    std::lock_guard<std::mutex> hold(g_peer.brokerLock);
    if (!g_peer.broker) return false;
    size_t done = 0;
    while (done < line.size()) {
        size_t n = line.size() - done;
        if (cg_socket_send(g_peer.broker, line.data() + done, &n, MSG_NOSIGNAL) != CG_OK || n == 0) return false;
        done += n;
    }
    return true;
}

int PeerSignal(void*, int kind, const char* from, const char* to, const P2PSignalMessage* m, int32_t) {
    Json::Value e;
    e["event"] = "signal";
    e["kind"] = kind;
    e["from"] = from;
    e["to"] = to;
    e["text"] = std::string(m->text, m->length);
    e["at_ms"] = static_cast<Json::Int64>(Board::Clock::MonotonicMs());
    PeerWrite(e);
    if (g_peer.broker) {
        Json::Value s;
        s["op"] = "send";
        s["kind"] = kind;
        s["from"] = from;
        s["to"] = to;
        s["text"] = e["text"];
        PeerBrokerWrite(s);
    }
    return 0;
}

// Lines from the broker, in whatever pieces they arrive.
void PeerBrokerRead() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        size_t n = sizeof buffer;
        if (cg_socket_recv(g_peer.broker, buffer, &n, 0) != CG_OK || n == 0) return;
        pending.append(buffer, n);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            Json::Value m;
            Json::Value e;
            e["event"] = "broker";
            if (!JsonParseText(line, &m) || !m.isObject()) {
                e["error"] = "bad broker line";
                PeerWrite(e);
                continue;
            }
            e["op"] = GetJsonString(m, "op");
            if (GetJsonString(m, "op") == "message") {
                const std::string text = GetJsonString(m, "text");
                const int kind = GetJsonInt(m, "kind", 0);
                e["at_ms"] = static_cast<Json::Int64>(Board::Clock::MonotonicMs());
                e["result"] = handleP2PSignalMsg(&g_peer.slot, kind, text.data(), static_cast<int32_t>(text.size()));
                e["kind"] = kind;
                e["from"] = GetJsonString(m, "from");
                e["text"] = text;
            } else {
                e["id"] = GetJsonString(m, "id");
                e["error"] = GetJsonString(m, "error");
            }
            PeerWrite(e);
        }
    }
}

// Connects and registers; a path longer than sun_path is reached through
// its folder's descriptor.
bool PeerBrokerConnect(const std::string& path, const std::string& id) {
    const size_t slash = path.rfind('/');
    int folder = -1;
    std::string target = path;
    if (path.size() > 100 && slash != std::string::npos) {
        folder = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return false;
        target = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
    }
    cg_sockaddr* address = nullptr;
    cg_socket* sock = nullptr;
    bool ok = cg_sockaddr_create(&address, target.c_str(), CG_AF_LOCAL, 0) == CG_OK &&
              cg_socket_create(&sock, CG_AF_LOCAL, SOCK_STREAM, 0) == CG_OK &&
              cg_socket_connect(sock, address) == CG_OK;
    if (address) cg_sockaddr_destroy(address);
    if (folder >= 0) ::close(folder);
    if (!ok) {
        if (sock) cg_socket_close(sock);
        return false;
    }
    g_peer.broker = sock;
    Json::Value r;
    r["op"] = "register";
    r["id"] = id;
    if (!PeerBrokerWrite(r)) return false;
    // Registered before anything is sent to us: the acknowledgement, a byte at a time.
    std::string ack;
    char ch = 0;
    for (;;) {
        size_t n = 1;
        if (cg_socket_recv(sock, &ch, &n, 0) != CG_OK || n == 0) return false;
        if (ch == '\n') break;
        ack.push_back(ch);
    }
    Json::Value a;
    if (!JsonParseText(ack, &a) || GetJsonString(a, "op") != "registered") return false;
    g_peer.brokerReader = std::thread(PeerBrokerRead);
    return true;
}

void PeerBrokerClose() {
    if (!g_peer.broker) return;
    ::shutdown(cg_socket_fd(g_peer.broker), SHUT_RDWR);
    if (g_peer.brokerReader.joinable()) g_peer.brokerReader.join();
    std::lock_guard<std::mutex> hold(g_peer.brokerLock);
    cg_socket_close(g_peer.broker);
    g_peer.broker = nullptr;
}

void PeerChannel(void*, const char* id, int32_t status, int32_t path, void*) {
    Json::Value e;
    e["event"] = "channel";
    e["channel"] = id;
    e["status"] = status;
    e["path"] = path;
    PeerWrite(e);
}

void PeerSession(void*, const char* id, P2PSessionId s, int32_t status) {
    {
        std::lock_guard<std::mutex> hold(g_peer.sessionsLock);
        g_peer.sessions[s.sessionId] = s;
    }
    Json::Value e;
    e["event"] = "session";
    e["channel"] = id;
    e["session"] = s.sessionId;
    e["status"] = status;
    PeerWrite(e);
}

void PeerData(void*, const char* id, P2PSessionId s, const uint8_t* data, int32_t length, void*) {
    uint64_t total;
    {
        std::lock_guard<std::mutex> hold(g_peer.sessionsLock);
        total = g_peer.received[s.sessionId] += static_cast<uint64_t>(length);
        if (!g_peer.saveDir.empty()) {
            FILE*& f = g_peer.saved[s.sessionId];
            if (!f) f = std::fopen((g_peer.saveDir + "/session-" + std::to_string(s.sessionId) + ".bin").c_str(), "wb");
            // Flushed each time: the test reads the file while the peer runs.
            if (f && (std::fwrite(data, 1, static_cast<size_t>(length), f) != static_cast<size_t>(length) ||
                      std::fflush(f) != 0)) {
                std::fprintf(stderr, "p2p_peer: cannot save session %u\n", s.sessionId);
            }
        }
    }
    if (g_peer.camera) sendSessionData(&g_peer.slot, &s, data, length, 0, 20000);
    Json::Value e;
    e["event"] = "data";
    e["channel"] = id;
    e["session"] = s.sessionId;
    e["length"] = length;
    e["total"] = static_cast<Json::UInt64>(total);
    PeerWrite(e);
}

void PeerReport(void*, const char* id, int32_t connectionType) {
    Json::Value e;
    e["event"] = "report";
    e["channel"] = id;
    e["rtt"] = connectionType;
    PeerWrite(e);
}

void PeerLog(int level, const char* line, uint16_t length) {
    std::string text(line, length);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    Json::Value e;
    e["log"] = text;
    e["level"] = level;
    e["at_ms"] = static_cast<Json::Int64>(Board::Clock::MonotonicMs());
    PeerWrite(e);
}

// "0a1B..." to bytes; false when it is not pairs of hex digits.
bool PeerHex(const std::string& text, std::vector<uint8_t>* out) {
    if (text.size() % 2) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

std::vector<uint8_t> PeerPattern(size_t n, int seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + seed * 7 + (i >> 8));
    return b;
}

Json::Value PeerCommand(const Json::Value& c) {
    Json::Value out(Json::objectValue);
    const std::string cmd = GetJsonString(c, "cmd");
    if (cmd == "start") {
        g_peer.camera = GetJsonString(c, "role") == "camera";
        g_peer.saveDir = GetJsonString(c, "save_dir");
        initP2PLog();
        setP2PLogCallback(&PeerLog);
        setP2PLogLevel(3);
        int r = 0;
        const std::string broker = GetJsonString(c, "broker");
        if (!broker.empty() && !PeerBrokerConnect(broker, GetJsonString(c, "id"))) r = -1;
        if (r == 0) r = createP2PClient(&g_peer.slot, GetJsonInt(c, "max_channels", 32), 0);
        if (r == 0) r = initP2PClient(&g_peer.slot, GetJsonString(c, "stun").c_str(), GetJsonInt(c, "stun_port", 0),
                                      GetJsonString(c, "turn").c_str(), GetJsonInt(c, "turn_port", 0));
        if (r == 0) r = setP2PSignalMsgCallback(&g_peer.slot, &PeerSignal);
        if (r == 0) r = setP2PChannelStatusCallback(&g_peer.slot, &PeerChannel);
        if (r == 0) r = setP2PSessionStatusCallback(&g_peer.slot, &PeerSession);
        if (r == 0) r = setP2PSessionDataCallback(&g_peer.slot, &PeerData);
        if (r == 0) r = setP2PChannelReportCallback(&g_peer.slot, &PeerReport);
        if (r == 0) r = startP2PClient(&g_peer.slot);
        out["ok"] = r == 0;
    } else if (cmd == "signal") {
        const std::string text = GetJsonString(c, "text");
        out["result"] = handleP2PSignalMsg(&g_peer.slot, GetJsonInt(c, "kind", 1), text.data(),
                                           static_cast<int32_t>(text.size()));
    } else if (cmd == "channel") {
        P2PChannelId id = "";
        out["result"] = createP2PChannel(&g_peer.slot, GetJsonString(c, "local").c_str(),
                                         GetJsonString(c, "peer").c_str(), nullptr, GetJsonInt(c, "timeout", 0), id);
        out["channel"] = id;
    } else if (cmd == "session") {
        P2PSessionId s{nullptr, 0};
        out["result"] = createP2PSession(&g_peer.slot, GetJsonString(c, "channel").c_str(), 0,
                                         GetJsonInt(c, "policy", 3), &s);
        if (s.sessionId) {
            std::lock_guard<std::mutex> hold(g_peer.sessionsLock);
            g_peer.sessions[s.sessionId] = s;
        }
        out["session"] = s.sessionId;
    } else if (cmd == "send") {
        P2PSessionId s{nullptr, 0};
        {
            std::lock_guard<std::mutex> hold(g_peer.sessionsLock);
            auto it = g_peer.sessions.find(static_cast<uint32_t>(GetJsonInt64(c, "session")));
            if (it != g_peer.sessions.end()) s = it->second;
        }
        const auto encrypt = static_cast<uint8_t>(GetJsonInt(c, "encrypt", 0));
        const int timeoutMs = GetJsonInt(c, "timeout", 20000);
        const std::string file = GetJsonString(c, "file");
        std::vector<uint8_t> given;
        if (c.isMember("hex")) {
            if (!PeerHex(GetJsonString(c, "hex"), &given)) {
                out["error"] = "hex is not pairs of hex digits";
                return out;
            }
            out["result"] = sendSessionData(&g_peer.slot, &s, given.data(), static_cast<int32_t>(given.size()),
                                            encrypt, timeoutMs);
        } else if (file.empty()) {
            std::vector<uint8_t> data = PeerPattern(static_cast<size_t>(GetJsonInt(c, "size", 0)), GetJsonInt(c, "seed", 0));
            out["result"] = sendSessionData(&g_peer.slot, &s, data.data(), static_cast<int32_t>(data.size()), encrypt,
                                            timeoutMs);
        } else {
            std::ifstream in(file, std::ios::binary);
            std::vector<uint8_t> chunk(static_cast<size_t>(std::max(1, GetJsonInt(c, "chunk", 64 * 1024))));
            Json::Int64 total = 0;
            int result = in ? 0 : -1;
            while (result >= 0 && in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()))
                                      .gcount() > 0) {
                const auto n = static_cast<int32_t>(in.gcount());
                result = sendSessionData(&g_peer.slot, &s, chunk.data(), n, encrypt, timeoutMs);
                if (result > 0) total += result;
                if (result != n) break;
            }
            out["result"] = total > 0 ? Json::Value(total) : Json::Value(result);
        }
    } else if (cmd == "channel_info") {
        P2PChannelInfo info{};
        out["result"] = getChannelInfo(&g_peer.slot, GetJsonString(c, "channel").c_str(), &info);
        out["local"] = info.localId;
        out["remote"] = info.remoteId;
        out["local_nat"] = info.localNatType;
        out["peer_nat"] = info.peerNatType;
        out["text"] = info.connectionText;
        out["rtt"] = info.connectionType;
    } else if (cmd == "destroy_channel") {
        out["result"] = destroyP2PChannel(&g_peer.slot, GetJsonString(c, "channel").c_str());
    } else if (cmd == "destroy_session") {
        P2PSessionId s{nullptr, 0};
        {
            std::lock_guard<std::mutex> hold(g_peer.sessionsLock);
            auto it = g_peer.sessions.find(static_cast<uint32_t>(GetJsonInt64(c, "session")));
            if (it != g_peer.sessions.end()) s = it->second;
        }
        const uint32_t id = static_cast<uint32_t>(GetJsonInt64(c, "session"));
        out["result"] = destroyP2PSession(&g_peer.slot, &s);
        // The caller's record is cleared, as the application keeps it.
        std::lock_guard<std::mutex> hold(g_peer.sessionsLock);
        if (g_peer.sessions.count(id)) g_peer.sessions[id] = s;
    } else if (cmd == "stop") {
        out["result"] = stopP2PClient(&g_peer.slot, GetJsonInt(c, "release", 1));
    } else {
        out["error"] = "unknown command";
    }
    return out;
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        Json::Value c;
        if (!JsonParseText(line, &c) || !c.isObject()) {
            Json::Value e;
            e["error"] = "bad command";
            PeerWrite(e);
            continue;
        }
        PeerWrite(PeerCommand(c));
    }
    // The reader hands messages to the client: it ends first.
    PeerBrokerClose();
    destroyP2PClient(&g_peer.slot);
    for (auto& entry : g_peer.saved) {
        if (entry.second) std::fclose(entry.second);
    }
    return 0;
}
