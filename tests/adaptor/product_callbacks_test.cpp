// The product callbacks the core calls, on a fresh board with the real
// device box (configuration, reboot causes, commands, clock) and the real
// detection hub with the motion detector's kept arguments; the face board,
// encoders, sound detector and the services not built yet record what they
// are asked.
#include "src/adaptor/ProductCallbacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/detect/AudioDetect.h"
#include "device/DeviceBox.h"
#include "device/face/FaceBoard.h"
#include "device/audio/IAudioEncoder.h"
#include "device/audio/SpeakerManager.h"
#include "device/ptz/IPtz.h"
#include "device/network/Network.h"
#include "device/detect/VideoDetect.h"
#include "device/video/VideoEncoder.h"
#include "device/bodydetect/BodyDetect.h"
#include "device/ptz/PtzHost.h"
#include "sdk/api/cc_product_records.h"
#include "src/adaptor/LevelTable.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/Log.h"
#include "src/base/src/Packet.h"
#include "src/base/src/TestSeam.h"
#include "bases/bus/Notices.h"
#include "tests/support/recording_core/recording_core.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "src/cg/board/product_settings.h"
#include "tests/device/device_box_support.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::ReadBoardFile;
using TestSupport::ReadBoardFileFrom;
using TestSupport::WriteBoardFile;

// What the doubles were asked, in order ("light 15", "volume 50", ...).
struct Acts {
    std::vector<std::string> list;
    void Add(const std::string& act) { list.push_back(act); }
    bool Has(const std::string& act) const { return std::find(list.begin(), list.end(), act) != list.end(); }
    int Count(const std::string& act) const {
        return static_cast<int>(std::count(list.begin(), list.end(), act));
    }
};

std::string Alarm(const Device::DefenceAlarmRecord& r) {
    const int32_t* w = &r.mode;
    std::string text = "alarm";
    for (int i = 0; i < 9; ++i) text += " " + std::to_string(w[i]);
    return text;
}

class FaceBoardDouble : public Device::IFaceBoard {
public:
    explicit FaceBoardDouble(Acts& acts) : m_acts(acts) {}
    bool Start() override { return true; }
    bool Stop() override { return true; }
    int Switch(int on) override { return Add("switch " + std::to_string(on)); }
    int SetLedState(int state) override { return Add("led state " + std::to_string(state)); }
    int RequestQrcodeKey() override { return Add("qrcode key"); }
    int LockLedState(int flag) override { return Add("lock " + std::to_string(flag)); }
    bool GetAdcValue(int32_t*) override { return false; }
    int SetLight(int value) override { return Add("light " + std::to_string(value)); }
    int SetLightTimed(int seconds) override { return Add("light for " + std::to_string(seconds)); }
    int SetGuardLamp(int a, int b, int c, int d, int e, int f) override {
        return Add("guard " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                   std::to_string(d) + " " + std::to_string(e) + " " + std::to_string(f));
    }
    int IsGuardLampOn() override { return 0; }
    int SetDefenceAlarm(const Device::DefenceAlarmRecord& record) override { return Add(Alarm(record)); }
    int AddDetectTrigger(int) override { return 0; }
    int GetBuzzerState() override { return 0; }
    int SetBuzzerState(int, int) override { return 0; }
    int SetNightChangeMode(int mode) override { return Add("full colour " + std::to_string(mode)); }
    int SetDefenceAlarmSpeakValue(int volume) override { return Add("alarm volume " + std::to_string(volume)); }
    int SetSleepMode(int) override { return 0; }
    int GetAlarmStatus(int type, bool* out) override {
        if (type != 2 || !out) return 0;
        *out = speakerPlaying;
        return 1;
    }
    int SetFullColorByBody(int) override { return 0; }

    bool speakerPlaying = false;

private:
    int Add(const std::string& act) {
        m_acts.Add(act);
        return 1;
    }
    Acts& m_acts;
};

void* PacketAlloc(int total, int* allocated, int) {
    *allocated = total;
    return std::malloc(static_cast<size_t>(total));
}
void PacketRelease(void* memory, int) { std::free(memory); }

class VideoEncoderDouble : public Device::IVideoEncoder {
public:
    explicit VideoEncoderDouble(Acts& acts) : m_acts(acts) {}
    bool Start() override { return true; }
    bool Stop() override { return true; }
    bool GetVideoInfo(int, Device::VideoInfo&) override { return false; }
    bool GetEncodeSpecific(int, Base::CBuffer&) override { return false; }
    bool SetQuality(int channel, int quality) override {
        return Add("quality " + std::to_string(channel) + " " + std::to_string(quality));
    }
    int GetQuality() override { return 1; }
    bool SetExternalOsd(int command) override { return Add("refresh " + std::to_string(command)); }
    bool SetBitRate(int, int) override { return true; }
    bool SetMainBitRateAndQp(int bitrate, int maxQp, int minQp) override {
        return Add("bitrate " + std::to_string(bitrate) + " " + std::to_string(maxQp) + " " + std::to_string(minQp));
    }
    bool RequestIDR(int) override { return true; }
    bool SetEncodeChange(int codec) override { return Add("codec " + std::to_string(codec)); }
    Base::CPacket GetLastFrame(int kind) override {
        m_acts.Add("last frame " + std::to_string(kind));
        return frame;
    }
    bool SetDynamicOsd(const Device::OsdLocation&) override { return true; }
    bool SetLogoOsdLoc(const Device::OsdLocation& l) override { return Add("logo at " + Location(l)); }
    bool SetExtOsdLoc(const Device::OsdLocation& l) override { return Add("name at " + Location(l)); }
    bool SetMulColOsdNameList(const void* list) override {
        const auto* names = static_cast<const Device::OsdNameList*>(list);
        nameList.assign(names->entries, names->entries + names->count);
        return Add("names " + std::to_string(names->count));
    }
    bool GetVideoFormat(int, Device::VideoFormat&) override { return false; }

    Base::CPacket frame;
    std::vector<Device::OsdNameEntry> nameList;

private:
    static std::string Location(const Device::OsdLocation& l) {
        for (uint8_t byte : l.opaque) {
            if (byte != 0) return "dirty";
        }
        return std::to_string(l.imageAnchorX) + " " + std::to_string(l.imageAnchorY) + " " +
               std::to_string(l.locationX) + " " + std::to_string(l.locationY);
    }
    bool Add(const std::string& act) {
        m_acts.Add(act);
        return true;
    }
    Acts& m_acts;
};

class AudioEncoderDouble : public Device::IAudioEncoder {
public:
    explicit AudioEncoderDouble(Acts& acts) : m_acts(acts) {}
    bool Start() override { return true; }
    bool Stop() override { return true; }
    bool GetAudioFormat(int, Device::AudioFormat&) override { return false; }
    bool GetAudioSpecific(int, Base::CBuffer&) override { return false; }
    int GetVolume() override { return 60; }
    int SetVolume(int volume) override {
        m_acts.Add("volume " + std::to_string(volume));
        return 1;
    }

private:
    Acts& m_acts;
};

class AudioDetectDouble : public Device::IAudioDetect {
public:
    explicit AudioDetectDouble(Acts& acts) : m_acts(acts) {}
    bool SetDetectCallback(const Callback&) override { return true; }
    bool ClearDetectCallback(Callback) override { return true; }
    bool Start() override { return Add("sound start"); }
    bool Stop() override { return Add("sound stop"); }
    bool SetSensitivity(int s) override { return Add("sound sensitivity " + std::to_string(s)); }
    bool SetSensitivityReal(int) override { return true; }

private:
    bool Add(const std::string& act) {
        m_acts.Add(act);
        return true;
    }
    Acts& m_acts;
};

// The detection hub: what the callbacks set, kind 0 sensitivities only, as
// the hub passes them to the motion detector.
class HubDouble : public Device::IVideoDetect {
public:
    struct Settings {
        int sensitivity = -1;
        int otherKinds = 0;
        std::vector<Base::Rect> regions;
        std::vector<Device::MotionPoint> harkPoints;
        int harkSide = 0;
        std::vector<Device::MotionPoint> aiPoints;
        int aiSide = 0;
    } settings;

    // The hub's event side is not what the callbacks use.
    int SetDetectCallback(const DetectCallback&) override { return 0; }
    int ClearDetectCallback(const DetectCallback&) override { return 0; }
    int AddMotionGridListener(const MotionGridListener&, int*) override { return 0; }
    int RemoveMotionGridListener(int) override { return 0; }
    int AddStaticStatusListener(const StaticStatusListener&, int*) override { return 0; }
    int RemoveStaticStatusListener(int) override { return 0; }
    int Start() override { return 0; }
    int Stop() override { return 0; }
    int GetDetectInterval() override { return 0; }
    int Reserved() override { return 0; }
    int SetInvadeRegion(int, int, int) override { return 1; }
    int SetMotionPolygonRegion(const Device::MotionPoint*, int, int) override { return 0; }

    int SetMotionSensitivity(int sensitivity, int kind) override {
        if (kind != 0) {
            ++settings.otherKinds;
            return 0;
        }
        settings.sensitivity = sensitivity;
        return 1;
    }
    int SetMotionRegions(const Base::Rect* rects, int count) override {
        settings.regions.assign(rects, rects + count);
        return 1;
    }
    int SetHarkMotionRegion(const Device::MotionPoint* points, int count, int side) override {
        settings.harkPoints.assign(points, points + count);
        settings.harkSide = side;
        return 1;
    }
    int SetAiMotionRegion(const Device::MotionPoint* points, int count, int side) override {
        settings.aiPoints.assign(points, points + count);
        settings.aiSide = side;
        return 1;
    }
};

class PendingDouble : public Adaptor::IPendingDevices {
public:
    explicit PendingDouble(Acts& acts) : m_acts(acts) {}
    int PlayTips(int id) override { return Add("prompt " + std::to_string(id)); }
    int SetNightMode(int mode) override { return Add("night " + std::to_string(mode)); }
    int PlayTipsRepeat(int id, int times) override {
        m_acts.Add("prompt " + std::to_string(id) + " x" + std::to_string(times));
        return 7;
    }
    int StopSpeaker() override {
        m_acts.Add("speaker stop");
        return 5;
    }
    bool SpeakerPlaying() override { return playing; }
    int PlayData(const void* data, int length) override {
        m_acts.Add(data ? "talk " + std::to_string(length) : std::string("talk end"));
        return 0;
    }
    int TrackEnable(int on) override { return Add("track enable " + std::to_string(on)); }
    int TrackStart() override { return Add("track start"); }
    int TrackStop() override { return Add("track stop"); }
    int TrackStatus() override { return tracking; }
    int TrackStayTime(int s) override { return Add("track stay " + std::to_string(s)); }
    bool GetCurrentWifi(int* value, int* signal) override {
        *value = 11;
        *signal = -48;
        return true;
    }
    // The first answer counts `listed`; the second finds `grown` networks
    // and writes what fits, but reports all it found.
    bool GetWifiList(CoreWifiInfo* list, int* count) override {
        if (!list) {
            *count = listed;
            return true;
        }
        const int fits = std::min(grown, *count);
        for (int i = 0; i < fits; ++i) {
            list[i] = CoreWifiInfo{};
            std::snprintf(list[i].ssid, sizeof list[i].ssid, "net%d", i);
        }
        *count = grown;
        return true;
    }
    bool SwitchWifi(const CoreWifiInfo& wifi) override {
        m_acts.Add(std::string("join ") + wifi.ssid + " " + wifi.password + " " + std::to_string(wifi.security) +
                   " " + std::to_string(wifi.connected));
        return std::string(wifi.ssid) != "refusing";
    }
    bool GetWifiSSID(std::string* ssid) override {
        *ssid = "HomeNet";
        return true;
    }

