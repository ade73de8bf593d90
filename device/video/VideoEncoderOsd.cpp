// Time, logo, camera-name and name-list overlays of the encoder channels:
// when each kind is created, redrawn, shown and removed, where it sits on
// each channel's picture and what it is drawn from.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "device/conf/IDeviceBox.h"
#include "device/video/NameBitmapFile.h"
#include "device/video/VideoEncoder.h"
#include "device/video/VideoManager.h"
#include "plt/psdk_config.h"
#include "plt/psdk_osd.h"
#include "plt/psdk_pixel.h"
#include "plt/psdk_rgn.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/common/src/ext_osd_font.h"

namespace Device {
namespace {

constexpr int kOsdChannelLoop = 7;  // channels 4..6 fail quietly
constexpr int kOsdLogoLayer = 2;
constexpr int kOsdNameLayer = 3;
constexpr int kOsdTimeLayer = 4;
constexpr int kOsdListFirstLayer = 6;
constexpr int kOsdPeopleLayer = 0;

constexpr int kOsdBitStaticLogo = 0x01;
constexpr int kOsdBitName = 0x02;
constexpr int kOsdBitTime = 0x04;
constexpr int kOsdBitDynamicLogo = 0x08;
constexpr int kOsdBitList = 0x10;
constexpr int kOsdBitPeople = 0x40;

constexpr uint8_t kOsdNameColour = 5;
constexpr uint8_t kOsdTextColour = 7;
constexpr uint8_t kOsdEdgeColour = 15;
constexpr size_t kOsdTimeChars = 64;

int OsdWatermark() { return g_psdk_device_caps->watermark; }
int OsdStream(int channel) { return CVideoManager::EncoderStream(channel); }

bool OsdUserOn(const char* key) {
    char value[16] = "";
    return IDeviceBox::Instance()->GetConfig("USERINFO", key, value, sizeof value) && std::strcmp(value, "On") == 0;
}

int32_t OsdClampInt(int64_t v) {
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
}

// A layer of W-wide pictures: 8-bit palette indexes, one placement that
// always applies (the base too, in case the stream is narrower).
psdk_osd_attr OsdAttr(int width, int halign, int valign, int x, int y, int w, int h) {
    psdk_osd_attr a{};
    a.format = PSDK_PIXEL_FORMAT_I8;
    a.base.halign = halign;
    a.base.valign = valign;
    a.base.x = x;
    a.base.y = y;
    a.base.width = w;
    a.base.height = h;
    a.res[0].min_width = static_cast<uint32_t>(width);
    a.res[0].place = a.base;
    return a;
}

psdk_osd_item OsdMemoryItem(int width, int w, int h, const uint8_t* pixels) {
    psdk_osd_item it{};
    it.type = PSDK_OSD_ITEM_MEMORY;
    it.memory.variants[0].min_width = width;
    it.memory.variants[0].width = w;
    it.memory.variants[0].height = h;
    it.memory.variants[0].pixels = pixels;
    return it;
}

ExtOsdCanvas OsdCanvas(uint8_t* pixels, int w, int h, uint8_t foreground, bool edge) {
    ExtOsdCanvas c{};
    c.pixels = pixels;
    c.width = static_cast<uint16_t>(w);
    c.height = static_cast<uint16_t>(h);
    c.format = 1;
    c.colours.c8[0] = foreground;
    c.colours.c8[1] = 0;
    c.colours.c8[2] = kOsdEdgeColour;
    c.outline = edge ? 1 : 0;
    return c;
}

// Cell "TimestampOsdPos" of a 3 x 3 grid, row by row; margins are the font
// size, measured from the edge the text is aligned to.
void OsdTimePlace(const char* cell, int font, int* halign, int* valign, int* x, int* y) {
    const std::string c = cell;
    if (c == "0" || c == "3" || c == "6") {
        *halign = 0;
        *x = font;
    } else if (c == "1" || c == "4" || c == "7") {
        *halign = 2;
        *x = 0;
    } else {
        *halign = 1;
        *x = font;
    }
    if (c == "0" || c == "1" || c == "2") {
        *valign = 0;
        *y = font;
    } else if (c == "3" || c == "4" || c == "5") {
        *valign = 2;
        *y = 0;
    } else {
        *valign = 1;
        *y = font;
    }
}

int OsdRoundUp8(int v) { return (v + 7) / 8 * 8; }

// The brand whose logo the product shows: the second word of the product
// name "a_brand_..."; "dovrani" without two underscores; "uvolt" for the
// Japanese build.
std::string OsdBrand() {
    std::string brand = "dovrani";
    std::string product;
    if (IDeviceBox::Instance()->GetDeviceInfo("product", product)) {
        size_t first = product.find('_');
        size_t second = first == std::string::npos ? first : product.find('_', first + 1);
        if (second != std::string::npos) brand = product.substr(first + 1, second - first - 1);
    }
    if (OsdUserOn("JapanCustom")) brand = "uvolt";
    return brand;
}

// Size of a logo BMP; false (logged) when it does not open.
bool OsdLogoSize(const std::string& path, int* w, int* h) {
    BASE_LOG(3, "open logo file: %s!\n", path.c_str());
    psdk_bitmap* bitmap = nullptr;
    if (psdk_bitmap_open(&bitmap, path.c_str()) != 0) {
        BASE_LOG(8, "failed to open logo file: %s!\n", path.c_str());
        return false;
    }
    *w = bitmap->info.width;
    *h = bitmap->info.height;
    psdk_bitmap_close(bitmap);
    return true;
}

// Creates the logo layer at the bottom-right corner and draws the BMP.
bool OsdLogoLayer(int channel, int width, const std::string& path, int bw, int bh, int mx, int my) {
    const int stream = OsdStream(channel);
    psdk_osd_attr attr = OsdAttr(width, 1, 1, mx, my, bw, bh);
    if (psdk_osd_create(stream, kOsdLogoLayer, &attr) != 0) return false;
    psdk_osd_item it{};
    it.type = PSDK_OSD_ITEM_BITMAP_MASK;
    it.file.color = 0xFFFFFF;
    it.file.alpha = 255;
    it.file.variants[0].min_width = width;
    std::snprintf(it.file.variants[0].path, sizeof it.file.variants[0].path, "%s", path.c_str());
    psdk_osd_update_ex(stream, kOsdLogoLayer, &it, 1);
    return true;
}

bool OsdNameLayer(int channel, int width, int layer, int x, int y, const NameBitmap& pic) {
    const int stream = OsdStream(channel);
    psdk_osd_attr attr = OsdAttr(width, 0, 0, x, y, pic.w, pic.h);
    if (psdk_osd_create(stream, layer, &attr) != 0) return false;
    psdk_osd_item it = OsdMemoryItem(width, pic.w, pic.h, pic.pixels.get());
    psdk_osd_update_ex(stream, layer, &it, 1);
    return true;
}

const char* OsdNameFileWidth(int width) {
    return width > 2303 ? "2304" : width > 1919 ? "1920" : width < 1280 ? "640" : "1280";
}

}  // namespace

// --- per-channel life -------------------------------------------------------

void CVideoEncoder::AttachOsd(int channel) {
    const int wm = OsdWatermark();
    if (wm <= 0) return;
    if ((wm & kOsdBitStaticLogo) && m_logoReady) LogoOSDOn(channel);
    if (wm & kOsdBitTime) TimeOSDOn(channel);
    if ((wm & kOsdBitName) && m_nameReady) {
        ResetOsdStamp(channel);
        ExtOSDUpdate(channel);
    }
    if ((wm & kOsdBitDynamicLogo) && m_dynamicLogoReady) DynamicLogoOSDOn(channel);
    if ((wm & kOsdBitList) && m_listReady) {
        const int count = NameCount();
        for (int n = 0; n < count; ++n) {
            ResetOsdStamp(channel);
            MulColOSDUpdate(channel, n, count);
        }
    }
    if (channel == 0 && (wm & kOsdBitPeople)) PdRectOSDOn(0);
}

void CVideoEncoder::DetachOsd(int channel) {
    const int wm = OsdWatermark();
    if (wm <= 0) return;
    if (wm & kOsdBitName) ExtOSDOff(channel);
    if (wm & kOsdBitTime) TimeOSDOff(channel);
    if (wm & kOsdBitStaticLogo) {
        m_logoCreated = false;
        LogoOSDOff(channel);
    }
    if (wm & kOsdBitDynamicLogo) DynamicLogoOSDOff(channel);
    if (wm & kOsdBitList) {
        const int count = NameCount();
        for (int n = 0; n < count; ++n) MulColOSDOff(channel, n);
    }
    if (channel == 0 && (wm & kOsdBitPeople)) PdRectOSDOff(0);
}

void CVideoEncoder::RefreshTimeOsd(int channel) {
    if (OsdWatermark() & kOsdBitTime) UpdateTimeOsd(channel);
}

bool CVideoEncoder::ShowOsd(int channel, bool show) {
    const int wm = OsdWatermark();
    if (wm <= 0) return false;
    bool ok = true;
    if (wm & kOsdBitStaticLogo) ok = LogoOSDShow(channel, show) && ok;
    if (wm & kOsdBitTime) ok = TimeOSDShow(channel, show) && ok;
    if (wm & kOsdBitName) ok = ExtOSDShow(channel, show) && ok;
    return ok;
}

bool CVideoEncoder::StaticLogoOSDShow(bool show) {
    if (!(OsdWatermark() & kOsdBitStaticLogo)) return false;
    BASE_LOG(3, "StaticLogoOSDShow %d\n", show ? 1 : 0);
    bool ok = true;
    for (int stream : {0, 2, 1}) ok = psdk_osd_show_ex(stream, kOsdLogoLayer, show ? 1 : 0) == 0 && ok;
    return ok;
}

// --- time -------------------------------------------------------------------

namespace {

// The time text of the flags, at most 64 bytes long.
std::string OsdTimeText(bool weekday, bool monthFirst) {
    static const char* const kDays[7] = {"日", "一", "二", "三", "四", "五", "六"};
    const time_t now = static_cast<time_t>(Board::Clock::WallMs() / 1000);
    struct tm t {};
    localtime_r(&now, &t);
    char text[96];
    if (monthFirst) {
        std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                      t.tm_hour, t.tm_min, t.tm_sec);
    } else if (weekday) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d 星期%s %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, kDays[t.tm_wday % 7], t.tm_hour, t.tm_min, t.tm_sec);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec);
    }
    return text;
}

}  // namespace

