#include "device/video/VideoManager.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "device/detect/AudioDetect.h"
#include "device/audio/AudioManager.h"
#include "device/dynsetting/DevDynSettingParams.h"
#include "device/conf/DeviceConf.h"
#include "device/reboot/ExceptionProc.h"
#include "device/detect/ImageIntell.h"
#include "device/detect/MotionDetect.h"
#include "device/detect/MotionDetectParam.h"
#include "device/video/StreamSource.h"
#include "device/video/VideoEncoder.h"
#include "plt/psdk_config.h"
#include "plt/psdk_image.h"
#include "plt/psdk_venc.h"
#include "plt/psdk_video.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/file_write.h"
#include "src/cg/board/host_calls.h"
#include "bases/bus/StreamNoticeManager.h"
#include "src/stream/MediaPacket.h"

namespace Device {

namespace {

constexpr const char* kVmCauseStartFail = "reboot_by_video_start_fail";
constexpr const char* kVmCauseNoVideo = "reboot_by_no_video";
constexpr const char* kVmCauseEncodeChange = "reboot_by_video_change_encode";
constexpr int kVmRestartPauseUs = 50000;
constexpr int kPrivacyMotionPauseMs = 3000;
// Slice of a restarting channel's timed wait for the pipeline lock: short,
// so that a stop holding the lock while it joins the channel is seen soon.
constexpr int kVmLockSliceMs = 20;

// The settings entry of a manager quality: 0 low, 2 super high, else normal.
const psdk_stream_config& VmMainEntry(int quality) {
    int entry = quality == 0 ? PSDK_ENTRY_MAIN_LOW
                : quality == 2 ? PSDK_ENTRY_MAIN_SUPER_HIGH
                               : PSDK_ENTRY_MAIN_NORMAL;
    return g_psdk_config->streams[entry];
}

// "h264" 0, "h265" 1, anything else `fallback`.
int VmCodecFlag(const std::string& name, int fallback) {
    if (name == "h264") return 0;
    if (name == "h265") return 1;
    return fallback;
}

}  // namespace

CVideoManager* CVideoManager::Instance() {
    if (CVideoManager* seam = Base::TestSeam<CVideoManager>::Current()) return seam;
    static CVideoManager manager;
    return &manager;
}

CVideoManager::CVideoManager(ThreadMaker makeThread)
    : Base::CLoopThread("VideoManager", 1048576, -1), m_makeThread(makeThread ? makeThread : cg_thread_create) {
    // Channel 0 aligns the audio time stamps: the audio manager must
    // outlive this one at exit.
    CAudioManager::Instance();
    for (int k = 0; k < kChannelCount; ++k) m_channels[k].encoderStream = EncoderStream(k);
    m_codecFlag = VmCodecFlag(g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].codec, 1);