    int listed = 0;
    int grown = 0;

    bool playing = false;
    int tracking = 0;

private:
    int Add(const std::string& act) {
        m_acts.Add(act);
        return 1;
    }
    Acts& m_acts;
};

class PtzDouble : public Device::IPtz {
public:
    explicit PtzDouble(Acts& acts) : m_acts(acts) {}
    int SetPanoStatus(int on, int value, int direction) override {
        m_acts.Add("pano " + std::to_string(on) + " " + std::to_string(value) + " " + std::to_string(direction));
        return 1;
    }
    int SetAutoCruise(int on, int remove) override {
        m_acts.Add("cruise " + std::to_string(on) + " " + std::to_string(remove));
        return 1;
    }
    int SetPrivacy(int on) override {
        m_acts.Add("privacy " + std::to_string(on));
        return 1;
    }
    int GotoHomePosition() override {
        m_acts.Add("home");
        return 1;
    }

private:
    Acts& m_acts;
};

// The real device box with what the status callback asks of it besides its
// configuration recorded.
class RecordingBox : public Device::CDeviceBox {
public:
    RecordingBox(const std::string& program, Acts& acts) : CDeviceBox(program), m_acts(acts) {}
    bool DeleteException(const char* name) override {
        m_acts.Add(std::string("delete ") + name);
        return true;
    }
    int DeviceRegisterStop() override {
        m_acts.Add("register stop");
        return 1;
    }
    void SetNetChangeFlag(int flag) override { m_acts.Add("net change " + std::to_string(flag)); }
    int write_reboot_cause(const char* cause) override {
        m_acts.Add(std::string("reboot ") + cause);
        return 1;
    }

private:
    Acts& m_acts;
};

class ProductCallbacks : public ::testing::Test {
protected:
    // The component log in a board file, every level.
    static void SetUpTestSuite() {
        Base::LogSetFileOutput(true);
        Base::LogInit("/tmp", "device.log");
        Base::LogSetLevel(0);
        Base::LogSetMaxLines(10000000);
    }
    void SetUp() override {
        m_journalFrom = Board::ReadJournal().size();
        UseBox("");
        m_services.faceBoard = &m_face;
        m_services.videoEncoder = &m_video;
        m_services.audioEncoder = &m_audio;
        m_services.audioDetect = &m_sound;
        m_services.videoDetect = &m_hub;
        m_services.ptz = [this] { return m_ptz; };
        m_services.pending = &m_pending;
        m_callbacks = std::make_unique<Adaptor::CProductCallbacks>(m_adaptor, m_services);
        m_callbackSeam = std::make_unique<Base::TestSeam<Adaptor::CProductCallbacks>>(*m_callbacks);
        m_adaptor.m_normalVolume = 60;
    }
    void TearDown() override {
        m_callbackSeam.reset();
        EndPrompts();
        m_seam.reset();
        m_box.reset();
    }

    // The journal lines of this case holding text (the journal is the
    // process's: earlier cases and repeats wrote theirs before).
    int JournalCount(const std::string& text) const {
        const std::vector<std::string> lines = Board::ReadJournal();
        int count = 0;
        for (size_t i = std::min(m_journalFrom, lines.size()); i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) ++count;
        }
        return count;
    }

    // A prompt a case set playing (a reset's, a restore's) plays on the
    // process's one speaker: it ends before the box whose settings it reads
    // is replaced.
    static void EndPrompts() { Device::CSpeakerManager::Instance()->StopAll(); }
    // userconfig.ini with these sections' lines.
    void UseBox(const std::string& user, const std::string& dev = "", const std::string& defaults = "") {
        WriteBoardFile("/etc/conf/userconfig.ini",
                       "[USERINFO]\n" + user + "[DEVINFO]\n" + dev + "[DEFAULTINFO]\n" + defaults);
        EndPrompts();
        m_seam.reset();
        m_box.reset();
        m_box = std::make_unique<Device::CDeviceBox>(Board::Path("/opt/pelux/pelux"));
        m_seam = std::make_unique<Base::TestSeam<Device::CDeviceBox>>(*m_box);
    }
    // The same with the status callback's box actions recorded.
    void UseRecordingBox(const std::string& user, const std::string& dev = "", const std::string& more = "") {
        WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\n" + user + "[DEVINFO]\n" + dev + more);
        EndPrompts();
        m_seam.reset();
        m_box.reset();
        m_box = std::make_unique<RecordingBox>(Board::Path("/opt/pelux/pelux"), m_acts);
        m_seam = std::make_unique<Base::TestSeam<Device::CDeviceBox>>(*m_box);
    }

    int DeviceOp(int op, int value) { return cc_product_device_cb(op, &value, nullptr); }
    int DeviceOpOut(int op, int value, int* out) {
        *out = value;
        return cc_product_device_cb(op, out, nullptr);
    }
    std::string LogSince(size_t mark) const { return ReadBoardFileFrom("/tmp/device.log", mark); }
    size_t LogMark() const { return ReadBoardFile("/tmp/device.log").size(); }
    const HubDouble::Settings& Motion() const { return m_hub.settings; }

    Acts m_acts;
    FaceBoardDouble m_face{m_acts};
    VideoEncoderDouble m_video{m_acts};
    AudioEncoderDouble m_audio{m_acts};
    AudioDetectDouble m_sound{m_acts};
    HubDouble m_hub;
    PendingDouble m_pending{m_acts};
    std::shared_ptr<Device::IPtz> m_ptz = std::make_shared<PtzDouble>(m_acts);
    TestSupport::CRecordingCore m_core;
    SDKAdaptor m_adaptor{SDKAdaptor::Links{}, m_core.Face()};
    Adaptor::ProductServices m_services;
    std::unique_ptr<Adaptor::CProductCallbacks> m_callbacks;
    std::unique_ptr<Base::TestSeam<Adaptor::CProductCallbacks>> m_callbackSeam;
    std::unique_ptr<Device::CDeviceBox> m_box;
    std::unique_ptr<Base::TestSeam<Device::CDeviceBox>> m_seam;
    size_t m_journalFrom = 0;  // the journal's length when the case began
};

// --- level tables -------------------------------------------------------------------

TEST(LevelTable, ConvertsLevelsThroughTheTableText) {
    struct Row {
        const char* table;
        int level, expected;
    } rows[] = {
        {"10-20-30-40", 50, 20}, {"10-20-30-40", 100, 40}, {"10-20-30-40", 1, 10},
        {"10-20-30-40", 0, 10},  {"10-20-30-40", -7, 10},  {"10-20x30", 1, 10},
        {"10-20x30", 100, 10},   {"abc", 37, 37},          {"", 37, 37},
        {"-", 37, 37},           {nullptr, 37, 37},        {"1-2-3-4-5-6-7-8-9-10-11", 100, 10},
        {"1-2-3-4-5-6-7-8-9-10-11", 91, 10},               {"5--10", 100, 10},
        {"99999999999999999999", 5, 2147483647},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.table ? row.table : "(null)");
        SCOPED_TRACE(row.level);
        EXPECT_EQ(row.expected, app_convert_sdk_level_value(row.level, row.table));
    }
}

TEST_F(ProductCallbacks, SoundLevelsUseTheKeyOrTheBuiltInSteps) {
    struct Row {
        int value, type, expected;
    } builtIn[] = {{1, 0, 10}, {10, 0, 10}, {11, 0, 20}, {61, 1, 65}, {91, 1, 75}, {100, 0, 75}, {0, 0, 10}};
    for (const Row& row : builtIn) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(row.expected, convert_sdk_sound_value(row.value, row.type));
    }
    UseBox("", "TalkSndLevel=5-10-20\nAlarmSndLevel=junk\n");
    for (int v = 1; v <= 100; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(v <= 33 ? 5 : v <= 66 ? 10 : 20, convert_sdk_sound_value(v, 0));
    }
    // A key without a number falls back to the built-in steps, never a
    // division by zero.
    EXPECT_EQ(75, convert_sdk_sound_value(100, 1));
}

// --- device operations ------------------------------------------------------------

