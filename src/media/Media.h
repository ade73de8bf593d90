// The media component: live streams of encoded packets for the program's
// consumers, by channel and stream number.
//
// Channels count from 0: first the device's local video inputs (one on
// this hardware), then the remote channels the remote-channel manager
// keeps. Stream numbers 0, 1 and 2 pass through to the device's stream
// sources (0 main video, 1 pictures, 2 second video).
//
// A consumer takes a handle (IMediaStream) from GetStream, attaches its
// sinks and starts the handle. Handles of one (channel, stream) share one
// stream, which runs while at least one handle is started.
#pragma once

#include <json/value.h>

#include <memory>

#include "device/audio/IAudioEncoder.h"
#include "device/video/IVideoEncoder.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Function.h"
#include "src/base/src/Packet.h"

namespace Media {

// Receives each packet by reference on the stream's thread. It must not
// keep the reference past the call; copying the packet shares its block.
using Sink = Base::TFunction<void(const Base::CPacket&)>;

class IMediaStream {
public:
    virtual ~IMediaStream() = default;
    // Adds a sink; *handle gets its handle (from 1), or 0 when the
    // stream's 16 places are taken.
    virtual bool Attach(const Sink& sink, int* handle) = 0;
    // Removes the sink with this handle; 0 does nothing.
    virtual bool Detach(int handle) = 0;
    // Start and stop this handle. The handle must be owned by a
    // std::shared_ptr (GetStream makes it so); otherwise both throw
    // std::bad_weak_ptr.
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // False when the channel has no encoder or it does not know the stream.
    virtual bool GetVideoFormat(Device::VideoFormat& format) = 0;
    virtual bool GetAudioFormat(Device::AudioFormat& format) = 0;
};

class IMedia {
public:
    class IFactory : public Base::Detail::TFactory<IMedia> {
    public:
        using TFactory::TFactory;
    };

    virtual ~IMedia() = default;
    // Starts the remote-channel manager (it loads "RemoteChannel"); true.
    virtual bool Start() = 0;
    // Stops it (it forgets its remote streams); true.
    virtual bool Stop() = 0;
    // Local and remote channel counts; true.
    virtual bool GetChannelCount(int& local, int& remote) = 0;
    // Copies the remote channels' entries of "RemoteChannel" to
    // list[local] ... list[local + remote - 1]; lower entries are left
    // alone.
    virtual bool GetChannelList(Json::Value& list) = 0;
    // Describes remote channel `channel` (numbered after the local ones);
    // false for a local or an unknown channel.
    virtual bool SetChannelInfo(int channel, const Json::Value& info) = 0;
    // A new handle on the shared stream of (channel, stream); empty for
    // an unknown channel or a stream that cannot be made.
    virtual std::shared_ptr<IMediaStream> GetStream(int channel, int stream) = 0;
    // By a remote device's channel id (remote media components answer it;
    // this device's component answers empty).
    virtual std::shared_ptr<IMediaStream> GetStreamById(const char* channelId, int stream) = 0;
};

}  // namespace Media
