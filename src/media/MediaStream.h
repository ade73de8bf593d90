// Stream handles and the shared stream behind them.
//
// A CStreamBase is shared by every handle on its (channel, stream). It
// keeps weak references to the handles that are started and runs its
// source while at least one of them still exists: the first start starts
// it, the last stop stops it. A handle destroyed while started is noticed
// at the next start or stop of any handle.
#pragma once

#include <cstddef>
#include <memory>
#include <set>

#include "src/base/src/Mutex.h"
#include "src/media/Media.h"

namespace Media {

class CMediaStreamImpl;

class CStreamBase {
public:
    CStreamBase() = default;
    virtual ~CStreamBase() = default;
    CStreamBase(const CStreamBase&) = delete;
    CStreamBase& operator=(const CStreamBase&) = delete;

    virtual bool Attach(const Sink& sink, int* handle) = 0;
    virtual bool Detach(int handle) = 0;
    virtual bool GetVideoFormat(Device::VideoFormat& format) = 0;
    virtual bool GetAudioFormat(Device::AudioFormat& format) = 0;
    // Adds / removes a started handle, then checks; true.
    virtual bool StartByWrapper(const std::shared_ptr<CMediaStreamImpl>& wrapper);
    virtual bool StopByWrapper(const std::shared_ptr<CMediaStreamImpl>& wrapper);
    // Start and stop the source; called by the check with the mutex held.
    virtual bool StartByBase() = 0;
    virtual bool StopByBase() = 0;

    // Whether the stream counts itself started, and the started handles
    // it holds (expired ones included until the next check).
    bool IsStarted();
    size_t WrapperCount();

protected:
    // Drops expired handles, then starts or stops the source when the
    // set became non-empty or empty. m_mutex is held.
    void CheckAndStartStop();

    Base::CMutex m_mutex;
    bool mStarted = false;
    std::set<std::weak_ptr<CMediaStreamImpl>, std::owner_less<std::weak_ptr<CMediaStreamImpl>>>
        mWrappers;
};

// One consumer's handle: forwards to the shared stream. Start and Stop
// hand the stream a shared reference to this handle, so the handle must
// be owned by a std::shared_ptr.
class CMediaStreamImpl : public IMediaStream,
                         public std::enable_shared_from_this<CMediaStreamImpl> {
public:
    explicit CMediaStreamImpl(std::shared_ptr<CStreamBase> stream);
    // Does not stop the stream: the stream notices at its next check.
    ~CMediaStreamImpl() override = default;

    bool Attach(const Sink& sink, int* handle) override;
    bool Detach(int handle) override;
    bool Start() override;
    bool Stop() override;
    bool GetVideoFormat(Device::VideoFormat& format) override;
    bool GetAudioFormat(Device::AudioFormat& format) override;

    const std::shared_ptr<CStreamBase>& Stream() const { return m_stream; }

private:
    std::shared_ptr<CStreamBase> m_stream;
};

}  // namespace Media
