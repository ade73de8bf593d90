// The card manager on a simulated board: its paths, folders, counters, free
// space from the product's partitions, the saved system time, the loop
// deletion of raw and MP4 recordings, and removal that never runs a shell.
#include "private/mainprocess/sdcard/sdcard_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_mp4_folders.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "tests/support/eventually.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

constexpr int64_t kNowMs = 1709335800000LL;  // 2024-03-01 23:30:00 UTC
constexpr int64_t kMinute = 60000;
const char kHome[] = "/mnt/sdcard/dev1";

int Card(const std::string& args) {
    const std::string cmd = TestSupport::BoardRoot() + "/sim/bin/sdcard " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

bool Exists(const std::string& devicePath) {
    struct stat st {};
    return ::lstat(BoardFile(devicePath).c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string& devicePath) {
    std::vector<std::string> names;
    const std::string cmd = "ls -A '" + BoardFile(devicePath) + "' 2>/dev/null";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            std::string name = line;
            name.pop_back();
            names.push_back(name);
        }
        ::pclose(p);
    }
    return names;
}

std::vector<std::string> CommandLines() {
    std::vector<std::string> lines;
    for (const std::string& line : Board::ReadJournal())
        if (line.rfind("cmd ", 0) == 0 || line.rfind("exec ", 0) == 0) lines.push_back(line);
    return lines;
}

std::string ListBytes(const std::vector<SDCardListRecord>& records) {
    std::string bytes;
    for (const SDCardListRecord& r : records) {
        uint8_t b[kSDCardListRecordSize];
        SDCardEncodeListRecord(r, b);
        bytes.append(reinterpret_cast<const char*>(b), sizeof b);
    }
    return bytes;
}

std::vector<SDCardListRecord> ListRecords(const std::string& devicePath) {
    const std::string bytes = ReadBoardFile(devicePath);
    std::vector<SDCardListRecord> out;
    for (size_t at = 0; at + kSDCardListRecordSize <= bytes.size(); at += kSDCardListRecordSize)
        out.push_back(SDCardDecodeListRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
    return out;
}

std::vector<int64_t> g_notified;
std::vector<bool> g_goneWhenNotified;
std::string g_watched;
void RecordNotify(int64_t timeMs) {
    g_notified.push_back(timeMs);
    g_goneWhenNotified.push_back(!Exists(g_watched));
}

class SDCardManagerTest : public ::testing::Test {
protected:
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;

    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Each test starts with an empty card.
        Card("pull");
        SDCardRemoveTree("/mnt/sdcard");
        Card("insert vfat");
        cc_set_device(&product_.table);
        product_.SetPartitions({{uint64_t(1) << 31, uint64_t(100) << 20}});
        manager_.SetSDCardRecordPath("");
        manager_.SetRecordParams(60, 60, 50, 10);
        manager_.SetWritingFolder("");
        manager_.SetDeletionNotifier(nullptr);
        SDCardExceptionCounts drop;
        manager_.GetExceptionCounts(&drop);
        g_notified.clear();
        g_goneWhenNotified.clear();
    }
    void TearDown() override {
        cc_product_callbacks none{};
        cc_set_device(&none);
    }

    void SetFreeMb(uint64_t mb) { product_.SetPartitions({{uint64_t(4) << 30, mb << 20}}); }

    // A recording of the given time: raw file, index and picture.
    std::string Record(int64_t t, bool closed = true) {
        const std::string folder = SDCardHourFolder(manager_.GetRawDataPath(), t);
        WriteBoardFile(closed ? SDCardRawFileName(folder, t) : SDCardRawTempName(folder, t), "raw");
        WriteBoardFile(SDCardIndexName(folder, t), "idx");
        WriteBoardFile(SDCardThumbName(folder, t), "jpg");
        return folder;
    }

    Board::Clock::ManualScope clock_{1000000000LL, kNowMs * 1000};
    TestSupport::ProductTableDouble product_;
    SDCardManager manager_;
};

