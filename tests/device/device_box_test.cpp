#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "device/DeviceBox.h"
#include "device/DeviceConfig.h"
#include "src/base/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "tests/support/test_board.h"

namespace {

namespace fs = std::filesystem;
using Device::CDeviceBox;
using TestSupport::BoardFile;
using TestSupport::WriteBoardFile;

// The product's version script as a test product answers it. The module id
// comes from a file beside the script so a case can vary it.
const char kScript[] = R"SH(#!/bin/sh
here=$(dirname "$0")
case "$1" in
  mac) echo 00:11:22:33:44:55 ;;
  did) echo "did-$(cat "$here/tag")" ;;
  moduleid) cat "$here/moduleid" 2>/dev/null ;;
  board) echo BOARD7 ;;
  boot) echo boot-1.2 ;;
  fw) echo fw-3.4 ;;
  product) echo "$(cat "$here/tag")_product" ;;
esac
)SH";

void WriteHostFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

// A directory holding the version script, tagged so answers show where
// they came from.
void LayScript(const std::string& dir, const std::string& tag) {
    WriteHostFile(dir + "/getver.sh", kScript, 0755);
    WriteHostFile(dir + "/tag", tag + "\n");
}

class DeviceBoxTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        Base::LogInit("/tmp", "device.log");
        Base::LogSetLevel(0);
        // A host directory outside the board: the executable's directory
        // must be used as it is, never placed under the board root.
        std::string pattern = TestSupport::BoardRoot() + "-exe-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(&pattern[0]));
        outside_ = new std::string(pattern);
        LayScript(*outside_, "outside");
        LayScript(BoardFile("/opt/pelux"), "opt");
        LayScript(BoardFile("/opt/my build"), "spaced");
    }
    static void TearDownTestSuite() {
        fs::remove_all(*outside_);
        delete outside_;
    }
    void SetUp() override {
        for (const char* p :
             {"/tmp/factorymode", "/opt/conf/customproduct", "/sys/class/mstar/msys/REBOOT_TYPE"}) {
            fs::remove(BoardFile(p));
        }
        for (const std::string& d : {*outside_, BoardFile("/opt/my build")}) {
            fs::remove(d + "/moduleid");
        }
    }
    static std::string* outside_;
};
std::string* DeviceBoxTest::outside_ = nullptr;

struct IdentityCase {
    const char* what;
    std::string exe;            // host path of the running program
    const char* moduleid;       // the script's moduleid answer; null: none
    const char* factorymode;    // null: no file
    const char* customproduct;  // null: no file
    const char* rebootType;     // null: no file
    std::string appPath;
    const char* moduleId;
    const char* deviceId;
    std::string product;
    int reboot;
};

