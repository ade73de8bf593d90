// One logical conversation inside a tunnel channel's stream: opened by a
// three-way handshake (SYN, SYN+ACK, ACK) that also exchanges per-session
// keys, carrying data frames tagged with its id, closed by FIN or reset.
// The channel owns its sessions, reads the stream and routes frames to them;
// it is reached through tunnelSessionHost.
//
// Only the head of a send (at most 128 bytes) is enciphered, AES-CBC without
// a MAC: the peers' format, obfuscation rather than protection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "libjingle/tunnel/session_cipher.h"
#include "libjingle/tunnel/tunnel_frames.h"

namespace RIVU2D {

class tunnelSession;

// What a session needs of its channel.
class tunnelSessionHost {
public:
    virtual ~tunnelSessionHost() = default;
    // Sends one whole signal frame on the stream, waiting at most timeoutMs;
    // the bytes sent, 0 when nothing went.
    virtual int sendSignalMessage(tunnelSession* session, const uint8_t* frame, size_t length,
                                  int timeoutMs) = 0;
    // The channel keys the session keys travel under.
    virtual std::string channelLocalKey() = 0;
    virtual std::string channelRemoteKey() = 0;
    // A status the handshake or a close produced (see tunnelSession::status).
    virtual void onSessionStatus(tunnelSession* session, int status) = 0;
    // Plain bytes of one received data frame.
    virtual void onSessionData(tunnelSession* session, const uint8_t* data, size_t length) = 0;
};

class tunnelSession {
public:
    enum state : uint8_t {
        STATE_IDLE = 0,
        STATE_SYN_SENT = 1,
        STATE_SYN_ACK_SENT = 2,
        STATE_ESTABLISHED = 4,
        STATE_CLOSING = 5,
        STATE_CLOSED = 6,
    };
    enum status : int {
        STATUS_ACCEPTED = 1,   // a peer's session is open
        STATUS_CONNECTED = 2,  // our session is open
        STATUS_FAILED = 3,
        STATUS_CLOSED = 5,
    };
    enum cipher : uint8_t { CIPHER_AES = 0, CIPHER_NONE = 1 };
    enum attributeType : uint8_t {
        ATTR_CIPHER_LIST = 1,
        ATTR_CHOSEN_CIPHER = 2,
        ATTR_ENCIPHERED_KEY = 3,
        ATTR_PATH_POLICY = 4,
    };
    static constexpr int kSignalTimeoutMs = 5000;
    static constexpr size_t kEncipheredHead = 128;
    static constexpr size_t kDecipherRoom = 256;
    static constexpr size_t kPlainWhole = 21504;
    static constexpr size_t kPlainChunk = 20480;
    static constexpr size_t kSessionKeyLength = 8;

    // pathPolicy: 1 direct path only, anything else any path.
    tunnelSession(tunnelSessionHost* host, uint8_t pathPolicy);
    virtual ~tunnelSession();
    tunnelSession(const tunnelSession&) = delete;
    tunnelSession& operator=(const tunnelSession&) = delete;

    // A random id whose big-endian bytes never read "ZUDE".
    static uint32_t newSessionId();

    // Only in state 0; true once the SYN went (state 1).
    bool sendSyn();
    void createSessionSynAttr(std::vector<signalAttribute>* attributes);
    // Reads the peer's attributes; the list becomes the reply's.
    void handleSessionAttr(const signalHeader& header, std::vector<signalAttribute>* attributes);
    // The handshake state machine for one received signal frame.
    void handleSignalMsg(const signalHeader& header, std::vector<signalAttribute>* attributes);
    // FIN when established or closing, reset before, nothing once closed.
    void stopSession();

    // The first frame of a send: state 4 only. Appends the frame to *out;
    // the plain bytes it accounts for, or -1.
    int buildDataPacket(const uint8_t* data, size_t length, bool encrypt, std::vector<uint8_t>* out);
    // A plain frame of the whole length up to 21504 bytes, else of 20480:
    // the frames after a send's first.
    int buildPlainPacket(const uint8_t* data, size_t length, std::vector<uint8_t>* out);
    // One received data frame for this session. An enciphered payload this
    // side cannot hold or has no key for is dropped and the session reset.
    bool handleDataPacket(const dataHeader& header, const uint8_t* payload);

    uint8_t currentState();
    // The application destroyed it: state 5 (from 4) under the session lock.
    void markClosing();
    // Its channel let go of it: closed without a FIN.
    void markReleased();
    void setSessionId(uint32_t id) { m_sessionId = id; }
    uint32_t sessionId() const { return m_sessionId; }
    bool initiator() const { return m_initiator != 0; }
    uint8_t pathPolicy() const { return m_pathPolicy; }
    uint8_t sendCipher() const { return m_sendCipher; }
    uint8_t receiveCipher() const { return m_receiveCipher; }
    size_t remoteKeyLength() const { return m_remoteKey.size(); }

private:
    static uint8_t chooseCipher(const signalAttribute& list);
    void readRemoteKey(const signalAttribute& attribute);
    void setUpSendContext();
    void setUpReceiveContext();
    bool sendSignal(const tunnelFrame& frame);
    void resetFromData();
    void report(int status);

    uint8_t m_initiator = 0;
    uint8_t m_pathPolicy;
    uint8_t m_state = STATE_IDLE;
    uint8_t m_sendCipher = CIPHER_NONE;
    uint8_t m_receiveCipher = CIPHER_NONE;
    uint32_t m_sessionId = 0;
    tunnelSessionHost* m_host;
    std::string m_localKey;
    std::string m_remoteKey;
    SessionCipher m_sendContext;
    SessionCipher m_receiveContext;
    std::recursive_mutex m_lock;
};

}  // namespace RIVU2D