TEST_F(ProductCallbacks, LedSwitchKeepsTheStateTheCoreGave) {
    struct Row {
        int value, stored;
        const char* act;
    } rows[] = {{1, 1, "switch 1"}, {0, 0, "switch 0"}, {5, 0, "switch 1"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        m_acts.list.clear();
        EXPECT_EQ(0, DeviceOp(0, row.value));
        EXPECT_EQ(row.stored, m_adaptor.m_ledSwitchState.load());
        EXPECT_EQ(std::vector<std::string>{row.act}, m_acts.list);
    }
}

TEST_F(ProductCallbacks, AcoustoOpticAlarmAndDeviceAlarm) {
    int value = 0;
    EXPECT_EQ(0, DeviceOpOut(18, 3, &value));
    EXPECT_EQ(0, value);

    m_pending.playing = true;
    EXPECT_EQ(0, DeviceOpOut(18, 1, &value));
    EXPECT_EQ(2, value);
    EXPECT_TRUE(m_acts.list.empty());

    m_pending.playing = false;
    EXPECT_EQ(0, DeviceOpOut(18, 1, &value));
    EXPECT_EQ(7, value);  // the prompt's result
    EXPECT_EQ((std::vector<std::string>{"light for 15", "guard 1 120 1 2 20 15", "prompt 15 x15"}), m_acts.list);

    for (int off : {0, 4}) {
        SCOPED_TRACE(off);
        m_acts.list.clear();
        EXPECT_EQ(0, DeviceOpOut(18, off, &value));
        EXPECT_EQ(5, value);
        EXPECT_EQ((std::vector<std::string>{"light for 0", "guard 0 0 0 0 0 0", "speaker stop"}), m_acts.list);
    }

    struct Row {
        int in, out;
        const char* act;
    } alarms[] = {{1, 7, "prompt 15 x10"}, {0, 5, "speaker stop"}, {4, 5, "speaker stop"}, {9, 0, nullptr}};
    for (const Row& row : alarms) {
        SCOPED_TRACE(row.in);
        m_acts.list.clear();
        EXPECT_EQ(0, DeviceOpOut(42, row.in, &value));
        EXPECT_EQ(row.out, value);
        EXPECT_EQ(row.act ? std::vector<std::string>{row.act} : std::vector<std::string>{}, m_acts.list);
    }
}

TEST_F(ProductCallbacks, SystemTimeMovesTheBoardClockOnly) {
    Board::Clock::ManualScope clock;
    const int64_t ms = 1767225600123;  // 2026-01-01 00:00:00.123 UTC
    EXPECT_EQ(0, cc_product_device_cb(5, const_cast<int64_t*>(&ms), nullptr));
    EXPECT_EQ(1, JournalCount("settimeofday 1767225600.000000"));
    EXPECT_EQ(1767225600000, Board::Clock::WallMs());

    Board::Clock::Advance(1500000);
    int64_t now = 0;
    EXPECT_EQ(0, cc_product_device_cb(64, &now, nullptr));
    EXPECT_EQ(1767225601500, now);
}

TEST_F(ProductCallbacks, UploadEndRebootsAfterTwoSecondsOfSeamTime) {
    Board::Clock::ManualScope clock;
    const size_t mark = LogMark();
    const int reboots = JournalCount("reboot ");
    const int64_t start = Board::Clock::MonotonicMs();
    std::atomic<bool> done{false};
    std::thread core([&done] {
        cc_product_device_cb(70, nullptr, nullptr);
        done = true;
    });
    // Steps of 100 ms until the cause is written: the thread may start its
    // wait after any step.
    auto written = [&] { return LogSince(mark).find("reboot reason(reboot_by_upload_log_end)") != std::string::npos; };
    EXPECT_TRUE(TestSupport::Eventually([&] {
        if (written()) return true;
        Board::Clock::Advance(100000);
        return false;
    }));
    EXPECT_GE(Board::Clock::MonotonicMs() - start, 2000);
    // The device box pauses before its reboot, on the same clock.
    EXPECT_TRUE(TestSupport::Eventually([&] {
        if (done.load()) return true;
        Board::Clock::Advance(500000);
        return false;
    }));
    core.join();
    EXPECT_EQ(reboots + 1, JournalCount("reboot "));
}

TEST_F(ProductCallbacks, MtuGoesToTheInterfacesTheProductHas) {
    struct Row {
        const char* user;
        int wlan, eth;
    } rows[] = {{"SupportWiFi=On\n", 1, 0}, {"WiredNic=On\n", 0, 1}, {"SupportWiFi=On\nWiredNic=On\n", 1, 1}, {"", 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.user);
        UseBox(row.user);
        const int wlan = JournalCount("ifconfig wlan0 mtu 1400 up");
        const int eth = JournalCount("ifconfig eth0 mtu 1400 up");
        EXPECT_EQ(0, DeviceOp(71, 1400));
        EXPECT_EQ(row.wlan, JournalCount("ifconfig wlan0 mtu 1400 up") - wlan);
        EXPECT_EQ(row.eth, JournalCount("ifconfig eth0 mtu 1400 up") - eth);
    }
}

TEST_F(ProductCallbacks, SnapshotCopiesTheKeptFrameAndReleaseFreesIt) {
    cc_snapshot snapshot{};
    EXPECT_EQ(-1, cc_product_device_cb(132, &snapshot, nullptr));
    EXPECT_EQ(nullptr, snapshot.data);

    m_video.frame = Base::CreatePacket(100, 0, PacketAlloc, PacketRelease);
    ASSERT_FALSE(m_video.frame.Empty());
    m_video.frame.SetDataOffset(0, 100);
    for (int i = 0; i < 100; ++i) m_video.frame.Data()[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(0, cc_product_device_cb(132, &snapshot, nullptr));
    ASSERT_EQ(100, snapshot.length);
    EXPECT_EQ(0, std::memcmp(snapshot.data, m_video.frame.Data(), 100));
    EXPECT_NE(static_cast<void*>(m_video.frame.Data()), snapshot.data);
    EXPECT_TRUE(m_acts.Has("last frame 1"));
    // ASan reports the copy if it is not freed here.
    EXPECT_EQ(0, cc_product_device_cb(133, &snapshot, nullptr));
    EXPECT_EQ(nullptr, snapshot.data);
    EXPECT_EQ(0, cc_product_device_cb(133, nullptr, nullptr));
}

TEST_F(ProductCallbacks, UnhandledAndValueFreeOperationsAnswerZero) {
    const size_t mark = LogMark();
    for (int op : {3, 4, 37, 43, 48, 63, 95, 114, 127, 137}) {
        SCOPED_TRACE(op);
        int value = 1;
        EXPECT_EQ(0, cc_product_device_cb(op, &value, nullptr));
    }
    EXPECT_NE(std::string::npos, LogSince(mark).find("cmd[95] not legality"));
    // Operation 43 carries a code in place of a record: never read.
    EXPECT_EQ(0, cc_product_device_cb(43, reinterpret_cast<void*>(intptr_t{-3}), nullptr));
    EXPECT_EQ(0, cc_product_device_cb(67, nullptr, nullptr));
    // A value operation without its record is refused, not read.
    EXPECT_EQ(-1, cc_product_device_cb(0, nullptr, nullptr));
}

TEST_F(ProductCallbacks, ReadsAndSettingsOfTheDeviceBox) {
    int value = 0;
    EXPECT_EQ(0, DeviceOpOut(24, 0, &value));
    EXPECT_EQ(11, value);
    EXPECT_EQ(0, DeviceOpOut(85, 0, &value));
    EXPECT_EQ(-48, value);
    value = -99;
    EXPECT_EQ(0, DeviceOpOut(83, -99, &value));
    EXPECT_GE(value, 0);  // the device box's CPU load, written
    DeviceOp(41, 1);
    DeviceOp(41, 0);
    DeviceOp(52, 1);
    EXPECT_TRUE(m_acts.Has("sound start"));
    EXPECT_TRUE(m_acts.Has("sound stop"));
    DeviceOp(17, 1);
    EXPECT_TRUE(m_acts.Has("light 1"));
}

TEST_F(ProductCallbacks, PrivateModeStopsMotionAndAsksForPrivacy) {
    UseBox("", "MotionTrack=1\nPtzCruise=1\n");
    m_adaptor.m_serverStatus = 3;
    m_adaptor.m_panoramaRunning = 2;
    m_pending.tracking = 1;
    EXPECT_EQ(0, DeviceOp(32, 0));
    EXPECT_EQ((std::vector<std::string>{"cruise 0 0", "pano 0 0 1", "track stop"}), m_acts.list);
    EXPECT_EQ(0, m_adaptor.m_panoramaRunning.load());
    EXPECT_EQ(1, m_adaptor.m_privacyRequest.load());
    EXPECT_EQ(1, m_adaptor.m_privateMode.load());

    // Tracking is not switched on again from the core while private.
    m_acts.list.clear();
    DeviceOp(19, 1);
    EXPECT_TRUE(m_acts.list.empty());

    EXPECT_EQ(0, DeviceOp(32, 1));
    EXPECT_EQ(std::vector<std::string>{"track start"}, m_acts.list);
    EXPECT_EQ(0, m_adaptor.m_privacyRequest.load());
    EXPECT_EQ(0, m_adaptor.m_privateMode.load());

    // Offline: no privacy request is made.
    m_adaptor.m_serverStatus = 2;
    m_adaptor.m_privacyRequest = 2;
    DeviceOp(32, 0);
    EXPECT_EQ(2, m_adaptor.m_privacyRequest.load());
    DeviceOp(32, 1);
    DeviceOp(19, 1);
    EXPECT_TRUE(m_acts.Has("track enable 1"));
}

TEST_F(ProductCallbacks, DefenceAlarmRecordsAndTalkPriority) {
    cc_defence_alarm alarm{2, 30, {1, 2, 3, 4, 5, 6, 7}, 0};
    EXPECT_EQ(0, cc_product_device_cb(51, &alarm, nullptr));
    alarm.mode = 0;
    EXPECT_EQ(0, cc_product_device_cb(51, &alarm, nullptr));
    EXPECT_EQ(0, cc_product_device_cb(69, nullptr, nullptr));
    EXPECT_EQ((std::vector<std::string>{"alarm 1 -1 1 2 3 4 5 6 7", "alarm 0 30 1 2 3 4 5 6 7",
                                        "alarm 1 -1 0 -1 88 0 0 0 0"}),
              m_acts.list);

    UseBox("", "AudioTalkPriority=1\n");
    m_acts.list.clear();
    m_adaptor.m_talkState = 1;
    EXPECT_EQ(0, cc_product_device_cb(51, &alarm, nullptr));
    EXPECT_TRUE(m_acts.list.empty());
}

// --- detection hub ------------------------------------------------------------------

TEST_F(ProductCallbacks, SensitivityTablesReachTheHub) {
    const int levels[] = {1, 2, 3, 4, 5, 9};
    const int motion[] = {35, 50, 80, 90, 100, 80};
    const int sound[] = {80, 85, 90, 95, 100, 90};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(levels[i]);
        int level = levels[i];
        EXPECT_EQ(0, cc_product_video_cb(3, &level));
        EXPECT_EQ(motion[i], Motion().sensitivity);
        m_acts.list.clear();
        EXPECT_EQ(0, cc_product_audio_cb(3, &level));
        EXPECT_EQ(std::vector<std::string>{"sound sensitivity " + std::to_string(sound[i])}, m_acts.list);
    }
    // People sensitivity is kind 2: the motion detector keeps its own.
    EXPECT_EQ(0, DeviceOp(68, 1));
    EXPECT_EQ(80, Motion().sensitivity);
    EXPECT_EQ(1, Motion().otherKinds);
}

TEST_F(ProductCallbacks, RegionsReachTheHubWithTheirPoints) {
    const cc_region_point three[] = {{1, 2, 3}, {2, 4, 5}, {3, 6, 7}};
    m_adaptor.m_regionHackPush = 1;
    cc_point_region region{3, three};
    EXPECT_EQ(0, cc_product_device_cb(79, &region, nullptr));
    HubDouble::Settings settings = Motion();
    ASSERT_EQ(3u, settings.harkPoints.size());
    EXPECT_EQ(6, settings.harkPoints[2].x);
    EXPECT_EQ(7, settings.harkPoints[2].y);
    EXPECT_EQ(4, settings.harkSide);
    EXPECT_EQ(1, m_adaptor.m_regionHackPush.load());

    const cc_region_point zeros[] = {{1, 0, 0}, {2, 0, 0}};
    struct Row {
        cc_point_region region;
    } off[] = {{{0, three}}, {{-2, three}}, {{2, zeros}}};
    for (const Row& row : off) {
        SCOPED_TRACE(row.region.count);
        m_adaptor.m_regionHackPush = 1;
        EXPECT_EQ(0, cc_product_device_cb(79, const_cast<cc_point_region*>(&row.region), nullptr));
        EXPECT_EQ(0, m_adaptor.m_regionHackPush.load());
        EXPECT_EQ(3u, Motion().harkPoints.size());  // nothing passed on
    }

    const cc_region_point six[] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {6, 6, 6}};
    const cc_point_region aiRegion{6, six};
    cc_ai_regions ai{1, &aiRegion};
    EXPECT_EQ(0, cc_product_device_cb(110, &ai, nullptr));
    settings = Motion();
    ASSERT_EQ(4u, settings.aiPoints.size());
    EXPECT_EQ(4, settings.aiPoints[3].x);
    EXPECT_EQ(4, settings.aiSide);
    const cc_point_region twoPoints{2, six};
    ai = {1, &twoPoints};
    cc_product_device_cb(110, &ai, nullptr);
    settings = Motion();
    ASSERT_EQ(4u, settings.aiPoints.size());
    EXPECT_EQ(2, settings.aiPoints[1].x);
    EXPECT_EQ(0, settings.aiPoints[2].x);  // the rest are zero points
    ai = {0, nullptr};
    cc_product_device_cb(110, &ai, nullptr);
    EXPECT_TRUE(Motion().aiPoints.empty());

    const cc_rect rects[] = {{0, 0, 5, 5}, {2, 3, 8, 9}};
    cc_rect_list list{2, rects};
    const size_t mark = LogMark();
    EXPECT_EQ(0, cc_product_video_cb(4, &list));
    ASSERT_EQ(2u, Motion().regions.size());
    EXPECT_EQ(9, Motion().regions[1].bottom);
    EXPECT_NE(std::string::npos, LogSince(mark).find("id=1 left=2 top=3 right=8 bottom=9"));
}