bool CVideoEncoder::TimeOSDOn(int channel) {
    int width = 640, height = 360;
    if (!ChannelPictureSize(channel, &width, &height)) return false;
    m_weekday = OsdUserOn("TimeOsdSupportWeek");
    m_monthFirst = OsdUserOn("TimeOsdSupportDovrani");
    const size_t length = std::min(OsdTimeText(m_weekday, m_monthFirst).size(), kOsdTimeChars);
    const int font = ExtOsd_GetFontSize(width);
    BASE_LOG(3, "fontsize is %d\n", font);
    char cell[16] = "2";
    if (!IDeviceBox::Instance()->GetConfig("USERINFO", "TimestampOsdPos", cell, sizeof cell)) std::strcpy(cell, "2");
    int halign = 0, valign = 0, x = 0, y = 0;
    OsdTimePlace(cell, font, &halign, &valign, &x, &y);
    const int w = OsdRoundUp8(static_cast<int>(length) * ExtOsd_GetCharWidth(font));
    psdk_osd_attr attr = OsdAttr(width, halign, valign, x, y, w, font);
    psdk_osd_create(OsdStream(channel), kOsdTimeLayer, &attr);
    return true;
}

bool CVideoEncoder::UpdateTimeOsd(int channel) {
    int width = 0, height = 0;
    if (!ChannelPictureSize(channel, &width, &height)) return false;
    const int stream = OsdStream(channel);
    if (!m_timeOn) {
        psdk_osd_update_ex(stream, kOsdTimeLayer, nullptr, 0);
        return true;
    }
    const std::string text = OsdTimeText(m_weekday, m_monthFirst);
    const int length = static_cast<int>(std::min(text.size(), kOsdTimeChars));
    const int font = ExtOsd_GetFontSize(width);
    const int w = OsdRoundUp8(length * ExtOsd_GetCharWidth(font));
    uint8_t* buffer = TimeTextBuffer(channel);
    // The buffer was sized by Start for this width; a quality switch since
    // may ask for more than it holds.
    if (!buffer || static_cast<size_t>(w) * static_cast<size_t>(font) > TimeTextSize(channel)) return true;
    ExtOsdCanvas canvas = OsdCanvas(buffer, w, font, kOsdTextColour, m_edge);
    ExtOsd_DrawText(&canvas, text.data(), length, font, 2);
    psdk_osd_item it = OsdMemoryItem(width, w, font, buffer);
    psdk_osd_update_ex(stream, kOsdTimeLayer, &it, 1);
    return true;
}