    FILE* file = std::fopen(Board::Path(kEncodeFile).c_str(), "r");
    if (file) {
        char word[8] = "";
        if (std::fscanf(file, "%7s", word) == 1) {
            if (strcasecmp(word, "h264") == 0) {
                m_codecFlag = 0;
                psdk_stream_set_qualitylevel(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
            } else if (strcasecmp(word, "h265") == 0) {
                m_codecFlag = 1;
                psdk_stream_set_qualitylevel(0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
            }
        }
        std::fclose(file);
    }
}

CVideoManager::~CVideoManager() {
    // The process is ending: take the road down before the members go.
    if (m_started) {
        std::lock_guard<std::mutex> guard(m_pipelineLock);
        StopEx();
    }
    StopThread();
    StopChannels();
}

int CVideoManager::EncoderStream(int channel) {
    static const int kStreams[kChannelCount] = {0, 2, 1, 4};
    return channel >= 0 && channel < kChannelCount ? kStreams[channel] : 5;
}

int CVideoManager::CodecNumber(const char* name) {
    if (!name) return 0;
    if (std::strcmp(name, "h265") == 0) return Stream::kCodecH265;
    if (std::strcmp(name, "h264") == 0) return Stream::kCodecH264;
    if (std::strcmp(name, "mjpeg") == 0 || std::strcmp(name, "jpeg") == 0) return Stream::kCodecJpeg;
    return 0;
}

char CVideoManager::FrameType(int codec, int refType) {
    if (codec != Stream::kCodecH264 && codec != Stream::kCodecH265) return 'I';
    if (refType == 0) return 'I';
    if (refType >= 2 && refType <= 5) return 'P';
    return 'B';
}

// ---- life cycle ------------------------------------------------------------

bool CVideoManager::Start() {
    BASE_LOG(2, "tracepoint\n");
    if (m_started) {
        BASE_LOG(2, "already started!\n");
        return true;
    }
    m_compact = false;
    if (DeviceConfOptionOn("USERINFO", "CompactBuffer")) {
        m_compact = true;
        BASE_LOG(3, "Use internal buffer\n");
    }
    std::lock_guard<std::mutex> guard(m_pipelineLock);
    StartEx();
    return true;
}

bool CVideoManager::StartEx() {
    BASE_LOG(2, "tracepoint\n");
    if (m_started) {
        BASE_LOG(2, "already started!\n");
        return true;
    }
    m_codecFlag = VmCodecFlag(g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].codec, m_codecFlag);
    if (DeviceConfOptionOn("USERINFO", "DetectAndImage") || g_psdk_device_caps->rich_text ||
        g_psdk_device_caps->ptz_pano)
        m_keepLast = true;

    if (DeviceConfOptionOn("USERINFO", "SwitchCode")) {
        if (DeviceConfOptionOn("USERINFO", "SwitchCodeSeparate")) {
            BASE_LOG(3, "SwitchCodeSeparate\n");
        } else {
            int flag = m_codecFlag;
            BASE_LOG(3, "VencEncodeSwitch(%d)\n", flag);
            if (flag == 0) {
                m_channels[0].codec = Stream::kCodecH264;
                BASE_LOG(3, "VencEncodeSwitch H264\n");
            } else if (flag == 1) {
                m_channels[0].codec = Stream::kCodecH265;
                BASE_LOG(3, "VencEncodeSwitch H265\n");
            }
            psdk_stream_set_codec(flag);
        }
    }

    int level = psdk_stream_quality();
    m_quality = level == 1 ? 0 : level == 3 ? 2 : 1;
    FillTable(m_quality);

    if (psdk_video_start() != 0) {
        BASE_LOG(8, "psdk_video_start failed\n");
        CExceptionProc::Instance()->WriteException(kVmCauseStartFail);
        return false;
    }
    CExceptionProc::Instance()->DeleteException(kVmCauseStartFail);
    StartThread();
    CImageIntell::Instance()->Start();
    m_started = true;
    BASE_LOG(3, "video manager started\n");
    return true;
}

bool CVideoManager::Stop() {
    if (!m_started) {
        BASE_LOG(2, "already stopped!\n");
        return true;
    }
    std::lock_guard<std::mutex> guard(m_pipelineLock);
    StopEx();
    return true;
}

bool CVideoManager::StopEx() {
    BASE_LOG(2, "tracepoint\n");
    if (!m_started) {
        BASE_LOG(2, "already stopped!\n");
        return true;
    }
    m_stopping = true;
    CImageIntell::Instance()->Stop();
    StopThread();
    if (psdk_video_stop() != 0) {
        BASE_LOG(8, "psdk_video_stop failed\n");
        return false;
    }
    m_started = false;
    m_stopping = false;
    BASE_LOG(3, "video manager stopped\n");
    return true;
}

bool CVideoManager::Restart() {
    std::lock_guard<std::mutex> guard(m_pipelineLock);
    StopEx();
    Board::Clock::SleepUs(kVmRestartPauseUs);
    StartEx();
    Board::Clock::SleepUs(kVmRestartPauseUs);
    return true;
}

void CVideoManager::Check() { BASE_LOG(2, "tracepoint\n"); }

void CVideoManager::FillTable(int quality) {
    const psdk_stream_config& main = VmMainEntry(quality);
    auto fill = [](Channel& c, const psdk_stream_config& e) {
        c.codec = CodecNumber(e.codec.c_str());
        c.width = e.width;
        c.height = e.height;
        c.fps = e.fps;
    };
    fill(m_channels[0], main);
    fill(m_channels[1], g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT]);
    if (g_psdk_device_caps->second_stream > 0)
        fill(m_channels[2], g_psdk_config->streams[PSDK_ENTRY_SECOND]);
    else
        m_channels[2].codec = 0;
    if (g_psdk_device_caps->third_stream > 0)
        fill(m_channels[3], g_psdk_config->streams[PSDK_ENTRY_THIRD]);
    else
        m_channels[3].codec = 0;
}

