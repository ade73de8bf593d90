#include "device/video/VideoEncoder.h"

#include <cstring>
#include <new>

#include "device/conf/DeviceConf.h"
#include "device/video/VideoManager.h"
#include "plt/psdk_config.h"
#include "plt/psdk_venc.h"
#include "src/base/src/Log.h"
#include "src/common/src/ext_osd_font.h"
#include "src/cg/board/clock.h"
#include "src/stream/CodecSpecific.h"

namespace Device {

namespace {

int VeWatermark() { return g_psdk_device_caps->watermark; }

constexpr int kVeWatermarkTime = 0x04;
constexpr int kVeOsdTimeOn = 3;
// A time-text line holds at most this many characters.
constexpr size_t kVeTimeTextChars = 64;

void VeLogLocation(const OsdLocation& l) {
    BASE_LOG(3, "imageanchor_x=%d, imageanchor_y=%d, location_x=%d, location_y=%d\n", l.imageAnchorX,
             l.imageAnchorY, l.locationX, l.locationY);
}

// Takes anchor and location of a record (its opaque part stays) and logs them.
void VeTakeLocation(OsdLocation& to, const OsdLocation& from) {
    to.imageAnchorX = from.imageAnchorX;
    to.imageAnchorY = from.imageAnchorY;
    to.locationX = from.locationX;
    to.locationY = from.locationY;
    VeLogLocation(to);
}

}  // namespace

IVideoEncoder* IVideoEncoder::Instance(int flag) {
    return flag == 0 ? CVideoEncoder::Instance() : nullptr;
}

CVideoEncoder* CVideoEncoder::Instance() {
    // The manager first, so that it outlives the encoder at exit.
    CVideoManager::Instance();
    static CVideoEncoder encoder;
    return &encoder;
}

CVideoEncoder::CVideoEncoder() : m_specific{Base::CBuffer(64), Base::CBuffer(64), Base::CBuffer(64),
                                            Base::CBuffer(64), Base::CBuffer(64), Base::CBuffer(64),
                                            Base::CBuffer(64)} {
    BASE_LOG(2, "tracepoint\n");
    m_contentStamp = static_cast<time_t>(Board::Clock::WallMs() / 1000);
    char value[16] = "";
    m_edge = !(DeviceConfGetProductConf("USERINFO", "OSDEdgeOff", value, sizeof value) == 1 &&
               std::strcmp(value, "1") == 0);
}

CVideoEncoder::~CVideoEncoder() {
    BASE_LOG(2, "tracepoint\n");
    Stop();
}

int CVideoEncoder::QualityOfLevel() {
    int level = psdk_stream_quality();
    return level == 1 ? 0 : level == 3 ? 2 : 1;
}

bool CVideoEncoder::ChannelPictureSize(int channel, int* width, int* height) {
    int entry;
    switch (channel) {
        case 0: {
            int level = psdk_stream_quality();
            entry = level == 1 ? PSDK_ENTRY_MAIN_LOW : level == 3 ? PSDK_ENTRY_MAIN_SUPER_HIGH : PSDK_ENTRY_MAIN_NORMAL;
            break;
        }
        case 1:
            entry = PSDK_ENTRY_SNAPSHOT;
            break;
        case 2:
            if (g_psdk_device_caps->second_stream <= 0) return false;
            entry = PSDK_ENTRY_SECOND;
            break;
        case 3:
            if (g_psdk_device_caps->third_stream <= 0) return false;
            entry = PSDK_ENTRY_THIRD;
            break;
        default:
            return false;
    }
    const psdk_stream_config& s = g_psdk_config->streams[entry];
    if (s.width <= 0 || s.height <= 0) return false;
    *width = s.width;
    *height = s.height;
    return true;
}

uint8_t* CVideoEncoder::TimeTextBuffer(int channel) const {
    return channel >= 0 && channel < kSpecificCount ? m_timeText[channel].get() : nullptr;
}

size_t CVideoEncoder::TimeTextSize(int channel) const {
    return channel >= 0 && channel < kSpecificCount ? m_timeTextSize[channel] : 0;
}

void CVideoEncoder::TakeMainFontLocked() {
    int width = 0, height = 0;
    if (ChannelPictureSize(0, &width, &height)) {
        m_fontSize = ExtOsd_GetFontSize(width);
        m_fontHeight = height;
    } else {
        // No main picture: no overlay may be created.
        m_fontSize = 0;
        m_fontHeight = 0;
    }
}

bool CVideoEncoder::Start() {
    BASE_LOG(2, "tracepoint\n");
    m_quality = QualityOfLevel();
    StartOverlays();
    CVideoManager::Instance()->Start();
    return true;
}

void CVideoEncoder::StartOverlays() {
    // Room for one line of 64 characters at the channel's own font; a slot
    // that cannot be allocated stays null and that channel draws no time.
    for (int channel = 0; channel < kSpecificCount; ++channel) {
        m_timeText[channel].reset();
        m_timeTextSize[channel] = 0;
        int width = 0, height = 0;
        if (!ChannelPictureSize(channel, &width, &height)) continue;
        int font = ExtOsd_GetFontSize(width);
        size_t size = static_cast<size_t>(font) * kVeTimeTextChars * static_cast<size_t>(ExtOsd_GetCharWidth(font));
        m_timeText[channel].reset(new (std::nothrow) uint8_t[size]());
        if (m_timeText[channel]) m_timeTextSize[channel] = size;
    }
    if (VeWatermark() > 1) {
        std::lock_guard<std::mutex> guard(m_osdLock);
        TakeMainFontLocked();
        BASE_LOG(3, "fontsize=%d, fonttb=%d\n", m_fontSize.load(), m_fontHeight.load());
        if (VeWatermark() & kVeWatermarkTime) SetExternalOsd(kVeOsdTimeOn);
    }
}

bool CVideoEncoder::Stop() {
    BASE_LOG(2, "tracepoint\n");
    CVideoManager::Instance()->Stop();
    if (VeWatermark() > 1) {
        std::lock_guard<std::mutex> guard(m_osdLock);
        m_fontSize = 0;
        m_fontHeight = 0;
    }
    // The channel threads are gone: nobody draws into the buffers now.
    for (int channel = 0; channel < kSpecificCount; ++channel) {
        m_timeText[channel].reset();
        m_timeTextSize[channel] = 0;
    }
    return true;
}

bool CVideoEncoder::GetVideoInfo(int channel, VideoInfo& info) {
    int valid = 0, codec = 0, width = 0, height = 0;
    if (!CVideoManager::Instance()->GetChannelInfo(channel, &valid, &codec, &width, &height)) return false;
    info.valid = 1;
    info.codec = codec;
    info.width = width;
    info.height = height;
    return true;
}

bool CVideoEncoder::GetVideoFormat(int stream, VideoFormat& format) {
    int valid = 0, codec = 0, width = 0, height = 0;
    if (!CVideoManager::Instance()->GetChannelInfo(stream, &valid, &codec, &width, &height) || !valid)
        return false;
    format = VideoFormat{1, width, height, codec};
    return true;
}

bool CVideoEncoder::GetEncodeSpecific(int index, Base::CBuffer& out) {
    if (index < 0 || index >= kSpecificCount) {
        BASE_LOG(7, "CVideoEncoder::GetEncodeSpecific() only support video stream!\n");
        return false;
    }
    std::lock_guard<std::mutex> guard(m_specificLocks[index]);
    out.Resize(0);
    if (m_specific[index].Size() > 0) out.Append(m_specific[index].Data(), m_specific[index].Size());
    return true;
}

void CVideoEncoder::Rebuild(int channel, const Stream::StreamInfo* info, const uint8_t* data, int length,
                            bool log) {
    if (channel < 0 || channel >= kSpecificCount || !info || !data || length <= 0) return;
    std::lock_guard<std::mutex> guard(m_specificLocks[channel]);
    if (m_specific[channel].Size() > 0 && !(info->flags & Stream::kFlagKeyFrame)) return;
    if (log) BASE_LOG(3, "ParseEncodeSpecific %d\n", channel);
    if (info->codec == Stream::kCodecH265)
        Stream::MakeH265VideoSpecific(data, length, m_specific[channel]);
    else
        Stream::MakeVideoSpecific(data, length, m_specific[channel]);
}

void CVideoEncoder::ParseEncodeSpecific(int channel, const Base::CPacket& packet) {
    Rebuild(channel, Stream::GetStreamInfo(packet), packet.Data(), packet.Size(), true);
}

void CVideoEncoder::ParseEncodeSpecific(int channel, const Stream::StreamInfo* info, const uint8_t* data,
                                        int length) {
    Rebuild(channel, info, data, length, false);
}

bool CVideoEncoder::SetQuality(int /*channel*/, int quality) {
    if (VeWatermark() > 1) {
        std::lock_guard<std::mutex> guard(m_osdLock);
        m_fontSize = 0;
        m_fontHeight = 0;
    }
    CVideoManager::Instance()->SetQualityEx(quality);
    m_quality = QualityOfLevel();
    if (VeWatermark() > 1) {
        std::lock_guard<std::mutex> guard(m_osdLock);
        TakeMainFontLocked();
        BASE_LOG(3, "g_d->set_watermark %d, fontsize is %d\n", VeWatermark(), m_fontSize.load());
    }
    return true;
}

int CVideoEncoder::GetQuality() { return m_quality; }

bool CVideoEncoder::SetBitRate(int channel, int kbps) {
    return CVideoManager::Instance()->SetBitRate(channel, kbps * 1000);
}

bool CVideoEncoder::SetMainBitRateAndQp(int bitrate, int maxQp, int minQp) {
    CVideoManager::Instance()->SetMainBitRateAndQp(bitrate, maxQp, minQp);
    return true;
}

bool CVideoEncoder::RequestIDR(int channel) { return CVideoManager::Instance()->RequestIDR(channel); }

bool CVideoEncoder::SetEncodeChange(int codecFlag) { return CVideoManager::Instance()->SetEncodeChange(codecFlag); }

Base::CPacket CVideoEncoder::GetLastFrame(int kind) { return CVideoManager::Instance()->GetLastFrame(kind); }

bool CVideoEncoder::SetDynamicOsd(const OsdLocation& location) {
    BASE_LOG(2, "Begin__\n");
    if (VeWatermark() <= 1) return true;
    {
        std::lock_guard<std::mutex> guard(m_locationLock);
        m_nameLocation = location;
    }
    BASE_LOG(3, "update CameraNameOsd\n");
    m_contentStamp = static_cast<time_t>(Board::Clock::WallMs() / 1000);
    std::lock_guard<std::mutex> guard(m_osdLock);
    SetExternalOsd(1);
    return true;
}

bool CVideoEncoder::SetLogoOsdLoc(const OsdLocation& location) {
    VeTakeLocation(m_logoLocation, location);
    return true;
}

bool CVideoEncoder::SetExtOsdLoc(const OsdLocation& location) {
    std::lock_guard<std::mutex> guard(m_locationLock);
    VeTakeLocation(m_nameLocation, location);
    return true;
}

}  // namespace Device