// --- logos ------------------------------------------------------------------

bool CVideoEncoder::LogoOSDOn(int channel) {
    const std::string brand = OsdBrand();
    int width = 0, height = 0;
    if (!ChannelPictureSize(channel, &width, &height)) return false;
    const std::string path =
        std::string(IDeviceBox::Instance()->GetAppPath()) + "/../images/" + brand + "_" + std::to_string(width) + ".bmp";
    int bw = 0, bh = 0;
    if (!OsdLogoSize(path, &bw, &bh)) return false;
    const int margin = brand != "serkov2" ? 0 : width <= 960 ? 10 : 20;
    BASE_LOG(3, "has coordinate x=%d y=%d\n", margin, margin);
    // The static logo keeps layer 2: a dynamic logo there gives way.
    if (m_logoLayer[channel] == kLogoDynamic) {
        psdk_osd_destroy(OsdStream(channel), kOsdLogoLayer);
        m_logoLayer[channel] = kLogoNone;
    }
    if (!OsdLogoLayer(channel, width, path, bw, bh, margin, margin)) return false;
    m_logoLayer[channel] = kLogoStatic;
    m_logoCreated = true;
    return true;
}

bool CVideoEncoder::DynamicLogoOSDOn(int channel) {
    int width = 0, height = 0;
    if (!ChannelPictureSize(channel, &width, &height)) return false;
    if (m_logoLayer[channel] == kLogoStatic) return false;
    const std::string path =
        width >= 640 ? std::string(IDeviceBox::Instance()->GetConfigPath()) + "/logo_" + std::to_string(width) : "";
    int bw = 0, bh = 0;
    if (!OsdLogoSize(path, &bw, &bh)) return false;
    int mx = 0, my = 0;
    if (channel == 0) {
        if (width > 2687) {
            mx = 40, my = 36;
        } else if (width > 2303) {
            mx = 32, my = 32;
        } else if (width > 1919) {
            mx = 30, my = 20;
        } else if (width >= 1280) {
            mx = 20, my = 14;
        } else {
            mx = 10, my = 6;
        }
    } else if (channel == 1) {
        mx = 10, my = 6;
    }
    BASE_LOG(3, "has coordinate x=%d y=%d\n", mx, my);
    if (!OsdLogoLayer(channel, width, path, bw, bh, mx, my)) return false;
    m_logoLayer[channel] = kLogoDynamic;
    return true;
}