// ---- threads ---------------------------------------------------------------

void CVideoManager::ThreadProc() {
    BASE_LOG(2, "__begin!\n");
    CVideoEncoder::Instance()->PrivacyOn();
    CMotionDetect::Instance()->Start();
    StreamLoop();
    CMotionDetect::Instance()->Stop();
    CVideoEncoder::Instance()->PrivacyOff();
    BASE_LOG(2, "__end!\n");
}

int CVideoManager::StreamLoop() {
    for (int k = 0; k < kChannelCount; ++k) {
        Channel& c = m_channels[k];
        if (c.codec == 0) continue;
        c.stop = false;
        c.newFormat = 1;
        // Unnamed: a channel thread keeps its creator's name.
        if (!c.thread.Start(nullptr, 0, [this, k] { ChannelThread(k); }, m_makeThread)) {
            BASE_LOG(8, "failed to create get_stream thread(%d)\n", k);
            // The channels already running must not outlive the loop.
            StopChannels();
            return -1;
        }
    }
    for (;;) {
        if (WaitSignal(-1) < 0 || m_stopping) break;
    }
    StopChannels();
    return 0;
}

void CVideoManager::StopChannels() {
    for (Channel& c : m_channels) c.stop = true;
    // A channel waiting for its next frame stops at once, not at the end
    // of its wait.
    for (Channel& c : m_channels) {
        if (c.thread.Joinable()) psdk_stream_wake(c.encoderStream);
    }
    for (Channel& c : m_channels) c.thread.Join();
}

bool CVideoManager::LockForRestart(int k, std::unique_lock<std::mutex>& lock) {
    // A stop holds the pipeline lock while it joins this thread: waiting
    // for the lock without looking at the stop flag would deadlock.
    while (!m_channels[k].stop) {
        if (lock.try_lock()) return true;
        Board::Clock::SleepUs(kVmLockSliceMs * 1000);
    }
    return false;
}

void CVideoManager::ChannelThread(int k) {
    if (k == 2 && g_psdk_device_caps->second_stream == 0) {
        BASE_LOG(3, "xxxxxxxxxxxxxxxxset_secondary_streamxxxxxxxxxxxxxxxxxxxxx\n");
        BASE_LOG(3, "xxxxxxxxxxxxxxxxxxxxxx rteurn xxxxxxxxxxxxxxxxxxxxxxxxxxx\n");
        return;
    }
    if (m_stopping) {
        BASE_LOG(3, "stoping\n");
        return;
    }
    Channel& c = m_channels[k];
    const int stream = c.encoderStream;
    CVideoEncoder* encoder = CVideoEncoder::Instance();
    while (!c.stop) {
        if (c.restart) {
            std::unique_lock<std::mutex> lock(m_pipelineLock, std::defer_lock);
            if (!LockForRestart(k, lock)) break;
            psdk_stream_stop(stream);
            psdk_stream_start(stream);
            c.restart = false;
            c.newFormat = 1;
            FillTable(m_quality);
            lock.unlock();
            encoder->AttachOsd(k);
            encoder->RefreshTimeOsd(k);
            Board::Clock::SleepUs(kVmRestartPauseUs);
        } else {
            encoder->AttachOsd(k);
        }
        encoder->PrivacyOnChannel(k);
        psdk_stream_recv_start(stream);
        FrameLoop(k);
        psdk_stream_recv_stop(stream);
        encoder->PrivacyOffChannel(k);
        encoder->DetachOsd(k);
    }
}

