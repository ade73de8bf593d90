#include "src/media/MediaStream.h"

#include <iterator>
#include <mutex>

#include "src/base/src/Log.h"

namespace Media {

bool CStreamBase::StartByWrapper(const std::shared_ptr<CMediaStreamImpl>& wrapper) {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<Base::CMutex> lock(m_mutex);
    mWrappers.insert(wrapper);
    CheckAndStartStop();
    return true;
}

bool CStreamBase::StopByWrapper(const std::shared_ptr<CMediaStreamImpl>& wrapper) {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<Base::CMutex> lock(m_mutex);
    mWrappers.erase(wrapper);
    CheckAndStartStop();
    return true;
}

void CStreamBase::CheckAndStartStop() {
    for (auto it = mWrappers.begin(); it != mWrappers.end();) {
        it = it->expired() ? mWrappers.erase(it) : std::next(it);
    }
    BASE_LOG(2, "mStarted(%d) mWrappers size(%d)\n", mStarted ? 1 : 0,
             static_cast<int>(mWrappers.size()));
    if (mStarted && mWrappers.empty()) {
        mStarted = false;
        StopByBase();
    } else if (!mStarted && !mWrappers.empty()) {
        mStarted = true;
        StartByBase();
    }
}

bool CStreamBase::IsStarted() {
    std::lock_guard<Base::CMutex> lock(m_mutex);
    return mStarted;
}

size_t CStreamBase::WrapperCount() {
    std::lock_guard<Base::CMutex> lock(m_mutex);
    return mWrappers.size();
}

CMediaStreamImpl::CMediaStreamImpl(std::shared_ptr<CStreamBase> stream)
    : m_stream(std::move(stream)) {}

bool CMediaStreamImpl::Attach(const Sink& sink, int* handle) {
    return m_stream->Attach(sink, handle);
}

bool CMediaStreamImpl::Detach(int handle) { return m_stream->Detach(handle); }

bool CMediaStreamImpl::Start() { return m_stream->StartByWrapper(shared_from_this()); }

bool CMediaStreamImpl::Stop() { return m_stream->StopByWrapper(shared_from_this()); }

bool CMediaStreamImpl::GetVideoFormat(Device::VideoFormat& format) {
    return m_stream->GetVideoFormat(format);
}

bool CMediaStreamImpl::GetAudioFormat(Device::AudioFormat& format) {
    return m_stream->GetAudioFormat(format);
}

}  // namespace Media
