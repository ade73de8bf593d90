// Frames written into a frame store and offered to packet lists, as the
// session's intake does, from records the feed keeps (no packet queue).
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>

#include "cloudstream/buffers/PacketListManager.h"
#include "cloudstream/buffers/StreamBufMgr.h"

namespace CloudTest {

constexpr int64_t kFeedWallBase = 1700000000000LL;  // the manual clock's wall start

struct FeedFrame {
    uint32_t start;       // stream ms
    bool key = false;
    bool video = true;
    int span = 40;
    uint32_t length = 100;
    int64_t cameraTime = 0;  // 0: kFeedWallBase + start
};

// How the session's intake describes a queued frame record to the store
// and the lists: span is the frame's duration in ms.
inline StreamFrameDesc DescribeFrame(const MediaFrameHeader& frame, int span) {
    StreamFrameDesc d{};
    d.mediaType = frame.mediaType;
    d.isKey = MediaFrameIsKey(frame);
    d.span = span;
    d.length = static_cast<int>(frame.length);
    d.startTime = frame.timeStamp;
    d.seq = frame.packetValue;
    return d;
}

class FrameFeed {
   public:
    explicit FrameFeed(StreamBufMgr& store) : store_(store) {}

    // Writes the frame and offers it to the lists; the packet (already
    // released when no list took it).
    StreamPacket* Write(const FeedFrame& f, std::initializer_list<PacketListManager*> lists,
                        int* dropped = nullptr) {
        MediaFrameHeader r{};
        r.mediaType = f.video ? kMediaFrameVideo : kMediaFrameAudio;
        r.frameType = f.key ? 'I' : 'P';
        r.timeMs = static_cast<uint64_t>(f.cameraTime ? f.cameraTime : kFeedWallBase + f.start);
        r.timeStamp = f.start;
        r.packetValue = seq_++;
        r.length = f.length;
        records_.push_back(r);
        StreamFrameDesc d{};
        d.mediaType = r.mediaType;
        d.isKey = f.key;
        d.span = f.span;
        d.length = static_cast<int>(f.length);
        d.startTime = f.start;
        d.seq = r.packetValue;
        StreamBufLock lock(store_);
        StreamPacket* p = store_.GetWriteStreamBuffer(&records_.back(), d, &video_, &audio_, 1);
        if (!p) return nullptr;
        for (PacketListManager* list : lists) {
            int n = 0;
            list->RecallWriteBuffer(p, d, &n);
            if (dropped) *dropped += n;
        }
        store_.ReleaseIfUnused(p);
        return p;
    }

    // `count` frames from `start`, `step` ms apart, a key frame every `gop`.
    void WriteRun(uint32_t start, int count, int step, int gop,
                  std::initializer_list<PacketListManager*> lists, int* dropped = nullptr) {
        for (int i = 0; i < count; ++i) {
            FeedFrame f;
            f.start = start + static_cast<uint32_t>(i * step);
            f.key = i % gop == 0;
            Write(f, lists, dropped);
        }
    }

    StreamVideoConfig video_{};
    StreamAudioConfig audio_{};

   private:
    StreamBufMgr& store_;
    std::deque<MediaFrameHeader> records_;  // stable addresses
    uint32_t seq_ = 0;
};

}  // namespace CloudTest