bool CVideoEncoder::LogoOSDOff(int channel) {
    m_logoCreated = false;
    if (channel >= 0 && channel < kSpecificCount && m_logoLayer[channel] == kLogoDynamic) return false;
    const bool ok = psdk_osd_destroy(OsdStream(channel), kOsdLogoLayer) == 0;
    if (channel >= 0 && channel < kSpecificCount) m_logoLayer[channel] = kLogoNone;
    return ok;
}

bool CVideoEncoder::DynamicLogoOSDOff(int channel) {
    // Never removes a static logo that holds the layer.
    if (channel >= 0 && channel < kSpecificCount && m_logoLayer[channel] == kLogoStatic) return false;
    const bool ok = psdk_osd_destroy(OsdStream(channel), kOsdLogoLayer) == 0;
    if (channel >= 0 && channel < kSpecificCount) m_logoLayer[channel] = kLogoNone;
    return ok;
}

// --- camera name and name list ------------------------------------------------

bool CVideoEncoder::ExtOSDUpdate(int channel) {
    BASE_LOG(2, "tracepoint\n");
    int width = 0, height = 0;
    if (!ChannelPictureSize(channel, &width, &height)) return false;
    if (!m_nameReady) {
        if (m_stamps[channel] != 0) {
            m_stamps[channel] = 0;
            psdk_osd_destroy(OsdStream(channel), kOsdNameLayer);
        }
        return true;
    }
    const time_t stamp = m_contentStamp;
    if (m_stamps[channel] == stamp) return true;
    const std::string path =
        std::string(IDeviceBox::Instance()->GetConfigPath()) + "/ext_" + OsdNameFileWidth(width);
    NameBitmap pic;
    NameBitmapResult read = NameBitmapRead("ExtOSDUpdate", channel, path, ExtOsd_GetFontSize(width), width, height,
                                   kOsdNameColour, m_edge, &pic);
    if (read == NameBitmapResult::kNoFile) return false;
    if (read == NameBitmapResult::kBad) return true;
    const OsdLocation at = CameraNameLocation();
    const int x = OsdClampInt((static_cast<int64_t>(width) * at.locationX -
                               static_cast<int64_t>(pic.w) * at.imageAnchorX) / 10000);
    const int y = OsdClampInt((static_cast<int64_t>(height) * (10000 - static_cast<int64_t>(at.locationY)) +
                               static_cast<int64_t>(pic.h) * (static_cast<int64_t>(at.imageAnchorY) - 10000)) /
                              10000);
    BASE_LOG(3, "has coordinate x=%d, y=%d\n", x, y);
    OsdNameLayer(channel, width, kOsdNameLayer, x, y, pic);
    m_stamps[channel] = stamp;
    BASE_LOG(2, "tracepoint\n");
    return true;
}

