// The pan-tilt callback (table word 12). Moves and position reads go to the
// real controller on the board's simulated motor node, with the manual clock
// running in the background, and are read back with operation 4 and with
// `simctl motor`; the cruise and panorama calls go to a recording head. The
// adaptor's night-mode and head-home links are the product's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceBox.h"
#include "device/ptz/IPtz.h"
#include "device/ptz/Ptz.h"
#include "device/ptz/PtzHost.h"
#include "plt/psdk_config.h"
#include "plt/psdk_motor.h"
#include "sdk/api/cc_product_records.h"
#include "src/adaptor/ProductCallbacks.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "tests/support/recording_core/recording_core.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_command.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::Eventually;

const char kPtzLog[] = "/tmp/ptz_callback.log";

// A head host that asks nothing of the rest of the camera.
class QuietHost : public Device::Internal::CPtzHost {
public:
    void DisableMoment(int) override {}
    int NotifyDetect(int, uint64_t, void*) override { return 1; }
    bool GetMicVolume(int*) override { return false; }
    void SetMicVolume(int) override {}
    std::string RebootType() override { return "power"; }
    std::string ConfigPath() override { return "/etc/conf"; }
    void ShowOsd(int, bool) override {}
    Base::CPacket LastPicture() override { return Base::CPacket(); }
    void NotifyPanorama(const Device::Internal::PtzPanoramaRecord&) override {}
};

// What the recording head was asked, in order.
struct Acts {
    std::mutex mutex;
    std::vector<std::string> list;
    void Add(const std::string& act) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(act);
    }
    std::vector<std::string> Copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        list.clear();
    }
};

class RecordingHead : public Device::IPtz {
public:
    explicit RecordingHead(Acts& acts) : m_acts(acts) {}
    int SetAutoCruise(int on, int remove) override { return Add("cruise " + N(on) + " " + N(remove)); }
    int SetCruiseMode(int mode) override { return Add("mode " + N(mode)); }
    int SetCruiseSpeed(int speed) override { return Add("speed " + N(speed)); }
    int SetCruiseInterval(int minutes) override { return Add("interval " + N(minutes)); }
    int SetAutoCruisePoint(const Device::PtzCruisePoint* points, int count) override {
        std::string text = "points";
        for (int i = 0; i < count; ++i) {
            char entry[64];
            std::snprintf(entry, sizeof entry, " {%d %.2f %.2f}", points[i].id, points[i].tilt, points[i].pan);
            text += entry;
        }
        return Add(text);
    }
    int SetRotationAngle(int degrees) override {
        Add("angle " + N(degrees));
        return refuseAngle ? 0 : 1;
    }
    int SetPanoStatus(int on, int value, int direction) override {
        return Add("pano " + N(on) + " " + N(value) + " " + N(direction));
    }
    int MoveAbsolutely(const Device::PtzPosition&) override { return Add("absolute"); }
    int GotoHomePosition() override { return Add("home"); }

    bool refuseAngle = false;

private:
    static std::string N(int v) { return std::to_string(v); }
    int Add(const std::string& act) {
        m_acts.Add(act);
        return 1;
    }
    Acts& m_acts;
};

std::vector<std::string> MotorJournal() {
    std::vector<std::string> out;
    for (const std::string& line : Board::ReadJournal()) {
        if (line.rfind("motor ", 0) == 0) out.push_back(line);
    }
    return out;
}

// `simctl motor`'s "position X Y" line.
std::string SimctlPosition() {
    const TestSupport::PeerResult result = TestSupport::RunPeer(
        {TestSupport::SourceDir() + "/sim/tools/simctl", "--root", TestSupport::BoardRoot(), "motor"});
    EXPECT_EQ(0, result.status) << result.output;
    const size_t at = result.output.find("position ");
    return at == std::string::npos ? "" : result.output.substr(at, result.output.find('\n', at) - at);
}

psdk_motor_state Where() {
    psdk_motor_state at = {};
    psdk_motor_get_state(&at);
    return at;
}

