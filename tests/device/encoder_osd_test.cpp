// The encoder's overlays on the simulated chip: where the time sits and
// what it says, the camera-name file chosen by picture width and placed by
// its location, hostile name files, the logos of each brand and the one
// layer both logos share, the name list on a wide stream, people outlines,
// and the switches that show, hide and remove the kinds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device/conf/DeviceConfig.h"
#include "device/video/VideoEncoder.h"
#include "plt/psdk_config.h"
#include "plt/psdk_osd.h"
#include "plt/psdk_pixel.h"
#include "plt/psdk_rgn.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_video.h"
#include "sim/mi/sim_control.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/clock.h"
#include "src/common/src/ext_osd_font.h"
#include "tests/device/device_services.h"
#include "tests/support/bmp_file.h"
#include "tests/support/test_board.h"

namespace {

using Device::CVideoEncoder;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

constexpr int kTimeLayer = 4;
constexpr int kNameLayer = 3;
constexpr int kLogoLayer = 2;

// Wednesday 16 December 2026, noon UTC: the same date in every time zone.
constexpr int64_t kWednesdayNoonUs = 1797422400LL * 1000000LL;

struct Layer {
    bool exists = false;
    int width = 0, height = 0, x = 0, y = 0;
    bool shown = false;
};

// The dump line of layer `layer` of platform stream `stream`.
Layer FindLayer(int stream, int layer) {
    std::istringstream in(SimMi::StateDump());
    const std::string key = "rgn." + std::to_string(stream * 16 + layer) + ".";
    std::string line;
    Layer l;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0 || line.find("= osd") == std::string::npos) continue;
        int shown = 0;
        const char* v = line.c_str() + line.find("size=");
        if (std::sscanf(v, "size=%dx%d point=%d,%d", &l.width, &l.height, &l.x, &l.y) == 4) l.exists = true;
        std::sscanf(line.c_str() + line.find("shown="), "shown=%d", &shown);
        l.shown = shown == 1;
    }
    return l;
}

std::vector<uint8_t> Shown(int stream, int layer, uint32_t* stride) {
    std::vector<uint8_t> px;
    MI_U32 s = 0;
    EXPECT_TRUE(SimMi::ShownCanvas(static_cast<MI_U32>(stream * 16 + layer), &px, &s));
    *stride = s;
    return px;
}

// A name bitmap file: 32 reserved bytes, width and height, then the bits.
std::string NameFile(int w, int h, const std::vector<int>& onPixels, int64_t cutBits = 0) {
    std::string f(32, '\0');
    f += static_cast<char>(w & 0xFF);
    f += static_cast<char>((w >> 8) & 0xFF);
    f += static_cast<char>(h & 0xFF);
    f += static_cast<char>((h >> 8) & 0xFF);
    if (w <= 0 || h <= 0) return f;
    std::string bits((static_cast<size_t>(w) * h + 7) / 8, '\0');
    for (int p : onPixels) bits[p / 8] = static_cast<char>(bits[p / 8] | (0x80 >> (p % 8)));
    bits.resize(bits.size() - static_cast<size_t>(cutBits));
    return f + bits;
}

// A device box whose product name the test chooses.
class ProductBox : public Device::CDeviceBox {
public:
    ProductBox() : CDeviceBox(Board::Path("/opt/pelux/pelux")) {}
    bool GetDeviceInfo(const char* key, std::string& value) override {
        if (std::strcmp(key, "product") != 0) return CDeviceBox::GetDeviceInfo(key, value);
        value = product;
        return !product.empty();
    }
    std::string product;
};