// --- video operations ---------------------------------------------------------------

TEST_F(ProductCallbacks, OverlayBitmapsAreCopiedAndAppliedWhenAllHaveCome) {
    const std::string source = Board::Path("/tmp/name bitmap;touch pwned.bmp");
    WriteBoardFile("/tmp/name bitmap;touch pwned.bmp", "BMP-1");
    const std::string names[] = {"ext_640", "ext_1280", "ext_1920", "ext_2304"};
    int bit = 1;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        cc_osd_bitmap bitmap{bit, source.c_str(), 1};
        EXPECT_EQ(0, cc_product_video_cb(19, &bitmap));
        EXPECT_EQ("BMP-1", ReadBoardFile(std::string(m_box->GetConfigPath()) + "/" + name));
        bit <<= 1;
    }
    EXPECT_EQ(0, m_acts.Count("refresh 1"));
    EXPECT_EQ(15, m_callbacks->NameBits());
    cc_osd_bitmap last{16, source.c_str(), 1};
    EXPECT_EQ(0, cc_product_video_cb(19, &last));
    EXPECT_EQ(1, m_acts.Count("refresh 1"));
    EXPECT_EQ(0, m_callbacks->NameBits());
    EXPECT_EQ(0, JournalCount("pwned"));  // no shell ran the path

    cc_osd_bitmap all{0, nullptr, 0};
    EXPECT_EQ(0, cc_product_video_cb(36, &all));
    EXPECT_EQ(1, m_acts.Count("refresh 5"));
    cc_osd_bitmap logo{16, source.c_str(), 0};
    EXPECT_EQ(0, cc_product_video_cb(36, &logo));
    EXPECT_EQ("BMP-1", ReadBoardFile(std::string(m_box->GetConfigPath()) + "/logo_2688"));
    EXPECT_EQ(16, m_callbacks->LogoBits());
}

TEST_F(ProductCallbacks, NameListIsCopiedBoundedAndApplied) {
    cc_osd_name_entry entries[2];
    std::memset(entries, 0, sizeof entries);
    std::strcpy(entries[0].name, "Front door");
    entries[0].values[8] = 1;
    std::memset(entries[1].name, 'x', sizeof entries[1].name);  // no terminator of its own
    entries[1].values[8] = 0;
    cc_osd_name_list list{entries, 2};
    const size_t mark = LogMark();
    EXPECT_EQ(0, cc_product_video_cb(57, &list));
    ASSERT_EQ(2u, m_video.nameList.size());
    EXPECT_EQ(199u, std::strlen(m_video.nameList[1].name));
    EXPECT_EQ(1, m_video.nameList[0].display);
    EXPECT_TRUE(m_acts.Has("refresh 7"));
    const std::string log = LogSince(mark);
    EXPECT_NE(std::string::npos, log.find("name[0] = Front door"));
    EXPECT_NE(std::string::npos, log.find("display[1] = 0"));
}

TEST_F(ProductCallbacks, EncoderSettings) {
    cc_encode_param param;
    std::memset(&param, 0xAB, sizeof param);
    EXPECT_EQ(0, cc_product_video_cb(22, &param));
    EXPECT_EQ(1, param.filled);
    EXPECT_EQ(1, param.valid);
    for (int32_t v : param.values) EXPECT_EQ(0, v);

    int32_t quality[3] = {1024, 45, 22};
    EXPECT_EQ(0, cc_product_video_cb(29, quality));
    int32_t hdsd[2] = {9, 2};
    EXPECT_EQ(0, cc_product_video_cb(6, hdsd));
    for (int v : {1, 2, 3}) cc_product_video_cb(60, &v);
    int32_t loc[4] = {10, 20, 30, 40};
    cc_product_video_cb(32, loc);
    cc_product_video_cb(37, loc);
    int full = 2;
    cc_product_video_cb(38, &full);
    full = 3;
    cc_product_video_cb(38, &full);
    EXPECT_EQ((std::vector<std::string>{"bitrate 1024 45 22", "quality 0 2", "codec 0", "codec 1", "name at 10 20 30 40",
                                        "refresh 1", "logo at 10 20 30 40", "refresh 5", "full colour 2"}),
              m_acts.list);
}

// --- audio operations ---------------------------------------------------------------

TEST_F(ProductCallbacks, VolumeFollowsTheLevelKeys) {
    struct Row {
        int value, volume;
    } plain[] = {{33, 50}, {34, 60}, {67, 60}, {68, 70}};
    for (const Row& row : plain) {
        SCOPED_TRACE(row.value);
        m_acts.list.clear();
        int value = row.value;
        EXPECT_EQ(0, cc_product_audio_cb(4, &value));
        EXPECT_EQ(std::vector<std::string>{"volume " + std::to_string(row.volume)}, m_acts.list);
        EXPECT_EQ(row.volume, m_adaptor.m_alarmVolume.load());
    }
    UseBox("", "", "SpkSndLevel=5-10-20\n");
    for (int v : {1, 33, 34, 66, 67, 100}) {
        SCOPED_TRACE(v);
        m_acts.list.clear();
        cc_product_audio_cb(4, &v);
        const int expected = v <= 33 ? 5 : v <= 66 ? 10 : 20;
        EXPECT_EQ(std::vector<std::string>{"volume " + std::to_string(expected)}, m_acts.list);
    }
    UseBox("DefenceAlarmVolume=On\n");
    m_adaptor.m_alarmVolume = 1;
    m_acts.list.clear();
    int v = 61;
    cc_product_audio_cb(4, &v);
    EXPECT_EQ(std::vector<std::string>{"volume 65"}, m_acts.list);
    EXPECT_EQ(1, m_adaptor.m_alarmVolume.load());
}

TEST_F(ProductCallbacks, TalkAndMicrophone) {
    UseBox("", "AudioTalkPriority=1\nAlarmSndLevel=10-90\n");
    EXPECT_EQ(0, cc_product_audio_cb(0, nullptr));
    EXPECT_EQ(1, m_adaptor.m_talkState.load());
    EXPECT_TRUE(m_acts.list.empty());  // nothing sounds: the alarm is left alone
    m_face.speakerPlaying = true;
    cc_product_audio_cb(0, nullptr);
    EXPECT_EQ(std::vector<std::string>{"alarm 1 -1 0 -1 88 0 0 0 0"}, m_acts.list);

    m_acts.list.clear();
    const char pcm[8] = {};
    cc_audio_data data{pcm, 8, 0};
    cc_product_audio_cb(2, &data);
    data.length = 0;
    cc_product_audio_cb(2, &data);
    cc_product_audio_cb(1, nullptr);
    EXPECT_EQ((std::vector<std::string>{"talk 8", "talk end"}), m_acts.list);
    EXPECT_EQ(0, m_adaptor.m_talkState.load());

    int mute = 0;
    cc_product_audio_cb(5, &mute);
    EXPECT_EQ(0, m_adaptor.m_soundPush.load());
    int alarm = 80;
    m_acts.list.clear();
    cc_product_audio_cb(8, &alarm);
    EXPECT_EQ(std::vector<std::string>{"alarm volume 90"}, m_acts.list);
}

// --- server status ------------------------------------------------------------------

TEST_F(ProductCallbacks, RegisteredThenOnlinePlaysTheConnectedPromptOnce) {
    struct Row {
        const char* user;
        int promptsAtRegister, promptsOnline;
    } rows[] = {{"SupportWiFi=On\n", 1, 0}, {"", 0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.user);
        UseRecordingBox(row.user);
        m_acts.list.clear();
        m_adaptor.m_connecting = 1;
        m_adaptor.m_resetting = 1;
        m_adaptor.m_ledSwitchState = 0;
        EXPECT_EQ(0, cc_product_server_status_cb(0));
        EXPECT_EQ(row.promptsAtRegister, m_acts.Count("prompt 3"));
        EXPECT_TRUE(m_acts.Has("lock 0"));
        EXPECT_TRUE(m_acts.Has("led state 8"));
        EXPECT_TRUE(m_acts.Has("register stop"));
        EXPECT_EQ(1, m_adaptor.m_stopRegister.load());
        EXPECT_EQ(0, m_adaptor.m_connecting.load());
        EXPECT_EQ(0, m_adaptor.m_resetting.load());

        m_acts.list.clear();
        EXPECT_EQ(0, cc_product_server_status_cb(3));
        EXPECT_EQ(row.promptsOnline, m_acts.Count("prompt 3"));
        EXPECT_TRUE(m_acts.Has("switch 0"));  // the state the core gave
        EXPECT_TRUE(m_acts.Has("led state 9"));
        m_acts.list.clear();
        cc_product_server_status_cb(3);
        EXPECT_EQ(0, m_acts.Count("prompt 3"));
        EXPECT_EQ(3, m_adaptor.m_serverStatus.load());
    }
}

