// On-device setup: the setup thread's attempt (LEDs, prompts, notices, the
// result codes) and the QR-code scanning thread reading codes that qrencode
// drew and ImageMagick placed in a frame, zbarimg confirming each fixture.
// The device box's and face board's calls into setup run against a setup
// thread of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/DeviceBox.h"
#include "device/face/FaceBoard.h"
#include "device/setup/QrcodeThread.h"
#include "device/setup/SetupThread.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/clock.h"
#include "src/common/src/text_scramble.h"
#include "tests/support/board_device_box.h"
#include "tests/support/peer_command.h"
#include "tests/support/test_board.h"

namespace {

using Device::CFaceBoard;
using Device::CQrcodeThread;
using Device::CSetupThread;
using Device::QrLumaFrame;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::RunPeer;
using TestSupport::WriteBoardFile;

constexpr char kKey[] = "pl4x";
// Fixture secrets: they must never reach the log.
constexpr char kPassword[] = "wifiS3cretPw";
constexpr char kToken[] = "tokenZq81Kd";

std::string SetupText() {
    return std::string(kKey) + "\nalice\n" + kToken + "\nHomeNet\n" + kPassword + "\n0en_US";
}

// zbarimg's answer ends its output (a missing system bus adds lines before
// it); the newline in front keeps a longer answer from matching.
bool EndsWith(const std::string& output, const std::string& tail) {
    const std::string text = "\n" + output;
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A picture of one luma plane.
struct Picture {
    std::vector<uint8_t> luma;
    int width = 0;
    int height = 0;
};

// qrencode draws the code (module size `scale`), ImageMagick centres it on
// white in a width x height frame. With `confirm`, zbarimg must read the
// text back from the frame.
Picture QrPicture(const std::string& text, int width, int height, int scale, bool confirm = true) {
    static int serial = 0;
    const std::string base = BoardFile("/tmp/qr" + std::to_string(++serial));
    WriteBoardFile("/tmp/qr" + std::to_string(serial) + ".txt", text);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    EXPECT_EQ(0, RunPeer({"qrencode", "-l", "M", "-m", "2", "-s", std::to_string(scale), "-o",
                          base + ".png", "-r", base + ".txt"})
                     .status);
    EXPECT_EQ(0, RunPeer({"convert", "-size", size, "xc:white", base + ".png", "-gravity", "center",
                          "-composite", "-colorspace", "Gray", "-depth", "8", "gray:" + base + ".raw"})
                     .status);
    Picture p;
    const std::string raw = ReadBoardFile("/tmp/qr" + std::to_string(serial) + ".raw");
    p.luma.assign(raw.begin(), raw.end());
    p.width = width;
    p.height = height;
    EXPECT_EQ(p.luma.size(), static_cast<size_t>(width) * height);
    if (confirm) {
        EXPECT_EQ(0, RunPeer({"convert", "-size", size, "-depth", "8", "gray:" + base + ".raw",
                              base + ".pgm"})
                         .status);
        TestSupport::PeerResult read = RunPeer({"zbarimg", "-q", "--raw", base + ".pgm"});
        EXPECT_TRUE(EndsWith(read.output, "\n" + text + "\n")) << "zbarimg does not read the fixture";
    }
    return p;
}

// An EAN-13 barcode (3 pixels a module) centred on white; zbarimg must read
// it as one.
Picture Ean13Picture(const std::string& digits, int width, int height) {
    static const char* const kL[] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                     "0110001", "0101111", "0111011", "0110111", "0001011"};
    static const char* const kG[] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                                     "0111001", "0000101", "0010001", "0001001", "0010111"};
    static const char* const kR[] = {"1110010", "1100110", "1101100", "1000010", "1011100",
                                     "1001110", "1010000", "1000100", "1001000", "1110100"};
    static const char* const kParity[] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                          "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
    std::string modules = "101";
    const char* parity = kParity[digits[0] - '0'];
    for (int i = 1; i <= 6; ++i) modules += (parity[i - 1] == 'L' ? kL : kG)[digits[i] - '0'];
    modules += "01010";
    for (int i = 7; i <= 12; ++i) modules += kR[digits[i] - '0'];
    modules += "101";
    Picture p;
    p.width = width;
    p.height = height;
    p.luma.assign(static_cast<size_t>(width) * height, 255);
    const int barWidth = static_cast<int>(modules.size()) * 3;
    const int left = (width - barWidth) / 2;
    for (int y = height / 4; y < height * 3 / 4; ++y) {
        for (int x = 0; x < barWidth; ++x) {
            if (modules[x / 3] == '1') p.luma[static_cast<size_t>(y) * width + left + x] = 0;
        }
    }
    std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    pgm.append(p.luma.begin(), p.luma.end());
    WriteBoardFile("/tmp/ean13.pgm", pgm);
    TestSupport::PeerResult read = RunPeer({"zbarimg", "-q", BoardFile("/tmp/ean13.pgm")});
    EXPECT_TRUE(EndsWith(read.output, "\nEAN-13:" + digits + "\n")) << read.output;
    return p;
}