bool CVideoEncoder::MulColOSDUpdate(int channel, int n, int count) {
    BASE_LOG(2, "tracepoint\n");
    int width = 0, height = 0;
    if (!ChannelPictureSize(channel, &width, &height) || n < 0) return false;
    const int layer = kOsdListFirstLayer + n;
    if (!m_listReady) {
        if (m_stamps[channel] != 0) {
            m_stamps[channel] = 0;
            psdk_osd_destroy(OsdStream(channel), layer);
        }
        return true;
    }
    const time_t stamp = m_contentStamp;
    if (m_stamps[channel] == stamp) return true;
    OsdNameEntry entry{};
    if (!NameEntry(n, &entry)) return false;
    // Only the 16- and 64-pixel files exist: wider pictures take the 64 one.
    const int font = width <= 800 ? 16 : 64;
    const std::string path = std::string(IDeviceBox::Instance()->GetConfigPath()) + "/ext_" +
                             (width < 1280 ? "640" : "2304") + "_" + std::to_string(n);
    NameBitmap pic;
    NameBitmapResult read =
        NameBitmapRead("MulColOSDUpdate", channel, path, font, width, height, kOsdTextColour, m_edge, &pic);
    if (read == NameBitmapResult::kNoFile) return false;
    if (read == NameBitmapResult::kBad) return true;
    int64_t x = (static_cast<int64_t>(width) * entry.locationX - static_cast<int64_t>(pic.w) * entry.anchorX) / 10000;
    int64_t y = (static_cast<int64_t>(pic.h) * (static_cast<int64_t>(entry.anchorY) - 10000) +
                 static_cast<int64_t>(height) * entry.locationY) /
                10000;
    if (n > 0) y -= (static_cast<int64_t>(count - n) * font) / 10;
    if (x + font + pic.w > width) x = static_cast<int64_t>(width) - font - pic.w;
    BASE_LOG(3, "has coordinate x=%d, y=%d\n", OsdClampInt(x), OsdClampInt(y));
    OsdNameLayer(channel, width, layer, OsdClampInt(x), OsdClampInt(y), pic);
    m_stamps[channel] = stamp;
    BASE_LOG(2, "tracepoint\n");
    return true;
}

