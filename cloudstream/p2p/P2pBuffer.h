// Per-viewer live readers of a cloud session's stream: every P2P live viewer
// reads through its own play handle, a packet list over the session's frame
// store holding at most 8000 ms. One handle is always kept ready, so a new
// viewer starts from the newest key frame already buffered.
//
// A read gives one stream record: [u32 big-endian block length = 16 + L]
// [u8 kind][u8 flag][u16 span][u32 L][u32 time stamp][u32 second value] and
// L payload bytes (little-endian fields). A key frame carrying the stream
// configuration comes as the video configuration record, the audio one
// (only with an audio codec), the frame record, then the frame's UTC time
// (i64 ms) not counted in any record.
//
// The handle list and every read run under the frame store's lock; the QoS
// collector is reached outside it.
//
// Results: bytes of a record, 0 nothing (or a buffer too small: the packet
// is gone); 1 or 0 for the handle operations.
#pragma once

#include <cstdint>
#include <vector>

#include "cloudstream/buffers/PacketListManager.h"
#include "cloudstream/quality/QosCollector.h"

struct MediaFrameHeader;

// The six QoS counters of a live play handle: dropped, input, output
// frames, middle and slow key-frame groups, bytes sent.
struct P2pPlayHandleStat {
    int32_t counters[6];
};

enum {
    kP2pRecordHeader = 20,
    kP2pConfigWords = 8,
    kP2pUtcBytes = 8,
    kP2pLiveDurationMs = 8000,
    // Two configuration records (header and two codec words each) and the
    // frame record header, beside the largest parameter sets and audio
    // configuration.
    kP2pHeaderArea = 76 + 512 + 512,
};

class P2pPlayHandle : public PacketListManager {
   public:
    P2pPlayHandle(StreamBufMgr* store, int streamIndex, int channel, int seq);
    ~P2pPlayHandle();

    // buffer null closes the reader (statistics stopped; with size 0 the
    // handle leaves the QoS collector). *withConfig: 1 for a key frame with
    // the configuration.
    int GetP2PData(uint8_t* buffer, int size, int32_t* withConfig, bool first);
    // Takes the next packet and copies its frame record (zeros when none);
    // 1 when a packet was taken.
    int GetFrameInfo(MediaFrameHeader* out);
    void StopStat() { m_qos.Stop(); }
    P2pPlayHandleStat TakeStat();

   private:
    int BuildHeader(StreamPacket* packet, bool* withConfig);

    StreamBufMgr* m_store;
    int m_streamIndex;
    int m_channel;
    StreamFrameInfo m_frameInfo{};
    uint8_t m_headerArea[kP2pHeaderArea];
    StreamQos m_qos;
};

class P2pBuffer {
   public:
    P2pBuffer() = default;
    ~P2pBuffer();
    P2pBuffer(const P2pBuffer&) = delete;
    P2pBuffer& operator=(const P2pBuffer&) = delete;

    // Binds the store and makes the first, ready handle; the next sequence.
    int Init(StreamBufMgr* store, int streamIndex, int channel);
    // The ready handle (a new one takes its place); null without a store.
    void* GetPlayHandle();
    int ReleasePlayHandle(void* handle);
    // The handle's read when it is listed, else 0. frameInfo: an int32 that
    // receives the configuration flag (may be null).
    int GetP2PData(void* handle, uint8_t* buffer, int size, void* frameInfo, int first);
    int GetPlayHandleStat(void* handle, P2pPlayHandleStat* out);
    // A newly written packet to every handle; the caller holds the store's lock.
    void RecallWriteBuffer(StreamPacket* packet, const StreamFrameDesc& desc);
    void ClearAllBuffers();
    // Handles holding at least threshold packets drop their oldest group;
    // *count the largest dropped or held count.
    void DropBuffers(int threshold, int* count);
    int GetMaxBufferCount();
    int HandleCount();

   private:
    void MakeHandle();
    bool Listed(const void* handle) const;

    std::vector<P2pPlayHandle*> m_handles;
    StreamBufMgr* m_store = nullptr;
    int m_streamIndex = -1;
    int m_channel = -1;
    int m_nextSeq = 1;
};

// The frame record of a live handle's next packet (zeros when none); 0, or
// -1 without a handle.
int P2pPlayHandleGetFrameInfo(void* handle, void* frameInfo);
