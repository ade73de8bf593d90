// The microSD card service against the board's card simulation: the mount
// table it reads, the card nodes, and the programs a format runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/storage/Storage.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/journal.h"
#include "tests/device/storage_clock.h"
#include "tests/support/test_board.h"

namespace {

using Device::StoragePartition;
using Device::Internal::CStorage;

const char kLog[] = "/tmp/storage.log";

std::string TemplateMounts() {
    static const std::string text = [] {
        std::string path = TestSupport::SourceDir() + "/sim/board/proc/mounts";
        FILE* f = std::fopen(path.c_str(), "r");
        std::string out;
        if (f) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }();
    return text;
}

// Runs the board's card control ("sdcard insert vfat" ...).
int Card(const std::string& args) {
    std::string cmd = TestSupport::BoardRoot() + "/sim/bin/sdcard " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

std::string CardStatus(const std::string& args = "") {
    std::string cmd = TestSupport::BoardRoot() + "/sim/bin/sdcard status " + args;
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

class StorageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Base::LogInit("/tmp", "storage.log"); }

    void SetUp() override {
        for (const char* node : {"/dev/mmcblk0", "/dev/mmcblk1", "/dev/mmcblk2"}) {
            std::remove(Board::Path(node).c_str());
        }
        std::remove(Board::Path("/sim/sdcard/fail-format").c_str());
        TestSupport::WriteBoardFile("/proc/mounts", TemplateMounts());
        journalMark_ = Board::ReadJournal().size();
        logMark_ = TestSupport::ReadBoardFile(kLog).size();
    }

    // Lines the product and the stand-ins journaled since SetUp, with the
    // board root taken out of resolved paths.
    std::vector<std::string> Journal(const std::string& kind) const {
        std::vector<std::string> out;
        std::vector<std::string> all = Board::ReadJournal();
        const std::string root = TestSupport::BoardRoot();
        for (size_t i = journalMark_; i < all.size(); ++i) {
            std::string line = all[i];
            if (line.compare(0, kind.size() + 1, kind + " ") != 0) continue;
            for (size_t at; (at = line.find(root)) != std::string::npos;) line.erase(at, root.size());
            out.push_back(line.substr(kind.size() + 1));
        }
        return out;
    }

    std::string Log() const { return TestSupport::ReadBoardFileFrom(kLog, logMark_); }

    CStorage storage_;
    size_t journalMark_ = 0;
    size_t logMark_ = 0;
};

TEST_F(StorageTest, MountTableDecidesPartitionStateAndUnmount) {
    ASSERT_EQ(0, Card("insert"));
    TestSupport::WriteBoardFile("/mnt/card2/.keep", "");
    struct Case {
        const char* name;
        const char* cardLines;  // appended to the board's table; null: no table
        int count;
        const char* device;
        const char* fileSystem;
        const char* unmounted;  // the mount point umount gets; null: Umount fails
        int state;
    };
    const Case cases[] = {
        {"no card line", "", 0, "", "", nullptr, 2},
        {"vfat", "/dev/mmcblk0 /mnt/sdcard vfat rw,relatime 0 0\n", 1, "/dev/mmcblk0", "fat32",
         "/mnt/sdcard", 3},
        {"exfat partition", "/dev/mmcblk0p1 /mnt/sdcard exfat rw 0 0\n", 1, "/dev/mmcblk0p1",
         "exfat", "/mnt/sdcard", 3},
        {"last line wins",
         "/dev/mmcblk0 /mnt/sdcard exfat rw 0 0\n/dev/mmcblk1p1 /mnt/card2 vfat rw 0 0\n", 1,
         "/dev/mmcblk1p1", "fat32", "/mnt/card2", 3},
        {"only lines that begin with the card",
         "tmpfs /dev/mmcblk0 tmpfs rw 0 0\n /dev/mmcblk0 /mnt/x ext4 rw 0 0\n", 0, "", "", nullptr,
         2},
        {"other file system", "/dev/mmcblk0 /mnt/sdcard ext4 rw 0 0\n", 1, "/dev/mmcblk0", "fat32",
         "/mnt/sdcard", 2},
        {"no table", nullptr, 0, "", "", nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cardLines) {
            TestSupport::WriteBoardFile("/proc/mounts", TemplateMounts() + c.cardLines);
        } else {
            std::remove(Board::Path("/proc/mounts").c_str());
        }
        size_t mark = Board::ReadJournal().size();

        int count = 7;
        EXPECT_EQ(0, storage_.GetPartitionList(nullptr, count));  // the count alone
        EXPECT_EQ(c.count, count);
        StoragePartition record;
        std::memset(&record, 0x5a, sizeof record);
        count = 7;
        EXPECT_EQ(0, storage_.GetPartitionList(&record, count));
        EXPECT_EQ(c.count, count);
        if (c.count) {
            EXPECT_STREQ(c.device, record.name);
            EXPECT_STREQ(c.fileSystem, record.fileSystem);
            EXPECT_GT(record.total, 0u);
            EXPECT_LE(record.free, record.total);
        }
        EXPECT_EQ(c.state, storage_.GetCardState());

        EXPECT_EQ(c.unmounted ? 0 : -1, storage_.Umount());
        std::vector<std::string> ran;
        std::vector<std::string> all = Board::ReadJournal();
        for (size_t i = mark; i < all.size(); ++i) {
            if (all[i].compare(0, 5, "exec ") == 0) ran.push_back(all[i]);
        }
        if (c.unmounted) {
            ASSERT_EQ(1u, ran.size());
            EXPECT_EQ("exec 'umount' '-l' '" + Board::Path(c.unmounted) + "'", ran[0]);
        } else {
            EXPECT_TRUE(ran.empty());
        }
    }
}

TEST_F(StorageTest, CardStateNeedsANodeAndAFatMount) {
    const std::string fatLine = "/dev/mmcblk0 /mnt/sdcard exfat rw 0 0\n";
    struct Case {
        const char* node;  // null: none
        bool fatMounted;
        int state;
    } cases[] = {
        {nullptr, true, 1},
        {"/dev/mmcblk2", true, 3},
        {"/dev/mmcblk1", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node ? c.node : "no node");
        SetUp();
        if (c.node) TestSupport::WriteBoardFile(c.node, "");
        TestSupport::WriteBoardFile("/proc/mounts", TemplateMounts() + (c.fatMounted ? fatLine : ""));
        EXPECT_EQ(c.state, storage_.GetCardState());
    }
}

TEST_F(StorageTest, WithoutACardNothingIsRun) {
    EXPECT_EQ(1, storage_.GetCardState());
    EXPECT_EQ(-1, storage_.Format());
    EXPECT_NE(std::string::npos, Log().find("GetSDCardPath failed\n"));
    EXPECT_EQ(-1, storage_.Umount());
    EXPECT_TRUE(Journal("exec").empty());
}

TEST_F(StorageTest, FormatsTheFirstCardNodeAndMountsIt) {
    ASSERT_EQ(0, Card("insert -n 1"));  // slot 0 empty
    EXPECT_EQ(2, storage_.GetCardState());
    EXPECT_EQ(0, StorageTestClock::OnManualClock([this] { return storage_.Format(); }));
    std::vector<std::string> expected = {"'/sbin/mkfs.vfat' '/dev/mmcblk1'",
                                         "'mount' '/dev/mmcblk1' '/mnt/sdcard'"};
    EXPECT_EQ(expected, Journal("exec"));
    EXPECT_EQ("present vfat mounted on /mnt/sdcard\n", CardStatus("-n 1"));
    EXPECT_EQ(3, storage_.GetCardState());
}

TEST_F(StorageTest, MountedCardIsUnmountedBeforeTheFormat) {
    // The formatter stand-in refuses a mounted card, as the real one does.
    ASSERT_EQ(0, Card("insert exfat"));
    EXPECT_EQ(0, StorageTestClock::OnManualClock([this] { return storage_.Format(); }));
    std::vector<std::string> expected = {"umount -l /mnt/sdcard", "mkfs.exfat /dev/mmcblk0",
                                         "mount /dev/mmcblk0 /mnt/sdcard"};
    EXPECT_EQ(expected, Journal("prog"));
    EXPECT_EQ("present exfat mounted on /mnt/sdcard\n", CardStatus());
}

TEST_F(StorageTest, FailedFormatIsReportedAfterTheRemount) {
    ASSERT_EQ(0, Card("insert vfat"));
    ASSERT_EQ(0, Card("fail-format"));
    EXPECT_EQ(-1, StorageTestClock::OnManualClock([this] { return storage_.Format(); }));
    // The old file system is back in use.
    EXPECT_EQ("present vfat mounted on /mnt/sdcard\n", CardStatus());
    EXPECT_EQ(3, storage_.GetCardState());
    EXPECT_NE(std::string::npos, Log().find("formatter exit status 1"));
}

TEST_F(StorageTest, FailedRemountIsReported) {
    // An unformatted card whose format fails cannot be mounted.
    ASSERT_EQ(0, Card("insert"));
    ASSERT_EQ(0, Card("fail-format"));
    EXPECT_EQ(-1, StorageTestClock::OnManualClock([this] { return storage_.Format(); }));
    EXPECT_NE(std::string::npos,
              Log().find("format sdcard failed, device:, mount point:, fstype: \n"));
    EXPECT_EQ(2, storage_.GetCardState());
}

}  // namespace