class EncoderOsd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(DeviceTest::StartServices());
        // Kept to the end of the program, like the board's own box.
        static ProductBox* box = new ProductBox();
        static auto* seam = new Base::TestSeam<Device::CDeviceBox>(*box);
        (void)seam;
        box_ = box;
    }
    void SetUp() override {
        box_->product = "QN-C21";
        SimMi::ClearFailures();
        TestSupport::ReplaceBoardFile("/sim/ctl/sensor", "");
        TestSupport::ReplaceBoardFile("/sim/ctl/encoder", "");
        for (const char* f : {"/etc/conf/ext_640", "/etc/conf/ext_1280", "/etc/conf/ext_1920", "/etc/conf/ext_2304",
                              "/etc/conf/ext_2304_0", "/etc/conf/logo_640"}) {
            ::unlink(BoardFile(f).c_str());
        }
        ASSERT_TRUE(DeviceTest::StartSmallPlatform(640, 360));
        ASSERT_EQ(0, psdk_video_start());
        g_psdk_device_caps->watermark = 0x5F;
        User("");
        encoder_.reset(new CVideoEncoder());
    }
    void TearDown() override {
        encoder_.reset();
        for (int s = 0; s < PSDK_STREAM_COUNT; ++s) {
            for (int l = 0; l < 16; ++l) psdk_osd_destroy(s, l);
        }
        psdk_video_stop();
        psdk_sys_stop();
    }
    static void User(const std::string& lines) {
        WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\n" + lines);
        Device::CDeviceConfig::Instance().DeviceConfGetUser();
    }
    static void MainWidth(int width, int height) {
        for (int e : {PSDK_ENTRY_MAIN_SUPER_HIGH, PSDK_ENTRY_MAIN_NORMAL, PSDK_ENTRY_MAIN_LOW}) {
            g_psdk_config->streams[e].width = width;
            g_psdk_config->streams[e].height = height;
        }
    }
    static Device::OsdLocation Location(int ax, int ay, int lx, int ly) {
        Device::OsdLocation l{};
        l.imageAnchorX = ax;
        l.imageAnchorY = ay;
        l.locationX = lx;
        l.locationY = ly;
        return l;
    }
    std::unique_ptr<CVideoEncoder> encoder_;
    static ProductBox* box_;
};

ProductBox* EncoderOsd::box_ = nullptr;

TEST_F(EncoderOsd, TimeSitsInItsGridCell) {
    const int font = ExtOsd_GetFontSize(640);
    const int w = (19 * ExtOsd_GetCharWidth(font) + 7) / 8 * 8;  // "YYYY-MM-DD hh:mm:ss"
    const struct {
        const char* setting;
        int x, y;
    } rows[] = {
        {"", 640 - font - w, font},                 // absent: top right
        {"TimestampOsdPos=0\n", font, font},        // top left
        {"TimestampOsdPos=4\n", (640 - w) / 2, (360 - font) / 2},
        {"TimestampOsdPos=8\n", 640 - font - w, 360 - font - font},
        {"TimestampOsdPos=x\n", 640 - font - w, 360 - font - font},  // unknown: bottom right
        {"TimestampOsdPos=3\n", font, (360 - font) / 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        User(r.setting);
        encoder_->AttachOsd(0);
        Layer l = FindLayer(0, kTimeLayer);
        ASSERT_TRUE(l.exists);
        EXPECT_EQ(w, l.width);
        EXPECT_EQ(font, l.height);
        EXPECT_EQ(r.x, l.x);
        EXPECT_EQ(r.y, l.y);
        encoder_->DetachOsd(0);
        EXPECT_FALSE(FindLayer(0, kTimeLayer).exists);
    }
}

TEST_F(EncoderOsd, TimeTextFollowsTheFormatSwitchesAndTheTimeSwitch) {
    // After the pipeline start, which waits on the real clock.
    Board::Clock::ManualScope clock(1000000000LL, kWednesdayNoonUs);
    const time_t now = static_cast<time_t>(kWednesdayNoonUs / 1000000);
    struct tm t {};
    localtime_r(&now, &t);
    char plain[32], week[48], monthFirst[32];
    std::strftime(plain, sizeof plain, "%Y-%m-%d %H:%M:%S", &t);
    std::strftime(monthFirst, sizeof monthFirst, "%m-%d-%Y %H:%M:%S", &t);
    std::strftime(week, sizeof week, "%Y-%m-%d 星期三 %H:%M:%S", &t);
    const struct {
        const char* setting;
        const char* text;
    } rows[] = {
        {"", plain},
        {"TimeOsdSupportWeek=On\n", week},
        {"TimeOsdSupportWeek=Off\n", plain},
        {"TimeOsdSupportWeek=On\nTimeOsdSupportDovrani=On\n", monthFirst},
    };
    const int font = ExtOsd_GetFontSize(640);
    encoder_->StartOverlays();  // time switched on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        User(r.setting);
        encoder_->AttachOsd(0);
        encoder_->RefreshTimeOsd(0);
        const int length = static_cast<int>(std::strlen(r.text));
        const int w = (length * ExtOsd_GetCharWidth(font) + 7) / 8 * 8;
        ASSERT_EQ(w, FindLayer(0, kTimeLayer).width);
        // The expected line drawn by the font code into a buffer of our own.
        std::vector<uint8_t> want(static_cast<size_t>(w) * font);
        ExtOsdCanvas canvas{};
        canvas.pixels = want.data();
        canvas.width = static_cast<uint16_t>(w);
        canvas.height = static_cast<uint16_t>(font);
        canvas.format = 1;
        canvas.colours.c8[0] = 7;
        canvas.colours.c8[2] = 15;
        canvas.outline = 1;
        ExtOsd_DrawText(&canvas, r.text, length, font, 2);
        uint32_t stride = 0;
        std::vector<uint8_t> got = Shown(0, kTimeLayer, &stride);
        ASSERT_GE(got.size(), static_cast<size_t>(stride) * (font - 1) + w);
        for (int y = 0; y < font; ++y) {
            for (int x = 0; x < w; ++x) ASSERT_EQ(want[y * w + x], got[y * stride + x]) << x << "," << y;
        }
        encoder_->DetachOsd(0);
    }
    // Switched off: the next refresh leaves the layer empty.
    encoder_->AttachOsd(0);
    encoder_->RefreshTimeOsd(0);
    ASSERT_TRUE(encoder_->SetExternalOsd(2));
    encoder_->RefreshTimeOsd(0);
    uint32_t stride = 0;
    for (uint8_t p : Shown(0, kTimeLayer, &stride)) ASSERT_EQ(0, p);
}

