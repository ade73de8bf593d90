// The queue between the camera core's frame path and the card: frames go
// into a ten-second stream data buffer without waiting, and the thread
// "SDCardCallback" hands them one by one to the core's record callback.
// Each time delivery is switched on it restarts at the next video key
// frame, so a writer always begins with one.
#pragma once

#include <atomic>
#include <cstdint>

#include "private/mainprocess/sdcard/StreamDataBuffer.h"
#include "private/mainprocess/basics/QuillLoopThread.h"
#include "bases/common/media_frame.h"

class SdcardStreamBuffer;
using SdcardRecordCallback = void (*)(SdcardStreamBuffer* buffer, MediaFrameHeader* frame);

constexpr int kSdcardStreamBufferMs = 10000;
constexpr int kSdcardStreamStack = 262144;

class SdcardStreamBuffer : public QuillBase::CLoopThread {
public:
    explicit SdcardStreamBuffer(SdcardRecordCallback callback);
    ~SdcardStreamBuffer() override;

    // Sets the buffer up and starts the thread (once).
    void Start();
    // Frames are delivered while the flag is 1, from the next key frame on.
    void SetCallbackFlag(uint8_t flag);
    // Copies the frame in while running.
    void Write(const MediaFrameHeader* frame);
    // Stops and joins the thread and empties the buffer.
    void Stop();

    StreamDataBuffer& Buffer() { return m_buffer; }

protected:
    void ThreadProc() override;

private:
    StreamDataBuffer m_buffer;
    SdcardRecordCallback m_callback;
    std::atomic<uint8_t> m_callbackFlag{0};
    std::atomic<uint8_t> m_keySeen{0};
    std::atomic<uint8_t> m_running{0};
};

// The flat functions the camera core calls; a null buffer is ignored.
SdcardStreamBuffer* SdcardStreamBufferCreate(int unused1, int unused2, SdcardRecordCallback callback);
void SdcardStreamBufferSetCallbackFlag(SdcardStreamBuffer* buffer, uint8_t flag);
void SdcardStreamBufferWrite(SdcardStreamBuffer* buffer, const MediaFrameHeader* frame);
int SdcardStreamBufferDestroy(SdcardStreamBuffer* buffer);