TEST_F(ProductCallbacks, FirstOnlineDeletesTheExceptionRecordsOnce) {
    UseRecordingBox("");
    EXPECT_EQ(-1, m_adaptor.m_connectionState.load());
    cc_product_server_status_cb(3);
    cc_product_server_status_cb(3);
    for (const char* name : {"reboot_by_no_net", "reboot_by_running_no_video", "reboot_by_running_no_audio"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(1, m_acts.Count(std::string("delete ") + name));
    }
    EXPECT_EQ(1, m_adaptor.m_connectionState.load());
    cc_product_server_status_cb(2);
    EXPECT_EQ(0, m_adaptor.m_connectionState.load());
    cc_product_server_status_cb(3);
    EXPECT_EQ(1, m_acts.Count("delete reboot_by_no_net"));
}

TEST_F(ProductCallbacks, OfflineShowsWhetherTheCameraIsRegistered) {
    struct Row {
        int registered;
        const char* led;
        const char* state;
    } rows[] = {{1, "switch 0", "led state 11"}, {0, "switch 1", "led state 4"}};
    m_adaptor.m_ledSwitchState = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.registered);
        m_core.SetDeviceStatus(row.registered);
        m_acts.list.clear();
        EXPECT_EQ(0, cc_product_server_status_cb(2));
        EXPECT_EQ((std::vector<std::string>{row.led, row.state}), m_acts.list);
        EXPECT_EQ(2, m_adaptor.m_serverStatus.load());
    }
    m_acts.list.clear();
    cc_product_server_status_cb(1);
    EXPECT_EQ((std::vector<std::string>{"prompt 12", "led state 4"}), m_acts.list);
    const size_t mark = LogMark();
    m_acts.list.clear();
    for (int status : {5, 6, 7}) EXPECT_EQ(0, cc_product_server_status_cb(status));
    EXPECT_TRUE(m_acts.list.empty());
    EXPECT_NE(std::string::npos, LogSince(mark).find("server_status[7] not legality"));
}

TEST_F(ProductCallbacks, RemovalClearsTheAccountAndRebootsOrReturnsToSetup) {
    const std::string removed[] = {"config.cfg", "config.cfg.bak", "config.xml", "wpa.cfg",
                                   "wpa.cfg.bak", "ptz.cfg", "timezone.cfg", "ext_640_1", "ext_2304_2"};
    struct Row {
        const char* user;
        const char* last;
        bool setupKey;
    } rows[] = {{"RebootAfterRemove=On\nAutoSoftReset=On\n", "reboot reboot_by_remove", false},
                {"AutoSoftReset=On\n", "net change 1", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.user);
        UseRecordingBox(row.user, "SupportPTZ=1\nPtzCruise=1\nWhiteLight=1\nMotionTrack=1\n",
                        "[COMPILEINFO]\nFont=GBK\n");
        const std::string dir = m_box->GetConfigPath();
        for (const std::string& name : removed) WriteBoardFile(dir + "/" + name, "x");
        WriteBoardFile(dir + "/userconfig.ini.keep", "kept");
        m_acts.list.clear();
        m_adaptor.m_serverStatus = 3;
        EXPECT_EQ(0, cc_product_server_status_cb(4));
        for (const std::string& name : removed) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(std::filesystem::exists(Board::Path(dir + "/" + name)));
        }
        EXPECT_EQ("kept", ReadBoardFile(dir + "/userconfig.ini.keep"));
        EXPECT_EQ(2, m_adaptor.m_serverStatus.load());
        for (const char* act : {"led state 4", "night 0", "track stop", "privacy 0", "home", "cruise 0 1", "light 0"}) {
            SCOPED_TRACE(act);
            EXPECT_TRUE(m_acts.Has(act));
        }
        EXPECT_EQ(row.setupKey, m_acts.Has("qrcode key"));
        EXPECT_EQ(row.last, m_acts.list.back());
    }
}

// --- network ------------------------------------------------------------------------

TEST_F(ProductCallbacks, WifiListHoldsAtMostWhatWasCounted) {
    cc_product_wifi_list list{};
    m_pending.listed = 2;
    m_pending.grown = 5;
    ASSERT_EQ(0, cc_product_network_cb(0, &list));
    ASSERT_NE(nullptr, list.list);
    EXPECT_EQ(2, list.count);
    EXPECT_STREQ("net1", list.list[1].info.ssid);
    std::free(list.list);  // the core's to free
    m_pending.listed = 3;
    m_pending.grown = 1;
    ASSERT_EQ(0, cc_product_network_cb(0, &list));
    EXPECT_EQ(1, list.count);
    std::free(list.list);
    m_pending.listed = 0;
    EXPECT_EQ(-1, cc_product_network_cb(0, &list));
    EXPECT_EQ(nullptr, list.list);
}

TEST_F(ProductCallbacks, SwitchWifiPassesTheModeAndRestartsTheStream) {
    auto& core = m_core;
    struct Row {
        const char* ssid;
        int mode, online, result;
        const char* join;
    } rows[] = {{"refusing", 7, 0, 100, "join refusing s3cretpass -1 0"},
                {"refusing", 2, 1, 100, "join refusing s3cretpass 2 1"},
                {"HomeNet", 4, 1, 0, "join HomeNet s3cretpass 4 1"}};
    const size_t mark = LogMark();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ssid + std::to_string(row.mode));
        core.Reset();
        m_acts.list.clear();
        m_adaptor.m_serverStatus = row.online ? 3 : 2;
        cc_product_wifi_entry entry{};
        std::strcpy(entry.info.ssid, row.ssid);
        std::strcpy(entry.info.password, "s3cretpass");
        entry.info.security = row.mode;
        EXPECT_EQ(row.result, cc_product_network_cb(1, &entry));
        EXPECT_TRUE(m_acts.Has(row.join));
        EXPECT_EQ(row.result != 0, m_acts.Has("led state 3"));
        const std::vector<std::string> streams =
            row.online ? std::vector<std::string>{"cc_api_stop_stream", "cc_api_start_stream"} : std::vector<std::string>{};
        EXPECT_EQ(streams, core.Calls());
    }
    EXPECT_EQ(std::string::npos, LogSince(mark).find("s3cretpass"));
}

TEST_F(ProductCallbacks, ChannelScanKeepsDistinctChannelsInOrder) {
    std::string cells;
    const int seen[] = {6, 1, 6, 11, 1, 3, 6, 9, 2, 4, 5, 7, 8, 10, 12, 13, 14, 11, 6, 1};
    for (int channel : seen) cells += "          Frequency:2.4 GHz (Channel " + std::to_string(channel) + ")\n";
    WriteBoardFile("/sim/ctl/iwlist", cells);
    cc_channel_info info;
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(-1, cc_product_network_cb(3, &info));
    const uint8_t expected[13] = {6, 1, 11, 3, 9, 2, 4, 5, 7, 8, 10, 12, 13};
    EXPECT_EQ(13, info.count);
    EXPECT_EQ(0, std::memcmp(expected, info.channels, 13));
    EXPECT_EQ(1800, info.dwell);
    EXPECT_EQ(1, JournalCount("prog iwlist wlan0 scanning"));

    WriteBoardFile("/sim/ctl/iwlist", "          Frequency:2.4 GHz (Channel 6)\n");
    cc_product_network_cb(3, &info);
    EXPECT_EQ(1, info.count);
    EXPECT_EQ(6, info.channels[0]);
    EXPECT_EQ(0, info.channels[1]);

    std::filesystem::remove(Board::Path("/sim/ctl/iwlist"));
    std::memset(&info, 0xEE, sizeof info);
    cc_product_network_cb(3, &info);
    EXPECT_EQ(13, info.count);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(i + 1, info.channels[i]);
    EXPECT_EQ(1800, info.dwell);
}

TEST_F(ProductCallbacks, NetworkCommandsAndTheDefaultPassword) {
    cc_product_wifi_entry entry{};
    ASSERT_EQ(0, cc_product_network_cb(6, &entry));
    EXPECT_STREQ("HomeNet", entry.info.ssid);
    EXPECT_EQ(Board::ProductSetting("default_wifi_password"), entry.info.password);
    EXPECT_NE("", std::string(entry.info.password));
    EXPECT_EQ(4, entry.info.security);
    EXPECT_EQ(5, entry.info.signal);

    int mode = 0;
    EXPECT_EQ(-1, cc_product_network_cb(2, &mode));
    EXPECT_EQ(1, JournalCount("prog iwconfig wlan0 mode monitor"));
    uint8_t channel = 11;
    EXPECT_EQ(-1, cc_product_network_cb(5, &channel));
    EXPECT_EQ(1, JournalCount("prog iwconfig wlan0 channel 11"));
    char iface[16] = {};
    EXPECT_EQ(-1, cc_product_network_cb(4, iface));
    EXPECT_STREQ("wlan0", iface);

    m_adaptor.m_connecting = 1;
    m_acts.list.clear();
    EXPECT_EQ(-1, cc_product_network_cb(10, nullptr));
    EXPECT_TRUE(m_acts.list.empty());
    m_adaptor.m_connecting = 0;
    const int kills = JournalCount("prog killall udhcpc");
    EXPECT_EQ(-1, cc_product_network_cb(10, nullptr));
    EXPECT_EQ(kills + 1, JournalCount("prog killall udhcpc"));
    EXPECT_TRUE(m_acts.Has("led state 11"));
    EXPECT_EQ(-1, cc_product_network_cb(12, &mode));
}

