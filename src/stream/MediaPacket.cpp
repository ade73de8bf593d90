#include "src/stream/MediaPacket.h"

#include <cassert>
#include <cstring>

namespace Stream {

namespace {

StreamInfo* MediaPacketZeroInfo(Base::CPacket& packet) {
    auto* info = static_cast<StreamInfo*>(packet.Info());
    assert(info);
    // Cells are recycled: a record left unzeroed would carry the previous
    // frame's header.
    std::memset(info, 0, sizeof(StreamInfo));
    return info;
}

// A packet of `length` payload bytes with its record zeroed and the data
// range (0, length); empty on a bad length or without memory.
Base::CPacket MediaPacketForFrame(const void* data, int length, bool needData) {
    if (length < 0 || (needData && length > 0 && !data)) return Base::CPacket();
    Base::CPacket packet = CreateMediaPacket(length);
    if (packet.Empty()) return packet;
    packet.SetDataOffset(0, length);
    if (needData && length > 0) std::memcpy(packet.Data(), data, static_cast<size_t>(length));
    return packet;
}

void MediaPacketFillVideo(StreamInfo* info, int length, int streamNumber, StreamID id,
                          uint64_t pts, bool keyFrame, bool marker, uint32_t seq, char frameType) {
    info->streamNumber = static_cast<int16_t>(streamNumber);
    info->streamId = static_cast<int16_t>(id);
    info->length = static_cast<uint32_t>(length);
    info->flags = static_cast<uint8_t>((keyFrame ? kFlagKeyFrame : 0) | kFlagMedia);
    info->marker = marker ? 1 : 0;
    info->pts = pts;
    info->seq = seq;
    info->format = kMediaVideo;
    info->codec = kCodecH264;
    info->type = static_cast<uint8_t>(frameType);
}

}  // namespace

Base::CPacket& CreateMediaPacket(Base::CPacket& out, int payloadSize) {
    out = Base::CreatePacket(payloadSize, sizeof(StreamInfo), PoolAlloc, PoolFree);
    if (!out.Empty()) MediaPacketZeroInfo(out);
    return out;
}

Base::CPacket CreateMediaPacket(int payloadSize) {
    Base::CPacket packet;
    CreateMediaPacket(packet, payloadSize);
    return packet;
}

Base::CPacket CreateLentMediaPacket(uint8_t* data, int length, Base::PacketPayloadReturn giveBack, void* owner) {
    Base::CPacket packet =
        Base::CreateLentPacket(data, length, giveBack, owner, sizeof(StreamInfo), PoolAlloc, PoolFree);
    if (!packet.Empty()) MediaPacketZeroInfo(packet);
    return packet;
}

Base::CPacket CreateVideoFrame(int length, int streamNumber, StreamID id, uint64_t pts,
                               bool keyFrame, bool marker, uint32_t seq, char frameType) {
    Base::CPacket packet = MediaPacketForFrame(nullptr, length, false);
    if (!packet.Empty())
        MediaPacketFillVideo(GetStreamInfo(packet), length, streamNumber, id, pts, keyFrame, marker,
                             seq, frameType);
    return packet;
}

Base::CPacket CreateVideoFrame(const void* data, int length, int streamNumber, StreamID id,
                               uint64_t pts, bool keyFrame, bool marker, uint32_t seq,
                               char frameType) {
    Base::CPacket packet = MediaPacketForFrame(data, length, true);
    if (!packet.Empty())
        MediaPacketFillVideo(GetStreamInfo(packet), length, streamNumber, id, pts, keyFrame, marker,
                             seq, frameType);
    return packet;
}

Base::CPacket CreateVideoFrame(const void* data, int length, int streamNumber, StreamID id,
                               uint64_t pts, bool keyFrame, uint32_t seq, char frameType) {
    return CreateVideoFrame(data, length, streamNumber, id, pts, keyFrame, false, seq, frameType);
}

Base::CPacket CreateAudioFrame(const void* data, int length, int streamNumber, StreamID id,
                               int codec, uint64_t pts, int seq) {
    Base::CPacket packet = MediaPacketForFrame(data, length, true);
    if (packet.Empty()) return packet;
    StreamInfo* info = GetStreamInfo(packet);
    info->streamNumber = static_cast<int16_t>(streamNumber);
    info->streamId = static_cast<int16_t>(id);
    info->length = static_cast<uint32_t>(length);
    info->flags = kFlagMedia;
    info->pts = pts;
    info->seq = static_cast<uint32_t>(seq);
    info->format = kMediaAudio;
    info->codec = static_cast<uint8_t>(codec);
    return packet;
}

bool FillJpegFrameInfo(Base::CPacket& packet, int length, int streamNumber, StreamID id) {
    if (packet.Empty() || packet.InfoSize() < static_cast<int>(sizeof(StreamInfo))) return false;
    StreamInfo* info = MediaPacketZeroInfo(packet);
    info->length = static_cast<uint32_t>(length);
    info->streamNumber = static_cast<int16_t>(streamNumber);
    info->streamId = static_cast<int16_t>(id);
    info->flags = kFlagMedia;
    info->format = kMediaVideo;
    info->codec = kCodecJpeg;
    info->type = 'I';
    return true;
}

Base::CPacket CreateJpegFrame(const void* data, int length, int streamNumber, StreamID id) {
    Base::CPacket packet = MediaPacketForFrame(data, length, true);
    if (!packet.Empty()) FillJpegFrameInfo(packet, length, streamNumber, id);
    return packet;
}

}  // namespace Stream
