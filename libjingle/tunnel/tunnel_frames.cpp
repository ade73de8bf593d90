#include "libjingle/tunnel/tunnel_frames.h"

#include <cstring>

#include "libjingle/log/p2p_log.h"

namespace RIVU2D {

namespace {

void TunnelPut16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v >> 8);
    at[1] = static_cast<uint8_t>(v);
}

uint16_t TunnelGet16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

tunnelFrame TunnelBuild(const std::vector<signalAttribute>& attributes, uint32_t sessionId, uint16_t type) {
    tunnelFrame frame;
    size_t load = 0;
    for (const signalAttribute& a : attributes) load += 2 + a.length;
    if (attributes.size() > kMaxSignalAttributes || load > 0xFFFF) return frame;
    frame.length = kSignalHeaderSize + load;
    frame.bytes.reset(new uint8_t[frame.length]);
    signalHeader header;
    header.type = type;
    header.sessionId = sessionId;
    header.loadLen = static_cast<uint16_t>(load);
    uint8_t* at = frame.bytes.get() + writeSignalHeader(frame.bytes.get(), header);
    for (const signalAttribute& a : attributes) {
        *at++ = a.type;
        *at++ = a.length;
        std::memcpy(at, a.value, a.length);
        at += a.length;
    }
    return frame;
}

}  // namespace

size_t writeSignalHeader(uint8_t* buffer, const signalHeader& header) {
    std::memcpy(buffer, kTunnelMagic, 4);
    TunnelPut16(buffer + 4, header.type);
    // The session id travels little-endian, whatever this host's order.
    for (int i = 0; i < 4; ++i) buffer[6 + i] = static_cast<uint8_t>(header.sessionId >> (8 * i));
    TunnelPut16(buffer + 10, header.loadLen);
    return kSignalHeaderSize;
}

tunnelFrame buildSignalFrame(const std::vector<signalAttribute>& attributes, uint32_t sessionId) {
    return TunnelBuild(attributes, sessionId, SIGNAL_SYN);
}

tunnelFrame buildSynWithAckFrame(const std::vector<signalAttribute>& attributes, uint32_t sessionId) {
    return TunnelBuild(attributes, sessionId, SIGNAL_SYN_WITH_ACK);
}

tunnelFrame buildSynAckFrame(uint32_t sessionId) { return TunnelBuild({}, sessionId, SIGNAL_SYN_ACK); }

tunnelFrame buildFinFrame(uint32_t sessionId) { return TunnelBuild({}, sessionId, SIGNAL_FIN); }

tunnelFrame buildControlFrame(uint32_t sessionId, uint16_t type) { return TunnelBuild({}, sessionId, type); }

int handleSessionSignal(const uint8_t* frame, size_t available, signalHeader* header,
                        std::vector<signalAttribute>* attributes) {
    if (frame == nullptr || header == nullptr || attributes == nullptr || available < kSignalHeaderSize ||
        std::memcmp(frame, kTunnelMagic, 4) != 0) {
        return -1;
    }
    header->type = TunnelGet16(frame + 4);
    header->sessionId = 0;
    for (int i = 0; i < 4; ++i) header->sessionId |= uint32_t{frame[6 + i]} << (8 * i);
    header->loadLen = TunnelGet16(frame + 10);
    const size_t end = kSignalHeaderSize + header->loadLen;
    if (available < end) return -1;
    attributes->clear();
    for (size_t offset = kSignalHeaderSize; offset < end;) {
        signalAttribute a;
        a.type = frame[offset];
        if (offset + 1 >= end) {
            P2P_LOG(ZODBase::kP2PLogError, "FC=%s;MSG=parse attr failed! offset[%d] >= 12 + msgHeader->loadLen[%d]",
                    "handleSessionSignal", static_cast<int>(offset + 1), static_cast<int>(header->loadLen));
            return -1;
        }
        a.length = frame[offset + 1];
        if (offset + 2 + a.length > end) {
            P2P_LOG(ZODBase::kP2PLogError,
                    "FC=%s;MSG=parse attr failed! offset[%d] + attr.attrLen[%d] > 12 + msgHeader->loadLen[%d]",
                    "handleSessionSignal", static_cast<int>(offset + 2), static_cast<int>(a.length),
                    static_cast<int>(header->loadLen));
            return -1;
        }
        // The count is one byte on the other side: more cannot be meant.
        if (attributes->size() == kMaxSignalAttributes) {
            P2P_LOG(ZODBase::kP2PLogError, "FC=%s;MSG=parse attr failed! more than %d attributes",
                    "handleSessionSignal", static_cast<int>(kMaxSignalAttributes));
            return -1;
        }
        std::memcpy(a.value, frame + offset + 2, a.length);
        attributes->push_back(a);
        offset += 2 + a.length;
    }
    return static_cast<int>(end);
}