// The adaptor's own Wi-Fi bodies over the network service and the board's
// Wi-Fi scripts: records cross between the service's form and the core's
// field for field (byte 392 the "connected" mark, byte 393 the hidden flag,
// the two trailing numbers the signal and noise levels).
TEST_F(ProductCallbacks, WifiOperationsGoThroughTheNetworkService) {
    const char* controls[] = {"/sim/ctl/wifi_stream", "/sim/ctl/wifi_ssid", "/sim/ctl/wifi_listnum",
                              "/sim/ctl/iwlist",      "/sim/ctl/iwconfig",  "/tmp/wifi_stream.args"};
    auto clear = [&] {
        for (const char* f : controls) std::filesystem::remove(Board::Path(f));
    };
    clear();
    std::vector<int> prompts;
    Device::CNetwork::Links links;
    links.userInfoOn = [](const char* key) { return std::string(key) == "SupportWiFi"; };
    links.userInfo = [](const char*) { return std::string(); };
    links.appPath = [] { return std::string("/opt/pelux"); };
    links.appScript = [](const std::string& relative) { return "/opt/pelux/" + relative; };
    links.macOf = [](const char*) { return std::string("001122AABBCC"); };
    links.ledState = [](int) {};
    links.playTips = [&](int id) { prompts.push_back(id); };
    links.workLog = [](const char*) {};
    links.sleepMs = [](int) {};
    Device::CNetwork network(links);
    Adaptor::IPendingDevices devices(&network);
    m_services.pending = &devices;
    Adaptor::CProductCallbacks callbacks(m_adaptor, m_services);
    Base::TestSeam<Adaptor::CProductCallbacks> callbackSeam(callbacks);
    const size_t mark = LogMark();

    WriteBoardFile("/sim/ctl/wifi_listnum", "2\n");
    WriteBoardFile("/sim/ctl/wifi_ssid", "cafe\n");
    WriteBoardFile("/sim/ctl/iwlist",
                   "          Cell 01 - Address: 00:11:22:33:44:01\n"
                   "                    Quality=35/70  Signal level=-75 dBm  Noise level=-95 dBm\n"
                   "                    Encryption key:on\n"
                   "                    ESSID:\"home\"\n"
                   "                    IE: IEEE 802.11i/WPA2 Version 1\n"
                   "          Cell 02 - Address: 00:11:22:33:44:02\n"
                   "                    Quality=60/70  Signal level=-50 dBm  Noise level=-90 dBm\n"
                   "                    Encryption key:off\n"
                   "                    ESSID:\"cafe\"\n");
    cc_product_wifi_list list{};
    ASSERT_EQ(0, cc_product_network_cb(0, &list));
    ASSERT_EQ(2, list.count);
    struct Listed {
        const char *bssid, *ssid;
        int signal, security, kind, flag, level, noise;
    } listed[] = {{"00:11:22:33:44:01", "home", 2, 2, 0, 0, -75, -95},
                  {"00:11:22:33:44:02", "cafe", 4, 0, 1, 0, -50, -90}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(listed[i].ssid);
        const CoreWifiInfo& got = list.list[i].info;
        EXPECT_STREQ(listed[i].bssid, got.bssid);
        EXPECT_STREQ(listed[i].ssid, got.ssid);
        EXPECT_STREQ("", got.password);
        EXPECT_EQ(listed[i].signal, got.signal);
        EXPECT_EQ(listed[i].security, got.security);
        EXPECT_EQ(listed[i].kind, got.kind);
        EXPECT_EQ(listed[i].flag, got.connected);
        EXPECT_EQ(listed[i].level, got.value1);
        EXPECT_EQ(listed[i].noise, got.value2);
        EXPECT_EQ(0, list.list[i].connect_mode);
    }
    std::free(list.list);

    // Joins: the core's security mode and flag become the service's mode
    // and hidden mark, which pick the join script's fourth word.
    struct Join {
        const char *ssid, *password;
        int security;
        const char *exitCode, *word;
        int result, prompt;
    } joins[] = {{"home net", "pw $1;x", 2, "0", "WPA2", 0, 4},
                 {"cafe", "open-Pw9", 7, "0", "", 0, 4},
                 {"attic", "wep-Pw7", 3, "54", "WEP", 100, 20}};
    for (const Join& j : joins) {
        SCOPED_TRACE(j.ssid);
        prompts.clear();
        WriteBoardFile("/sim/ctl/wifi_stream", std::string(j.exitCode) + "\n");
        cc_product_wifi_entry entry{};
        std::strcpy(entry.info.ssid, j.ssid);
        std::strcpy(entry.info.password, j.password);
        entry.info.security = j.security;
        EXPECT_EQ(j.result, cc_product_network_cb(1, &entry));
        EXPECT_EQ((std::vector<std::string>{"managed", j.ssid, j.password, j.word}),
                  BoxTest::LastCall("/tmp/wifi_stream.args"));
        EXPECT_EQ(std::vector<int>{j.prompt}, prompts);
    }
    // The failed join restores the last good account in the background.
    EXPECT_TRUE(TestSupport::Eventually([this] { return JournalCount("prog wifi_cmd.sh restore") == 1; }));

    // The network in use and the link's signal.
    cc_product_wifi_entry entry{};
    ASSERT_EQ(0, cc_product_network_cb(6, &entry));
    EXPECT_STREQ("cafe", entry.info.ssid);
    WriteBoardFile("/sim/ctl/iwconfig", "          Link Quality=42/70  Signal level=-40 dBm  Noise level=-90 dBm\n");
    int value = 0;
    DeviceOpOut(24, 0, &value);
    EXPECT_EQ(3, value);
    DeviceOpOut(85, 0, &value);
    EXPECT_EQ(3, value);

    const std::string log = LogSince(mark);
    for (const Join& j : joins) EXPECT_EQ(std::string::npos, log.find(j.password)) << j.password;
    clear();
}

TEST_F(ProductCallbacks, WpsPromptsOrRestoresTheAccount) {
    const std::string dir = m_box->GetConfigPath();
    WriteBoardFile(dir + "/wpa.cfg", "account");
    WriteBoardFile("/sim/ctl/wifi_stream", "0\n");
    // The program's journal holds what earlier cases ran.
    const int restores = JournalCount("prog wifi_cmd.sh restore");
    EXPECT_EQ(0, cc_product_network_cb(9, nullptr));
    EXPECT_FALSE(std::filesystem::exists(Board::Path(dir + "/wpa.cfg")));
    EXPECT_EQ(1, JournalCount("prog wifi_stream.sh wps"));
    EXPECT_TRUE(m_acts.Has("led state 6"));
    EXPECT_TRUE(m_acts.Has("prompt 4"));
    EXPECT_EQ(restores, JournalCount("prog wifi_cmd.sh restore"));

    m_acts.list.clear();
    WriteBoardFile("/sim/ctl/wifi_stream", "1\n");
    EXPECT_EQ(0, cc_product_network_cb(9, nullptr));
    EXPECT_FALSE(m_acts.Has("prompt 4"));
    EXPECT_EQ("led state 0", m_acts.list.back());
    EXPECT_TRUE(TestSupport::Eventually([&] { return JournalCount("prog wifi_cmd.sh restore") == restores + 1; }));
}

// --- setup results and the reset key -------------------------------------------------

TEST_F(ProductCallbacks, QrTextRegistersAndFailuresShowOnTheLeds) {
    auto& core = m_core;
    const std::string text = "QRBODY-accountsecret-7f";
    core.Reset();
    EXPECT_EQ(0, QrcodeSetCallback("QrcodeSet", "xxx1-ignored", 13));
    EXPECT_TRUE(core.Calls().empty());
    struct Row {
        const char* user;
        int result;
        bool prompt3, prompt12, ledFour, key;
    } rows[] = {{"SupportWiFi=On\n", 0, true, false, false, false},
                {"SupportWiFi=On\n", static_cast<int>(0xCC008806u), false, false, false, false},
                {"AutoSoftReset=On\n", 100, false, false, true, true},
                {"AutoSoftReset=On\n", 7, false, true, true, true},
                {"", 7, false, true, true, false}};
    const size_t mark = LogMark();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.result);
        UseBox(row.user);
        core.Reset();
        core.ScriptResults("cc_api_qrcode_direct_register", {row.result});
        m_acts.list.clear();
        EXPECT_EQ(0, QrcodeSetCallback("QrcodeSet", text.c_str(), static_cast<int>(text.size() + 1)));
        EXPECT_EQ(text, core.Registration().qrText);
        EXPECT_EQ(row.prompt3, m_acts.Has("prompt 3"));
        EXPECT_EQ(row.prompt12, m_acts.Has("prompt 12"));
        EXPECT_EQ(row.ledFour, m_acts.Has("led state 4"));
        EXPECT_EQ(row.key, m_acts.Has("qrcode key"));
        const auto calls = core.Calls();
        const bool stopped = std::count(calls.begin(), calls.end(), "cc_api_stop_register") == 1;
        EXPECT_EQ(row.result == 0 || row.result == static_cast<int>(0xCC008806u) || row.key, stopped);
        EXPECT_EQ(0, m_adaptor.m_connecting.load());
    }
    EXPECT_EQ(std::string::npos, LogSince(mark).find("accountsecret"));
}

