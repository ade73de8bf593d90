// The product's partition and format callbacks over the board's card
// service: what the core is told, the programs a format runs, and the card
// status it reports.
#include "src/adaptor/storage/StorageCallbacks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "device/storage/Storage.h"
#include "sdk/api/cc_api.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "tests/support/test_board.h"

namespace {

// One status report as the core's event entry received it.
struct Reported {
    int type;
    int status;
    int kind;
    std::string mountPoint;
};

int Card(const std::string& args) {
    const std::string cmd = TestSupport::BoardRoot() + "/sim/bin/sdcard " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

// The format pauses on the clock seam; a manual clock moved on meanwhile.
int FormatOnManualClock() {
    Board::Clock::ManualScope clock;
    std::future<int> done = std::async(std::launch::async, [] { return cc_product_storage_format_cb(); });
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        Board::Clock::Advance(250000);
    return done.get();
}

class StorageCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override {
        Card("pull");
        std::remove(Board::Path("/sim/sdcard/fail-format").c_str());
        journalMark_ = Board::ReadJournal().size();
    }

    // The board's card service, and the core's event entry seen as the
    // status reports it receives.
    CStorageCallbacks::Links Links() {
        CStorageCallbacks::Links links;
        links.storage = [] { return std::make_shared<Device::Internal::CStorage>(); };
        links.setEvent = [this](uint64_t, int type, int, void* attribute) {
            const auto* record = static_cast<const cc_sdcard_status*>(attribute);
            reported.push_back({type, record ? record->status : -1, record ? record->record_kind : -1,
                                  record ? record->mount_point : ""});
            return 0;
        };
        return links;
    }

    std::vector<std::string> Programs() const {
        std::vector<std::string> out;
        const std::vector<std::string> all = Board::ReadJournal();
        const std::string root = TestSupport::BoardRoot();
        for (size_t i = journalMark_; i < all.size(); ++i) {
            std::string line = all[i];
            if (line.compare(0, 5, "prog ") != 0) continue;
            for (size_t at; (at = line.find(root)) != std::string::npos;) line.erase(at, root.size());
            out.push_back(line.substr(5));
        }
        return out;
    }

    size_t journalMark_ = 0;
    std::vector<Reported> reported;
    CStorageCallbacks callbacks{Links()};
};

TEST_F(StorageCallbacksTest, PartitionsOfAMountedCardAndOfNone) {
    int count = 5;
    EXPECT_EQ(0, cc_product_storage_partition_info_cb(nullptr, &count));
    EXPECT_EQ(0, count);

    ASSERT_EQ(0, Card("insert vfat"));
    EXPECT_EQ(0, cc_product_storage_partition_info_cb(nullptr, &count));
    ASSERT_EQ(1, count);
    struct Row {
        int capacity;
        int filled;
    } rows[] = {{1, 1}, {4, 1}, {0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.capacity);
        std::vector<Device::StoragePartition> list(5);
        std::memset(list.data(), 0xEE, sizeof(Device::StoragePartition) * list.size());
        count = row.capacity;
        EXPECT_EQ(0, cc_product_storage_partition_info_cb(list.data(), &count));
        EXPECT_EQ(row.filled, count);
        if (row.filled == 0) {
            EXPECT_EQ(static_cast<char>(0xEE), list[0].name[0]);
            continue;
        }
        EXPECT_STREQ("/dev/mmcblk0", list[0].name);
        EXPECT_STREQ("fat32", list[0].fileSystem);
        // The inserted card's own size.
        EXPECT_EQ(1024ull << 20, list[0].total);
        EXPECT_LE(list[0].free, list[0].total);
        EXPECT_EQ(static_cast<char>(0xEE), list[1].name[0]);  // nothing past what was filled
    }
    EXPECT_EQ(-1, cc_product_storage_partition_info_cb(nullptr, nullptr));
}

TEST_F(StorageCallbacksTest, FormatRunsTheProgramsAndReportsTheCardStatus) {
    ASSERT_EQ(0, Card("insert vfat"));
    EXPECT_EQ(0, FormatOnManualClock());
    const std::vector<std::string> expected = {"umount -l /mnt/sdcard", "mkfs.vfat /dev/mmcblk0",
                                               "mount /dev/mmcblk0 /mnt/sdcard"};
    EXPECT_EQ(expected, Programs());
    ASSERT_EQ(1u, reported.size());
    EXPECT_EQ(CC_EVENT_SDCARD_STATUS, reported[0].type);
    EXPECT_EQ(3, reported[0].status);
    EXPECT_EQ(1, reported[0].kind);
    EXPECT_EQ("/mnt/sdcard", reported[0].mountPoint);

    reported.clear();
    ASSERT_EQ(0, Card("fail-format"));
    EXPECT_LT(FormatOnManualClock(), 0);
    ASSERT_EQ(1u, reported.size());
    EXPECT_EQ(2, reported[0].status);
    EXPECT_EQ(1, reported[0].kind);
    EXPECT_EQ("/mnt/sdcard", reported[0].mountPoint);
}

}  // namespace
