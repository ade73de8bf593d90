#include "private/mainprocess/sdcard/sdcard_stream_buffer.h"

#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceInfo.h"

SdcardStreamBuffer::SdcardStreamBuffer(SdcardRecordCallback callback)
    : QuillBase::CLoopThread("SDCardCallback", kSdcardStreamStack, -1), m_callback(callback) {
    m_buffer.SetBufDur(kSdcardStreamBufferMs);
}

SdcardStreamBuffer::~SdcardStreamBuffer() { Stop(); }

void SdcardStreamBuffer::Start() {
    if (m_running) return;
    m_callbackFlag = 0;
    m_keySeen = 0;
    m_buffer.Init();
    m_buffer.SetBufDur(kSdcardStreamBufferMs);
    m_running = 1;
    StartThread();
}

void SdcardStreamBuffer::SetCallbackFlag(uint8_t flag) {
    m_keySeen = 0;
    m_callbackFlag = flag;
    SDK_LOG(2, "sdcard stream callback is %s\n", flag == 1 ? "enabled" : "disabled");
    SignalThread(1);
}

void SdcardStreamBuffer::Write(const MediaFrameHeader* frame) {
    if (!m_running || !frame) return;
    if (m_buffer.WriteStreamBuffer(frame)) SignalThread(1);  // wake the reader at once
}

void SdcardStreamBuffer::Stop() {
    if (!m_running) return;
    m_running = 0;
    StopThread();
    m_buffer.Uninit();
}

void SdcardStreamBuffer::ThreadProc() {
    SDK_LOG(2, "Start__\n");
    const int capacity = info_get_max_frame_len() > 0 ? info_get_max_frame_len() : 0;
    std::vector<uint8_t> payload(static_cast<size_t>(capacity) + 1);
    int64_t droppedLogged = 0;
    while (m_running) {
        if (m_callbackFlag == 1 && m_buffer.FrameCount() > 0) {
            MediaFrameHeader frame{};
            frame.data = payload.data();
            frame.length = static_cast<uint32_t>(capacity);
            if (m_buffer.ReadStreamBuffer(&frame) <= 0) continue;
            const int64_t dropped = m_buffer.DroppedTotal();
            if (dropped > droppedLogged) {
                // A card slower than the stream: this buffer gave up old
                // groups of pictures, never the live stream.
                SDK_LOG(7, "sdcard buffer dropped %lld frames, %lld in all\n",
                        static_cast<long long>(dropped - droppedLogged), static_cast<long long>(dropped));
                droppedLogged = dropped;
            }
            if (!m_keySeen && MediaFrameIsKey(frame)) m_keySeen = 1;
            if (m_keySeen) {
                if (MediaFrameIsKey(frame))
                    SDK_LOG(2, "read key frame from buffer, size:%d, pts:%d, utcms:%lld\n",
                            static_cast<int>(frame.length), static_cast<int>(frame.timeStamp),
                            static_cast<long long>(frame.timeMs));
                if (m_callback) m_callback(this, &frame);
            } else {
                SDK_LOG(2, "drop frame, type:%d, utcms:%lld\n", frame.mediaType, static_cast<long long>(frame.timeMs));
            }
            continue;
        }
        if (WaitSignal(500) == -1) {
            SDK_LOG(2, "quit thread\n");
            break;
        }
    }
    SDK_LOG(2, "End__\n");
}

SdcardStreamBuffer* SdcardStreamBufferCreate(int, int, SdcardRecordCallback callback) {
    auto* buffer = new SdcardStreamBuffer(callback);
    buffer->Start();
    return buffer;
}

void SdcardStreamBufferSetCallbackFlag(SdcardStreamBuffer* buffer, uint8_t flag) {
    if (buffer) buffer->SetCallbackFlag(flag);
}

void SdcardStreamBufferWrite(SdcardStreamBuffer* buffer, const MediaFrameHeader* frame) {
    if (buffer) buffer->Write(frame);
}

int SdcardStreamBufferDestroy(SdcardStreamBuffer* buffer) {
    if (buffer) {
        buffer->Stop();
        delete buffer;
    }
    return 0;
}