TEST_F(DeviceBoxTest, IdentityFromTheExecutableAndTheBoard) {
    const std::string outside = *outside_;
    const std::string spaced = BoardFile("/opt/my build");
    const std::string longName(100, 'p');
    const IdentityCase cases[] = {
        {"another program name: the product directory; the script still from beside the "
         "executable",
         outside + "/pelux", "MOD1", nullptr, nullptr, nullptr, "/opt/pelux", "MOD1", "did-outside",
         "opt_product", 0},
        {"the product's own name: its own directory, even with a blank in it", spaced + "/peLux",
         "MOD2", nullptr, nullptr, "Reboot_Type: 2\n", spaced, "MOD2", "did-spaced",
         "spaced_product", 2},
        {"module id UNKNOWN: the board answer", outside + "/peLux", "UNKNOWN\n", nullptr, nullptr,
         "Reboot_Type: 1", outside, "BOARD7", "did-outside", "outside_product", 1},
        {"no module id answer: the board answer", outside + "/x", nullptr, nullptr, nullptr,
         "Reboot_Type: 4", "/opt/pelux", "BOARD7", "did-outside", "opt_product", 4},
        {"factory mode wins over the custom product", outside + "/x", "M", "fac_tory\nsecond\n",
         "cus_tom\n", "junk", "/opt/pelux", "M", "did-outside", "fac_tory", 0},
        {"the custom product, line end removed", outside + "/x", "M", nullptr, "cus_tom\r\n",
         nullptr, "/opt/pelux", "M", "did-outside", "cus_tom", 0},
        {"a product name is cut to 63 characters", outside + "/x", "M", longName.c_str(), nullptr,
         nullptr, "/opt/pelux", "M", "did-outside", longName.substr(0, 63), 0},
        {"no script beside the executable: empty answers", BoardFile("/opt/empty/peLux"), "M",
         nullptr, nullptr, nullptr, BoardFile("/opt/empty"), "", "", "", 0},
        {"no executable path at all", "", "M", nullptr, nullptr, nullptr, "/opt/pelux", "", "",
         "opt_product", 0},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const std::string exeDir = fs::path(c.exe).parent_path();
        if (c.moduleid && fs::exists(exeDir + "/getver.sh")) {
            WriteHostFile(exeDir + "/moduleid", c.moduleid);
        }
        if (c.factorymode) WriteBoardFile("/tmp/factorymode", c.factorymode);
        if (c.customproduct) WriteBoardFile("/opt/conf/customproduct", c.customproduct);
        if (c.rebootType) WriteBoardFile("/sys/class/mstar/msys/REBOOT_TYPE", c.rebootType);

        CDeviceBox box(c.exe);
        EXPECT_EQ(c.appPath, box.GetAppPath());
        EXPECT_STREQ("/etc/conf", box.GetConfigPath());
        EXPECT_EQ(c.moduleId, box.ModuleId());
        EXPECT_EQ(c.deviceId, box.DeviceId());
        const bool answered = *c.deviceId != '\0';
        EXPECT_EQ(answered ? "boot-1.2" : "", box.BootVersion());
        EXPECT_EQ(answered ? "fw-3.4" : "", box.FirmwareVersion());
        EXPECT_EQ(c.product, box.ProductName());
        EXPECT_EQ(c.product.empty() ? "UNKNOWN" : c.product,
                  Device::CDeviceConfig::Instance().ProductName());
        EXPECT_EQ(c.reboot, box.RebootType());
        EXPECT_EQ(c.reboot, box.ReadRebootType());
    }
}

TEST_F(DeviceBoxTest, SettingsComeFromTheDeviceConfiguration) {
    WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nWiredNic=On\nName=abcdef\n");
    {
        CDeviceBox box(*outside_ + "/x");
        char value[16] = "";
        EXPECT_TRUE(box.GetConfig("USERINFO", "WiredNic", value, sizeof value));
        EXPECT_STREQ("On", value);
        char small[4] = "";
        EXPECT_TRUE(box.GetConfig("USERINFO", "Name", small, sizeof small));
        EXPECT_STREQ("abc", small);
        EXPECT_FALSE(box.GetConfig("USERINFO", "Missing", value, sizeof value));
        EXPECT_FALSE(box.GetConfig("USERINFO", "WiredNic", nullptr, 4));
        EXPECT_FALSE(box.GetConfig("USERINFO", "WiredNic", value, 0));
        EXPECT_FALSE(box.GetConfig(nullptr, "WiredNic", value, sizeof value));
    }
    fs::remove(BoardFile("/etc/conf/userconfig.ini"));
}

TEST_F(DeviceBoxTest, SingletonReadsTheHookAndForwardsFaults) {
    const std::string exe = BoardFile("/opt/my build") + "/peLux";
    CDeviceBox::SetExecutablePathHook(exe);
    EXPECT_EQ(exe, CDeviceBox::ExecutablePath());
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    ASSERT_EQ(static_cast<Device::IDeviceBox*>(CDeviceBox::Instance()), box);
    EXPECT_EQ(BoardFile("/opt/my build"), box->GetAppPath());

    // Faults reach the reboot-cause service (not started here: no record,
    // so every fault reboots).
    EXPECT_FALSE(box->DeleteException("reboot_by_init_fail"));
    size_t before = Board::ReadJournal().size();
    Board::Clock::ManualScope clock;
    auto done = std::async(std::launch::async,
                           [box] { return box->WriteException("reboot_by_init_fail"); });
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        Board::Clock::Advance(100000);
    }
    EXPECT_FALSE(done.get());
    std::vector<std::string> journal = Board::ReadJournal();
    ASSERT_GT(journal.size(), before);
    EXPECT_EQ("prog reboot ", journal.back());
}

}  // namespace