TEST_F(EncoderOsd, CameraNameFileFollowsThePictureWidth) {
    const struct {
        int width;
        const char* file;
    } rows[] = {{640, "ext_640"}, {1279, "ext_640"}, {1280, "ext_1280"}, {1920, "ext_1920"}, {2304, "ext_2304"}};
    // Top-left, so that the place fits the chip's 640 x 360 stream whatever
    // the configured size.
    ASSERT_TRUE(encoder_->SetExtOsdLoc(Location(0, 10000, 0, 10000)));
    ASSERT_TRUE(encoder_->SetExternalOsd(1));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        // The stream on the chip stays 640 wide; only the configured size differs.
        MainWidth(r.width, r.width * 9 / 16);
        WriteBoardFile(std::string("/etc/conf/") + r.file, NameFile(16, 4, {0}));
        encoder_->ResetOsdStamp(0);
        EXPECT_TRUE(encoder_->ExtOSDUpdate(0));
        Layer l = FindLayer(0, kNameLayer);
        EXPECT_TRUE(l.exists);
        EXPECT_EQ(18, l.width);  // with its one-pixel frame
        EXPECT_EQ(6, l.height);
        encoder_->ExtOSDOff(0);
        ::unlink(BoardFile(std::string("/etc/conf/") + r.file).c_str());
    }
    MainWidth(640, 360);
    encoder_->ResetOsdStamp(0);
    EXPECT_FALSE(encoder_->ExtOSDUpdate(0)) << "no file";
}

TEST_F(EncoderOsd, CameraNameIsPlacedByItsLocationAndDrawnInItsColours) {
    // One lit pixel at (5, 1) of a 16 x 4 bitmap.
    WriteBoardFile("/etc/conf/ext_640", NameFile(16, 4, {1 * 16 + 5}));
    const struct {
        const char* name;
        Device::OsdLocation at;
        int x, y;
    } rows[] = {
        {"bottom-left corner on the picture's", Location(0, 0, 0, 0), 0, 360 - 6},
        {"centre on centre", Location(5000, 5000, 5000, 5000), 320 - 9, 180 - 3},
        {"top-right corner on the picture's", Location(10000, 10000, 10000, 10000), 640 - 18, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The adaptor's road: the location, then the switch (a new stamp).
        ASSERT_TRUE(encoder_->SetDynamicOsd(r.at));
        encoder_->AttachOsd(0);
        Layer l = FindLayer(0, kNameLayer);
        ASSERT_TRUE(l.exists);
        EXPECT_EQ(r.x, l.x);
        EXPECT_EQ(r.y, l.y);
        uint32_t stride = 0;
        std::vector<uint8_t> px = Shown(0, kNameLayer, &stride);
        EXPECT_EQ(5, px[2 * stride + 6]) << "the lit pixel, inside the frame";
        EXPECT_EQ(15, px[1 * stride + 6]) << "its edge";
        EXPECT_EQ(0, px[0]) << "the frame";
        EXPECT_EQ(0, px[4 * stride + 15]) << "far from it";
        encoder_->DetachOsd(0);
        EXPECT_FALSE(FindLayer(0, kNameLayer).exists);
    }
}

TEST_F(EncoderOsd, HostileCameraNameFilesAreRefused) {
    const struct {
        const char* name;
        std::string file;
    } rows[] = {
        {"zero width", NameFile(0, 4, {})},
        {"zero height", NameFile(16, 0, {})},
        {"negative width", NameFile(-16, 4, {})},
        {"larger than the picture", NameFile(32000, 8, {})},
        {"header only", std::string(34, '\0')},
        {"bits cut short", NameFile(16, 4, {0}, 3)},
    };
    ASSERT_TRUE(encoder_->SetExternalOsd(1));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        WriteBoardFile("/etc/conf/ext_640", r.file);
        encoder_->ResetOsdStamp(0);
        EXPECT_TRUE(encoder_->ExtOSDUpdate(0));
        EXPECT_FALSE(FindLayer(0, kNameLayer).exists);
    }
}