TEST_F(SDCardManagerTest, HomeComesFromTheLastCardLineOfTheMountTable) {
    EXPECT_EQ("/mnt/sdcard", manager_.GetDefaultHomePath());
    EXPECT_EQ("/mnt/sdcard", manager_.GetHomePath());
    EXPECT_EQ("/mnt/sdcard", manager_.GetRecordPath());  // adopted
    EXPECT_EQ("/mnt/sdcard/rawdata/section", manager_.GetSectionListPath());
    EXPECT_EQ("/mnt/sdcard/eventsynclist", manager_.GetSyncListPath());

    const std::string mounts = ReadBoardFile("/proc/mounts");
    WriteBoardFile("/proc/mounts", mounts + "/dev/mmcblk1p1 /mnt/second vfat rw 0 0\n");
    EXPECT_EQ("/mnt/second", manager_.GetDefaultHomePath());

    WriteBoardFile("/proc/mounts", mounts);
    Card("pull");
    manager_.SetSDCardRecordPath("");
    EXPECT_EQ("", manager_.GetHomePath());
    EXPECT_EQ("", manager_.GetRawDataPath());
    EXPECT_EQ(0, manager_.CreateRawFolder());
    char* slots = nullptr;
    int count = 7;
    EXPECT_EQ(-1, manager_.SDCardGetRecord(&slots, &count));
    EXPECT_EQ(0, count);
}

TEST_F(SDCardManagerTest, FoldersCountersAndTheRecordedDays) {
    manager_.SetSDCardRecordPath(kHome);
    ASSERT_EQ(1, manager_.CreateRawFolder());
    for (const char* folder : {"/mnt/sdcard/dev1", "/mnt/sdcard/dev1/rawdata", "/mnt/sdcard/dev1/mp4"}) {
        SCOPED_TRACE(folder);
        struct stat st {};
        ASSERT_EQ(0, ::stat(BoardFile(folder).c_str(), &st));
        EXPECT_EQ(0775u, st.st_mode & 07777);
    }

    WriteBoardFile("/mnt/sdcard/dev1/rawdata/2024-03-01/00/x", "");
    WriteBoardFile("/mnt/sdcard/dev1/rawdata/2024-03-02-and-a-long-tail/00/x", "");
    WriteBoardFile("/mnt/sdcard/dev1/rawdata/plainfile", "");
    char* slots = nullptr;
    int count = 0;
    ASSERT_EQ(0, manager_.SDCardGetRecord(&slots, &count));
    ASSERT_EQ(2, count);
    std::vector<std::string> got = {std::string(slots), std::string(slots + kSDCardRecordSlot)};
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{"2024-03-01", "2024-03-02-and-"}), got);
    std::free(slots);

    // A file where the folder should be: four failures, then no more tries
    // until the path is set again.
    WriteBoardFile("/mnt/sdcard/plain", "");
    manager_.SetSDCardRecordPath("/mnt/sdcard/plain/dev1");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(0, manager_.CreateRawFolder());
    manager_.OnSDCardException(kSDCardReadFailure);
    manager_.OnSDCardException(kSDCardWriteFailure);
    manager_.OnSDCardException(kSDCardWriteFailure);
    manager_.OnSDCardException(9);
    SDCardExceptionCounts counts{};
    manager_.GetExceptionCounts(&counts);
    EXPECT_EQ(4, counts.createFailures);
    EXPECT_EQ(1, counts.readFailures);
    EXPECT_EQ(2, counts.writeFailures);
    manager_.GetExceptionCounts(&counts);
    EXPECT_EQ(0, counts.createFailures + counts.readFailures + counts.writeFailures);
    manager_.GetExceptionCounts(nullptr);

    manager_.SetSDCardRecordPath("/mnt/sdcard/plain/dev1");
    EXPECT_EQ(0, manager_.CreateRawFolder());
    manager_.GetExceptionCounts(&counts);
    EXPECT_EQ(1, counts.createFailures);
}

TEST_F(SDCardManagerTest, FreeSpaceSumsThePartitionsTheProductReports) {
    struct Row {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> partitions;
        uint64_t mb;
    } rows[] = {
        {"two", {{uint64_t(1) << 30, uint64_t(30) << 20}, {uint64_t(2) << 30, (uint64_t(20) << 20) + 5}}, 50},
        {"none", {}, 0},
        {"one", {{uint64_t(8) << 30, uint64_t(3) << 30}}, 3072},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        product_.SetPartitions(row.partitions);
        EXPECT_EQ(row.mb, manager_.GetSDCardFreeSize());
    }
    product_.SetResult(TestSupport::kSlotPartitions, 0, -1);
    EXPECT_EQ(0u, manager_.GetSDCardFreeSize());
    cc_product_callbacks none{};
    cc_set_device(&none);
    EXPECT_EQ(0u, manager_.GetSDCardFreeSize());
}

