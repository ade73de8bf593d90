#include "device/video/StreamSource.h"

#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/stream/MediaPacket.h"

namespace Device {
namespace {

struct StreamSourceFrameId {
    int newFormat = 0;
    int id = 0;
    int format = 0;
    char type = 'A';
    unsigned long long pts = 0;
    int seq = 0;
};

// The identity fields of a queued frame; a packet without a media record
// (never made by the video manager, but possible) logs zeros.
StreamSourceFrameId StreamSourceIdentify(const Base::CPacket& frame) {
    StreamSourceFrameId out;
    const Stream::StreamInfo* info = Stream::GetStreamInfo(frame);
    if (!info || frame.InfoSize() < static_cast<int>(sizeof(Stream::StreamInfo))) return out;
    out.newFormat = info->flags & 0x01;
    out.id = static_cast<uint16_t>(info->streamId);
    out.format = info->format;
    out.type = info->format == Stream::kMediaVideo ? static_cast<char>(info->type) : 'A';
    out.pts = static_cast<unsigned long long>(info->pts);
    out.seq = static_cast<int>(info->seq);
    return out;
}

int64_t StreamSourceDeadline(int milliseconds) {
    return milliseconds >= 0
               ? Board::Clock::MonotonicUs() + static_cast<int64_t>(milliseconds) * 1000
               : 0;
}

}  // namespace

CStreamSource* CStreamSource::Instance(unsigned streamId) {
    // Built together by the first caller, destroyed at exit in reverse order.
    static CStreamSource sources[kSourceCount];
    if (streamId >= kSourceCount) return nullptr;
    return &sources[streamId];
}

CStreamSource* CStreamSource::Instance(int channel, unsigned streamId) {
    if (channel != 0) return nullptr;
    return Instance(streamId);
}

CStreamSource::CStreamSource() : m_capacity(kCapacity) {}

CStreamSource::~CStreamSource() { Close(); }

bool CStreamSource::Open() {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<Base::CMutex> state(m_stateLock);
    if (!m_open.load(std::memory_order_relaxed)) m_open.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> queue(m_queueMutex);
    m_interrupted = false;
    return true;
}

void CStreamSource::Interrupt() {
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        m_interrupted = true;
        MarkWakeup();
    }
    m_queueCond.notify_all();
}

bool CStreamSource::Close() {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<Base::CMutex> state(m_stateLock);
    if (m_open.load(std::memory_order_relaxed)) {
        m_open.store(false, std::memory_order_release);
        {
            // Counted under the queue mutex: a waiter that has just found
            // the queue empty or full cannot miss this wake-up.
            std::lock_guard<std::mutex> queue(m_queueMutex);
            MarkWakeup();
        }
        m_queueCond.notify_all();
    }
    return true;
}

size_t CStreamSource::QueuedFrames() {
    std::lock_guard<std::mutex> queue(m_queueMutex);
    return m_queue.size();
}

int CStreamSource::Waiters() {
    std::lock_guard<std::mutex> queue(m_queueMutex);
    return m_waiters;
}

bool CStreamSource::WaitForWakeup(std::unique_lock<std::mutex>& lock, bool limited,
                                  int64_t deadlineUs) {
    const uint64_t seen = m_wakeups;
    auto woken = [this, seen] { return m_wakeups != seen; };
    ++m_waiters;
    bool wasWoken = true;
    if (limited) {
        wasWoken = Board::Clock::WaitUntil(m_queueCond, lock, deadlineUs, woken);
    } else {
        m_queueCond.wait(lock, woken);
    }
    --m_waiters;
    return wasWoken;
}

Base::CPacket CStreamSource::GetFrame(int milliseconds) {
    const int64_t deadline = StreamSourceDeadline(milliseconds);
    Base::CPacket frame;
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        while (m_queue.empty()) {
            if (m_interrupted) break;
            // Without a limit a closed, empty source would wait forever.
            if (milliseconds < 0 && !IsOpen()) break;
            if (!WaitForWakeup(lock, milliseconds >= 0, deadline)) break;  // timed out
            // Tested only after a wait: a closed source still hands out
            // what it holds.
            if (!IsOpen()) break;
        }
        m_interrupted = false;
        if (!m_queue.empty()) {
            frame = std::move(m_queue.front());
            m_queue.pop_front();
        }
        MarkWakeup();
    }
    m_queueCond.notify_all();  // a producer may wait for room
    return frame;
}

bool CStreamSource::PutFrame(const Base::CPacket& frame, int milliseconds) {
    if (!IsOpen()) return false;
    const int64_t deadline = StreamSourceDeadline(milliseconds);
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        bool logged = false;
        while (static_cast<int>(m_queue.size()) >= m_capacity) {
            if (!logged) {
                BASE_LOG(2, "queue full! wait upload thread, timeout(%dms)\n", milliseconds);
                logged = true;
            }
            const bool wasWoken = WaitForWakeup(lock, milliseconds >= 0, deadline);
            if (!IsOpen()) break;  // closed: append anyway
            if (!wasWoken) {
                if (static_cast<int>(m_queue.size()) >= m_capacity) discard_front();
                break;
            }
        }
        m_queue.push_back(frame);
        MarkWakeup();
    }
    m_queueCond.notify_all();
    return true;
}

void CStreamSource::discard_front() {
    if (m_queue.empty()) return;
    Base::CPacket dropped = std::move(m_queue.front());
    m_queue.pop_front();
    StreamSourceFrameId f = StreamSourceIdentify(dropped);
    BASE_LOG(2,
             "queue full! discard one frame!!! newformat(%d) id(%d) format(%d) type(%c) "
             "pts(%llu) seq(%d)\n",
             f.newFormat, f.id, f.format, f.type, f.pts, f.seq);
    // `dropped` releases its reference here.
}

void CStreamSource::dump_frame_info(const Base::CPacket& frame) {
    if (frame.Empty()) {
        BASE_LOG(2, "empty frame!\n");
        return;
    }
    StreamSourceFrameId f = StreamSourceIdentify(frame);
    BASE_LOG(2, "info: newformat(%d) id(%d) format(%d) type(%c) pts(%llu) seq(%d)\n", f.newFormat,
             f.id, f.format, f.type, f.pts, f.seq);
}

}  // namespace Device
