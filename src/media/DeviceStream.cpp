#include "src/media/DeviceStream.h"

#include <cstddef>
#include <string>
#include <unordered_map>

#include "device/video/StreamSource.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/manager/WorkLogManager.h"
#include "src/media/DeviceAccess.h"
#include "src/stream/MediaPacket.h"

namespace Media {
namespace {

struct DeviceStreamKey {
    int channel;
    int stream;
    bool operator==(const DeviceStreamKey& other) const {
        return channel == other.channel && stream == other.stream;
    }
};

struct DeviceStreamKeyHash {
    size_t operator()(const DeviceStreamKey& key) const {
        return static_cast<size_t>(key.stream + 16 * key.channel);
    }
};

struct DeviceStreamRegistry {
    std::mutex mutex;
    std::unordered_map<DeviceStreamKey, std::shared_ptr<CStreamBase>, DeviceStreamKeyHash> streams;
};

DeviceStreamRegistry& DeviceStreams() {
    // The stream sources are built first so that they are destroyed after
    // the streams at exit: a stream still running then is joined while
    // its source exists.
    static const bool sourcesFirst = Device::CStreamSource::Instance(0u) != nullptr;
    (void)sourcesFirst;
    static DeviceStreamRegistry registry;
    return registry;
}

bool DeviceStreamIsKeyFrame(uint8_t type) { return type == 'I' || type == 'R'; }

}  // namespace

std::shared_ptr<CStreamBase> CDeviceStream::Instance(int channel, int stream) {
    if (channel < 0 || channel > kMaxChannel) {
        BASE_LOG(8, "unsupported channel(%d)\n", channel);
        return nullptr;
    }
    if (stream < 0 || stream > kMaxStream) {
        BASE_LOG(8, "unsupported stream id(%d)\n", stream);
        return nullptr;
    }
    DeviceStreamRegistry& registry = DeviceStreams();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::shared_ptr<CStreamBase>& entry = registry.streams[DeviceStreamKey{channel, stream}];
    if (!entry) entry = std::make_shared<CDeviceStream>(channel, stream);
    return entry;
}

CDeviceStream::CDeviceStream(int channel, int stream)
    : Base::CLoopThread("MediaStream"),
      m_channel(channel),
      m_stream(stream),
      m_statistics(stream == 0 || stream == 2),
      m_videoWatch(stream == 0) {}

CDeviceStream::~CDeviceStream() {
    // The body must not outlive the object.
    StopThread();
}

bool CDeviceStream::Attach(const Sink& sink, int* handle) { return m_sinks.Attach(sink, handle); }

bool CDeviceStream::Detach(int handle) { return m_sinks.Detach(handle); }

bool CDeviceStream::GetVideoFormat(Device::VideoFormat& format) {
    // The encoder accessor takes the channel as its flag: only channel 0
    // has an encoder.
    Device::IVideoEncoder* encoder = Device::IVideoEncoder::Instance(m_channel);
    if (!encoder) return false;
    return encoder->GetVideoFormat(m_stream, format);
}

bool CDeviceStream::GetAudioFormat(Device::AudioFormat& format) {
    Device::IAudioEncoder* encoder = Device::IAudioEncoder::Instance(m_channel);
    if (!encoder) return false;
    return encoder->GetAudioFormat(m_stream, format);
}

bool CDeviceStream::StartByWrapper(const std::shared_ptr<CMediaStreamImpl>& wrapper) {
    CStreamBase::StartByWrapper(wrapper);
    Settle();
    return true;
}

bool CDeviceStream::StopByWrapper(const std::shared_ptr<CMediaStreamImpl>& wrapper) {
    CStreamBase::StopByWrapper(wrapper);
    Settle();
    return true;
}

bool CDeviceStream::StartByBase() {
    BASE_LOG(2, "tracepoint\n");
    // A running loop keeps running (also one a sink asked to stop during
    // this packet); a missing thread is started by Settle.
    m_stopRequested = false;
    return true;
}

bool CDeviceStream::StopByBase() {
    BASE_LOG(2, "tracepoint\n");
    // On the stream's own thread this is all that happens: the loop ends
    // after the current packet and the thread is joined by the next start
    // or stop of a handle, or at destruction. A thread that joined itself
    // would wait forever.
    m_stopRequested = true;
    return true;
}

bool CDeviceStream::OnLoopThread() const {
    return m_loopThread.load() == std::this_thread::get_id();
}

void CDeviceStream::Settle() {
    if (OnLoopThread()) return;
    std::lock_guard<std::mutex> run(m_runMutex);
    for (;;) {
        bool want;
        bool live;
        bool ended;
        {
            std::lock_guard<Base::CMutex> lock(m_mutex);
            want = mStarted;
            live = m_threadLive;
            ended = m_loopEnded;
        }
        if (live && (ended || !want)) {
            // Waits for the loop to finish its current packet; a wait for
            // one is cut short.
            if (!want) {
                Device::CStreamSource* source =
                    Device::CStreamSource::Instance(m_channel, static_cast<unsigned>(m_stream));
                if (source) source->Interrupt();
            }
            StopThread();
            std::lock_guard<Base::CMutex> lock(m_mutex);
            m_threadLive = false;
            m_loopEnded = false;
            continue;  // a sink may have started the stream meanwhile
        }
        if (!live && want) {
            {
                std::lock_guard<Base::CMutex> lock(m_mutex);
                m_stopRequested = false;
                m_loopEnded = false;
                m_threadLive = true;
            }
            if (!StartThread()) {
                std::lock_guard<Base::CMutex> lock(m_mutex);
                m_threadLive = false;
            }
        }
        return;
    }
}

bool CDeviceStream::LoopShouldEnd() {
    if (WaitSignal(0) < 0) return true;
    std::lock_guard<Base::CMutex> lock(m_mutex);
    if (!m_stopRequested) return false;
    m_loopEnded = true;
    return true;
}

void CDeviceStream::ThreadProc() {
    m_loopThread.store(std::this_thread::get_id());
    BASE_LOG(2, "__begin!\n");
    StreamLoop();
    BASE_LOG(2, "__end!\n");
    m_loopThread.store(std::thread::id());
}

void CDeviceStream::StreamLoop() {
    Device::CStreamSource* source =
        Device::CStreamSource::Instance(m_channel, static_cast<unsigned>(m_stream));
    if (!source || !source->Open()) {
        BASE_LOG(8, "open stream source failed! source(%p)\n", static_cast<void*>(source));
        return;
    }
    ClearStatistics();

    // The device type is a fixed capability of the product: read once per
    // start, not once per packet.
    bool watch = m_videoWatch;
    if (watch) {
        std::string type;
        if (Detail::DeviceStreamValue("DeviceType", &type) &&
            (type == "NVR" || type == "Gateway")) {
            watch = false;
        }
    }

    for (;;) {
        const int64_t now = Board::Clock::MonotonicMs();
        if (watch) CheckNoData(now);
        Base::CPacket packet = source->GetFrame(kFrameWaitMs);
        if (!packet.Empty()) {
            if (m_statistics) UpdateStatistics(now, packet);
            m_sinks.Deliver(packet);
        }
        if (LoopShouldEnd()) {
            packet.Reset();
            source->Close();
            return;
        }
    }
}

void CDeviceStream::ClearStatistics() {
    m_stat = Statistics();
    // A stream started again counts its 60 s from its first check, not
    // from the last video of its previous run.
    m_haveVideoTime = false;
    m_lastVideoMs = 0;
}

void CDeviceStream::UpdateStatistics(int64_t now, const Base::CPacket& packet) {
    const Stream::StreamInfo* info = Stream::GetStreamInfo(packet);
    if (!info || packet.InfoSize() < static_cast<int>(sizeof(Stream::StreamInfo)) ||
        info->format != Stream::kMediaVideo) {
        return;
    }
    const int64_t size = packet.Size();
    Statistics& s = m_stat;
    if (DeviceStreamIsKeyFrame(info->type)) {
        if (s.haveKey) {
            const double dt = static_cast<double>(now - s.keyTimeMs) * 0.001;
            // A time stamp that went back counts like an equal one.
            const double dp = static_cast<double>(static_cast<int64_t>(info->pts - s.keyPtsMs)) * 0.001;
            const double bits = 8.0 * static_cast<double>(s.bytes);
            const double frames = static_cast<double>(s.frames);
            // Two key frames in the same millisecond, or with equal time
            // stamps, have no rate: the terms are left at 0 and the
            // averages unchanged.
            double wallRate = 0;
            double wallFps = 0;
            double ptsRate = 0;
            double ptsFps = 0;
            if (dt > 0) {
                const double seconds = s.wallSeconds + dt;
                s.wallAverage = (bits + s.wallAverage * s.wallSeconds) / seconds;
                s.wallSeconds = seconds;
                wallRate = bits / dt;
                wallFps = frames / dt;
            }
            if (dp > 0) {
                const double seconds = s.ptsSeconds + dp;
                s.ptsAverage = (bits + s.ptsAverage * s.ptsSeconds) / seconds;
                s.ptsSeconds = seconds;
                ptsRate = bits / dp;
                ptsFps = frames / dp;
            }
            BASE_LOG(2, "v[%d,%d](%.2f/%.2f)Kbps %.2ffps, PTS(%.2f/%.2f)Kbps %.2ffps\n", m_channel,
                     m_stream, wallRate / 1024, s.wallAverage / 1024, wallFps, ptsRate / 1024,
                     s.ptsAverage / 1024, ptsFps);
        }
        s.haveKey = true;
        s.keyTimeMs = now;
        s.keyPtsMs = info->pts;
        s.bytes = size;
        s.frames = 1;
    } else {
        s.bytes += size;
        s.frames += 1;
    }
    m_haveVideoTime = true;
    m_lastVideoMs = now;
}

void CDeviceStream::CheckNoData(int64_t now) {
    if (!m_haveVideoTime) {
        m_haveVideoTime = true;
        m_lastVideoMs = now;
    }
    const int64_t elapsed = now - m_lastVideoMs;
    if (elapsed <= kNoVideoMs) return;
    BASE_LOG(2, "no video data, elasped(%ds)\n", static_cast<int>(elapsed / 1000));
    if (!m_haveReport || now - m_lastReportMs > kWorkLogSpacingMs) {
        m_haveReport = true;
        m_lastReportMs = now;
        if (Manager::IWorkLogManager* log = Manager::IWorkLogManager::Instance(0)) {
            log->WriteWorkLog(11, "dsts", "stream", "chn,%d|strm,%d|exp,no_vid", m_channel,
                              m_stream);
        }
    }
    Detail::DeviceRestart("reboot_by_no_video");
}

}  // namespace Media
