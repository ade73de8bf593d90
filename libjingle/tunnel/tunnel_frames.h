// The tunnel's two frame kinds on the pseudo-TCP stream. Signal frames open,
// acknowledge, refuse and close tunnel sessions: "ZUDE", type (big-endian),
// session id (little-endian, written explicitly), loadLen (big-endian), then
// type-length-value attributes. Data frames carry payload: session id
// (big-endian), flags (bit 0: enciphered), three zero bytes, length
// (big-endian). A frame is a signal frame exactly when it starts "ZUDE".
//
// Results: lengths, or -1 for a malformed signal frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace RIVU2D {

constexpr uint8_t kTunnelMagic[4] = {0x5A, 0x55, 0x44, 0x45};  // "ZUDE"
constexpr size_t kSignalHeaderSize = 12;
constexpr size_t kDataHeaderSize = 10;
constexpr size_t kMaxSignalAttributes = 255;

enum tunnelSignalType : uint16_t {
    SIGNAL_SYN = 0x0001,
    SIGNAL_SYN_WITH_ACK = 0x0101,
    SIGNAL_SYN_ACK = 0x0100,
    SIGNAL_FIN = 0x0002,
    SIGNAL_RESET = 0x0003,
    SIGNAL_REJECT = 0x0004,
};

enum tunnelFrameKind { FRAME_UNDECIDED = 1, FRAME_SIGNAL = 2, FRAME_DATA = 3 };

struct signalHeader {
    uint16_t type = 0;
    uint32_t sessionId = 0;
    uint16_t loadLen = 0;
};

struct signalAttribute {
    uint8_t type = 0;
    uint8_t length = 0;
    uint8_t value[255] = {};
};

struct dataHeader {
    uint32_t sessionId = 0;
    uint8_t flags = 0;
    uint16_t length = 0;
};

// A built frame: its bytes.
struct tunnelFrame {
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
};

size_t writeSignalHeader(uint8_t* buffer, const signalHeader& header);
// Null bytes when more than 255 attributes or 65535 bytes of them are asked.
tunnelFrame buildSignalFrame(const std::vector<signalAttribute>& attributes, uint32_t sessionId);
tunnelFrame buildSynWithAckFrame(const std::vector<signalAttribute>& attributes, uint32_t sessionId);
tunnelFrame buildSynAckFrame(uint32_t sessionId);
tunnelFrame buildFinFrame(uint32_t sessionId);
tunnelFrame buildControlFrame(uint32_t sessionId, uint16_t type);

// Parses one whole signal frame of `available` bytes: the bytes consumed
// (12 + loadLen), or -1 (too short, an attribute past loadLen, more than
// 255 attributes).
int handleSessionSignal(const uint8_t* frame, size_t available, signalHeader* header,
                        std::vector<signalAttribute>* attributes);

size_t writeDataHeader(uint8_t* buffer, uint16_t length, uint32_t sessionId, uint8_t flags);
size_t readDataHeader(const uint8_t* buffer, dataHeader* header);
// 0 when fewer than 10 bytes are available.
size_t readDataHeader(const uint8_t* buffer, size_t available, dataHeader* header);
inline bool isEncrypted(const dataHeader& header) { return (header.flags & 0x01) != 0; }

struct framePeek {
    bool complete = false;
    int kind = FRAME_UNDECIDED;
    size_t missing = 0;
};
framePeek peekFrame(const uint8_t* bytes, size_t count);

// Walks the whole frames at the start of a received stream as a reader of
// it does: each signal frame parsed (with its bytes), each data frame with
// its header and payload. Stops at an incomplete or malformed frame, or
// when a callback returns false; the bytes walked.
using signalFrameVisitor = std::function<bool(const signalHeader&, std::vector<signalAttribute>*,
                                              const uint8_t* frame, size_t length)>;
using dataFrameVisitor = std::function<bool(const dataHeader&, const uint8_t* payload)>;
size_t walkFrames(const uint8_t* bytes, size_t count, const signalFrameVisitor& onSignal,
                  const dataFrameVisitor& onData);

}  // namespace RIVU2D
