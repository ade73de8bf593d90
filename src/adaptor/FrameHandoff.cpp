#include "src/adaptor/FrameHandoff.h"

#include <utility>

#include "sdk/api/cc_api.h"
#include "bases/common/media_frame.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/stream/MediaPacket.h"

namespace Adaptor {

namespace {

// Encoder channel 0 is the core's main channel, 2 its second; the cloud
// library refuses anything on channel 2.
uint16_t HandoffChannel(int streamId) {
    if (streamId == Stream::kStreamMain) return 0;
    if (streamId == Stream::kStreamSecond) return 1;
    return 2;
}

}  // namespace

CFrameHandoff::CFrameHandoff(VideoDescriber video, AudioDescriber audio, CoreFace core)
    : m_video(std::move(video)), m_audio(std::move(audio)), m_core(std::move(core)) {}

int CFrameHandoff::OnFrame(const Stream::StreamInfo* header, const void* payload) const {
    return Hand(header, payload, payload, 0);
}

int CFrameHandoff::OnPieces(const Stream::StreamInfo* header, const uint8_t* const* pieces,
                            const uint32_t* lengths, uint32_t count) const {
    MediaFramePieces list{pieces, lengths, count};
    return Hand(header, &list, nullptr, 1);
}

int CFrameHandoff::OnPicture(const void* data, int length) const { return m_core.set_thumbnail(0, data, length); }

int CFrameHandoff::Hand(const Stream::StreamInfo* header, const void* data, const void* payload,
                        int mode) const {
    if (!header) return -1;
    cc_media_frame frame{};
    frame.channel = HandoffChannel(header->streamId);
    frame.stream = static_cast<uint16_t>(header->streamNumber);
    frame.time = header->utcTime ? header->utcTime : static_cast<uint64_t>(Board::Clock::WallMs());
    frame.time_stamp = static_cast<uint32_t>(header->pts);
    frame.packet_value = header->seq;
    frame.media_type = header->format;
    frame.flags = header->flags & 0x07;
    frame.marker = header->marker & 0x01;
    switch (header->format) {
        case Stream::kMediaVideo: {
            frame.codec = header->codec;
            frame.frame_type = header->type;
            Device::VideoInfo info{};
            if (m_video) m_video(header->streamId, info);
            frame.codec_param1 = static_cast<uint32_t>(info.width);
            frame.codec_param2 = static_cast<uint32_t>(info.height);
            break;
        }
        case Stream::kMediaAudio: {
            frame.codec = header->codec;
            Device::AudioFormat format{};
            if (m_audio) m_audio(header->streamId, format);
            frame.frame_type = static_cast<uint8_t>(format.channels);
            frame.codec_param1 = static_cast<uint32_t>(format.sampleRate);
            frame.codec_param2 = static_cast<uint32_t>(format.bitWidth);
            break;
        }
        case Stream::kMediaPicture:
            // Pictures arrive whole; the pieces form has no single payload to give.
            return m_core.set_thumbnail(0, payload, static_cast<int>(header->length));
        default: return -1;
    }
    frame.data = data;
    frame.length = header->length;
    if (frame.frame_type == 'I' || frame.frame_type == 'R') {
        BASE_LOG(2, "set key frame, size:%d  type == %d\n", static_cast<int>(frame.length), mode);
    }
    return m_core.send_frame(&frame, mode);
}

}  // namespace Adaptor