int CVideoEncoder::NameCount() {
    std::lock_guard<std::mutex> lock(m_nameListLock);
    return static_cast<int>(m_nameList.size());
}

// --- switches -----------------------------------------------------------------

bool CVideoEncoder::SetExternalOsd(int command) {
    BASE_LOG(3, "Begin__\n");
    switch (command) {
        case 0:
        case 1:
            m_nameReady = command == 1;
            CheckDynamicExtOSD();
            break;
        case 2:
        case 3:
            m_timeOn = command == 3;
            break;
        case 4:
        case 5:
            m_dynamicLogoReady = command == 5;
            CheckDynamicLogoOSD();
            break;
        case 6:
        case 7:
            m_listReady = command == 7;
            CheckMulColOSD();
            break;
        case 8:
        case 9:
            m_logoReady = command == 9;
            CheckStaticLogoOSD();
            break;
        default:
            break;
    }
    BASE_LOG(3, "end__\n");
    return true;
}

bool CVideoEncoder::CheckDynamicExtOSD() {
    if (!(OsdWatermark() & kOsdBitName)) return false;
    BASE_LOG(3, "CheckDynamicExtOSD\n");
    if (m_nameReady && m_fontSize > 0) {
        if (m_nameCreated) {
            BASE_LOG(3, "Ext osd has been created, destroy first\n");
            for (int c = 0; c < kOsdChannelLoop; ++c) psdk_osd_destroy(OsdStream(c), kOsdNameLayer);
        }
        BASE_LOG(3, "DynamicExtOsd start created\n");
        for (int c = 0; c < kOsdChannelLoop; ++c) {
            ResetOsdStamp(c);
            ExtOSDUpdate(c);
        }
        m_nameCreated = true;
    } else if (m_nameCreated) {
        for (int c = 0; c < kOsdChannelLoop; ++c) psdk_osd_destroy(OsdStream(c), kOsdNameLayer);
        m_nameCreated = false;
    }
    BASE_LOG(3, "bextosd_ready=%d, bextosd_create=%d, fontsize=%d, fonttb=%d\n", m_nameReady ? 1 : 0,
             m_nameCreated ? 1 : 0, m_fontSize.load(), m_fontHeight.load());
    return true;
}

bool CVideoEncoder::CheckDynamicLogoOSD() {
    if (!(OsdWatermark() & kOsdBitDynamicLogo)) return false;
    BASE_LOG(3, "CheckDynamicLogoOSD\n");
    if (m_dynamicLogoReady && m_fontSize > 0) {
        if (m_dynamicLogoCreated) {
            BASE_LOG(3, "Logo osd has been created, destroy first\n");
            for (int c = 0; c < kOsdChannelLoop; ++c) DynamicLogoOSDOff(c);
        }
        BASE_LOG(3, "DynamicLogoOsd start created\n");
        for (int c = 0; c < kOsdChannelLoop; ++c) DynamicLogoOSDOn(c);
        m_dynamicLogoCreated = true;
    } else if (m_dynamicLogoCreated) {
        for (int c = 0; c < kOsdChannelLoop; ++c) DynamicLogoOSDOff(c);
        m_dynamicLogoCreated = false;
    }
    BASE_LOG(3, "blogoosd_ready=%d, blogoosd_create=%d, fontsize=%d, fonttb=%d\n", m_dynamicLogoReady ? 1 : 0,
             m_dynamicLogoCreated ? 1 : 0, m_fontSize.load(), m_fontHeight.load());
    return true;
}