void CVideoManager::FrameLoop(int k) {
    Channel& c = m_channels[k];
    const int stream = c.encoderStream;
    uint32_t seq = 0;
    uint32_t richCounter = 0;
    int64_t firstFailureMs = -1;  // monotonic; -1: no failure pending
    bool videoSeen = true;
    psdk_video_stream_data frame;
    CVideoEncoder* encoder = CVideoEncoder::Instance();
    uint32_t attempts = 0;
    while (!c.stop && !c.restart) {
        // The main picture's clock changes once a second: a few redraws per
        // second are enough there; the smaller streams redraw every frame.
        const uint32_t every = k == 0 ? static_cast<uint32_t>(std::max(c.fps.load(), 0)) / 5 + 1 : 1;
        if (++attempts >= every) {
            attempts = 0;
            encoder->RefreshTimeOsd(k);
        }
        int wait = c.fps >= 2 ? 1200 : 2000;
        int ret = psdk_stream_get(stream, &frame, wait);
        if (ret < 0) {
            BASE_LOG(7, "psdk_stream_get chn:%d failed, ret:%d.\n", k, ret);
            if (k == 0) {
                // Monotonic time: a wall-clock step must neither fire the
                // cause at once nor hold it off.
                int64_t now = Board::Clock::MonotonicMs();
                if (firstFailureMs < 0) {
                    firstFailureMs = now;
                } else if (now - firstFailureMs > kNoVideoLimitMs) {
                    CExceptionProc::Instance()->WriteException(kVmCauseNoVideo);
                    firstFailureMs = -1;
                }
            }
            continue;
        }
        ++seq;
        if (k == 0) {
            if (videoSeen) {
                CExceptionProc::Instance()->DeleteException(kVmCauseNoVideo);
                videoSeen = false;
            }
            firstFailureMs = -1;
        }
        // A picture lent to the packet goes back with the packet's last holder.
        bool lent = false;
        if (m_compact && k != 1)
            CompactPath(k, frame, seq);
        else
            lent = PacketPath(k, frame, seq, richCounter);
        if (!lent) psdk_stream_release(stream, &frame);
    }
}

namespace {

void VmFillInfo(Stream::StreamInfo& info, int k, int codec, int newFormat, int length, uint64_t time, uint32_t seq,
                char type) {
    info.streamId = static_cast<int16_t>(k);
    info.length = static_cast<uint32_t>(length);
    info.pts = time;
    info.seq = seq;
    info.format = Stream::kMediaVideo;
    info.flags = static_cast<uint8_t>((newFormat ? Stream::kFlagKeyFrame : 0) | Stream::kFlagMedia);
    info.codec = static_cast<uint8_t>(codec);
    info.type = static_cast<uint8_t>(type);
}

int VmRefType(int codec, const psdk_video_stream_data& frame) {
    if (codec == Stream::kCodecH265) return frame.stream.stH265Info.eRefType;
    return frame.stream.stH264Info.eRefType;
}

}  // namespace

bool CVideoManager::PacketPath(int k, const psdk_video_stream_data& frame, uint32_t seq, uint32_t& richCounter) {
    Channel& c = m_channels[k];
    const MI_VENC_Pack_t& pack = frame.pack;
    int length = static_cast<int>(pack.u32Len) - static_cast<int>(pack.u32Offset);
    Base::CPacket packet;
    bool lent = false;
    if (length > 0 && pack.pu8Addr) {
        // The encoder's buffer itself while few pictures are out, else a copy.
        packet = c.loans.Lend(frame, static_cast<int>(pack.u32Offset), length);
        lent = !packet.Empty();
        if (!lent) {
            packet = Stream::CreateMediaPacket(length);
            if (!packet.Empty()) {
                std::memcpy(packet.Data(), pack.pu8Addr + pack.u32Offset, static_cast<size_t>(length));
                packet.SetDataOffset(0, length);
            }
        }
    }
    if (packet.Empty()) {
        BASE_LOG(2, "transform stream to frame packet failed!\n");
        return false;
    }
    int codec = c.codec;
    Stream::StreamInfo* info = Stream::GetStreamInfo(packet);
    VmFillInfo(*info, k, codec, c.newFormat, length, pack.u64PTS / 1000, seq,
               FrameType(codec, VmRefType(codec, frame)));
    c.newFormat = 0;
    if (k != 1) CVideoEncoder::Instance()->ParseEncodeSpecific(k, packet);
    if (k == 0) CAudioManager::Instance()->AlignTimestamp(info->pts);

    bool put = true;
    if (k == 1 && (g_psdk_device_caps->rich_text || g_psdk_device_caps->ptz_pano)) {
        // One picture per second of channel 1 is enough for these modes.
        put = richCounter == 0;
        if (++richCounter >= static_cast<uint32_t>(c.fps > 0 ? c.fps.load() : 1)) richCounter = 0;
    }
    if (put) {
        CStreamSource* source = CStreamSource::Instance(static_cast<unsigned>(k));
        if (source) source->PutFrame(packet, 400);
    }
    if (m_keepLast) {
        std::lock_guard<std::mutex> guard(m_frameLock);
        m_lastFrame = packet;
    }
    return lent;
}