size_t writeDataHeader(uint8_t* buffer, uint16_t length, uint32_t sessionId, uint8_t flags) {
    std::memset(buffer, 0, kDataHeaderSize);
    buffer[0] = static_cast<uint8_t>(sessionId >> 24);
    buffer[1] = static_cast<uint8_t>(sessionId >> 16);
    buffer[2] = static_cast<uint8_t>(sessionId >> 8);
    buffer[3] = static_cast<uint8_t>(sessionId);
    buffer[4] = flags;
    TunnelPut16(buffer + 8, length);
    return kDataHeaderSize;
}

size_t readDataHeader(const uint8_t* buffer, dataHeader* header) {
    header->sessionId = (uint32_t{buffer[0]} << 24) | (uint32_t{buffer[1]} << 16) | (uint32_t{buffer[2]} << 8) |
                        buffer[3];
    header->flags = buffer[4];
    header->length = TunnelGet16(buffer + 8);
    return kDataHeaderSize;
}

size_t readDataHeader(const uint8_t* buffer, size_t available, dataHeader* header) {
    if (buffer == nullptr || available < kDataHeaderSize) return 0;
    return readDataHeader(buffer, header);
}

framePeek peekFrame(const uint8_t* bytes, size_t count) {
    framePeek peek;
    if (bytes == nullptr || count < kDataHeaderSize) {
        peek.missing = kDataHeaderSize - (bytes == nullptr ? 0 : count);
        return peek;
    }
    const bool signal = std::memcmp(bytes, kTunnelMagic, 4) == 0;
    peek.kind = signal ? FRAME_SIGNAL : FRAME_DATA;
    const size_t header = signal ? kSignalHeaderSize : kDataHeaderSize;
    if (count < header) {
        peek.missing = header - count;
        return peek;
    }
    const size_t total = header + TunnelGet16(bytes + header - 2);
    if (count < total) {
        peek.missing = total - count;
        return peek;
    }
    peek.complete = true;
    peek.missing = kDataHeaderSize;
    return peek;
}

size_t walkFrames(const uint8_t* bytes, size_t count, const signalFrameVisitor& onSignal,
                  const dataFrameVisitor& onData) {
    size_t at = 0;
    while (at < count) {
        const framePeek peek = peekFrame(bytes + at, count - at);
        if (!peek.complete) break;
        if (peek.kind == FRAME_SIGNAL) {
            signalHeader header;
            std::vector<signalAttribute> attributes;
            const int used = handleSessionSignal(bytes + at, count - at, &header, &attributes);
            if (used <= 0) break;
            if (!onSignal(header, &attributes, bytes + at, static_cast<size_t>(used))) break;
            at += static_cast<size_t>(used);
        } else {
            dataHeader header;
            readDataHeader(bytes + at, &header);
            if (!onData(header, bytes + at + kDataHeaderSize)) break;
            at += kDataHeaderSize + header.length;
        }
    }
    return at;
}

}  // namespace RIVU2D