struct Notice {
    std::string name;
    intptr_t pointer;
    int size;
    std::string text;  // the block when its size is above 0
};

// What the lens sees: every frame is the picture shown last (nothing: no
// frame); frames are counted.
class Lens : public Device::IQrFrameSource {
public:
    int Start() override {
        ++starts;
        return 0;
    }
    int Stop() override {
        ++stops;
        return 0;
    }
    int Get(QrLumaFrame* frame, int) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_shown) return -1;
        m_held = m_picture;
        frame->data = m_held.luma.data();
        frame->width = m_held.width;
        frame->height = m_held.height;
        frame->stride = m_held.width;
        ++frames;
        return 0;
    }
    void Release() override {}

    void Show(const Picture& picture) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_picture = picture;
        m_shown = true;
    }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> frames{0};

private:
    std::mutex m_lock;
    Picture m_picture;
    Picture m_held;
    bool m_shown = false;
};

// Moves the manual clock on in small steps until done holds; the real-time
// limit only stops a hang.
bool Pump(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Board::Clock::Advance(10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Setup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Base::LogSetFileOutput(true);
        Base::LogInit("/tmp", "setup.log");
        Base::LogSetLevel(0);
        Base::LogSetMaxLines(10000000);
    }

    void SetUp() override {
        m_config[{"USERINFO", "QrcodeAutoRegister"}] = "On";
        m_config[{"DEVINFO", "QRKey"}] = kKey;
        m_face = std::make_unique<CFaceBoard>(CFaceBoard::Links{});
        m_lens = std::make_shared<Lens>();

        CQrcodeThread::Links qr;
        qr.config = [this](const char* s, const char* k, std::string* v) { return Config(s, k, v); };
        qr.privacy = [this](bool on) { Record(on ? "privacy on" : "privacy off"); };
        qr.dayMode = [this] { Record("day mode"); };
        qr.signalSetup = [this](int code) { m_setup->SignalResult(code); };
        qr.notify = [this](const char* name, const void* data, int size) {
            Publish("QrcodeThread", name, data, size);
        };
        qr.frames = m_lens;
        m_qr = std::make_unique<CQrcodeThread>(qr);

        CSetupThread::Links links;
        links.config = qr.config;
        links.faceBoard = [this] { return m_face.get(); };
        links.appPath = [] { return std::string("/opt/pelux"); };
        links.playFile = [this](const char* path) { Record(std::string("play ") + path); };
        links.playTips = [this](int id) { Record("tips " + std::to_string(id)); };
        links.resetLocale = [this] { Record("locale"); };
        links.abortConnect = [this] { Record("abort connect"); };
        links.factoryTestStart = [this](const char* code) { Record(std::string("factory ") + code); };
        links.factoryTestStop = [this] { Record("factory stop"); };
        links.notify = [this](const char* name, const void* data, int size) {
            Publish("SetupThread", name, data, size);
        };
        links.qrStart = [this] { m_qr->Start(); };
        links.qrStop = [this] { m_qr->Stop(); };
        links.qrResult = [this](std::string* t) { m_qr->GetResult(t); };
        links.qrScrambledResult = [this](std::string* t) { m_qr->GetScrambledResult(t); };
        links.apStart = [this] { Record("ap start"); };
        links.apStop = [this] { Record("ap stop"); };
        links.apResult = [this](std::string* t) { *t = m_apText; };
        m_setup = std::make_unique<CSetupThread>(links);
    }

    void TearDown() override {
        m_setup->Stop();
        m_setup.reset();
        m_qr.reset();
    }

    bool Config(const char* section, const char* key, std::string* value) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_config.find({section, key});
        if (it == m_config.end()) return false;
        *value = it->second;
        return true;
    }
    void Set(const char* section, const char* key, const std::string& value) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_config[{section, key}] = value;
    }
    void Record(const std::string& what) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_steps.push_back(what);
    }
    void Publish(const char* who, const char* name, const void* data, int size) {
        std::lock_guard<std::mutex> guard(m_lock);
        Notice n{std::string(who) + ":" + name, reinterpret_cast<intptr_t>(data), size, ""};
        if (data && size > 0) n.text.assign(static_cast<const char*>(data), size);
        m_notices.push_back(n);
    }
    std::vector<std::string> Steps() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_steps;
    }
    std::vector<Notice> Notices() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_notices;
    }
    // The notices of one name ("SetupThread:QrcodeSet").
    std::vector<Notice> NoticesNamed(const std::string& name) {
        std::vector<Notice> out;
        for (const Notice& n : Notices()) {
            if (n.name == name) out.push_back(n);
        }
        return out;
    }
    bool Played(const std::string& step) {
        for (const std::string& s : Steps()) {
            if (s == step) return true;
        }
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_steps.clear();
        m_notices.clear();
    }

    // Starts an attempt (by `start`, else directly) and waits until its
    // scanner runs.
    void StartAttempt(const std::function<bool()>& start = nullptr) {
        const size_t before = NoticesNamed("SetupThread:QrcodeReset").size();
        const int starts = m_lens->starts.load();
        ASSERT_TRUE(start ? start() : m_setup->Start());
        ASSERT_TRUE(Pump([&] {
            return NoticesNamed("SetupThread:QrcodeReset").size() > before && m_lens->starts.load() > starts;
        }));
    }
    // Waits until the attempt's handling ended, then joins its thread.
    void WaitEnded() {
        ASSERT_TRUE(Pump([&] { return Ended(); }));
        m_setup->Stop();
    }
    bool Ended() {
        const std::string log = LogSince(m_mark);
        size_t at = log.find("sig(");
        return at != std::string::npos && log.find("__end", at) != std::string::npos;
    }
    void Mark() { m_mark = LogMark(); }

    std::string LogSince(size_t mark) const {
        const std::string log = ReadBoardFile("/tmp/setup.log");
        return mark < log.size() ? log.substr(mark) : std::string();
    }
    size_t LogMark() const { return ReadBoardFile("/tmp/setup.log").size(); }

    Board::Clock::ManualScope m_clock;
    std::mutex m_lock;
    std::map<std::pair<std::string, std::string>, std::string> m_config;
    std::vector<std::string> m_steps;
    std::vector<Notice> m_notices;
    std::string m_apText;
    size_t m_mark = 0;
    std::unique_ptr<CFaceBoard> m_face;
    std::shared_ptr<Lens> m_lens;
    std::unique_ptr<CQrcodeThread> m_qr;
    std::unique_ptr<CSetupThread> m_setup;
};