TEST_F(EncoderOsd, StaticLogoOfEachBrand) {
    MainWidth(1920, 1080);  // the chip's stream stays 640 x 360
    WriteBoardFile("/opt/images/serkov2_1920.bmp", TestSupport::Bmp(40, 20, 24));
    WriteBoardFile("/opt/images/dovrani_1920.bmp", TestSupport::Bmp(24, 12, 24));
    WriteBoardFile("/opt/images/uvolt_1920.bmp", TestSupport::Bmp(16, 8, 24));
    const struct {
        const char* product;
        const char* user;
        int w, h, margin;
    } rows[] = {
        {"QN_serkov2_C21", "", 40, 20, 20},
        {"QN-C21", "", 24, 12, 0},           // no two underscores
        {"QN_serkov2", "", 24, 12, 0},       // only one
        {"QN_serkov2_C21", "JapanCustom=On\n", 16, 8, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.product) + " " + r.user);
        box_->product = r.product;
        User(r.user);
        ASSERT_TRUE(encoder_->SetExternalOsd(9));
        encoder_->AttachOsd(0);
        Layer l = FindLayer(0, kLogoLayer);
        ASSERT_TRUE(l.exists);
        EXPECT_EQ(r.w, l.width);
        EXPECT_EQ(r.h, l.height);
        // Placed on the 640 x 360 stream by its bottom-right corner.
        EXPECT_EQ(640 - r.margin - r.w, l.x);
        EXPECT_EQ(360 - r.margin - r.h, l.y);
        ASSERT_TRUE(encoder_->SetExternalOsd(8));
        EXPECT_FALSE(FindLayer(0, kLogoLayer).exists);
    }
}

TEST_F(EncoderOsd, BothLogosShareOneLayerAndTheStaticOneKeepsIt) {
    WriteBoardFile("/opt/images/dovrani_640.bmp", TestSupport::Bmp(24, 12, 24));
    WriteBoardFile("/etc/conf/logo_640", TestSupport::Bmp(32, 16, 24));
    ASSERT_TRUE(encoder_->SetExternalOsd(5));
    encoder_->AttachOsd(0);
    EXPECT_EQ(32, FindLayer(0, kLogoLayer).width) << "dynamic logo alone";
    EXPECT_EQ(640 - 10 - 32, FindLayer(0, kLogoLayer).x);
    ASSERT_TRUE(encoder_->SetExternalOsd(9));
    encoder_->AttachOsd(0);
    EXPECT_EQ(24, FindLayer(0, kLogoLayer).width) << "the static logo takes the layer";
    // The dynamic logo switched off again, or on again, leaves it alone.
    ASSERT_TRUE(encoder_->SetExternalOsd(4));
    EXPECT_EQ(24, FindLayer(0, kLogoLayer).width);
    ASSERT_TRUE(encoder_->SetExternalOsd(5));
    EXPECT_EQ(24, FindLayer(0, kLogoLayer).width);
    EXPECT_FALSE(encoder_->DynamicLogoOSDOn(0));
    encoder_->DetachOsd(0);
    EXPECT_FALSE(FindLayer(0, kLogoLayer).exists);
}

TEST_F(EncoderOsd, DynamicLogoNeedsAWideEnoughStream) {
    // The snapshot channel at 320: no file name, so nothing opens.
    WriteBoardFile("/etc/conf/logo_320", TestSupport::Bmp(8, 8, 24));
    ASSERT_TRUE(encoder_->SetExternalOsd(5));
    EXPECT_FALSE(encoder_->DynamicLogoOSDOn(1));
    EXPECT_FALSE(FindLayer(2, kLogoLayer).exists);
    ::unlink(BoardFile("/etc/conf/logo_320").c_str());
}