TEST_F(SDCardManagerTest, SystemTimeIsSavedOnlyWithARecordPath) {
    // No record path: nothing is read or written, even with a card in.
    manager_.SDCardWriteSysTime();
    EXPECT_EQ(0, manager_.SDCardGetSysTime());
    EXPECT_TRUE(Names("/mnt/sdcard").empty());

    manager_.SetSDCardRecordPath(kHome);
    manager_.SDCardWriteSysTime();
    const std::string bytes = ReadBoardFile("/mnt/sdcard/dev1/systime");
    ASSERT_EQ(8u, bytes.size());
    EXPECT_EQ(kNowMs, SDCardDecodeTime(reinterpret_cast<const uint8_t*>(bytes.data())));
    Board::Clock::Advance(5000000);
    EXPECT_EQ(kNowMs, manager_.SDCardGetSysTime());

    WriteBoardFile("/mnt/sdcard/dev1/systime", "abc");
    EXPECT_EQ(0, manager_.SDCardGetSysTime());
}

TEST_F(SDCardManagerTest, LoopDeletionRunsAtTheThresholdAndRemovesTheOldestFirst) {
    manager_.SetSDCardRecordPath(kHome);
    ASSERT_EQ(1, manager_.CreateRawFolder());
    const int64_t first = kNowMs - 3 * 3600 * 1000LL;  // 20:30
    std::string folder;
    for (int i = 0; i < 25; ++i) folder = Record(first + i * kMinute, i % 2 == 0);
    WriteBoardFile(folder + "/junk", "");
    const std::string newer = Record(kNowMs - 2 * kMinute);

    struct Row {
        uint64_t freeMb;
        int result;
        size_t left;  // names left in the oldest hour folder
    } rows[] = {{51, 1, 76}, {50, 1, 45}, {10, 0, 15}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.freeMb);
        SetFreeMb(row.freeMb);
        EXPECT_EQ(row.result, manager_.CheckRemoveSDCardOldestData(kSDCardFormatRaw));
        EXPECT_EQ(row.left, Names(folder).size());
    }
    EXPECT_FALSE(Exists(SDCardRawTempName(folder, first)));
    EXPECT_FALSE(Exists(SDCardIndexName(folder, first + 19 * kMinute)));
    EXPECT_TRUE(Exists(SDCardRawTempName(folder, first + 21 * kMinute)));
    EXPECT_TRUE(Exists(SDCardThumbName(folder, first + 24 * kMinute)));

    // The last five, then the folder; the two-minute-old recording stays.
    manager_.CheckRemoveSDCardOldestData(kSDCardFormatRaw);
    EXPECT_FALSE(Exists(folder));
    EXPECT_EQ(3u, Names(newer).size());
    manager_.CheckRemoveSDCardOldestData(kSDCardFormatRaw);
    EXPECT_EQ(3u, Names(newer).size());
    EXPECT_TRUE(CommandLines().empty());
}

TEST_F(SDCardManagerTest, InvalidFoldersGoAndTheWritingFolderStays) {
    manager_.SetSDCardRecordPath(kHome);
    ASSERT_EQ(1, manager_.CreateRawFolder());
    const std::string raw = manager_.GetRawDataPath();
    WriteBoardFile(raw + "/tmp/a", "");
    const std::string day = SDCardDayFolder(raw, kNowMs - 3600000);
    WriteBoardFile(day + "/24/a", "");
    WriteBoardFile(day + "/ab/a", "");
    const int64_t old = kNowMs - 3600000;
    const std::string folder = Record(old);
    manager_.SetWritingFolder(folder);
    SetFreeMb(1);
    manager_.CheckRemoveSDCardOldestData(kSDCardFormatRaw);
    EXPECT_FALSE(Exists(raw + "/tmp"));
    EXPECT_FALSE(Exists(day + "/24"));
    EXPECT_FALSE(Exists(day + "/ab"));
    EXPECT_FALSE(Exists(SDCardRawFileName(folder, old)));
    EXPECT_TRUE(Exists(folder));  // being written
}

