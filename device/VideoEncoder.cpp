#include "device/VideoEncoder.h"

#include <cstring>

#include "device/DeviceConf.h"
#include "device/VideoManager.h"
#include "plt/psdk_config.h"
#include "src/base/Log.h"
#include "src/cg/board/clock.h"
#include "src/stream/CodecSpecific.h"

namespace Device {

namespace {

int VeWatermark() { return g_psdk_device_caps->watermark; }

void VeLogLocation(const OsdLocation& l) {
    BASE_LOG(3, "imageanchor_x=%d, imageanchor_y=%d, location_x=%d, location_y=%d\n", l.imageAnchorX,
             l.imageAnchorY, l.locationX, l.locationY);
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
    int level = g_psdk_config->main_quality;
    return level == 1 ? 0 : level == 3 ? 2 : 1;
}

bool CVideoEncoder::Start() {
    BASE_LOG(2, "tracepoint\n");
    m_quality = QualityOfLevel();
    CVideoManager::Instance()->Start();
    if (VeWatermark() > 1) {
        std::lock_guard<std::mutex> guard(m_osdLock);
        // Font sizes arrive with the overlay code; until then no overlay
        // may be created (size 0).
        m_fontSize = 0;
        m_fontHeight = 0;
        BASE_LOG(3, "fontsize=%d, fonttb=%d\n", m_fontSize, m_fontHeight);
    }
    return true;
}

bool CVideoEncoder::Stop() {
    BASE_LOG(2, "tracepoint\n");
    CVideoManager::Instance()->Stop();
    if (VeWatermark() > 1) {
        std::lock_guard<std::mutex> guard(m_osdLock);
        m_fontSize = 0;
        m_fontHeight = 0;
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
        BASE_LOG(3, "g_d->set_watermark %d, fontsize is %d\n", VeWatermark(), m_fontSize);
    }
    return true;
}

int CVideoEncoder::GetQuality() { return m_quality; }

bool CVideoEncoder::SetExternalOsd(int /*command*/) { return true; }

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
    m_nameLocation = location;
    BASE_LOG(3, "update CameraNameOsd\n");
    m_contentStamp = static_cast<time_t>(Board::Clock::WallMs() / 1000);
    std::lock_guard<std::mutex> guard(m_osdLock);
    m_nameReady = true;
    return true;
}

bool CVideoEncoder::SetLogoOsdLoc(const OsdLocation& location) {
    m_logoLocation.imageAnchorX = location.imageAnchorX;
    m_logoLocation.imageAnchorY = location.imageAnchorY;
    m_logoLocation.locationX = location.locationX;
    m_logoLocation.locationY = location.locationY;
    VeLogLocation(m_logoLocation);
    return true;
}

bool CVideoEncoder::SetExtOsdLoc(const OsdLocation& location) {
    m_nameLocation.imageAnchorX = location.imageAnchorX;
    m_nameLocation.imageAnchorY = location.imageAnchorY;
    m_nameLocation.locationX = location.locationX;
    m_nameLocation.locationY = location.locationY;
    VeLogLocation(m_nameLocation);
    return true;
}

bool CVideoEncoder::SetMulColOsdNameList(const void* /*list*/) { return true; }

int CVideoEncoder::FontSize() {
    std::lock_guard<std::mutex> guard(m_osdLock);
    return m_fontSize;
}

}  // namespace Device
