// The firmware upgrader against the board's update script: staging sizes,
// packages built by Python streamed into the staging directory (compared
// with cmp), and what a failed script or a failed chunk leaves behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device/upgrade/Upgrader.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "tests/device/device_box_support.h"
#include "tests/device/python_peer.h"
#include "tests/support/test_board.h"

namespace {

namespace fs = std::filesystem;
using BoxTest::JournalTail;
using Device::Internal::CUpgrader;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

class UpgraderTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        Base::LogInit("/tmp", "device.log");
        Base::LogSetLevel(0);
    }
    void SetUp() override {
        ::unlink(BoardFile("/sim/ctl/fwup_cmd").c_str());
        g_psdk_device_caps->upgrade_in_place = 0;
        g_psdk_device_caps->upgrade_space = 7;
        stops_ = 0;
        workLog_.clear();
    }
    void TearDown() override {
        g_psdk_device_caps->upgrade_in_place = 0;
        g_psdk_device_caps->upgrade_space = 7;
    }
    CUpgrader::Links Links() {
        return CUpgrader::Links{
            [](const std::string& relative) { return "/opt/pelux/" + relative; },
            [this] { ++stops_; },
            [this](const char* text) { workLog_.push_back(text); },
        };
    }
    int stops_ = 0;
    std::vector<std::string> workLog_;
};

TEST_F(UpgraderTest, PrepareSizesTheStagingArea) {
    struct Case {
        int mode;
        uint64_t size;
        int space;
        bool inPlace;
        const char* call;
    } cases[] = {
        {0, 0, 7, false, "prepare /etc/fwup 4194304"},
        {1, 0, 9, false, "prepare /etc/fwup 9437184"},
        {1, 0, 7, false, "prepare /etc/fwup 7340032"},
        {3, 0, 8, true, "prepare /tmp/fwup 7340032"},
        {2, 5000000, 7, false, "prepare /tmp 5000000"},
        {0, 123, 7, true, "prepare /tmp/fwup 123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        g_psdk_device_caps->upgrade_space = c.space;
        g_psdk_device_caps->upgrade_in_place = c.inPlace ? 1 : 0;
        CUpgrader upgrader(Links());
        JournalTail journal;
        EXPECT_TRUE(upgrader.Prepare(0, c.mode, c.size));
        EXPECT_EQ(1, journal.Count(std::string("prog fwup_cmd.sh ") + c.call));
    }
    EXPECT_EQ(6, stops_);

    // Keep-running leaves the services up; a failing script fails Prepare.
    CUpgrader upgrader(Links());
    upgrader.SetKeepRunning(true);
    WriteBoardFile("/sim/ctl/fwup_cmd", "3\n");
    EXPECT_FALSE(upgrader.Prepare(0, 0, 0));
    EXPECT_EQ(6, stops_);
    EXPECT_EQ(std::vector<std::string>{"res,execute_failed"}, workLog_);
}

TEST_F(UpgraderTest, StagedFilesEqualThePackage) {
    std::string dir = TestSupport::BoardRoot() + "-pak-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(&dir[0]));
    // Python writes the package and, beside it, the members it holds.
    BoxTest::PythonPeer(
        "import os\n"
        "d='" + dir + "'\n"
        "members=[('rootfs.img', os.urandom(70001)), ('version', b'3.1\\n'), ('empty', b'')]\n"
        "pak=b''\n"
        "os.mkdir(d+'/expect')\n"
        "for name,data in members:\n"
        "    pak+=b'PAK\\n'+name.encode()+b'\\n'+str(len(data)).encode()+b'\\n'+data\n"
        "    open(d+'/expect/'+name,'wb').write(data)\n"
        "open(d+'/pkg.pak','wb').write(pak)\n");
    std::ifstream in(dir + "/pkg.pak", std::ios::binary);
    const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(package.size(), 70000u);

    CUpgrader upgrader(Links());
    ASSERT_TRUE(upgrader.Prepare(0, 0, package.size()));
    EXPECT_TRUE(upgrader.WriteChecksum("0123abcd"));
    // Chunks of odd sizes split headers and bodies anywhere.
    size_t at = 0, step = 1;
    while (at < package.size()) {
        const size_t n = std::min(step, package.size() - at);
        ASSERT_TRUE(upgrader.Download(package.data() + at, static_cast<int>(n)));
        at += n;
        step = step * 3 + 7;
    }
    ASSERT_TRUE(upgrader.Download(nullptr, 0));
    for (const char* name : {"rootfs.img", "version", "empty"}) {
        SCOPED_TRACE(name);
        const std::string cmp = "cmp '" + dir + "/expect/" + name + "' '" +
                                BoardFile(std::string("/etc/fwup/") + name) + "'";
        EXPECT_EQ(0, std::system(cmp.c_str()));
    }
    std::string checksum;
    EXPECT_TRUE(upgrader.ReadChecksum(checksum));
    EXPECT_EQ("0123abcd", checksum);
    EXPECT_TRUE(upgrader.Backup());
    JournalTail journal;
    EXPECT_TRUE(upgrader.Execute());
    EXPECT_EQ(1, journal.Count("prog fwup_cmd.sh preinst /etc/fwup 0"));
    EXPECT_TRUE(upgrader.WriteChecksum(""));
    EXPECT_TRUE(upgrader.ReadChecksum(checksum));
    EXPECT_EQ("", checksum);
    EXPECT_TRUE(upgrader.ExecuteFactory());
    EXPECT_EQ(1, journal.Count("prog fwup_cmd.sh preinst /tmp 0"));
    fs::remove_all(dir);
}

TEST_F(UpgraderTest, FailedInstallOrDownloadRemovesTheChecksum) {
    struct Case {
        const char* name;
        const char* script;     // the script's exit status
        bool badChunk;          // a chunk the extractor refuses
        bool finish;            // the package was finished
        bool runsScript;
    } cases[] = {
        {"script fails", "1", false, true, true},
        {"bad chunk", "0", true, true, false},
        {"not finished", "0", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CUpgrader upgrader(Links());
        ASSERT_TRUE(upgrader.Prepare(0, 0, 0));
        ASSERT_TRUE(upgrader.WriteChecksum("feedbeef"));
        const std::string good = "PAK\nv\n2\nok";
        EXPECT_TRUE(upgrader.Download(good.data(), static_cast<int>(good.size())));
        if (c.badChunk) {
            const std::string bad = "PAK\n../escape\n1\nx";
            EXPECT_FALSE(upgrader.Download(bad.data(), static_cast<int>(bad.size())));
        }
        if (c.finish) upgrader.Download(nullptr, 0);
        WriteBoardFile("/sim/ctl/fwup_cmd", std::string(c.script) + "\n");
        JournalTail journal;
        EXPECT_FALSE(upgrader.Execute());
        EXPECT_EQ(c.runsScript ? 1 : 0, journal.Count("prog fwup_cmd.sh preinst"));
        EXPECT_NE(0, ::access(BoardFile("/etc/fwup/checksum").c_str(), F_OK));
        EXPECT_EQ(std::vector<std::string>{"res,execute_failed"}, workLog_);
        std::string checksum;
        EXPECT_FALSE(upgrader.ReadChecksum(checksum));
    }
    // Without a Prepare there is nothing to install.
    CUpgrader fresh(Links());
    EXPECT_FALSE(fresh.Execute());
}

}  // namespace