TEST_F(ProductCallbacks, AccessPointTextJoinsAndRegistersWithItsRecord) {
    auto& core = m_core;
    const size_t mark = LogMark();
    const std::string wired = "KEY12345\n1\nalice\nbindpass99\nHomeNet\nwifipass77\nen_US\n";
    UseBox("APWiredRegister=On\nSupportWiFi=On\n");
    core.Reset();
    EXPECT_EQ(0, ApmodeCallback("APModeSet", wired.c_str(), static_cast<int>(wired.size() + 1)));
    EXPECT_EQ(1, JournalCount("prog wifi_stream.sh STA"));
    EXPECT_FALSE(m_acts.Has("join HomeNet wifipass77 0 0"));
    cc_direct_register_info record = core.Registration().direct;
    EXPECT_STREQ("alice", record.user);
    EXPECT_STREQ("bindpass99", record.binding_code);
    EXPECT_EQ(0, std::memcmp("KEY1", record.short_product_key, 5));
    EXPECT_STREQ("en_US", record.locale);
    EXPECT_EQ(0, offsetof(cc_direct_register_info, user));
    EXPECT_EQ(256u, offsetof(cc_direct_register_info, short_product_key));
    EXPECT_EQ(261u, offsetof(cc_direct_register_info, locale));
    EXPECT_EQ(325u, sizeof record);

    // Without the wired type the camera joins first; a refused join ends it.
    UseBox("");
    core.Reset();
    m_acts.list.clear();
    const std::string refused = "K\nbob\nbindpass99\nrefusing\nwifipass77\nzh_CN\n7";
    EXPECT_EQ(-1, ApmodeCallback("APModeSet", refused.c_str(), static_cast<int>(refused.size() + 1)));
    EXPECT_TRUE(m_acts.Has("join refusing wifipass77 7 1"));
    EXPECT_TRUE(core.Calls().empty());

    struct Row {
        int result;
        const char* prompt;
    } rows[] = {{0, "prompt 2"}, {5, "prompt 12"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.result);
        core.Reset();
        core.ScriptResults("cc_api_direct_register", {row.result});
        m_acts.list.clear();
        const std::string joined = "K\nbob\nbindpass99\nHomeNet\nwifipass77\nzh_CN\n";
        EXPECT_EQ(0, ApmodeCallback("APModeSet", joined.c_str(), static_cast<int>(joined.size() + 1)));
        EXPECT_TRUE(m_acts.Has("join HomeNet wifipass77 0 0"));
        EXPECT_TRUE(m_acts.Has(row.prompt));
        EXPECT_EQ(row.result != 0, m_acts.Has("led state 4"));
        EXPECT_STREQ("zh_CN", core.Registration().direct.locale);
    }
    const std::string log = LogSince(mark);
    for (const char* secret : {"bindpass99", "wifipass77"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(std::string::npos, log.find(secret));
    }
}

TEST_F(ProductCallbacks, WpsStartsRegistrationModeSixteen) {
    auto& core = m_core;
    struct Row {
        const char* user;
        bool removed;
    } rows[] = {{"", true}, {"RmAccountAfterSetUp=On\n", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.user);
        UseBox(row.user);
        const std::string dir = m_box->GetConfigPath();
        WriteBoardFile(dir + "/config.cfg", "account");
        core.Reset();
        EXPECT_EQ(0, WPSmodeCallback("WPSModeSet", nullptr, 0));
        EXPECT_EQ(!row.removed, std::filesystem::exists(Board::Path(dir + "/config.cfg")));
        EXPECT_EQ(16, core.Registration().mode);
        EXPECT_EQ(0, m_adaptor.m_connecting.load());
    }
}

TEST_F(ProductCallbacks, ResetKeyReturnsToSetup) {
    auto& core = m_core;
    UseRecordingBox("AccountByReset=On\n");
    EXPECT_EQ(0, QrcodeResetCallback("QrcodeReset", "SHORT_KEY", 9));
    EXPECT_TRUE(m_acts.list.empty());

    const std::string dir = m_box->GetConfigPath();
    const char* files[] = {"wpa.cfg", "wpa.cfg.bak", "ptz.cfg", "region.cfg", "timezone.cfg"};
    for (const char* name : files) WriteBoardFile(dir + "/" + name, "x");
    WriteBoardFile(dir + "/config.cfg", "kept");
    core.Reset();
    EXPECT_EQ(0, QrcodeResetCallback("QrcodeReset", "SHORT_KEYX", 10));
    EXPECT_TRUE(m_acts.Has("prompt 2"));
    EXPECT_EQ(2, m_adaptor.m_ledSwitchState.load());
    EXPECT_EQ(1, m_adaptor.m_resetting.load());
    const auto calls = core.Calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "cc_api_reset_config"));
    for (const char* name : files) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(std::filesystem::exists(Board::Path(dir + "/" + name)));
    }
    EXPECT_EQ("kept", ReadBoardFile(dir + "/config.cfg"));
    EXPECT_FALSE(m_acts.Has("reboot reboot_by_reset"));  // a payload came

    // The setup thread's flag in place of data is never read (ASan).
    m_acts.list.clear();
    EXPECT_EQ(0, QrcodeResetCallback("QrcodeReset", reinterpret_cast<const void*>(intptr_t{1}), 0));
    EXPECT_TRUE(m_acts.Has("prompt 2"));

    UseRecordingBox("RebootByReset=On\n");
    WriteBoardFile("/etc/static_ip.env", "IP=1");
    m_acts.list.clear();
    EXPECT_EQ(0, QrcodeResetCallback("QrcodeReset", nullptr, 0));
    EXPECT_FALSE(std::filesystem::exists(Board::Path("/etc/static_ip.env")));
    EXPECT_EQ("reboot reboot_by_reset", m_acts.list.back());

    UseBox("AutoRegister=On\n");
    m_acts.list.clear();
    EXPECT_EQ(0, FactoryRestoreCallback("OnFactoryRestore", nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"qrcode key"}, m_acts.list);
}

// --- features and exceptions --------------------------------------------------------

TEST_F(ProductCallbacks, FeatureDefaultsAndCapacity) {
    struct Row {
        int type;
        const char* expected;
    } rows[] = {{0, "3"},  {1, "2"},   {2, "0"},   {3, "1"},   {5, "0"},  {7, "1"},  {11, "60"},
                {13, "50"}, {16, "30"}, {23, "3:2"}, {24, "1280x720-640x360"}, {29, "0"}, {39, "15"},
                {40, "1"},  {45, "300"}, {48, "0"}, {68, "1"}, {99, ""},
                {37, "audio=0,videomain=0,videosub=0"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        char text[64] = "untouched";
        EXPECT_EQ(0, cc_product_get_feature_default_value_cb(row.type, text, sizeof text));
        EXPECT_STREQ(row.expected, text);
    }
    UseBox("1080P=On\nDetecAudio=On\nAudioEncode=G711A\nMainStream=h265\nFullColorNight=On\n",
           "SecondStream=1\n", "DefaultPeopleDetect=0\nDefaultSDRecodeMode=1:1\nDefaultTimeOsd=1\n");
    struct Row2 {
        int type;
        const char* expected;
    } configured[] = {{24, "1920x1080-640x360"}, {5, "1"}, {7, "0"}, {23, "1:1"}, {29, "1"}, {60, "2"},
                      {37, "audio=2,videomain=2,videosub=1"}};
    for (const Row2& row : configured) {
        SCOPED_TRACE(row.type);
        char text[64] = "untouched";
        cc_product_get_feature_default_value_cb(row.type, text, sizeof text);
        EXPECT_STREQ(row.expected, text);
    }
    // The caller's size holds.
    char small[4] = "abc";
    cc_product_get_feature_default_value_cb(24, small, sizeof small);
    EXPECT_STREQ("192", small);

    char text[16] = "kept";
    EXPECT_EQ(0, cc_product_get_feature_capacity_cb(1, text, sizeof text));
    EXPECT_STREQ("kept", text);
    EXPECT_EQ(0, cc_product_get_feature_capacity_cb(0, text, sizeof text));
    EXPECT_STREQ("31", text);
}

TEST_F(ProductCallbacks, RunningExceptionsAreLogged) {
    const size_t mark = LogMark();
    for (int type : {13, 14, 15, 16, 3}) EXPECT_EQ(0, cc_running_exception_cb1(type));
    const std::string log = LogSince(mark);
    for (const char* line : {"running excep no viode", "running excep no audio", "running excep large frame !!!",
                             "running excep unsync", "cmd[3] not legality"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(std::string::npos, log.find(line));
    }
}

// --- detections, device signals and the card -----------------------------------------

// A detection notice's payload as the event filter publishes it.
Manager::DetectInfo Detection(int type, int action, const void* detail = nullptr) {
    Manager::DetectInfo info{};
    info.timeMs = 1700000000123ull;
    info.type = type;
    info.action = action;
    info.SetDetail(detail);
    return info;
}

// What one detection should have given the core: nothing (event -1) or one
// event with its record's picture words, picture bytes (all `fill`) and mode.
struct ExpectedEvent {
    int event;
    int action;
    bool attribute;
    int words[3];
    char fill;
    int extra;
};

void ExpectEvent(TestSupport::CRecordingCore& core, const ExpectedEvent& want, uint64_t time) {
    const auto events = core.Events();
    if (want.event < 0) {
        EXPECT_TRUE(events.empty());
        return;
    }
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(time, events[0].time);
    EXPECT_EQ(want.event, events[0].type);
    EXPECT_EQ(want.action, events[0].action);
    EXPECT_EQ(want.attribute, events[0].attribute);
    EXPECT_EQ(std::vector<int32_t>(want.words, want.words + 3),
              std::vector<int32_t>(events[0].detail.words, events[0].detail.words + 3));
    EXPECT_EQ(std::string(static_cast<size_t>(std::max(0, want.words[2])), want.fill), events[0].picture);
    EXPECT_EQ(want.extra, events[0].detail.extra);
}

TEST_F(ProductCallbacks, DetectionsBecomeCoreEventsWithThePictureOfTheirStart) {
    auto& core = m_core;
    struct Row {
        const char* user;
        int motionPush, soundPush, regionPush;
        int type, action;
        bool frame;
        int event;  // -1: no event
        int eventAction;
        bool attribute;
        int pictureLength;  // the record's length word
        int extra;
    } rows[] = {
        {"", 1, 1, 0, 0, 0, true, 0, 0, false, 0, 0},
        {"", 0, 1, 0, 0, 0, true, -1, 0, false, 0, 0},
        {"DetectAndImage=On\n", 1, 1, 0, 0, 0, true, 0, 0, true, 100, 0},
        {"DetectAndImage=On\nThirdPartEvent=On\n", 1, 1, 0, 0, 1, true, 0, 1, true, 0, 2},
        // The encoder's own copy answers -1: the length word is cleared.
        {"DetectAndImage=On\n", 1, 1, 0, 0, 0, false, 0, 0, true, 0, 0},
        {"DetectAndImage=On\nCommonThirdEvent=On\n", 1, 1, 0, 1, 0, true, 1, 0, true, 100, 2},
        {"DetectAndImage=On\n", 1, 0, 0, 1, 0, true, -1, 0, false, 0, 0},
        {"", 1, 1, 0, 5, 0, true, 15, 2, false, 0, 0},
        {"", 1, 1, 0, 16, 1, true, 16, 2, false, 0, 0},
        {"", 1, 1, 0, 22, 0, true, 36, 2, false, 0, 0},
        {"", 1, 1, 0, 28, 1, true, -1, 0, false, 0, 0},
        {"", 1, 1, 1, 28, 1, true, 32, 1, false, 0, 0},
        {"", 1, 1, 0, 29, 0, true, 29, 0, false, 0, 0},
        {"", 1, 1, 0, 30, 1, true, 41, 1, true, 100, 1},
        {"", 1, 1, 0, 30, 0, true, 41, 0, false, 0, 0},
        {"", 1, 1, 1, 99, 0, true, -1, 0, false, 0, 0},
    };
    std::string user = "-";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.user) + " type " + std::to_string(row.type) + " action " +
                     std::to_string(row.action));
        if (row.user != user) UseBox(user = row.user);
        m_adaptor.m_motionPush = row.motionPush;
        m_adaptor.m_soundPush = row.soundPush;
        m_adaptor.m_regionHackPush = row.regionPush;
        m_video.frame = Base::CPacket();
        if (row.frame) {
            m_video.frame = Base::CreatePacket(100, 0, PacketAlloc, PacketRelease);
            m_video.frame.SetDataOffset(0, 100);
            std::memset(m_video.frame.Data(), 'p', 100);
        }
        core.Reset();
        const Manager::DetectInfo info = Detection(row.type, row.action);
        EXPECT_EQ(0, DetectCallback("Detect", &info, sizeof info));
        ExpectEvent(core, {row.event, row.eventAction, row.attribute, {0, 0, row.pictureLength}, 'p', row.extra},
                    info.timeMs);
    }
    m_video.frame = Base::CPacket();

    // Payloads other than the detection record are never read.
    core.Reset();
    const Manager::DetectInfo info = Detection(5, 0);
    for (int size : {0, 31, 33}) EXPECT_EQ(0, DetectCallback("Detect", &info, size));
    EXPECT_EQ(0, DetectCallback("Detect", nullptr, sizeof info));
    EXPECT_EQ(0, BodyDetectCallback("bodyDetect", &info, 8));
    EXPECT_EQ(0, PtzDetectCallback("ptzStatus", "{}", 3));
    EXPECT_EQ(0, PanoCallback("PanoPicture", &info, 16));
    EXPECT_TRUE(core.Calls().empty());
}