// --- the attempt --------------------------------------------------------------

TEST_F(Setup, StartAnnouncesAndStopEndsQuietly) {
    Mark();
    StartAttempt();
    EXPECT_EQ(12, m_face->GetLedState());
    EXPECT_TRUE(m_face->LedStateLocked());
    EXPECT_TRUE(Played("play /opt/pelux/qrcode_ok.wav"));
    EXPECT_TRUE(Played("factory stop"));
    EXPECT_TRUE(Played("privacy off"));
    EXPECT_TRUE(Played("day mode"));
    EXPECT_FALSE(Played("ap start"));  // "APMode" is not on
    std::vector<Notice> reset = NoticesNamed("SetupThread:QrcodeReset");
    ASSERT_EQ(1u, reset.size());
    EXPECT_EQ(0, reset[0].pointer);
    EXPECT_EQ(0, reset[0].size);

    // Held: a second start changes nothing.
    const size_t mark = LogMark();
    EXPECT_TRUE(m_setup->Start());
    EXPECT_NE(std::string::npos, LogSince(mark).find("has been started!"));

    // Stopped while waiting: lock off, LED 0, scanning ended, nothing published.
    m_setup->Stop();
    EXPECT_FALSE(m_face->LedStateLocked());
    EXPECT_EQ(0, m_face->GetLedState());
    EXPECT_TRUE(Played("abort connect"));
    EXPECT_TRUE(Played("privacy on"));
    EXPECT_EQ(1, m_lens->stops.load());
    EXPECT_NE(std::string::npos, LogSince(m_mark).find("sig(-1)"));
    EXPECT_EQ(1u, Notices().size());
}