TEST_F(EncoderOsd, NameListEntryShowsOnAWideStream) {
    // A 1920-wide main picture reads the 64-pixel file of the entry.
    MainWidth(1920, 1080);
    Device::OsdNameEntry entry{};
    std::strcpy(entry.name, "A");
    entry.display = 1;
    Device::OsdNameList list{&entry, 1};
    encoder_->SetMulColOsdNameList(&list);  // files need the font; the test lays its own
    WriteBoardFile("/etc/conf/ext_2304_0", NameFile(32, 8, {0}));
    ASSERT_TRUE(encoder_->SetExternalOsd(7));
    encoder_->AttachOsd(0);
    Layer l = FindLayer(0, 6);
    ASSERT_TRUE(l.exists);
    EXPECT_EQ(34, l.width);
    EXPECT_EQ(10, l.height);
    encoder_->DetachOsd(0);
    EXPECT_FALSE(FindLayer(0, 6).exists);
}

TEST_F(EncoderOsd, PeopleOutlinesDrawOnlyTheFirstTwo) {
    ASSERT_TRUE(encoder_->PdRectOSDOn(0));
    Layer l = FindLayer(0, 0);
    ASSERT_TRUE(l.exists);
    EXPECT_EQ(640, l.width);
    EXPECT_EQ(360, l.height);
    const int rects[5][4] = {{0, 0, 1000, 1000},
                             {5000, 0, 1000, 1000},
                             {0, 5000, 1000, 1000},
                             {5000, 5000, 1000, 1000},
                             {2000, 2000, 1000, 1000}};
    ASSERT_TRUE(encoder_->PdRectOSDDraw(0, rects, 5));
    uint32_t stride = 0;
    std::vector<uint8_t> px = Shown(0, 0, &stride);
    EXPECT_EQ(2, px[0]) << "first";
    EXPECT_EQ(2, px[320]) << "second";
    EXPECT_EQ(0, px[180 * stride]) << "third";
    EXPECT_EQ(0, px[72 * stride + 128]) << "fifth";
    ASSERT_TRUE(encoder_->PdRectOSDClear(0, rects, 5));
    px = Shown(0, 0, &stride);
    EXPECT_EQ(0, px[0]);
    EXPECT_TRUE(encoder_->PdRectOSDDraw(0, rects, 0));
    EXPECT_TRUE(encoder_->PdRectOSDOff(0));
    EXPECT_FALSE(FindLayer(0, 0).exists);
}

TEST_F(EncoderOsd, ShowOsdHidesAndShowsTheTextAndLogoLayers) {
    WriteBoardFile("/opt/images/dovrani_640.bmp", TestSupport::Bmp(24, 12, 24));
    WriteBoardFile("/etc/conf/ext_640", NameFile(16, 4, {0}));
    ASSERT_TRUE(encoder_->SetExternalOsd(9));
    ASSERT_TRUE(encoder_->SetExternalOsd(1));
    encoder_->AttachOsd(0);
    for (bool show : {false, true}) {
        SCOPED_TRACE(show);
        EXPECT_TRUE(encoder_->ShowOsd(0, show));
        for (int layer : {kLogoLayer, kNameLayer, kTimeLayer}) {
            Layer l = FindLayer(0, layer);
            ASSERT_TRUE(l.exists) << layer;
            EXPECT_EQ(show, l.shown) << layer;
        }
    }
    g_psdk_device_caps->watermark = 0;
    EXPECT_FALSE(encoder_->ShowOsd(0, false));
    EXPECT_TRUE(FindLayer(0, kTimeLayer).shown);
}

TEST_F(EncoderOsd, TheBoardCarriesTheDefaultBrandsLogos) {
    // Made by the build and laid with the board, one per stream width.
    for (int width : {640, 1280, 1920, 2304}) {
        SCOPED_TRACE(width);
        psdk_bitmap* bitmap = nullptr;
        ASSERT_EQ(0, psdk_bitmap_open(&bitmap, ("/opt/images/dovrani_" + std::to_string(width) + ".bmp").c_str()));
        EXPECT_EQ(PSDK_PIXEL_FORMAT_RGB888, bitmap->info.format);
        EXPECT_LT(bitmap->info.width, width / 4);
        psdk_bitmap_close(bitmap);
    }
}

}  // namespace