bool CVideoEncoder::CheckMulColOSD() {
    if (!(OsdWatermark() & kOsdBitList)) {
        BASE_LOG(8, "CheckMulColOSD Fail\n");
        return false;
    }
    BASE_LOG(3, "CheckMulColOSD %d\n", m_listReady ? 1 : 0);
    const int count = NameCount();
    auto destroyAll = [&] {
        for (int c = 0; c < kOsdChannelLoop; ++c) {
            for (int n = 0; n < count; ++n) MulColOSDOff(c, n);
        }
    };
    if (m_listReady && m_fontSize > 0) {
        if (m_listCreated) destroyAll();
        for (int c = 0; c < kOsdChannelLoop; ++c) {
            for (int n = 0; n < count; ++n) {
                OsdNameEntry entry{};
                if (!NameEntry(n, &entry) || entry.display == 0) continue;
                ResetOsdStamp(c);
                MulColOSDUpdate(c, n, count);
            }
        }
        m_listCreated = true;
    } else if (m_listCreated) {
        destroyAll();
        m_listCreated = false;
    }
    BASE_LOG(3, "bmulcolosd_ready=%d, bmulcolosd_creat=%d, fontsize=%d, fonttb=%d\n", m_listReady ? 1 : 0,
             m_listCreated ? 1 : 0, m_fontSize.load(), m_fontHeight.load());
    return true;
}

bool CVideoEncoder::CheckStaticLogoOSD() {
    if (!(OsdWatermark() & kOsdBitStaticLogo)) return false;
    BASE_LOG(3, "StaticLogoOSD  ready:%d  creat:%d\n", m_logoReady ? 1 : 0, m_logoCreated ? 1 : 0);
    if (m_logoReady && !m_logoCreated) {
        for (int c = 0; c < kOsdChannelLoop; ++c) LogoOSDOn(c);
    } else if (!m_logoReady) {
        m_logoCreated = false;
        for (int c = 0; c < kOsdChannelLoop; ++c) LogoOSDOff(c);
    }
    return true;
}

// --- single kinds ---------------------------------------------------------------

bool CVideoEncoder::ExtOSDOff(int channel) { return psdk_osd_destroy(OsdStream(channel), kOsdNameLayer) == 0; }

bool CVideoEncoder::TimeOSDOff(int channel) { return psdk_osd_destroy(OsdStream(channel), kOsdTimeLayer) == 0; }

bool CVideoEncoder::MulColOSDOff(int channel, int n) {
    if (n < 0) return false;
    return psdk_osd_destroy(OsdStream(channel), kOsdListFirstLayer + n) == 0;
}

bool CVideoEncoder::LogoOSDShow(int channel, bool show) {
    return psdk_osd_show_ex(OsdStream(channel), kOsdLogoLayer, show ? 1 : 0) == 0;
}

bool CVideoEncoder::ExtOSDShow(int channel, bool show) {
    return psdk_osd_show_ex(OsdStream(channel), kOsdNameLayer, show ? 1 : 0) == 0;
}

bool CVideoEncoder::TimeOSDShow(int channel, bool show) {
    return psdk_osd_show_ex(OsdStream(channel), kOsdTimeLayer, show ? 1 : 0) == 0;
}

void CVideoEncoder::ResetOsdStamp(int channel) {
    if (channel >= 0 && channel < kSpecificCount) m_stamps[channel] = 0;
}

bool CVideoEncoder::OsdTestPatternAll() {
    psdk_osd_attr attr{};
    attr.format = PSDK_PIXEL_FORMAT_ARGB4444;
    attr.base.x = 50;
    attr.base.y = 50;
    attr.base.width = 300;
    attr.base.height = 300;
    if (psdk_osd_create_all(8, &attr) != 0) return false;
    psdk_osd_item fill{};
    fill.type = PSDK_OSD_ITEM_FILL;
    fill.rect.color = 0xC903;
    fill.rect.width = 300;
    fill.rect.height = 300;
    return psdk_osd_update_all(8, &fill, 1) == 0;
}

bool CVideoEncoder::OsdRemoveLayer1All() { return psdk_osd_destroy_all(1) == 0; }

}  // namespace Device