int CVideoManager::LentPictures(int channel) const {
    return channel >= 0 && channel < kChannelCount ? m_channels[channel].loans.Out() : 0;
}

void CVideoManager::CompactPath(int k, const psdk_video_stream_data& frame, uint32_t seq) {
    Channel& c = m_channels[k];
    const MI_VENC_Pack_t& pack = frame.pack;
    int length = static_cast<int>(pack.u32Len) - static_cast<int>(pack.u32Offset);
    if (length <= 0 || !pack.pu8Addr) return;
    int codec = c.codec;
    char type = 0;
    if (codec == Stream::kCodecH264 || codec == Stream::kCodecH265) type = FrameType(codec, VmRefType(codec, frame));
    Stream::StreamInfo info;
    std::memset(&info, 0, sizeof info);
    VmFillInfo(info, k, codec, c.newFormat, length, pack.u64PTS >> 10, seq, type);
    c.newFormat = 0;
    CVideoEncoder::Instance()->ParseEncodeSpecific(k, &info, pack.pu8Addr + pack.u32Offset, length);
    if (k == 0) CAudioManager::Instance()->AlignTimestamp(info.pts);
    Manager::IStreamNoticeManager::Instance()->NotifyStream(&info, pack.pu8Addr + pack.u32Offset, length);
}

// ---- settings --------------------------------------------------------------

void CVideoManager::SetRestart(int k) {
    std::lock_guard<std::mutex> guard(m_pipelineLock);
    m_channels[k].restart = true;
}

bool CVideoManager::SetQualityEx(int quality) {
    std::lock_guard<std::mutex> guard(m_qualityLock);
    if (quality == m_quality) {
        BASE_LOG(3, "same quality(%d)\n", quality);
        return false;
    }
    BASE_LOG(3, "quality(%d) mQuality(%d), special(%s)\n", quality, m_quality.load(), "off");
    const psdk_stream_config& entry = VmMainEntry(quality);
    m_channels[0].width = entry.width;
    m_channels[0].height = entry.height;
    m_channels[0].fps = entry.fps;
    m_quality = quality;
    psdk_stream_set_quality(quality + 1);
    SetRestart(0);
    return true;
}

bool CVideoManager::ApplyParams(int stream, int channel, const char* sameText, int type, int width, int height,
                                int fps, int unused, int bitrate, int maxQp, int minQp, int gop) {
    if (psdk_stream_set_qualitylevel(stream, DevDyn::CodecIndex(type), width, height, fps, unused, bitrate, maxQp,
                                     minQp, gop) == 1)
        SetRestart(channel);
    else
        BASE_LOG(3, "%s", sameText);
    return true;
}

bool CVideoManager::SetMainVideoParams(int type, int width, int height, int fps, int unused, int bitrate,
                                       int maxQp, int minQp, int gop) {
    return ApplyParams(0, 0, "SetMainVideoParams is same\n", type, width, height, fps, unused, bitrate, maxQp,
                       minQp, gop);
}

bool CVideoManager::SetSecondVideoParams(int type, int width, int height, int fps, int unused, int bitrate,
                                         int maxQp, int minQp, int gop) {
    return ApplyParams(1, 2, "SetSecondVideoParams is same\n", type, width, height, fps, unused, bitrate, maxQp,
                       minQp, gop);
}

bool CVideoManager::SetThirdVideoParams(int type, int width, int height, int fps, int unused, int bitrate,
                                        int maxQp, int minQp, int gop) {
    return ApplyParams(4, 3, "SetThirdVideoParams is same\n", type, width, height, fps, unused, bitrate, maxQp,
                       minQp, gop);
}

bool CVideoManager::SetMainBitRateAndQp(int bitrate, int maxQp, int minQp) {
    if (psdk_stream_set_qualitylevel(0, 2, 0, 0, 0, 0, bitrate, maxQp, minQp, 0) == 1) SetRestart(0);
    return true;
}

