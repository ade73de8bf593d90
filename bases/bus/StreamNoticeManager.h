// The direct path of every encoded frame from its producer (the video and
// audio managers) to the listener the adaptor installs while streaming.
//
// Each listener place is one atomic function pointer: a frame delivered
// while the listener changes reaches either the old or the new one, and a
// listener being removed may still receive frames already in delivery.
// No lock, no allocation, no copy: one load and one indirect call.
#pragma once

#include <atomic>
#include <cstdint>

namespace Stream {
struct StreamInfo;  // the 72-byte media record, src/stream/MediaPacket.h
}

namespace Manager {

class IStreamNoticeManager {
public:
    // listener(header, payload, length); called on the producer's thread,
    // concurrently from several producers. The result is ignored.
    using StreamCallback = int (*)(const Stream::StreamInfo* header, const void* payload,
                                   int length);
    // listenerEx(header, piece pointers, piece lengths, piece count): the
    // payload in pieces, in order.
    using StreamCallbackEx = int (*)(const Stream::StreamInfo* header, const uint8_t* const* pieces,
                                     const uint32_t* lengths, uint32_t count);

    // The manager; never null.
    static IStreamNoticeManager* Instance();

    virtual ~IStreamNoticeManager() = default;
    // Install a listener; null removes it. Always true.
    virtual bool SetStreamCallback(StreamCallback callback) = 0;
    virtual bool SetStreamCallbackEx(StreamCallbackEx callback) = 0;
    // Hand a frame to the listener, if any. Always true.
    virtual bool NotifyStream(const Stream::StreamInfo* header, const void* payload,
                              int length) = 0;
    virtual bool NotifyStreamEx(const Stream::StreamInfo* header, const uint8_t* const* pieces,
                                const uint32_t* lengths, uint32_t count) = 0;
};

namespace Internal {

class CStreamNoticeManager : public IStreamNoticeManager {
public:
    CStreamNoticeManager() = default;

    bool SetStreamCallback(StreamCallback callback) override {
        m_callback.store(callback, std::memory_order_release);
        return true;
    }
    bool SetStreamCallbackEx(StreamCallbackEx callback) override {
        m_callbackEx.store(callback, std::memory_order_release);
        return true;
    }
    bool NotifyStream(const Stream::StreamInfo* header, const void* payload,
                      int length) override {
        StreamCallback callback = m_callback.load(std::memory_order_acquire);
        if (callback) callback(header, payload, length);
        return true;
    }
    bool NotifyStreamEx(const Stream::StreamInfo* header, const uint8_t* const* pieces,
                        const uint32_t* lengths, uint32_t count) override {
        StreamCallbackEx callback = m_callbackEx.load(std::memory_order_acquire);
        if (callback) callback(header, pieces, lengths, count);
        return true;
    }

private:
    std::atomic<StreamCallback> m_callback{nullptr};
    std::atomic<StreamCallbackEx> m_callbackEx{nullptr};
};

static_assert(std::atomic<IStreamNoticeManager::StreamCallback>::is_always_lock_free,
              "listener place is a lock-free pointer");

}  // namespace Internal
}  // namespace Manager
