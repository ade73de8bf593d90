// The encoded-video road from the chip into the system.
//
// One thread per encoder channel (0 main, 1 picture, 2 second, 3 third
// stream) takes each encoded picture from the platform, wraps it with its
// frame record in one media packet and puts it into stream source N. The
// packet carries the encoder's own buffer while few of the channel's
// pictures are out (PictureLoans.h), else a copy. With
// the USERINFO option "CompactBuffer" on, channels 0, 2 and 3 skip packets
// and hand the encoder's buffer straight to the stream notice listener.
//
// The manager is also the one place where video settings that need the
// pipeline or a channel restarted are changed. A channel restart re-creates
// only that channel's encoder stream; the others keep flowing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "device/video/PictureLoans.h"
#include "src/base/src/LoopThread.h"
#include "src/cg/unix/cg_owned_thread.h"
#include "src/base/src/Packet.h"

struct psdk_video_stream_data;

namespace Device {

struct PrivacyRegion;

class CVideoManager : public Base::CLoopThread {
   public:
    static constexpr int kChannelCount = 4;
    static constexpr int64_t kNoVideoLimitMs = 120000;
    static constexpr const char* kEncodeFile = "/etc/conf/encode.cfg";

    using SwitchCallback = void (*)(int, int);

    static CVideoManager* Instance();

    // How channel threads are made: cg_thread_create unless a test gives one
    // that fails.
    using ThreadMaker = CgThreadCreator;

    explicit CVideoManager(ThreadMaker makeThread = nullptr);
    ~CVideoManager() override;

    // Life cycle.
    bool Start();
    bool StartEx();
    bool Stop();
    bool StopEx();
    bool Restart();
    void Check();
    bool IsStarted() const { return m_started.load(); }

    // Settings.
    bool SetQualityEx(int quality);
    bool SetMainVideoParams(int type, int width, int height, int fps, int unused, int bitrate, int maxQp,
                            int minQp, int gop);
    bool SetSecondVideoParams(int type, int width, int height, int fps, int unused, int bitrate, int maxQp,
                              int minQp, int gop);
    bool SetThirdVideoParams(int type, int width, int height, int fps, int unused, int bitrate, int maxQp,
                             int minQp, int gop);
    bool SetMainBitRateAndQp(int bitrate, int maxQp, int minQp);
    bool SetEncodeChange(int codecFlag);
    bool SetDayNightEx(int mode, int pauseMs, SwitchCallback callback);
    bool SetFullColorNightMode(int status, SwitchCallback callback);
    bool SetAntiFlicker(int value);
    bool SetRotate(int rotation);
    // New privacy regions (none: cleared): motion events pause for 3 s so
    // the covers appearing do not count as motion.
    bool SetPrivacyRegions(const PrivacyRegion* regions, int count);
    bool ClearPrivacyRegions();
    bool SetBitRate(int channel, int bitrate);
    bool RequestIDR(int channel);
    bool GetHdr(int* on);
    bool SetHdr(int on);
    bool GetChannelInfo(int channel, int* valid, int* codec, int* width, int* height);
    Base::CPacket GetLastFrame(int kind);
    // Pictures of a channel lent to packets and not given back yet.
    int LentPictures(int channel) const;

    int Quality() const { return m_quality.load(); }
    int CodecFlag() const { return m_codecFlag.load(); }

    // Channel -> platform encoder stream {0, 2, 1, 4}; 4 and above -> 5.
    static int EncoderStream(int channel);
    // "h265" 8, "h264" 1, "mjpeg"/"jpeg" 2, anything else 0.
    static int CodecNumber(const char* name);
    // Frame type character of an H.264/H.265 reference type.
    static char FrameType(int codec, int refType);

   protected:
    void ThreadProc() override;

   private:
    // Pictures of one channel lent at once: fewer than the encoder's output
    // holds, so that consumers holding packets never stall the encoder.
    static constexpr int kLentPictures = 4;

    struct Channel {
        int encoderStream = 0;
        std::atomic<int> codec{0};
        std::atomic<int> width{0};
        std::atomic<int> height{0};
        std::atomic<int> fps{0};
        std::atomic<int> newFormat{1};
        CgOwnedThread thread;  // made and joined by the loop thread
        std::atomic<bool> stop{true};
        std::atomic<bool> restart{false};
        CPictureLoans loans{kLentPictures};
    };

    int StreamLoop();
    void StopChannels();
    void FillTable(int quality);
    void ChannelThread(int k);
    void FrameLoop(int k);
    // Takes the pipeline lock unless the channel is told to stop first.
    bool LockForRestart(int k, std::unique_lock<std::mutex>& lock);
    // True when the frame was lent to the packet: its last holder gives it back.
    bool PacketPath(int k, const psdk_video_stream_data& frame, uint32_t seq, uint32_t& richCounter);
    void CompactPath(int k, const psdk_video_stream_data& frame, uint32_t seq);
    void SetRestart(int k);
    bool ApplyParams(int stream, int channel, const char* sameText, int type, int width, int height, int fps,
                     int unused, int bitrate, int maxQp, int minQp, int gop);

    const ThreadMaker m_makeThread;
    std::atomic<int> m_quality{1};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_codecFlag{1};
    std::mutex m_pipelineLock;
    std::mutex m_qualityLock;
    std::mutex m_frameLock;
    std::atomic<bool> m_compact{false};
    std::atomic<bool> m_keepLast{false};
    std::atomic<bool> m_fullColor{false};
    Base::CPacket m_lastFrame;
    std::atomic<int> m_antiFlicker{0};
    Channel m_channels[kChannelCount];
};

}  // namespace Device
