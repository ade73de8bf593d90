// Drives the P2P library for pytest: one JSON command per input line, one
// JSON line per result on standard output, every library log line as
// {"log": LINE, "level": N} in between.
//
//   {"cmd": "networks"}  -> {"networks": [{"name", "ip", "key", "object"}]}
//                           (object: which manager object, the same across calls)
//   {"cmd": "interfaces"} -> {"interfaces": [{"name", "address", "netmask", "running"}]}
//                           (the library's own address enumeration, unfiltered)
//   {"cmd": "manual_clock"} -> {"ok": true}: the library clock moves only by "advance"
//   {"cmd": "port", "kind": "udp"|"stun"|"relay"|"tcp", "ip": IP, "server": IP, "server_port": N,
//    "username": U, "password": P (relay), "local_port": N (tcp)} -> {"port": ID}
//   {"cmd": "destroy_port", "port": ID} -> {"ok": true}
//   {"cmd": "natcheck", "server": IPv4, "server_port": N} -> {"nat": TYPE, "name": TEXT}
//   {"cmd": "natname", "type": N} -> {"name": TEXT} (before a check: of the last result)
//   {"cmd": "send_to", "port": ID, "address": IP, "remote_port": N, "data": TEXT}
//                        -> {"sent": N, "error": E}: the port's own sendTo
//   {"cmd": "prepare", "port": ID} / {"cmd": "start", "port": ID} -> {"ok": true}
//   {"cmd": "candidates", "port": ID} -> {"candidates": [{"type", "protocol", "address",
//                           "port", "username", "password", "preference", "network"}]}
//   {"cmd": "connect", "port": ID, "address": IP, "remote_port": N, "username": U,
//    "protocol": P} -> {"connection": ID} or {"connection": null}
//   {"cmd": "ping" | "refresh" | "prune" | "destroy" | "state", "connection": ID}
//                        -> {"state": {"read", "write", "rtt", "samples", "text"}}
//   {"cmd": "send", "connection": ID, "data": TEXT} -> {"sent": N}
//   {"cmd": "advance", "ms": N} -> {"now": MS}: manual clock moved timer by timer
//   {"cmd": "run", "ms": N}     -> {"now": MS}: real time served for N ms
//   ICE, one transport per probe playing the session (channel through a proxy):
//   {"cmd": "ice", "stun": IP, "stun_port": N, "turn": IP, "turn_port": N, "flags": F}
//                        -> {"ok": true}: allocator on the host's networks, transport,
//                           channel and proxy (turn optional; relay account from the
//                           board's product settings)
//   {"cmd": "ice_connect"} -> {"ok": true}: connectChannels
//   {"cmd": "ice_gather"}  -> {"ok": true}: every allocator session gathers all ports,
//                           as a first remote candidate makes it
//   {"cmd": "ice_candidates", "message": {"candidates": [...]}} -> {"accepted": BOOL}
//   {"cmd": "ice_send", "data": TEXT} -> {"sent": N, "error": E} through the proxy
//   {"cmd": "ice_state"} -> {"writable", "readable", "connections", "all": [TEXT], "best": null or
//                           {"text", "local_type", "remote_type", "remote", "rtt"}}
//   {"cmd": "ice_close"} -> {"ok": true}: proxy, then transport destroyed
//   ICE events: "ice_candidates" {"batches": [[...], ...]}, "ice_writable" {"writable"},
//   "ice_connecting", "ice_channel_state" {"state"}, "ice_direct_path" {"direct"},
//   "ice_route" {"address"}, "ice_read" {"data"}, "ice_bad_candidate" {"reason"}
//   Tunnel sessions (one at a time; frames and data as lower-case hex):
//   {"cmd": "tunnel_open", "local_key": K, "remote_key": R, "policy": N} -> {"ok": true}:
//                           a session over a channel whose keys are K (ours) and R (the peer's)
//   {"cmd": "tunnel_start", "id": N} -> {"started": BOOL, "sent": [HEX]}: sendSyn
//   {"cmd": "tunnel_feed", "hex": H} -> {"sent": [HEX], "statuses": [N], "data": HEX, "state": N,
//                           "send_cipher", "receive_cipher", "policy"}: frames cut as a channel would
//   {"cmd": "tunnel_send", "hex": H, "encrypt": BOOL} -> {"frames": HEX} (first frame by the
//                           session, the rest plain), {"error": ...} when not open
//   {"cmd": "tunnel_stop"} -> {"sent": [HEX], "state": N}
//   {"cmd": "tunnel_encrypt", "key": K, "hex": H} -> {"hex": H}: one message under key text K
//   A tunnel channel on a stream socket the caller passed (its peer holds the other end):
//   {"cmd": "tunnel_channel", "fd": N, "remote_key": R, "initiator": B}
//                           -> {"local_key": K}: connected at once
//   {"cmd": "tunnel_channel_read"} -> {"statuses": [[ID, STATUS]], "data": {ID: HEX}, "events": [N],
//                           "tables": [handshaking, established, closing]}: what the socket held
//   {"cmd": "tunnel_channel_open", "policy": N} -> {"id": N} (0 at the limit)
//   {"cmd": "tunnel_channel_send", "id": N, "hex": H, "encrypt": B} -> {"sent": N}
//   {"cmd": "tunnel_channel_close", "id": N} -> {"closed": B}
//   Events as they happen: {"event": "address_ready"|"address_error"|"unknown_address"|
//   "port_destroyed"|"read_packet"|"state_change"|"connection_destroyed", ...}
//   anything else        -> {"error": TEXT}
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "libjingle/base/network.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/ice/transport/transport_channel_proxy.h"
#include "libjingle/ice/port/relay_port.h"
#include "libjingle/ice/port/tcp_port.h"
#include "libjingle/ice/port/udp_port.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"
#include "libjingle/tunnel/tunnel_channel.h"
#include "libjingle/tunnel/tunnel_session.h"
#include "natTypeCheck/nat_check.h"
#include "src/cg/board/clock.h"