TEST_F(ProductCallbacks, BodyDetectionsPassTheirPictureAsTheProductWants) {
    auto& core = m_core;
    char bytes[50];
    std::memset(bytes, 'b', sizeof bytes);
    Device::BodyPictureDetail picture{640, 360, 50, bytes};
    struct Row {
        const char* user;
        const char* dev;
        int type, action;
        bool picture;
        int event;  // -1: no event
        int eventAction;
        bool attribute;
        bool richText;  // words 0 and 1 hold the picture size
        int pictureLength;
        int extra;
    } rows[] = {
        {"", "RichText=1\n", 23, 0, true, 23, 0, true, true, 50, 1},
        {"ImageToThirdPart=On\nThirdPartEvent=On\n", "", 23, 0, true, 23, 0, true, false, 50, 2},
        {"ImageToThirdPart=On\nCommonThirdEvent=On\n", "RichText=1\n", 23, 1, true, 23, 1, true, true, 50, 3},
        {"ImageToThirdPart=On\n", "", 23, 0, true, 23, 0, true, false, 50, 0},
        {"", "", 23, 0, true, 23, 0, true, false, 0, 0},
        {"", "", 23, 1, false, 23, 1, false, false, 0, 0},
        {"ThirdPartEvent=On\n", "", 23, 0, false, 23, 0, true, false, 0, 2},
        {"", "", 26, 0, false, 25, 2, false, false, 0, 0},
        {"CommonThirdEvent=On\n", "", 26, 1, false, 26, 2, true, false, 0, 2},
        {"", "", 26, 0, true, -1, 0, false, false, 0, 0},
        {"ImageToThirdPart=On\n", "", 26, 0, true, 25, 2, true, false, 50, 0},
        {"ImageToThirdPart=On\nCommonThirdEvent=On\n", "", 27, 1, true, 24, 1, true, false, 50, 2},
        {"ThirdPartEvent=On\n", "", 27, 0, false, 24, 0, false, false, 0, 0},
        {"ImageToThirdPart=On\n", "", 7, 0, true, -1, 0, false, false, 0, 0},
    };
    std::string config = "-";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.user) + row.dev + " type " + std::to_string(row.type) + " action " +
                     std::to_string(row.action) + (row.picture ? " picture" : ""));
        if (row.user + std::string("|") + row.dev != config) {
            config = row.user + std::string("|") + row.dev;
            UseBox(row.user, row.dev);
        }
        core.Reset();
        const Manager::DetectInfo info = Detection(row.type, row.action, row.picture ? &picture : nullptr);
        EXPECT_EQ(0, BodyDetectCallback("bodyDetect", &info, sizeof info));
        const int width = row.richText ? 640 : 0;
        const int height = row.richText ? 360 : 0;
        ExpectEvent(core, {row.event, row.eventAction, row.attribute, {width, height, row.pictureLength}, 'b', row.extra},
                    info.timeMs);
    }
}

TEST_F(ProductCallbacks, PanTiltReportsAndPanoramaPieces) {
    auto& core = m_core;
    core.Reset();
    Device::Internal::PtzTravelEndRecord travel{1, 3, 0, 0, nullptr};
    Manager::DetectInfo info = Detection(0, 0, &travel);
    EXPECT_EQ(0, PtzDetectCallback("ptzStatus", &info, sizeof info));
    info = Detection(0, 0);
    EXPECT_EQ(0, PtzDetectCallback("ptzStatus", &info, sizeof info));
    auto events = core.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(0u, events[0].time);
    EXPECT_EQ(CC_EVENT_PTZ_STATUS, events[0].type);
    EXPECT_EQ(2, events[0].action);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 1, 3}),
              std::vector<int32_t>(events[0].detail.words, events[0].detail.words + 4));

    char jpeg[] = "JPEGDATA";
    struct Row {
        int index, pictures, running;
        bool head;
        int result;
        bool stopped;  // the head's panorama switched off
    } rows[] = {{1, 3, 1, true, 0, false},
                {3, 3, 1, true, 0, true},
                {3, 3, 0, true, 0, false},
                {2, 2, 1, false, -1, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.index) + " of " + std::to_string(row.pictures));
        core.Reset();
        m_acts.list.clear();
        m_adaptor.m_panoramaRunning = row.running;
        std::shared_ptr<Device::IPtz> head = m_ptz;
        if (!row.head) m_ptz.reset();
        Device::Internal::PtzPanoramaRecord piece{row.index, row.pictures, 8, 0, jpeg};
        info = Detection(24, 0, &piece);
        EXPECT_EQ(row.result, PanoCallback("PanoPicture", &info, sizeof info));
        m_ptz = head;
        const auto pieces = core.PanoPieces();
        ASSERT_EQ(1u, pieces.size());
        EXPECT_EQ("JPEGDATA", pieces[0].data);
        EXPECT_EQ(row.index, pieces[0].piece);
        EXPECT_EQ(row.pictures, pieces[0].last);
        EXPECT_EQ(row.stopped, m_acts.Has("pano 0 0 1"));
        EXPECT_EQ(row.stopped ? 0 : row.running, m_adaptor.m_panoramaRunning.load());
    }

    core.Reset();
    EXPECT_EQ(0, GetDstCallback("getDst", nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"cc_api_get_dst_info"}, core.Calls());
}

TEST_F(ProductCallbacks, WiredLinkAndKeyNotices) {
    auto& core = m_core;
    struct Row {
        const char* text;
        bool event;
    } rows[] = {{nullptr, true}, {"IPRETAIN 192.168.1.9", false}, {"IPRETAI", true}, {"eth0 up", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(null)");
        core.Reset();
        const int size = row.text ? static_cast<int>(std::strlen(row.text)) : 0;
        EXPECT_EQ(0, WiredNetworkDetectCallback("WiredNetworkDetect", row.text, size));
        const auto events = core.Events();
        ASSERT_EQ(row.event ? 1u : 0u, events.size());
        if (!row.event) continue;
        EXPECT_EQ(72, events[0].type);
        EXPECT_EQ(2, events[0].action);
        EXPECT_FALSE(events[0].attribute);
    }

    const size_t mark = LogMark();
    const int32_t key = 4097;
    core.Reset();
    EXPECT_EQ(0, KeyEventCallback("KeyEvent", &key, sizeof key));
    // Too short for a key id, or nothing: not read (ASan).
    const char shortKey[2] = {1, 2};
    EXPECT_EQ(0, KeyEventCallback("KeyEvent", shortKey, sizeof shortKey));
    EXPECT_EQ(0, KeyEventCallback("KeyEvent", nullptr, 4));
    const std::string log = LogSince(mark);
    const size_t first = log.find("keyid:");
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(log.find("keyid:4097"), first);
    EXPECT_EQ(std::string::npos, log.find("keyid:", first + 1));
    EXPECT_TRUE(core.Calls().empty());
}

TEST_F(ProductCallbacks, HotplugReportsTheCardState) {
    auto& core = m_core;
    struct Row {
        const char* user;
        std::string text;
        int resetting;
        int status;  // 0: no report
        int kind;
        const char* mountPoint;
    } rows[] = {
        {"SDCard=On\n", R"({"Action":"Add","Device":"mmcblk0p1","MountPoint":"/mnt/sdcard"})", 0, 3, 1, "/mnt/sdcard"},
        {"SDCard=On\n", R"({"Action":"Add","Device":"mmcblk0p1"})", 0, 3, 1, ""},
        {"SDCard=On\n", R"({"Action":"nomount","Device":"mmcblk0p1","MountPoint":"/mnt/sdcard"})", 0, 2, 0, ""},
        {"SDCard=On\n", R"({"Action":"Remove","Device":"mmcblk0p1"})", 0, 1, 0, ""},
        {"SDCard=On\n", R"({"Action":7,"Device":"mmcblk0p1"})", 0, 1, 0, ""},
        {"SDCard=On\n", R"({"Action":"Add","Device":"mmcblk0p1","MountPoint":"/mnt/sdcard"})", 1, 0, 0, ""},
        {"SDCard=On\n", R"({"Action":"Remove","Device":"mmcblk0p1"})", 1, 1, 0, ""},
        {"SDCard=On\n", R"({"Action":"Add","MountPoint":"/mnt/sdcard"})", 0, 0, 0, ""},
        {"SDCard=On\n", R"({"Device":"mmcblk0p1"})", 0, 0, 0, ""},
        {"SDCard=On\n", R"(["Action","Device"])", 0, 0, 0, ""},
        {"SDCard=On\n", R"({"Action":"Add","Device":)", 0, 0, 0, ""},
        {"SDCard=On\n", "", 0, 0, 0, ""},
        {"SDCard=On\n", R"({"Action":"Add","Device":"mmcblk0p1","MountPoint":")" + std::string(400, 'm') + "\"}", 0,
         3, 1, nullptr},
        {"", R"({"Action":"Add","Device":"mmcblk0p1","MountPoint":"/mnt/sdcard"})", 0, 0, 0, ""},
    };
    std::string user = "-";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.user) + row.text + " resetting " + std::to_string(row.resetting));
        if (row.user != user) UseBox(user = row.user);
        m_adaptor.m_resetting = row.resetting;
        core.Reset();
        // Sent without a terminating zero, as the notify command does.
        std::vector<char> payload(row.text.begin(), row.text.end());
        EXPECT_EQ(0, OnHotplug("Hotplug", payload.data(), static_cast<int>(payload.size())));
        const auto events = core.Events();
        ASSERT_EQ(row.status ? 1u : 0u, events.size());
        if (!row.status) continue;
        EXPECT_EQ(CC_EVENT_SDCARD_STATUS, events[0].type);
        EXPECT_EQ(row.status, events[0].card.status);
        EXPECT_EQ(row.kind, events[0].card.record_kind);
        const std::string point = row.mountPoint ? row.mountPoint : std::string(255, 'm');
        EXPECT_EQ(point, events[0].card.mount_point);
    }
    m_adaptor.m_resetting = 0;

    // A notice from the local port shows in one log line and no secret.
    const size_t mark = LogMark();
    const std::string forged = "{\"Action\":\"x\nforged line\",\"Device\":\"d\"}";
    EXPECT_EQ(0, OnHotplug("Hotplug", forged.data(), static_cast<int>(forged.size())));
    const std::string secret = R"({"Action":"Add","Device":"d","password":"hunter5"})";
    EXPECT_EQ(0, OnHotplug("Hotplug", secret.data(), static_cast<int>(secret.size())));
    const std::string log = LogSince(mark);
    EXPECT_EQ(std::string::npos, log.find("\nforged line"));
    EXPECT_NE(std::string::npos, log.find("forged line"));
    EXPECT_EQ(std::string::npos, log.find("hunter5"));
}

}  // namespace