TEST_F(SDCardManagerTest, SectionsAreTrimmedAndViewersToldAfterTheFilesWent) {
    manager_.SetSDCardRecordPath(kHome);
    ASSERT_EQ(1, manager_.CreateRawFolder());
    const int64_t t = kNowMs - 2 * 3600000;
    for (int64_t at : {t - 20 * kMinute, t - 10 * kMinute, t}) Record(at);
    g_watched = SDCardRawFileName(SDCardHourFolder(manager_.GetRawDataPath(), t), t);
    manager_.SetDeletionNotifier(RecordNotify);

    const std::vector<SDCardListRecord> sections = {
        {t - 40 * kMinute, t - 30 * kMinute, 0, 0, 1},          // already removed
        {t - 30 * kMinute, t + 30000, 1, 0, 2},                 // ends before t + 60 s
        {t - 10 * kMinute, t + 5 * kMinute, 1, 0, 3},           // cut to start at t + 60 s
        {t + 2 * kMinute, t + 9 * kMinute, 1, 0, 4},            // after: stays, ends the pass
        {t - 50 * kMinute, t - 45 * kMinute, 1, 0, 5},          // after the pass ended: stays
    };
    WriteBoardFile(manager_.GetSectionListPath(), ListBytes(sections));
    WriteBoardFile(manager_.GetSyncListPath(), ListBytes(sections));
    SetFreeMb(1);
    manager_.CheckRemoveSDCardOldestData(kSDCardFormatRaw);

    ASSERT_EQ(1u, g_notified.size());
    EXPECT_EQ(t + kMinute, g_notified[0]);
    EXPECT_TRUE(g_goneWhenNotified[0]);
    for (const std::string& list : {manager_.GetSectionListPath(), manager_.GetSyncListPath()}) {
        SCOPED_TRACE(list);
        const std::vector<SDCardListRecord> got = ListRecords(list);
        ASSERT_EQ(5u, got.size());
        EXPECT_EQ(0, got[0].valid);
        EXPECT_EQ(0, got[1].valid);
        EXPECT_EQ(1, got[2].valid);
        EXPECT_EQ(t + kMinute, got[2].start);
        EXPECT_EQ(t + 5 * kMinute, got[2].end);
        EXPECT_EQ(3, got[2].id);
        EXPECT_EQ(t + 2 * kMinute, got[3].start);
        EXPECT_EQ(1, got[4].valid);
        EXPECT_EQ(t - 50 * kMinute, got[4].start);
    }

    // Nothing old enough: no notice.
    Record(kNowMs - kMinute);
    manager_.CheckRemoveSDCardOldestData(kSDCardFormatRaw);
    EXPECT_EQ(1u, g_notified.size());
}

TEST_F(SDCardManagerTest, ListEditWaitsForAnotherProcessHoldingTheLock) {
    manager_.SetSDCardRecordPath(kHome);
    ASSERT_EQ(1, manager_.CreateRawFolder());
    const int64_t t = kNowMs - 3600000;
    const std::string list = manager_.GetSectionListPath();
    const std::string before = ListBytes({{t - kMinute, t - 1, 1, 0, 1}, {t - kMinute, t + kMinute, 1, 0, 2}});
    WriteBoardFile(list, before);
    const std::string locked = BoardFile("/tmp/locked"), go = BoardFile("/tmp/go"), seen = BoardFile("/tmp/seen");
    // The markers are the test's own: none of an earlier run may be seen.
    for (const std::string& marker : {locked, go, seen}) ::unlink(marker.c_str());
    // The holder keeps the lock until told to go, then notes whether the file
    // still held its old bytes at that moment.
    const std::string script =
        "import fcntl,os,sys,time\n"
        "f=open(sys.argv[1],'r+b')\n"
        "fcntl.lockf(f,fcntl.LOCK_EX)\n"
        "open(sys.argv[2],'w').close()\n"
        "while not os.path.exists(sys.argv[3]): time.sleep(0.005)\n"
        "time.sleep(0.05)\n"
        "f.seek(0)\n"
        "open(sys.argv[4],'w').write(f.read().hex())\n"
        "fcntl.lockf(f,fcntl.LOCK_UN)\n";
    WriteBoardFile("/tmp/hold.py", script);
    std::thread holder([&] {
        const std::string cmd = "/usr/bin/python3 " + BoardFile("/tmp/hold.py") + " " + BoardFile(list) + " " +
                                locked + " " + go + " " + seen;
        EXPECT_EQ(0, std::system(cmd.c_str()));
    });
    ASSERT_TRUE(TestSupport::Eventually([&] { return ::access(locked.c_str(), F_OK) == 0; }));
    std::thread editor([&] { EXPECT_EQ(1, manager_.RemoveSectionBeforeTime(t, list)); });
    WriteBoardFile("/tmp/go", "");
    holder.join();
    editor.join();

    std::string hex;
    for (unsigned char c : before) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    EXPECT_EQ(hex, ReadBoardFile("/tmp/seen"));
    const std::vector<SDCardListRecord> got = ListRecords(list);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(0, got[0].valid);
    EXPECT_EQ(t, got[1].start);
    EXPECT_EQ(2, got[1].id);
    EXPECT_EQ(0, manager_.RemoveSectionBeforeTime(t, "/mnt/sdcard/none"));
}