class PtzCallback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Base::LogSetFileOutput(true);
        Base::LogInit("/tmp", "ptz_callback.log");
        Base::LogSetLevel(0);
        Base::LogSetMaxLines(10000000);
    }
    void SetUp() override {
        UseBox("PtzCruise=1\n");
        m_services.ptz = [this] { return m_head; };
        m_callbacks = std::make_unique<Adaptor::CProductCallbacks>(m_adaptor, m_services);
        m_callbackSeam = std::make_unique<Base::TestSeam<Adaptor::CProductCallbacks>>(*m_callbacks);
        m_logMark = Log().size();
    }
    void TearDown() override {
        m_callbackSeam.reset();
        m_callbacks.reset();
        StopHead();
        m_seam.reset();
        m_box.reset();
    }

    void UseBox(const std::string& dev) {
        TestSupport::WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\n[DEVINFO]\n" + dev);
        m_seam.reset();
        m_box.reset();
        m_box = std::make_unique<Device::CDeviceBox>(Board::Path("/opt/pelux/pelux"));
        m_seam = std::make_unique<Base::TestSeam<Device::CDeviceBox>>(*m_box);
    }

    // The real head on a fresh motor node, calibrated and at rest; the clock
    // runs on in the background until StopHead.
    void StartRealHead() {
        namespace fs = std::filesystem;
        fs::copy_file(TestSupport::SourceDir() + "/sim/board/dev/mi_moter", TestSupport::BoardFile("/dev/mi_moter"),
                      fs::copy_options::overwrite_existing);
        fs::remove(TestSupport::BoardFile("/etc/conf/ptz.cfg"));
        TestSupport::WriteBoardFile("/sim/journal", "");
        psdk_params_reset();
        g_psdk_device_caps->ptz_support = 1;
        g_psdk_analysis_config->motor_flip_horizontal = 0;
        m_pumping = true;
        m_pump = std::thread([this] {
            while (m_pumping) {
                Board::Clock::Advance(10 * 1000);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        m_real = std::make_shared<Device::Internal::CPtz>(std::make_shared<QuietHost>());
        m_head = m_real;
        ASSERT_EQ(1, m_real->Start());
        ASSERT_TRUE(Eventually([this] { return Logged("PTZ param"); }));
        Settle();
    }
    // Waits until the node rests at these steps, then until the head does.
    void ArriveAt(int x, int y) {
        ASSERT_TRUE(Eventually([x, y] {
            const psdk_motor_state at = Where();
            return at.x == x && at.y == y && !at.moving;
        })) << Where().x << " " << Where().y;
        Settle();
    }
    void Settle() {
        ASSERT_TRUE(Eventually([this] { return !m_real->IsCalibrating() && !Where().moving && !m_real->IsMoving(); }));
    }
    void StopHead() {
        m_head.reset();
        m_real.reset();
        if (m_pump.joinable()) {
            m_pumping = false;
            m_pump.join();
            psdk_motor_close();
            psdk_params_reset();
        }
    }

    std::string Log() const { return TestSupport::ReadBoardFile(kPtzLog); }
    bool Logged(const std::string& text) const { return Log().find(text, m_logMark) != std::string::npos; }

    int Op(int op, int32_t value) { return cc_product_ptz_cb(op, &value); }
    cc_ptz_position Position() {
        cc_ptz_position at;
        std::memset(&at, 0x5a, sizeof at);  // what the core left there
        EXPECT_EQ(0, cc_product_ptz_cb(4, &at));
        return at;
    }

    Board::Clock::ManualScope m_clock;
    std::atomic<bool> m_pumping{false};
    std::thread m_pump;
    Acts m_acts;
    std::shared_ptr<Device::Internal::CPtz> m_real;
    std::shared_ptr<Device::IPtz> m_head = std::make_shared<RecordingHead>(m_acts);
    TestSupport::CRecordingCore m_core;
    SDKAdaptor m_adaptor{SDKAdaptor::Links{}, m_core.Face()};
    Adaptor::ProductServices m_services;
    std::unique_ptr<Adaptor::CProductCallbacks> m_callbacks;
    std::unique_ptr<Base::TestSeam<Adaptor::CProductCallbacks>> m_callbackSeam;
    std::unique_ptr<Device::CDeviceBox> m_box;
    std::unique_ptr<Base::TestSeam<Device::CDeviceBox>> m_seam;
    size_t m_logMark = 0;
};

TEST_F(PtzCallback, MovesReachTheMotorNodeAndReadBack) {
    StartRealHead();
    cc_ptz_position target{};
    target.pan = 0.5f;
    target.tilt = -0.5f;
    EXPECT_EQ(0, cc_product_ptz_cb(0, &target));
    // Three quarters of the travel across, a quarter up.
    ArriveAt(2812, 157);
    const cc_ptz_position at = Position();
    EXPECT_NEAR(0.5, at.pan, 0.002);
    EXPECT_NEAR(-0.5, at.tilt, 0.002);
    EXPECT_EQ(0.0f, at.third);
    EXPECT_TRUE(Logged("CMD_PTZ_MOVE_ABSOLUTELY position->x==0.500000   position->y==-0.500000\n"));
    char got[96];
    std::snprintf(got, sizeof got, "CMD_PTZ_GET_POSITION position->x==%f   position->y==%f\n", at.pan, at.tilt);
    EXPECT_TRUE(Logged(got));
    EXPECT_EQ("position 2812 157", SimctlPosition());

    // In private mode the head stays where it is.
    m_adaptor.m_privateMode = 1;
    const size_t moves = MotorJournal().size();
    target.pan = -0.5f;
    EXPECT_EQ(0, cc_product_ptz_cb(0, &target));
    Settle();
    EXPECT_EQ(moves, MotorJournal().size());
    EXPECT_EQ("position 2812 157", SimctlPosition());

    // Home (operation 3) is the middle of the travel.
    m_adaptor.m_privateMode = 0;
    EXPECT_EQ(0, cc_product_ptz_cb(3, nullptr));
    ArriveAt(1875, 510);
    EXPECT_EQ("motor arrived 1875 510", MotorJournal().back());
    EXPECT_EQ("position 1875 510", SimctlPosition());
}

TEST_F(PtzCallback, MissingHeadOrRecordAndUnknownOperations) {
    m_head.reset();
    EXPECT_EQ(-1, cc_product_ptz_cb(3, nullptr));
    EXPECT_TRUE(Logged("no ptz component!\n"));

    m_head = std::make_shared<RecordingHead>(m_acts);
    // Every operation that reads a record refuses a null one.
    for (int op : {0, 1, 2, 4, 6, 7, 8, 9, 10, 12}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(-1, cc_product_ptz_cb(op, nullptr));
    }
    EXPECT_TRUE(m_acts.Copy().empty());
    EXPECT_EQ(0, Op(20, 0));
    EXPECT_EQ(0, Op(-1, 0));
    EXPECT_TRUE(Logged("cmd[20] not legality\n"));
    EXPECT_TRUE(Logged("cmd[-1] not legality\n"));
    EXPECT_TRUE(m_acts.Copy().empty());
}

TEST_F(PtzCallback, CruiseOperationsNeedTheCruiseSetting) {
    const cc_ptz_cruise_point points[3] = {
        {0.25f, -0.5f, 77, 1}, {-1.0f, 1.0f, 77, 2}, {0.5f, 0.75f, 77, 9}};
    const cc_ptz_point_list list{points, 3};
    struct Row {
        const char* dev;
        bool privateMode;
        std::vector<std::string> acts;
    } rows[] = {
        {"PtzCruise=1\n", false,
         {"cruise 1 0", "mode 1", "speed 3", "points {1 -0.50 0.25} {2 1.00 -1.00} {9 0.75 0.50}", "interval 30"}},
        // Private mode keeps the cruise off only.
        {"PtzCruise=1\n", true,
         {"mode 1", "speed 3", "points {1 -0.50 0.25} {2 1.00 -1.00} {9 0.75 0.50}", "interval 30"}},
        {"PtzCruise=0\n", false, {}},
        {"", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.dev) + (row.privateMode ? " private" : ""));
        UseBox(row.dev);
        m_acts.Clear();
        m_adaptor.m_privateMode = row.privateMode ? 1 : 0;
        EXPECT_EQ(0, Op(6, 1));
        EXPECT_EQ(0, Op(7, 1));
        EXPECT_EQ(0, Op(8, 3));
        EXPECT_EQ(0, cc_product_ptz_cb(9, const_cast<cc_ptz_point_list*>(&list)));
        EXPECT_EQ(0, Op(12, 30));
        EXPECT_EQ(row.acts, m_acts.Copy());
    }
    m_adaptor.m_privateMode = 0;
    UseBox("PtzCruise=1\n");
    m_acts.Clear();
    // A count of none, or below, converts nothing; a list without entries is refused.
    for (int count : {0, -5}) {
        const cc_ptz_point_list empty{points, count};
        EXPECT_EQ(0, cc_product_ptz_cb(9, const_cast<cc_ptz_point_list*>(&empty)));
    }
    const cc_ptz_point_list noEntries{nullptr, 2};
    EXPECT_EQ(-1, cc_product_ptz_cb(9, const_cast<cc_ptz_point_list*>(&noEntries)));
    EXPECT_TRUE(m_acts.Copy().empty());
    // Only the count given is read (ASan would see one more).
    const cc_ptz_point_list one{points + 2, 1};
    EXPECT_EQ(0, cc_product_ptz_cb(9, const_cast<cc_ptz_point_list*>(&one)));
    EXPECT_EQ(std::vector<std::string>{"points {9 0.75 0.50}"}, m_acts.Copy());
}

TEST_F(PtzCallback, PanoramaStartsOnceAndStopsOnce) {
    EXPECT_EQ(0, Op(10, 30));
    EXPECT_EQ(0, Op(10, 45));
    EXPECT_EQ(2, m_adaptor.m_panoramaRunning.load());
    EXPECT_EQ(0, Op(11, 0));
    EXPECT_EQ(0, Op(11, 0));
    EXPECT_EQ(0, m_adaptor.m_panoramaRunning.load());
    EXPECT_EQ((std::vector<std::string>{"angle 30", "pano 1 0 1", "angle 45", "pano 0 0 1"}), m_acts.Copy());
    EXPECT_TRUE(Logged("CMD_GET_PANO_START angle==45\n"));

    // A refused angle starts nothing.
    static_cast<RecordingHead&>(*m_head).refuseAngle = true;
    m_acts.Clear();
    EXPECT_EQ(-1, Op(10, 30));
    EXPECT_TRUE(Logged("SetRotationAngle fail!\n"));
    EXPECT_EQ(0, m_adaptor.m_panoramaRunning.load());
    EXPECT_EQ(std::vector<std::string>{"angle 30"}, m_acts.Copy());
}

// The adaptor's start with the product's night-mode and head-home links: an
// unregistered camera turns night mode off and sends its head home through
// operation 3, which the motor node journals.
TEST_F(PtzCallback, UnregisteredStartSendsTheHeadHomeThroughOperationThree) {
    StartRealHead();
    cc_ptz_position target{};
    target.pan = -0.5f;
    target.tilt = 0.5f;
    EXPECT_EQ(0, cc_product_ptz_cb(0, &target));
    ArriveAt(937, 472);

    m_core.Reset();
    m_core.SetDeviceStatus(0);
    // The product's links, with those this test does not follow made quiet.
    SDKAdaptor::Links links = SDKAdaptor::RealLinks();
    links.ledSwitch = [](int) { return 1; };
    links.ledState = [](int) { return 1; };
    links.qrcodeKey = [] { return 1; };
    links.volume = [] { return 0; };
    links.mac = [] { return std::string("AA:BB:CC:00:00:42"); };
    links.localNetCheck = [](bool) {};
    links.videoStop = [] {};
    links.cardState = [] { return 3; };
    links.detectHub = [] { return nullptr; };
    m_logMark = Log().size();
    {
        SDKAdaptor adaptor(links, m_core.Face());
        EXPECT_EQ(1, adaptor.Start());
        ArriveAt(1875, 510);
        EXPECT_EQ(1, adaptor.Stop());
    }
    EXPECT_TRUE(Logged("night mode(0)\n"));
    EXPECT_TRUE(Logged("cc_product_ptz_cb  \n"));
    EXPECT_EQ("motor arrived 1875 510", MotorJournal().back());
    EXPECT_EQ("position 1875 510", SimctlPosition());
}

}  // namespace