bool CVideoManager::SetEncodeChange(int codecFlag) {
    BASE_LOG(3, "SetEncodeChange(%d) current(%d)\n", codecFlag, m_codecFlag.load());
    if (codecFlag == m_codecFlag) return true;
    const char* name = codecFlag == 0 ? "h264" : codecFlag == 1 ? "h265" : "";
    Board::ReplaceResult written = Board::ReplaceFile(kEncodeFile, name, std::strlen(name), 0644);
    if (written.failed == Board::ReplaceStep::kOpen) {
        BASE_LOG(8, "open file %s failed\n", kEncodeFile);
    } else {
        Board::SyncDisks();
        if (!written.ok()) BASE_LOG(8, "write file %s failed\n", kEncodeFile);
        CExceptionProc::Instance()->Reboot(kVmCauseEncodeChange);
    }
    if (codecFlag == 0 || codecFlag == 1) {
        m_codecFlag = codecFlag;
        // The start reads the codec back from the platform's main entry:
        // without this the switch would not hold for this run.
        psdk_stream_set_codec(codecFlag);
        m_channels[0].codec = codecFlag == 0 ? Stream::kCodecH264 : Stream::kCodecH265;
        Restart();
    }
    return true;
}

bool CVideoManager::SetDayNightEx(int mode, int pauseMs, SwitchCallback callback) {
    BASE_LOG(3, "daynight(%d)\n", mode);
    if (!callback) {
        BASE_LOG(3, "cb is NULL\n");
        return true;
    }
    CMotionDetect::Instance()->DisableMoment(pauseMs);
    CAudioDetect::Instance()->DisableMoment(5000);  // the IR-cut click is no sound event
    if (m_fullColor) {
        if (mode == 2) {
            callback(1, 0);
            mode = 1;
        } else {
            callback(0, 0);
        }
        psdk_image_antiflicker(m_antiFlicker);
    } else {
        int value = mode == 2 ? 0 : m_antiFlicker.load();
        if (psdk_image_antiflicker(value) == 0) m_antiFlicker = value;
    }
    // Full-colour night runs the day row's picture: mode 1 by now.
    CMotionDetect::Instance()->SetDayNight(mode == 2, mode == 1);
    CMotionDetectParam::Instance().SetMode(mode == 2, mode == 1);
    if (psdk_image_daynight(mode) == 0x10001) Restart();
    return true;
}

bool CVideoManager::SetFullColorNightMode(int status, SwitchCallback callback) {
    BASE_LOG(3, "status(%d)\n", status);
    if (!callback) {
        BASE_LOG(3, "cb is NULL\n");
        return true;
    }
    m_fullColor = status != 0;
    if (status == 0) callback(0, 0);
    return true;
}

bool CVideoManager::SetAntiFlicker(int value) {
    if (value < 0) value = m_antiFlicker;
    if (psdk_image_antiflicker(value) != 0) return false;
    m_antiFlicker = value;
    return true;
}

bool CVideoManager::SetRotate(int rotation) { return psdk_image_rotate(rotation) == 0; }

bool CVideoManager::SetPrivacyRegions(const PrivacyRegion* regions, int count) {
    CMotionDetect::Instance()->DisableMoment(kPrivacyMotionPauseMs);
    return CVideoEncoder::Instance()->SetPrivacyRegions(regions, count);
}

bool CVideoManager::ClearPrivacyRegions() { return SetPrivacyRegions(nullptr, 0); }

bool CVideoManager::SetBitRate(int channel, int bitrate) {
    return psdk_stream_set_bitrate(EncoderStream(channel), bitrate) == 0;
}

bool CVideoManager::RequestIDR(int channel) { return psdk_stream_req_idr(EncoderStream(channel)) == 0; }

bool CVideoManager::GetHdr(int* on) {
    if (on) psdk_image_hdr_get(on);
    return true;
}

bool CVideoManager::SetHdr(int on) {
    if (psdk_image_hdr_set(on) == 0x10001) Restart();
    return true;
}

bool CVideoManager::GetChannelInfo(int channel, int* valid, int* codec, int* width, int* height) {
    if (channel < 0 || channel >= kChannelCount) return false;
    const Channel& c = m_channels[channel];
    if (valid) *valid = c.codec != 0;
    if (codec) *codec = c.codec;
    if (width) *width = c.width;
    if (height) *height = c.height;
    return true;
}

Base::CPacket CVideoManager::GetLastFrame(int kind) {
    if (kind != 1) return Base::CPacket();
    std::lock_guard<std::mutex> guard(m_frameLock);
    return m_lastFrame;
}

}  // namespace Device