namespace {

void ProbePrint(const Internal::Json::Value& value) {
    std::string line = JsonToString(value);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void ProbeLogLine(int level, const char* line, uint16_t length) {
    Internal::Json::Value out(Internal::Json::objectValue);
    std::string text(line, length);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out["log"] = text;
    out["level"] = level;
    ProbePrint(out);
}

void ProbeEvent(const char* name, Internal::Json::Value fields = Internal::Json::Value(Internal::Json::objectValue)) {
    fields["event"] = name;
    ProbePrint(fields);
}

// One side of an ICE exchange, everything on the probe's one thread (it is
// both the signalling and the worker thread).
class ProbeIce : public ZODBase::sigslot::hasSlots<> {
public:
    ProbeIce(const ZODBase::socketAddress& stun, const std::vector<ZODBase::socketAddress>& relays, uint32_t flags)
        : m_allocator(&m_networks, stun, relays),
          m_transport(new RIVU2D::p2pTransport({ZODBase::thread::current(), ZODBase::thread::current(), &m_allocator})), m_proxy(new RIVU2D::transportChannelProxy) {
        m_allocator.setFlags(flags);
        m_transport->signalCandidatesReady.connect(this, &ProbeIce::onCandidates);
        m_transport->signalWritableState.connect(this, &ProbeIce::onWritable);
        m_transport->signalConnecting.connect(this, &ProbeIce::onConnecting);
        m_transport->signalChannelState.connect(this, &ProbeIce::onChannelState);
        m_transport->signalDirectPath.connect(this, &ProbeIce::onDirectPath);
        m_transport->signalBadCandidate.connect(this, &ProbeIce::onBadCandidate);
        m_channel = static_cast<RIVU2D::p2pTransportChannel*>(m_transport->createChannel(false));
        m_proxy->setImplementation(m_channel);
        m_proxy->signalRouteChange.connect(this, &ProbeIce::onRoute);
        m_proxy->signalReadPacket.connect(this, &ProbeIce::onRead);
    }
    ~ProbeIce() override {
        disconnectAll();
        m_proxy.reset();
        m_transport.reset();
    }

    void connect() { m_transport->connectChannels(); }
    void gather() {
        if (!m_channel) return;
        for (RIVU2D::portAllocatorSession* s : m_channel->allocatorSessions()) {
            if (!s->isGettingPorts()) s->startGettingPorts();
        }
    }
    bool candidates(const Internal::Json::Value& message) { return m_transport->onRemoteCandidates(message); }
    int send(const std::string& data, int* error) {
        const int sent = m_proxy->sendPacket(data.data(), data.size());
        *error = m_proxy->getError();
        return sent;
    }
    Internal::Json::Value state() const {
        Internal::Json::Value out(Internal::Json::objectValue);
        out["writable"] = m_proxy->writable();
        out["readable"] = m_proxy->readable();
        out["connections"] = static_cast<int>(m_channel ? m_channel->connections().size() : 0);
        Internal::Json::Value& all = out["all"] = Internal::Json::Value(Internal::Json::arrayValue);
        if (m_channel) {
            for (RIVU2D::connection* c : m_channel->connections()) all.append(c->toString());
        }
        RIVU2D::connection* best = m_channel ? m_channel->bestConnection() : nullptr;
        if (best) {
            Internal::Json::Value b(Internal::Json::objectValue);
            b["text"] = best->toString();
            b["local_type"] = best->getPort()->type();
            b["remote_type"] = best->remoteCandidate().type;
            b["remote"] = best->remoteCandidate().address.toString();
            b["rtt"] = best->rtt();
            out["best"] = b;
        } else {
            out["best"] = Internal::Json::Value();
        }
        return out;
    }

private:
    void onCandidates(RIVU2D::transport*, const std::vector<Internal::Json::Value>& batches) {
        Internal::Json::Value e(Internal::Json::objectValue);
        Internal::Json::Value& all = e["batches"] = Internal::Json::Value(Internal::Json::arrayValue);
        for (const auto& b : batches) all.append(b);
        ProbeEvent("ice_candidates", e);
    }
    void onWritable(RIVU2D::transport* t) {
        Internal::Json::Value e(Internal::Json::objectValue);
        e["writable"] = t->writable();
        ProbeEvent("ice_writable", e);
    }
    void onConnecting(RIVU2D::transport*) { ProbeEvent("ice_connecting"); }
    void onChannelState(int state) {
        Internal::Json::Value e(Internal::Json::objectValue);
        e["state"] = state;
        ProbeEvent("ice_channel_state", e);
    }
    void onDirectPath(bool direct) {
        Internal::Json::Value e(Internal::Json::objectValue);
        e["direct"] = direct;
        ProbeEvent("ice_direct_path", e);
    }
    void onBadCandidate(RIVU2D::transport*, const std::string& reason) {
        Internal::Json::Value e(Internal::Json::objectValue);
        e["reason"] = reason;
        ProbeEvent("ice_bad_candidate", e);
    }
    void onRoute(RIVU2D::transportChannel*, const ZODBase::socketAddress& address) {
        Internal::Json::Value e(Internal::Json::objectValue);
        e["address"] = address.toString();
        ProbeEvent("ice_route", e);
    }
    void onRead(RIVU2D::transportChannel*, RIVU2D::connection*, const char* data, unsigned int len) {
        Internal::Json::Value e(Internal::Json::objectValue);
        e["data"] = std::string(data, len);
        ProbeEvent("ice_read", e);
    }

    ZODBase::networkManager m_networks;
    RIVU2D::basicPortAllocator m_allocator;
    std::unique_ptr<RIVU2D::p2pTransport> m_transport;
    std::unique_ptr<RIVU2D::transportChannelProxy> m_proxy;
    RIVU2D::p2pTransportChannel* m_channel = nullptr;
};

std::string ProbeHex(const uint8_t* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

bool ProbeUnhex(const std::string& text, std::vector<uint8_t>* out) {
    if (text.size() % 2) return false;
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// One tunnel session over a channel played by the probe: frames it sends
// are kept for the caller, statuses and data recorded.
class ProbeTunnel : public RIVU2D::tunnelSessionHost {
public:
    ProbeTunnel(std::string local, std::string remote, uint8_t policy)
        : m_local(std::move(local)), m_remote(std::move(remote)), session(this, policy) {}
    int sendSignalMessage(RIVU2D::tunnelSession*, const uint8_t* frame, size_t length, int) override {
        sent.append(ProbeHex(frame, length));
        return static_cast<int>(length);
    }
    std::string channelLocalKey() override { return m_local; }
    std::string channelRemoteKey() override { return m_remote; }
    void onSessionStatus(RIVU2D::tunnelSession*, int status) override { statuses.append(status); }
    void onSessionData(RIVU2D::tunnelSession*, const uint8_t* data, size_t length) override {
        received += ProbeHex(data, length);
    }
    void clear() {
        sent = Internal::Json::Value(Internal::Json::arrayValue);
        statuses = Internal::Json::Value(Internal::Json::arrayValue);
        received.clear();
    }

private:
    std::string m_local, m_remote;

public:
    RIVU2D::tunnelSession session;
    Internal::Json::Value sent{Internal::Json::arrayValue};
    Internal::Json::Value statuses{Internal::Json::arrayValue};
    std::string received;
};

// A stream over a non-blocking socket the caller passed.
class ProbeFdStream : public RIVU2D::tunnelStream {
public:
    explicit ProbeFdStream(int fd) : m_fd(fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
    ~ProbeFdStream() override { ::close(m_fd); }
    int read(char* buffer, size_t size, size_t* read, int* error) override {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n > 0) {
            *read = static_cast<size_t>(n);
            return RESULT_SUCCESS;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return RESULT_BLOCK;
        if (error) *error = n < 0 ? errno : 0;
        return RESULT_ERROR;
    }
    int write(const char* data, size_t size, size_t* written, int* error) override {
        const ssize_t n = ::write(m_fd, data, size);
        if (n >= 0) {
            *written = static_cast<size_t>(n);
            return RESULT_SUCCESS;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return RESULT_BLOCK;
        if (error) *error = errno;
        return RESULT_ERROR;
    }
    bool readable() const {
        struct pollfd p = {m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP));
    }

private:
    int m_fd;
};

// A tunnel channel on that stream; what it reports is kept for the caller.
class ProbeChannel : public RIVU2D::tunnelClientSink {
public:
    ProbeChannel(int fd, bool initiator) : stream(fd), channel(this, "probe", initiator) { channel.setStream(&stream); }
    void chanStatusHandler(const std::string&, int event, int, bool) override { events.append(event); }
    void sessionStatus(const std::string&, uint32_t id, int status) override {
        Internal::Json::Value row(Internal::Json::arrayValue);
        row.append(static_cast<Internal::Json::UInt>(id));
        row.append(status);
        statuses.append(row);
    }
    void sessionData(const std::string&, uint32_t id, const uint8_t* data, size_t length) override {
        std::string& hex = data_[std::to_string(id)];
        hex += ProbeHex(data, length);
    }
    Internal::Json::Value take() {
        Internal::Json::Value out(Internal::Json::objectValue);
        out["statuses"] = statuses;
        out["events"] = events;
        Internal::Json::Value& d = out["data"] = Internal::Json::Value(Internal::Json::objectValue);
        for (const auto& e : data_) d[e.first] = e.second;
        Internal::Json::Value& t = out["tables"] = Internal::Json::Value(Internal::Json::arrayValue);
        for (int i = 0; i < 3; ++i) t.append(static_cast<Internal::Json::UInt>(channel.sessionCount(i)));
        statuses = Internal::Json::Value(Internal::Json::arrayValue);
        events = Internal::Json::Value(Internal::Json::arrayValue);
        data_.clear();
        return out;
    }

    ProbeFdStream stream;
    RIVU2D::tunnelChannel channel;
    Internal::Json::Value statuses{Internal::Json::arrayValue};
    Internal::Json::Value events{Internal::Json::arrayValue};

private:
    std::map<std::string, std::string> data_;
};

class ProbeSession : public ZODBase::sigslot::hasSlots<> {
public:
    ~ProbeSession() override {
        m_ice.reset();
        disconnectAll();
        for (auto& p : m_ports) delete p.second;
        for (auto& n : m_nets) delete n;
    }

    void run(const std::string& line) {
        Internal::Json::Value cmd;
        if (!JsonParseText(line, &cmd) || !cmd.isObject()) return fail("not a JSON object");
        const std::string name = GetJsonString(cmd, "cmd");
        if (name == "networks") return networks();
        if (name == "interfaces") return interfaces();
        if (name == "manual_clock") {
            Board::Clock::UseManual();
            return ok();
        }
        if (name == "port") return makePort(cmd);
        if (name == "prepare" || name == "start" || name == "candidates") return portCommand(name, cmd);
        if (name == "connect") return connect(cmd);
        if (name == "send_to") return sendTo(cmd);
        if (name == "destroy_port") return destroyPort(cmd);
        if (name == "natcheck" || name == "natname") return natCheck(name, cmd);
        if (name == "ping" || name == "refresh" || name == "prune" || name == "destroy" ||
            name == "state" || name == "send") {
            return connectionCommand(name, cmd);
        }
        if (name.rfind("ice", 0) == 0) return iceCommand(name, cmd);
        if (name.rfind("tunnel_channel", 0) == 0) return channelCommand(name, cmd);
        if (name.rfind("tunnel_", 0) == 0) return tunnelCommand(name, cmd);
        if (name == "advance") return advance(GetJsonInt(cmd, "ms", 0));
        if (name == "run") return runFor(GetJsonInt(cmd, "ms", 0));
        fail("unknown command");
    }

private:
    static ZODBase::thread* current() { return ZODBase::thread::current(); }

    void ok() {
        Internal::Json::Value out(Internal::Json::objectValue);
        out["ok"] = true;
        ProbePrint(out);
    }

    // Serves what is due without waiting.
    static void pump() {
        ZODBase::message m;
        for (int idle = 0; idle < 2;) {
            if (current()->get(&m, 0)) {
                current()->dispatch(&m);
                idle = 0;
            } else {
                ++idle;
            }
        }
    }

    void printNow() {
        Internal::Json::Value out(Internal::Json::objectValue);
        out["now"] = static_cast<Internal::Json::UInt64>(P2PMonotonicMs());
        ProbePrint(out);
    }

    void advance(int ms) {
        if (!Board::Clock::IsManual()) return fail("the clock is not manual");
        const uint64_t end = P2PMonotonicMs() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
        pump();
        while (P2PMonotonicMs() < end) {
            const int delay = current()->getDelay();
            uint64_t step = end - P2PMonotonicMs();
            if (delay > 0 && static_cast<uint64_t>(delay) < step) step = static_cast<uint64_t>(delay);
            Board::Clock::Advance(static_cast<int64_t>(step) * 1000);
            pump();
        }
        printNow();
    }

    void runFor(int ms) {
        if (Board::Clock::IsManual()) return fail("the clock is manual");
        current()->processMessages(ms < 0 ? 0 : ms);
        pump();
        printNow();
    }

    void iceCommand(const std::string& name, const Internal::Json::Value& cmd) {
        if (name == "ice") {
            if (m_ice) return fail("ice exists");
            ZODBase::socketAddress stun(GetJsonString(cmd, "stun"), GetJsonInt(cmd, "stun_port", 3478));
            std::vector<ZODBase::socketAddress> relays;
            if (!GetJsonString(cmd, "turn").empty()) {
                relays.emplace_back(GetJsonString(cmd, "turn"), GetJsonInt(cmd, "turn_port", 3478));
            }
            m_ice.reset(new ProbeIce(stun, relays, static_cast<uint32_t>(GetJsonInt(cmd, "flags", 0))));
            ok();
            pump();
            return;
        }
        if (!m_ice) return fail("no ice");
        Internal::Json::Value out(Internal::Json::objectValue);
        if (name == "ice_connect") {
            m_ice->connect();
            out["ok"] = true;
        } else if (name == "ice_gather") {
            pump();
            m_ice->gather();
            out["ok"] = true;
        } else if (name == "ice_candidates") {
            out["accepted"] = m_ice->candidates(JsonMember(cmd, "message"));
        } else if (name == "ice_send") {
            int error = 0;
            out["sent"] = m_ice->send(GetJsonString(cmd, "data"), &error);
            out["error"] = error;
        } else if (name == "ice_state") {
            out = m_ice->state();
        } else if (name == "ice_close") {
            m_ice.reset();
            out["ok"] = true;
        } else {
            return fail("unknown command");
        }
        ProbePrint(out);
        pump();
    }

    void channelCommand(const std::string& name, const Internal::Json::Value& cmd) {
        Internal::Json::Value out(Internal::Json::objectValue);
        if (name == "tunnel_channel") {
            const int fd = GetJsonInt(cmd, "fd", -1);
            if (fd < 0 || m_channel) return fail("bad fd or channel exists");
            m_channel.reset(new ProbeChannel(fd, JsonMember(cmd, "initiator").asBool()));
            m_channel->channel.setRemoteKey(GetJsonString(cmd, "remote_key"));
            m_channel->channel.onConnectState(1);
            m_channel->channel.onConnectState(2);
            m_channel->take();
            out["local_key"] = m_channel->channel.localKey();
            ProbePrint(out);
            return;
        }
        if (!m_channel) return fail("no channel");
        RIVU2D::tunnelChannel& ch = m_channel->channel;
        if (name == "tunnel_channel_read") {
            pump();
            while (m_channel->stream.readable()) {
                ch.onStreamEvent(RIVU2D::tunnelStream::STREAM_READ, 0);
                pump();
            }
            out = m_channel->take();
        } else if (name == "tunnel_channel_open") {
            out["id"] = static_cast<Internal::Json::UInt>(ch.createSession(static_cast<uint8_t>(GetJsonInt(cmd, "policy", 3))));
        } else if (name == "tunnel_channel_send") {
            std::vector<uint8_t> bytes;
            if (!ProbeUnhex(GetJsonString(cmd, "hex"), &bytes)) return fail("bad hex");
            int budget = 5000;
            out["sent"] = ch.sendSessionData(static_cast<uint32_t>(GetJsonInt64(cmd, "id")), bytes.data(), bytes.size(),
                                             JsonMember(cmd, "encrypt").asBool(), &budget);
        } else if (name == "tunnel_channel_close") {
            out["closed"] = ch.destorySession(static_cast<uint32_t>(GetJsonInt64(cmd, "id")));
        } else {
            return fail("unknown command");
        }
        ProbePrint(out);
        pump();
    }

    void tunnelCommand(const std::string& name, const Internal::Json::Value& cmd) {
        Internal::Json::Value out(Internal::Json::objectValue);
        std::vector<uint8_t> bytes;
        if (!ProbeUnhex(GetJsonString(cmd, "hex"), &bytes)) return fail("bad hex");
        if (name == "tunnel_encrypt") {
            std::vector<uint8_t> sealed(bytes.size() + 16);
            const int n = RIVU2D::SessionCipher::encryptWithKey(0, GetJsonString(cmd, "key"), bytes.data(),
                                                                static_cast<int>(bytes.size()), sealed.data());
            out["hex"] = ProbeHex(sealed.data(), n > 0 ? static_cast<size_t>(n) : 0);
            return ProbePrint(out);
        }
        if (name == "tunnel_open") {
            m_tunnel.reset(new ProbeTunnel(GetJsonString(cmd, "local_key"), GetJsonString(cmd, "remote_key"),
                                           static_cast<uint8_t>(GetJsonInt(cmd, "policy", 3))));
            return ok();
        }
        if (!m_tunnel) return fail("no tunnel");
        ProbeTunnel& t = *m_tunnel;
        t.clear();
        if (name == "tunnel_start") {
            t.session.setSessionId(static_cast<uint32_t>(GetJsonInt64(cmd, "id")));
            out["started"] = t.session.sendSyn();
        } else if (name == "tunnel_feed") {
            RIVU2D::walkFrames(
                bytes.data(), bytes.size(),
                [&t](const RIVU2D::signalHeader& header, std::vector<RIVU2D::signalAttribute>* attributes,
                     const uint8_t*, size_t) {
                    t.session.handleSignalMsg(header, attributes);
                    return true;
                },
                [&t](const RIVU2D::dataHeader& header, const uint8_t* payload) {
                    t.session.handleDataPacket(header, payload);
                    return true;
                });
            out["data"] = t.received;
            out["send_cipher"] = t.session.sendCipher();
            out["receive_cipher"] = t.session.receiveCipher();
            out["policy"] = t.session.pathPolicy();
        } else if (name == "tunnel_send") {
            std::vector<uint8_t> frames;
            int n = t.session.buildDataPacket(bytes.data(), bytes.size(), JsonMember(cmd, "encrypt").asBool(),
                                              &frames);
            if (n < 0) return fail("session not open");
            for (size_t done = static_cast<size_t>(n); n > 0 && done < bytes.size(); done += static_cast<size_t>(n)) {
                n = t.session.buildPlainPacket(bytes.data() + done, bytes.size() - done, &frames);
            }
            out["frames"] = ProbeHex(frames.data(), frames.size());
            return ProbePrint(out);
        } else if (name == "tunnel_stop") {
            t.session.stopSession();
        } else {
            return fail("unknown command");
        }
        out["sent"] = t.sent;
        out["statuses"] = t.statuses;
        out["state"] = t.session.currentState();
        ProbePrint(out);
    }

    RIVU2D::port* findPort(const Internal::Json::Value& cmd) {
        auto it = m_ports.find(GetJsonInt(cmd, "port", -1));
        return it == m_ports.end() ? nullptr : it->second;
    }

    RIVU2D::connection* findConnection(const Internal::Json::Value& cmd) {
        auto it = m_connections.find(GetJsonInt(cmd, "connection", -1));
        return it == m_connections.end() ? nullptr : it->second;
    }

    void makePort(const Internal::Json::Value& cmd) {
        ZODBase::IPAddress ip;
        if (!ZODBase::ipFromString(GetJsonString(cmd, "ip"), &ip)) return fail("bad ip");
        const std::string kind = GetJsonString(cmd, "kind");
        ZODBase::network* net = new ZODBase::network(GetJsonString(cmd, "network").empty()
                                                         ? std::string("probe")
                                                         : GetJsonString(cmd, "network"),
                                                     ip);
        m_nets.push_back(net);
        RIVU2D::port* p = nullptr;
        if (kind == "udp") {
            p = new RIVU2D::udpPort(current(), nullptr, net, ip);
        } else if (kind == "stun") {
            const int serverPort = GetJsonInt(cmd, "server_port", 0);
            if (serverPort <= 0 || serverPort > 65535) return fail("bad server_port");
            ZODBase::socketAddress server(GetJsonString(cmd, "server"), serverPort);
            if (server.ip().family() == 0) return fail("bad server");
            p = new RIVU2D::stunPort(current(), nullptr, net, ip, server);
        } else if (kind == "tcp") {
            // Listens on ip and local_port (0: the kernel picks).
            p = new RIVU2D::tcpPort(current(), nullptr, net,
                                    ZODBase::socketAddress(ip, GetJsonInt(cmd, "local_port", 0)));
        } else if (kind == "relay") {
            const int serverPort = GetJsonInt(cmd, "server_port", 0);
            if (serverPort <= 0 || serverPort > 65535) return fail("bad server_port");
            RIVU2D::protocolAddress server;
            server.address = ZODBase::socketAddress(GetJsonString(cmd, "server"), serverPort);
            if (server.address.ip().family() == 0) return fail("bad server");
            auto* relay = new RIVU2D::relayPort(current(), nullptr, net, ip,
                                                GetJsonString(cmd, "username"),
                                                GetJsonString(cmd, "password"));
            relay->addServerAddress(server);
            p = relay;
        } else {
            return fail("unknown kind");
        }
        const int id = m_nextId++;
        m_ports[id] = p;
        m_portIds[p] = id;
        p->signalAddressReady.connect(this, &ProbeSession::onAddressReady);
        p->signalAddressError.connect(this, &ProbeSession::onAddressError);
        p->signalUnknownAddress.connect(this, &ProbeSession::onUnknownAddress);
        p->signalDestroyed.connect(this, &ProbeSession::onPortDestroyed);
        p->signalConnectionCreated.connect(this, &ProbeSession::onConnectionCreated);
        Internal::Json::Value out(Internal::Json::objectValue);
        out["port"] = id;
        ProbePrint(out);
    }

    static Internal::Json::Value candidateJson(const RIVU2D::candidate& c) {
        Internal::Json::Value e(Internal::Json::objectValue);
        e["type"] = c.type;
        e["protocol"] = c.protocol;
        e["address"] = c.address.ipAsString();
        e["port"] = c.address.port();
        e["username"] = c.username;
        e["password"] = c.password;
        e["preference"] = c.preference;
        e["generation"] = c.generation;
        e["network"] = c.networkName;
        return e;
    }

    void portCommand(const std::string& name, const Internal::Json::Value& cmd) {
        RIVU2D::port* p = findPort(cmd);
        if (!p) return fail("no such port");
        if (name == "prepare") {
            p->prepareAddress();
        } else if (name == "start") {
            p->start();
        } else {
            Internal::Json::Value out(Internal::Json::objectValue);
            Internal::Json::Value& list = out["candidates"] = Internal::Json::Value(Internal::Json::arrayValue);
            for (const auto& c : p->candidates()) list.append(candidateJson(c));
            ProbePrint(out);
            return;
        }
        ok();
        pump();
    }

    void connect(const Internal::Json::Value& cmd) {
        RIVU2D::port* p = findPort(cmd);
        if (!p) return fail("no such port");
        const int remotePort = GetJsonInt(cmd, "remote_port", -1);
        if (remotePort < 0 || remotePort > 65535) return fail("bad remote_port");
        RIVU2D::candidate c;
        c.address = ZODBase::socketAddress(GetJsonString(cmd, "address"), remotePort);
        c.username = GetJsonString(cmd, "username");
        c.protocol = GetJsonString(cmd, "protocol").empty() ? "udp" : GetJsonString(cmd, "protocol");
        c.type = "local";
        RIVU2D::connection* conn = p->createConnection(c, GetJsonInt(cmd, "origin", 2));
        Internal::Json::Value out(Internal::Json::objectValue);
        if (conn) {
            out["connection"] = m_connectionIds.at(conn);
        } else {
            out["connection"] = Internal::Json::Value();
        }
        ProbePrint(out);
    }

    void natCheck(const std::string& name, const Internal::Json::Value& cmd) {
        Internal::Json::Value out(Internal::Json::objectValue);
        if (name == "natcheck") {
            const int type = checkNatType(GetJsonString(cmd, "server").c_str(), GetJsonInt(cmd, "server_port", 0));
            out["nat"] = type;
        }
        out["name"] = natTypeName(cmd.isMember("type") ? GetJsonInt(cmd, "type", 0) : localNatType());
        ProbePrint(out);
    }

    // Deletes the port at once (a relay port deallocates on the way).
    void destroyPort(const Internal::Json::Value& cmd) {
        RIVU2D::port* p = findPort(cmd);
        if (!p) return fail("no such port");
        m_ports.erase(m_portIds[p]);
        m_portIds.erase(p);
        delete p;
        ok();
        pump();
    }

    void sendTo(const Internal::Json::Value& cmd) {
        RIVU2D::port* p = findPort(cmd);
        if (!p) return fail("no such port");
        const int remotePort = GetJsonInt(cmd, "remote_port", -1);
        if (remotePort < 0 || remotePort > 65535) return fail("bad remote_port");
        const std::string data = GetJsonString(cmd, "data");
        const int sent = p->sendTo(data.data(), data.size(),
                                   ZODBase::socketAddress(GetJsonString(cmd, "address"), remotePort), true);
        Internal::Json::Value out(Internal::Json::objectValue);
        out["sent"] = sent;
        out["error"] = p->getError();
        ProbePrint(out);
        pump();
    }

    void connectionCommand(const std::string& name, const Internal::Json::Value& cmd) {
        RIVU2D::connection* conn = findConnection(cmd);
        if (!conn) return fail("no such connection");
        const uint64_t now = P2PMonotonicMs();
        if (name == "send") {
            const std::string data = GetJsonString(cmd, "data");
            Internal::Json::Value out(Internal::Json::objectValue);
            out["sent"] = conn->send(data.data(), data.size());
            ProbePrint(out);
            pump();
            return;
        }
        if (name == "ping") conn->ping(now);
        if (name == "refresh") conn->refreshStates(now);
        if (name == "prune") conn->prune();
        if (name == "destroy") conn->destroy();
        Internal::Json::Value out(Internal::Json::objectValue);
        Internal::Json::Value& st = out["state"] = Internal::Json::Value(Internal::Json::objectValue);
        st["read"] = conn->readState();
        st["write"] = conn->writeState();
        st["rtt"] = conn->rtt();
        st["samples"] = conn->rttSamples();
        st["text"] = conn->toString();
        ProbePrint(out);
        pump();
    }

    void event(const char* name, RIVU2D::port* p, Internal::Json::Value out) {
        out["event"] = name;
        auto it = m_portIds.find(p);
        if (it != m_portIds.end()) out["port"] = it->second;
        ProbePrint(out);
    }

    void onAddressReady(RIVU2D::port* p) {
        Internal::Json::Value out(Internal::Json::objectValue);
        out["candidate"] = candidateJson(p->candidates().back());
        event("address_ready", p, out);
    }
    void onAddressError(RIVU2D::port* p) {
        event("address_error", p, Internal::Json::Value(Internal::Json::objectValue));
    }
    void onUnknownAddress(RIVU2D::port* p, const ZODBase::socketAddress& from,
                          RIVU2D::stunMessage* m, const std::string& user) {
        Internal::Json::Value out(Internal::Json::objectValue);
        out["from"] = from.toString();
        out["username"] = user;
        delete m;
        event("unknown_address", p, out);
    }
    void onPortDestroyed(RIVU2D::port* p) {
        event("port_destroyed", p, Internal::Json::Value(Internal::Json::objectValue));
        auto it = m_portIds.find(p);
        if (it != m_portIds.end()) {
            m_ports.erase(it->second);
            m_portIds.erase(it);
        }
    }
    void onConnectionCreated(RIVU2D::port*, RIVU2D::connection* conn) {
        const int id = m_nextId++;
        m_connections[id] = conn;
        m_connectionIds[conn] = id;
        conn->signalReadPacket.connect(this, &ProbeSession::onReadPacket);
        conn->signalStateChange.connect(this, &ProbeSession::onStateChange);
        conn->signalDestroyed.connect(this, &ProbeSession::onConnectionDestroyed);
    }
    void connectionEvent(const char* name, RIVU2D::connection* conn, Internal::Json::Value out) {
        out["event"] = name;
        auto it = m_connectionIds.find(conn);
        if (it != m_connectionIds.end()) out["connection"] = it->second;
        ProbePrint(out);
    }
    void onReadPacket(RIVU2D::connection* conn, const char* data, size_t size) {
        Internal::Json::Value out(Internal::Json::objectValue);
        out["data"] = std::string(data, size);
        connectionEvent("read_packet", conn, out);
    }
    void onStateChange(RIVU2D::connection* conn) {
        Internal::Json::Value out(Internal::Json::objectValue);
        out["read"] = conn->readState();
        out["write"] = conn->writeState();
        connectionEvent("state_change", conn, out);
    }
    void onConnectionDestroyed(RIVU2D::connection* conn) {
        connectionEvent("connection_destroyed", conn, Internal::Json::Value(Internal::Json::objectValue));
        auto it = m_connectionIds.find(conn);
        if (it != m_connectionIds.end()) {
            m_connections.erase(it->second);
            m_connectionIds.erase(it);
        }
    }

    int m_nextId = 1;
    std::vector<ZODBase::network*> m_nets;
    std::map<int, RIVU2D::port*> m_ports;
    std::map<RIVU2D::port*, int> m_portIds;
    std::map<int, RIVU2D::connection*> m_connections;
    std::map<RIVU2D::connection*, int> m_connectionIds;

    void fail(const char* why) {
        Internal::Json::Value out(Internal::Json::objectValue);
        out["error"] = why;
        ProbePrint(out);
    }

    void networks() {
        std::vector<ZODBase::network*> list;
        m_manager.getNetworks(&list);
        Internal::Json::Value out(Internal::Json::objectValue);
        Internal::Json::Value& nets = out["networks"] = Internal::Json::Value(Internal::Json::arrayValue);
        for (ZODBase::network* n : list) {
            auto id = m_objects.emplace(n, static_cast<int>(m_objects.size())).first->second;
            Internal::Json::Value entry(Internal::Json::objectValue);
            entry["name"] = n->name();
            entry["ip"] = n->ip().toString();
            entry["key"] = n->name() + "%" + n->ip().toString();
            entry["object"] = id;
            nets.append(entry);
        }
        ProbePrint(out);
    }

    static std::string addressText(const sockaddr* a) {
        if (!a) return std::string();
        if (a->sa_family == AF_INET) {
            return ZODBase::IPAddress(reinterpret_cast<const sockaddr_in*>(a)->sin_addr).toString();
        }
        if (a->sa_family == AF_INET6) {
            return ZODBase::IPAddress(reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr).toString();
        }
        return std::string();
    }

    void interfaces() {
        ZODBase::interfaceAddress* list = nullptr;
        if (ZODBase::getInterfaceAddresses(&list) != 0) return fail("enumeration failed");
        Internal::Json::Value out(Internal::Json::objectValue);
        Internal::Json::Value& all = out["interfaces"] = Internal::Json::Value(Internal::Json::arrayValue);
        for (ZODBase::interfaceAddress* e = list; e; e = e->next) {
            Internal::Json::Value entry(Internal::Json::objectValue);
            entry["name"] = e->name;
            entry["address"] = addressText(e->address);
            entry["netmask"] = addressText(e->netmask);
            entry["running"] = (e->flags & IFF_RUNNING) != 0;
            all.append(entry);
        }
        ZODBase::freeInterfaceAddresses(list);
        ProbePrint(out);
    }

    ZODBase::networkManager m_manager;
    std::map<ZODBase::network*, int> m_objects;
    std::unique_ptr<ProbeIce> m_ice;
    std::unique_ptr<ProbeTunnel> m_tunnel;
    std::unique_ptr<ProbeChannel> m_channel;
};

}  // namespace

int main() {
    initP2PLog();
    setP2PLogCallback(&ProbeLogLine);
    ProbeSession session;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty()) session.run(line);
    }
    shutdownP2PLog();
    return 0;
}