TEST_F(Setup, SilentAndSkippedPrompts) {
    struct Row {
        const char* name;
        std::function<void(CSetupThread&)> before;
        bool prompt;
        bool marker;  // "QrcodeReset" carries a non-null pointer
    };
    // Each row is one attempt after the previous one: the flags' life
    // across attempts is part of what is checked.
    const Row rows[] = {
        {"silent", [](CSetupThread& s) { s.SetSilent(1); }, false, true},
        {"silent cleared after its attempt", [](CSetupThread&) {}, true, false},
        {"skip once", [](CSetupThread& s) { s.SkipNextPrompt(); }, false, false},
        {"prompt again", [](CSetupThread&) {}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Clear();
        Mark();
        row.before(*m_setup);
        StartAttempt();
        EXPECT_EQ(row.prompt, Played("play /opt/pelux/qrcode_ok.wav"));
        std::vector<Notice> reset = NoticesNamed("SetupThread:QrcodeReset");
        ASSERT_EQ(1u, reset.size());
        EXPECT_EQ(row.marker, reset[0].pointer != 0);
        EXPECT_EQ(0, reset[0].size);
        m_setup->Stop();
    }
}

TEST_F(Setup, ResultCodes) {
    struct Row {
        int code;
        std::vector<std::string> notices;  // name/size
        int led;
        const char* step;  // a step the handling must take, or null
    };
    const Row rows[] = {
        {100, {"SetupThread:QrcodeSet/0"}, 6, "play /opt/pelux/qrcode_ok_II.wav"},
        {2, {}, 0, "tips 5"},
        {4, {"SetupThread:QrcodeSetData/0"}, 6, nullptr},
        {6, {}, 12, nullptr},  // registration ended: logged only
        {7, {}, 12, nullptr},  // "APMode" off: nothing to take
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        Clear();
        Mark();
        StartAttempt();
        m_setup->SignalResult(row.code);
        WaitEnded();
        std::vector<std::string> names;
        for (const Notice& n : Notices()) {
            if (n.name != "SetupThread:QrcodeReset") names.push_back(n.name + "/" + std::to_string(n.size));
        }
        EXPECT_EQ(row.notices, names);
        EXPECT_EQ(row.led, m_face->GetLedState());
        EXPECT_FALSE(m_face->LedStateLocked());
        if (row.step) { EXPECT_TRUE(Played(row.step)); }
        EXPECT_NE(std::string::npos, LogSince(m_mark).find("sig(" + std::to_string(row.code) + ")"));
    }
    // An access point stopped without credentials gives an empty text: with
    // "APMode" on, the source is started and stopped and nothing is published.
    Set("USERINFO", "APMode", "On");
    Clear();
    Mark();
    StartAttempt();
    m_setup->SignalResult(7);
    WaitEnded();
    EXPECT_TRUE(Played("ap start"));
    EXPECT_TRUE(Played("ap stop"));
    EXPECT_TRUE(NoticesNamed("SetupThread:APModeSet").empty());
    // A text given: published with its terminating zero.
    m_apText = "ap-setup-text";
    Clear();
    Mark();
    StartAttempt();
    m_setup->SignalResult(7);
    WaitEnded();
    std::vector<Notice> ap = NoticesNamed("SetupThread:APModeSet");
    ASSERT_EQ(1u, ap.size());
    EXPECT_EQ(std::string("ap-setup-text") + '\0', ap[0].text);
}

// --- the lens -------------------------------------------------------------------

TEST_F(Setup, CodesOnTheLens) {
    const std::string text = SetupText();
    std::string scrambled;
    ASSERT_TRUE(ScrambleText(text, 4, &scrambled));
    // Part 1 carries the key at its second character; part 2 comes scrambled.
    const std::string part1 = std::string("1") + kKey + "\nalice\nTAIL";
    std::string part2;
    ASSERT_TRUE(ScrambleText("2xx\nMIDDLE\n5", 7, &part2));
    const std::string assembled = std::string(kKey) + "\nalice\nMIDDLE\nTAIL\n5";

    struct Row {
        const char* name;
        std::vector<std::string> shown;  // one after another
        std::string published;
    };
    const Row rows[] = {
        {"key first", {text}, text},
        {"key at the second character", {"V" + text}, "V" + text},
        {"scrambled", {scrambled}, text},
        {"two parts", {part1, part2}, assembled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Clear();
        Mark();
        StartAttempt();
        for (size_t i = 0; i < row.shown.size(); ++i) {
            const int seen = m_lens->frames.load();
            m_lens->Show(QrPicture(row.shown[i], 640, 360, 3));
            if (i + 1 < row.shown.size()) {
                // Part 1 alone completes nothing.
                ASSERT_TRUE(Pump([&] { return m_lens->frames.load() > seen + 3; }));
                EXPECT_TRUE(NoticesNamed("SetupThread:QrcodeSet").empty());
            }
        }
        WaitEnded();
        std::vector<Notice> set = NoticesNamed("SetupThread:QrcodeSet");
        ASSERT_EQ(1u, set.size());
        EXPECT_EQ(row.published + '\0', set[0].text);
        EXPECT_EQ(static_cast<int>(row.published.size() + 1), set[0].size);
        EXPECT_EQ(6, m_face->GetLedState());
        EXPECT_TRUE(Played("play /opt/pelux/qrcode_ok_II.wav"));
        // No password or token of the fixture in the log.
        const std::string log = LogSince(m_mark);
        EXPECT_EQ(std::string::npos, log.find(kPassword));
        EXPECT_EQ(std::string::npos, log.find(kToken));
        EXPECT_EQ(std::string::npos, log.find("MIDDLE"));
    }
}

TEST_F(Setup, BarcodeIsNoSetupText) {
    Mark();
    StartAttempt();
    m_lens->Show(Ean13Picture("4006381333931", 640, 360));
    const int seen = m_lens->frames.load();
    ASSERT_TRUE(Pump([&] { return m_lens->frames.load() > seen + 5; }));
    EXPECT_TRUE(NoticesNamed("SetupThread:QrcodeSet").empty());
    EXPECT_TRUE(NoticesNamed("QrcodeThread:QrcodeSet").empty());
    EXPECT_NE(std::string::npos, LogSince(m_mark).find("qrcode failed: No symbold found!"));
}

TEST_F(Setup, Cropping) {
    Set("USERINFO", "QrCropping", "On");
    const std::string text = SetupText();
    struct Row {
        int width, height, scale;
        const char* scanned;  // the logged image size
        bool decodes;
    };
    const Row rows[] = {
        // A small code in the centre: cropped and doubled.
        {640, 360, 1, "qrcode image(640x480)", true},
        {320, 240, 1, "qrcode image(640x480)", true},
        // Other widths, and frames too low for the crop: as they are.
        {480, 270, 3, "qrcode image(480x270)", true},
        {640, 240, 2, "qrcode image(640x240)", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        Clear();
        Mark();
        StartAttempt();
        m_lens->Show(QrPicture(text, row.width, row.height, row.scale, false));
        if (row.decodes) {
            WaitEnded();
            ASSERT_EQ(1u, NoticesNamed("SetupThread:QrcodeSet").size());
        }
        EXPECT_NE(std::string::npos, LogSince(m_mark).find(row.scanned));
        m_setup->Stop();
    }
}

TEST_F(Setup, Options) {
    const std::string text = SetupText();
    const std::string foreign = "zz9q\nalice\n" + std::string(kToken) + "\nHomeNet\n" + kPassword;

    // "3rdQRKey": the raw text goes out from the scanner; setup waits on.
    Set("USERINFO", "3rdQRKey", "On");
    Mark();
    StartAttempt();
    m_lens->Show(QrPicture(text, 640, 360, 3));
    ASSERT_TRUE(Pump([&] { return !NoticesNamed("QrcodeThread:QrcodeSet").empty(); }));
    EXPECT_EQ(text + '\0', NoticesNamed("QrcodeThread:QrcodeSet")[0].text);
    EXPECT_TRUE(NoticesNamed("SetupThread:QrcodeSet").empty());
    EXPECT_EQ(12, m_face->GetLedState());
    m_setup->Stop();
    Set("USERINFO", "3rdQRKey", "Off");

    // "QrOriginalData": the published text is a scramble of the scanned one.
    Set("USERINFO", "QrOriginalData", "On");
    Clear();
    Mark();
    StartAttempt();
    m_lens->Show(QrPicture(text, 640, 360, 3));
    WaitEnded();
    std::vector<Notice> set = NoticesNamed("SetupThread:QrcodeSet");
    ASSERT_EQ(1u, set.size());
    const std::string published = set[0].text.substr(0, set[0].text.size() - 1);
    EXPECT_NE(text, published);
    std::string back;
    ASSERT_TRUE(UnscrambleText(published, &back));
    EXPECT_EQ(text, back);
    Set("USERINFO", "QrOriginalData", "Off");

    // The device-key check and the factory code.
    struct Row {
        const char* name;
        bool useKey;
        std::string code;
        bool published;
        const char* step;
        int led;
    };
    const Row rows[] = {
        {"factory code", false, "xxx4factory-run", false, "factory xxx4factory-run", 0},
        {"foreign key passes without the check", false, foreign, true, nullptr, 6},
        {"foreign key refused", true, foreign, false, "tips 8", 0},
        {"own key", true, text, true, nullptr, 6},
        {"vendor code", true, "xxx1vendor", true, nullptr, 6},
        {"factory code with the check", true, "xxx4factory-run", false, "factory xxx4factory-run", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Set("USERINFO", "UseQRcodeKey", row.useKey ? "On" : "Off");
        Clear();
        Mark();
        StartAttempt();
        // Texts without the key come scrambled.
        std::string shown = row.code;
        if (shown.compare(0, 4, kKey) != 0) { ASSERT_TRUE(ScrambleText(row.code, 3, &shown)); }
        m_lens->Show(QrPicture(shown, 640, 360, 3));
        WaitEnded();
        EXPECT_EQ(row.published ? 1u : 0u, NoticesNamed("SetupThread:QrcodeSet").size());
        if (row.step) { EXPECT_TRUE(Played(row.step)); }
        EXPECT_EQ(row.led, m_face->GetLedState());
        const bool refused = LogSince(m_mark).find("app choice add camera type error") != std::string::npos;
        EXPECT_EQ(std::string(row.step ? row.step : "") == "tips 8", refused);
    }
}

// --- the device box's calls -----------------------------------------------------

TEST_F(Setup, DeviceBoxDrivesTheAttempt) {
    // The box asks the product's scripts for its identity: its waits run
    // on the manual clock.
    std::atomic<Device::CDeviceBox*> made{nullptr};
    std::thread maker([&] { made = &TestSupport::UseBoardDeviceBox(); });
    ASSERT_TRUE(Pump([&] { return made.load() != nullptr; }));
    maker.join();
    Device::CDeviceBox& box = *made.load();
    Base::TestSeam<CSetupThread> seam(*m_setup);

    const auto registerStart = [&box] { return box.DeviceRegisterStart() == 1; };
    Mark();
    StartAttempt(registerStart);
    // Registration over: code 6, logged only, and the thread joined.
    EXPECT_EQ(1, box.DeviceRegisterStop());
    EXPECT_NE(std::string::npos, LogSince(m_mark).find("result signal(6)"));
    EXPECT_EQ(1u, Notices().size());
    EXPECT_TRUE(Played("abort connect"));

    // Finished elsewhere: the empty "QrcodeSet".
    Clear();
    Mark();
    StartAttempt(registerStart);
    box.HandleAction("AutoRegisterStop", nullptr);
    WaitEnded();
    std::vector<Notice> set = NoticesNamed("SetupThread:QrcodeSet");
    ASSERT_EQ(1u, set.size());
    EXPECT_EQ(0, set[0].size);

    Clear();
    Mark();
    StartAttempt(registerStart);
    EXPECT_EQ(1, box.StopSetup());
    EXPECT_NE(std::string::npos, LogSince(m_mark).find("sig(-1)"));
}

// --- frames as the scan reads them ------------------------------------------

// The doubling reads any region of a padded frame exactly as the 16.16
// fixed-point sampling does, and leaves black what lies past the last whole
// group of eight rows and columns.
TEST(QrEnlarge, EqualsTheFixedPointSampling) {
    struct Row {
        int width, height, stride, left, top;
    };
    const Row rows[] = {
        {320, 240, 320, 0, 0},    // a whole small frame
        {320, 240, 640, 160, 60}, // the centre of a 640-wide one
        {13, 7, 21, 5, 3},        // groups of eight cut short both ways
        {4, 4, 4, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " stride " +
                     std::to_string(row.stride));
        const int frameHeight = row.top + row.height + 2;
        std::vector<uint8_t> frame(static_cast<size_t>(row.stride) * frameHeight);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + i / 251);
        const uint8_t* region = frame.data() + static_cast<size_t>(row.top) * row.stride + row.left;

        const int w2 = row.width * 2;
        const int h2 = row.height * 2;
        std::vector<uint8_t> expected(static_cast<size_t>(w2) * h2, 0);
        const uint32_t stepX = static_cast<uint32_t>(row.width) * 65536u / w2 + 1;
        const uint32_t stepY = static_cast<uint32_t>(row.height) * 65536u / h2 + 1;
        for (int y = 0; y < (h2 & ~7); ++y) {
            for (int x = 0; x < (w2 & ~7); ++x) {
                expected[static_cast<size_t>(y) * w2 + x] =
                    region[((y * stepY) >> 16) * row.stride + ((x * stepX) >> 16)];
            }
        }
        std::vector<uint8_t> got(3, 99);  // stale bytes are overwritten
        Device::QrEnlargeTwice(region, row.width, row.height, row.stride, &got);
        EXPECT_EQ(expected, got);
    }
}

// Frames whose rows carry padding decode on both roads: cropped and doubled,
// and scanned as they are. A doubled frame's sparse scan reads a code of
// two-pixel modules at once, one of one-pixel modules at the latest on the
// full scan. One scanner reads them all, as the thread's does: a doubled
// frame's line step does not stay for the plain one after it.
TEST(QrScanFrame, PaddedRows) {
    const std::string text = SetupText();
    struct Row {
        int width, height, scale;
        bool cropping;
        int scans;  // read at the latest on this scan
    };
    const Row rows[] = {
        {640, 360, 1, true, CQrcodeThread::kFullScanEvery},
        {320, 240, 1, true, CQrcodeThread::kFullScanEvery},
        {640, 360, 2, true, 1},
        {480, 270, 3, true, 1},
        {320, 240, 3, false, 1},
    };
    void* scanner = CQrcodeThread::CreateScanner();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        const Picture picture = QrPicture(text, row.width, row.height, row.scale, false);
        const int stride = row.width + 24;
        std::vector<uint8_t> padded(static_cast<size_t>(stride) * row.height, 0);
        for (int y = 0; y < row.height; ++y) {
            std::copy_n(picture.luma.data() + static_cast<size_t>(y) * row.width, row.width,
                        padded.data() + static_cast<size_t>(y) * stride);
        }
        int signalled = 0;
        CQrcodeThread::Links links;
        links.config = [](const char* section, const char* key, std::string* value) {
            if (std::string(section) != "DEVINFO" || std::string(key) != "QRKey") return false;
            *value = kKey;
            return true;
        };
        links.signalSetup = [&signalled](int code) { signalled = code; };
        CQrcodeThread thread(links);
        QrLumaFrame frame;
        frame.data = padded.data();
        frame.width = row.width;
        frame.height = row.height;
        frame.stride = stride;
        int scans = 1;
        while (!thread.ScanFrame(scanner, frame, row.cropping) && scans < row.scans) ++scans;
        EXPECT_EQ(1, signalled) << "after " << scans << " scans";
        std::string result;
        thread.GetResult(&result);
        EXPECT_EQ(text, result);
    }
    CQrcodeThread::DestroyScanner(scanner);
}

}  // namespace