TEST_F(SDCardManagerTest, Mp4PassRemovesOldestMinutesButNeverAnOpenFile) {
    manager_.SetSDCardRecordPath(kHome);
    CMp4Folders& folders = manager_.Mp4Folders();
    const std::string root = folders.Root();
    ASSERT_EQ("/mnt/sdcard/dev1/mp4", root);
    folders.SetRecordPath("");
    EXPECT_EQ(root, folders.Root());

    const std::string older = root + "/2024-03-01/10", newer = root + "/2024-03-01/11";
    for (const char* name : {"/07.mp4", "/08.mp4.tmp", "/notes.txt"}) WriteBoardFile(older + name, "m");
    WriteBoardFile(newer + "/09.mp4.tmp", "m");
    manager_.SetRecordParams(0, 0, 50, 1);
    SetFreeMb(10);

    Mp4RecordRemovalPass(manager_);
    EXPECT_EQ((std::vector<std::string>{"08.mp4.tmp"}), Names(older));

    // The open file's minute is skipped; with it the last one, the folder stays.
    folders.RegisterOpen(older + "/08.mp4.tmp");
    Mp4RecordRemovalPass(manager_);
    EXPECT_EQ((std::vector<std::string>{"08.mp4.tmp"}), Names(older));
    folders.UnregisterOpen(older + "/08.mp4.tmp");
    Mp4RecordRemovalPass(manager_);
    EXPECT_FALSE(Exists(older));

    folders.RegisterOpen(newer + "/09.mp4.tmp");
    manager_.SetRecordParams(0, 0, 0, 10);
    Mp4RecordRemovalPass(manager_);
    EXPECT_TRUE(Exists(newer + "/09.mp4.tmp"));
    folders.UnregisterOpen(newer + "/09.mp4.tmp");

    SetFreeMb(60);
    WriteBoardFile(newer + "/10.mp4", "m");
    Mp4RecordRemovalPass(manager_);  // enough space: nothing goes
    EXPECT_EQ(2u, Names(newer).size());
    EXPECT_TRUE(CommandLines().empty());
}

TEST_F(SDCardManagerTest, RemovalNeverRunsAShellOrFollowsALink) {
    info_set_device_id("aa:bb:cc:00:11:22");
    info_set_sdcard_path("/mnt/sdcard");
    char offline[256];
    info_get_sdcard_offline_path(offline, sizeof offline);
    WriteBoardFile(std::string(offline) + "/clip/a", "x");
    manager_.SetSDCardRecordPath(kHome);
    ASSERT_EQ(1, manager_.CreateRawFolder());
    const std::string raw = manager_.GetRawDataPath();
    for (const char* name : {"/a;touch X", "/$(reboot)", "/x y", "/`touch X`"}) WriteBoardFile(raw + name + "/f", "");
    // Links to a folder outside the card, inside an invalid folder and an hour folder.
    WriteBoardFile("/var/outside/keep", "k");
    ASSERT_EQ(0, ::symlink(BoardFile("/var/outside").c_str(), BoardFile(raw + "/a;touch X/link").c_str()));
    const std::string folder = Record(kNowMs - 3600000);
    ASSERT_EQ(0, ::symlink(BoardFile("/var/outside").c_str(), BoardFile(folder + "/link").c_str()));

    SetFreeMb(1);
    manager_.CheckRemoveSDCardOldestData(kSDCardFormatRaw);
    EXPECT_FALSE(Exists(offline));
    for (const char* name : {"/a;touch X", "/$(reboot)", "/x y", "/`touch X`"}) EXPECT_FALSE(Exists(raw + name)) << name;
    EXPECT_FALSE(Exists(folder + "/link"));
    EXPECT_EQ("k", ReadBoardFile("/var/outside/keep"));
    EXPECT_TRUE(CommandLines().empty());
    EXPECT_NE(0, ::access("X", F_OK));
    EXPECT_FALSE(Exists("/X"));
    info_set_sdcard_path(nullptr);
}

}  // namespace
