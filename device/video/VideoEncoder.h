// The video encoder service: the parameter sets of every encoder channel,
// parsed from the first frame after each (re)start of the channel, and the
// road by which callers change encoder settings (on to the video manager).
//
// Overlays and privacy regions hang off this service; the privacy regions
// are kept in "region.cfg" and become covers of the platform streams
// (VideoEncoderPrivacy.cpp); the time, logo, camera-name, name-list and
// people overlays live in OSD layers of each channel's platform stream
// (VideoEncoderOsd.cpp, VideoEncoderPeople.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "device/video/IVideoEncoder.h"
#include "src/base/src/Buffer.h"
#include "src/base/src/Packet.h"
#include "src/stream/MediaPacket.h"

namespace Device {

// One privacy region as the camera core hands it in: position and size in
// 1/10000 of the picture, colour components 0..255.
struct PrivacyRegion {
    int32_t reserved0;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t reserved5;
    int32_t red;
    int32_t green;
    int32_t blue;
};

// One extra name label as the adaptor fills it (240 bytes).
struct OsdNameEntry {
    char name[200];  // NUL-terminated, at most 199 characters
    int32_t carried0;
    int32_t anchorX;  // 1/10000 of the bitmap, from its left
    int32_t anchorY;  // 1/10000 of the bitmap, from its bottom
    int32_t locationX;  // 1/10000 of the picture
    int32_t locationY;
    int32_t carried[3];
    int32_t display;  // not 0: shown, its files made
    int32_t carried1;
};
static_assert(sizeof(OsdNameEntry) == 240, "name entry layout");

// The list handed to SetMulColOsdNameList.
struct OsdNameList {
    const OsdNameEntry* entries;
    int32_t count;
};

class CVideoEncoder : public IVideoEncoder {
public:
    static constexpr int kSpecificCount = 7;

    static CVideoEncoder* Instance();

    CVideoEncoder();
    ~CVideoEncoder() override;
    CVideoEncoder(const CVideoEncoder&) = delete;
    CVideoEncoder& operator=(const CVideoEncoder&) = delete;

    bool Start() override;
    bool Stop() override;
    // What Start prepares before the channel threads run: the time-text
    // buffers, the font size of the main picture and the time switch.
    void StartOverlays();
    bool GetVideoInfo(int channel, VideoInfo& info) override;
    bool GetEncodeSpecific(int index, Base::CBuffer& out) override;
    bool SetQuality(int channel, int quality) override;
    int GetQuality() override;
    bool SetExternalOsd(int command) override;
    bool SetBitRate(int channel, int kbps) override;
    bool SetMainBitRateAndQp(int bitrate, int maxQp, int minQp) override;
    bool RequestIDR(int channel) override;
    bool SetEncodeChange(int codecFlag) override;
    Base::CPacket GetLastFrame(int kind) override;
    bool SetDynamicOsd(const OsdLocation& location) override;
    bool SetLogoOsdLoc(const OsdLocation& location) override;
    bool SetExtOsdLoc(const OsdLocation& location) override;
    bool SetMulColOsdNameList(const void* list) override;
    bool GetVideoFormat(int stream, VideoFormat& format) override;

    // From the video manager's channel threads (channels 0, 2 and 3): the
    // stored parameter sets are rebuilt when empty or when the frame opens
    // a new format (flags bit 0).
    void ParseEncodeSpecific(int channel, const Base::CPacket& packet);
    void ParseEncodeSpecific(int channel, const Stream::StreamInfo* info, const uint8_t* data, int length);

    // Overlays of a channel (0..3; "true" = the platform accepted). The
    // video manager attaches every ready kind when the channel's stream
    // starts, refreshes the time from the channel thread and detaches them
    // when the stream stops. Layers: 0 people, 2 logo (static or dynamic),
    // 3 camera name, 4 time, 6 + n name-list entry n.
    void AttachOsd(int channel);
    void DetachOsd(int channel);
    void RefreshTimeOsd(int channel);
    // Shows or hides the logo, time and camera-name layers of a channel.
    bool ShowOsd(int channel, bool show);
    // The static logo's layer on platform streams 0, 2 and 1.
    bool StaticLogoOSDShow(bool show);

    bool TimeOSDOn(int channel);
    bool UpdateTimeOsd(int channel);
    bool LogoOSDOn(int channel);
    bool DynamicLogoOSDOn(int channel);
    bool ExtOSDUpdate(int channel);
    bool MulColOSDUpdate(int channel, int n, int count);
    bool CheckDynamicExtOSD();
    bool CheckDynamicLogoOSD();
    bool CheckMulColOSD();
    bool CheckStaticLogoOSD();

