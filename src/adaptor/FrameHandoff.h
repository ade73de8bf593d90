// Every encoded frame on its way to the camera core: the media record of a
// producer becomes the core's frame record (channel, time, codec
// description) and goes to the core's send_frame; pictures become the core's
// thumbnail instead.
//
// Threads: called on the producers' threads at once; nothing is kept
// between frames and no lock is taken. The payload and the piece list live
// only during the call.
#pragma once

#include <cstdint>
#include <functional>

#include "device/audio/IAudioEncoder.h"
#include "device/video/IVideoEncoder.h"
#include "src/adaptor/CoreFace.h"

namespace Stream {
struct StreamInfo;
}

namespace Adaptor {

class CFrameHandoff {
public:
    // The codec description of an encoder channel or audio stream; both
    // leave the output alone for an id they do not serve.
    using VideoDescriber = std::function<bool(int streamId, Device::VideoInfo& info)>;
    using AudioDescriber = std::function<bool(int streamId, Device::AudioFormat& format)>;

    CFrameHandoff(VideoDescriber video, AudioDescriber audio, CoreFace core);

    // A frame with a contiguous payload (mode 0): -1 for no record or a media
    // type other than 1, 2 and 4, else the core's result.
    int OnFrame(const Stream::StreamInfo* header, const void* payload) const;
    // A frame in pieces (mode 1), the same results.
    int OnPieces(const Stream::StreamInfo* header, const uint8_t* const* pieces,
                 const uint32_t* lengths, uint32_t count) const;
    // A packet of the picture stream: the core's channel-0 thumbnail.
    int OnPicture(const void* data, int length) const;

private:
    int Hand(const Stream::StreamInfo* header, const void* data, const void* payload, int mode) const;

    VideoDescriber m_video;
    AudioDescriber m_audio;
    CoreFace m_core;
};

}  // namespace Adaptor
