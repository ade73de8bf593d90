// Stream sources: the seven bounded frame queues between the video
// manager's channel threads (producers) and the media streams (consumers).
//
// Source N carries encoder channel N (0 main, 1 picture, 2 second, 3 third
// stream); 4 to 6 exist but nothing writes to them. A full queue makes the
// producer wait a bounded time for the consumer and then drop the oldest
// frame, so a slow consumer loses old pictures instead of stalling the
// encoder. Only packet handles move through a queue, never frame bytes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "src/base/src/Mutex.h"
#include "src/base/src/Packet.h"

namespace Device {

class IStreamSource {
   public:
    virtual ~IStreamSource() = default;
    virtual bool Open() = 0;
    virtual bool Close() = 0;
    // The oldest queued frame, or an empty packet when none arrived within
    // the time-out (milliseconds; below 0 waits without limit) or the
    // source was closed while waiting.
    virtual Base::CPacket GetFrame(int milliseconds) = 0;
    // Ends the consumer's current or next wait in GetFrame at once (an
    // empty packet when nothing is queued): a consumer being stopped need
    // not wait for its time-out.
    virtual void Interrupt() = 0;
};

class CStreamSource : public IStreamSource {
   public:
    static constexpr unsigned kSourceCount = 7;
    static constexpr int kCapacity = 16;

    // Source `streamId`, or null for 7 and above.
    static CStreamSource* Instance(unsigned streamId);
    // The media streams' form: null unless the channel is 0.
    static CStreamSource* Instance(int channel, unsigned streamId);

    CStreamSource();
    ~CStreamSource() override;
    CStreamSource(const CStreamSource&) = delete;
    CStreamSource& operator=(const CStreamSource&) = delete;

    // Open and Close only flip the open flag; queued frames survive both.
    // Close wakes every waiting producer and consumer.
    bool Open() override;
    bool Close() override;
    Base::CPacket GetFrame(int milliseconds) override;
    // Open clears an interrupt nobody took.
    void Interrupt() override;

    // Appends a frame (one more reference, no copy). False without doing
    // anything when the source is not open. On a full queue waits up to
    // the time-out (below 0: without limit) for the consumer, then drops
    // the oldest frame. A producer woken by Close still appends, so the
    // queue may then hold one frame above the capacity.
    bool PutFrame(const Base::CPacket& frame, int milliseconds);

    bool IsOpen() const { return m_open.load(std::memory_order_acquire); }
    // Frames queued now, and threads blocked in GetFrame or PutFrame
    // (diagnostics and tests).
    size_t QueuedFrames();
    int Waiters();

    // Logs one frame's identity (diagnostics).
    static void dump_frame_info(const Base::CPacket& frame);

   private:
    // Removes and logs the oldest frame; the queue mutex is held.
    void discard_front();
    // Bumps the wake-up count; the queue mutex is held. Waiters compare it
    // to tell a real wake-up from the end of a clock slice.
    void MarkWakeup() { ++m_wakeups; }
    // One wait on the queue condition for a wake-up or the deadline (none
    // when `limited` is false); false when the deadline passed.
    bool WaitForWakeup(std::unique_lock<std::mutex>& lock, bool limited, int64_t deadlineUs);

    Base::CMutex m_stateLock;  // serialises Open and Close
    std::atomic<bool> m_open{false};
    std::deque<Base::CPacket> m_queue;
    const int m_capacity;
    std::mutex m_queueMutex;
    // One condition for both directions; std::condition_variable measures
    // its waits on the monotonic clock, and the limits come from the clock
    // seam, so wall-clock steps never stretch or cut a wait.
    std::condition_variable m_queueCond;
    uint64_t m_wakeups = 0;
    bool m_interrupted = false;  // under the queue mutex
    int m_waiters = 0;
};

}  // namespace Device