    // One kind on one channel: its layer destroyed, shown or hidden; the
    // channel's content stamp reset (forces the next name redraw).
    bool LogoOSDOff(int channel);
    bool DynamicLogoOSDOff(int channel);
    bool ExtOSDOff(int channel);
    bool TimeOSDOff(int channel);
    bool MulColOSDOff(int channel, int n);
    bool LogoOSDShow(int channel, bool show);
    bool ExtOSDShow(int channel, bool show);
    bool TimeOSDShow(int channel, bool show);
    void ResetOsdStamp(int channel);
    // Bench and bring-up aids without a caller in the product: a 300 x 300
    // ARGB4444 block on layer 8 of every stream, and layer 1 removed from
    // every stream.
    bool OsdTestPatternAll();
    bool OsdRemoveLayer1All();

    // People outlines on layer 0 of a channel's stream: On creates the
    // layer over the whole picture; at most the first two rectangles
    // {x, y, width, height} in 1/10000 of the picture are drawn; Clear
    // fills the same places with the transparent index.
    bool PdRectOSDOn(int channel);
    bool PdRectOSDOff(int channel);
    bool PdRectOSDDraw(int channel, const int (*rects)[4], int count);
    bool PdRectOSDClear(int channel, const int (*rects)[4], int count);

    // Privacy regions; all true at once when the device has none
    // ("PrivacyRegion" 0). Replaces the stored regions (none: deletes
    // them) and re-applies them to every platform stream.
    bool SetPrivacyRegions(const PrivacyRegion* regions, int count);
    // Covers of the stored regions on one platform stream; false when none
    // are stored.
    bool DoPrivacyOn(int stream);
    // Around a channel's frames, and for the analysis stream (3).
    bool PrivacyOnChannel(int channel);
    bool PrivacyOffChannel(int channel);
    bool PrivacyOn();
    bool PrivacyOff();
    // Removes a stream's covers without the privacy lock.
    bool RemoveCovers(int stream);
    static constexpr const char* kRegionFile = "region.cfg";

    // Writes the 16- and 64-pixel bitmap of name entry n ("ext_640_<n>",
    // "ext_2304_<n>" in the configuration folder); size is 16 or 64.
    bool MakeMulColOsdFile(int n, int size);
    // A copy of name entry n; false when there is none.
    bool NameEntry(int n, OsdNameEntry* out);
    int NameCount();

    int FontSize() const { return m_fontSize; }
    // A channel's picture size for its overlays: channel 0 the main entry of
    // the current main quality level, 1 the snapshot entry, 2 and 3 the
    // second and third stream when configured; false for anything else.
    static bool ChannelPictureSize(int channel, int* width, int* height);
    // The time-text buffer of a channel (null when the channel has none)
    // and its length in bytes: one text line of 64 characters.
    uint8_t* TimeTextBuffer(int channel) const;
    size_t TimeTextSize(int channel) const;
    bool EdgeOn() const { return m_edge; }
    OsdLocation CameraNameLocation() {
        std::lock_guard<std::mutex> guard(m_locationLock);
        return m_nameLocation;
    }

private:
    // The quality index of the platform's main quality level.
    static int QualityOfLevel();
    void Rebuild(int channel, const Stream::StreamInfo* info, const uint8_t* data, int length, bool log);
    // Font size and height from the main picture (OSD lock held).
    void TakeMainFontLocked();

    std::mutex m_specificLocks[kSpecificCount];
    Base::CBuffer m_specific[kSpecificCount];
    std::mutex m_osdLock;
    std::mutex m_privacyLock;
    // Replaced by SetMulColOsdNameList while channel threads read it.
    std::mutex m_nameListLock;
    std::vector<OsdNameEntry> m_nameList;
    // Written under the OSD lock, read by the checks without it (the
    // camera-name switch runs while SetDynamicOsd holds the lock).
    std::atomic<int> m_fontSize{0};
    std::atomic<int> m_fontHeight{0};
    std::atomic<bool> m_nameReady{false};
    std::atomic<bool> m_nameCreated{false};
    std::atomic<bool> m_timeOn{false};
    std::atomic<bool> m_logoReady{false};
    std::atomic<bool> m_logoCreated{false};
    std::atomic<bool> m_dynamicLogoReady{false};
    std::atomic<bool> m_dynamicLogoCreated{false};
    std::atomic<bool> m_listReady{false};
    std::atomic<bool> m_listCreated{false};
    std::atomic<bool> m_weekday{false};
    std::atomic<bool> m_monthFirst{false};
    // What holds layer 2 of a channel: both logos share it.
    enum : int { kLogoNone = 0, kLogoStatic = 1, kLogoDynamic = 2 };
    std::atomic<int> m_logoLayer[kSpecificCount] = {};
    // The content stamp each channel's name overlays were last drawn with.
    std::atomic<time_t> m_stamps[kSpecificCount] = {};
    std::atomic<int> m_quality{1};
    // The adaptor's thread sets the camera-name place while channel threads draw.
    std::mutex m_locationLock;
    OsdLocation m_nameLocation{};
    OsdLocation m_logoLocation{};
    std::atomic<time_t> m_contentStamp{0};
    // Allocated by Start, freed by Stop while no channel thread runs.
    std::unique_ptr<uint8_t[]> m_timeText[kSpecificCount];
    size_t m_timeTextSize[kSpecificCount] = {};
    bool m_edge = true;
};

}  // namespace Device
