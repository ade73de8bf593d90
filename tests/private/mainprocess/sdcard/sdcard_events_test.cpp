// The recorder's event side: tag and sync lists, offline gaps on the seam
// clock, event pictures, the event status, the offline upload's gap walk,
// the card format, and queries racing SDCardStop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"
#include "private/mainprocess/sdcard/sdcard_stores.h"
#include "private/mainprocess/sdcard/sdcard_tag_mgr.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_file.h"
#include "tests/private/mainprocess/sdcard/sdcard_test_card.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/eventually.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_board.h"

namespace {

constexpr int64_t kT0 = 1709335800000LL;
constexpr const char* kHome = "/mnt/sdcard/dev1";

std::vector<SDCardGapRecord> ReadGaps() {
    std::vector<SDCardGapRecord> gaps;
    const std::string bytes = TestSupport::ReadBoardFile(std::string(kHome) + kSDCardGapListFile);
    for (size_t at = 0; at + kSDCardGapRecordSize <= bytes.size(); at += kSDCardGapRecordSize)
        gaps.push_back(SDCardDecodeGapRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
    return gaps;
}

bool GapFileExists() { return cg_file_exists((std::string(kHome) + kSDCardGapListFile).c_str()); }

class SDCardEventsTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    TestSupport::CRecordingCloudSession m_cloud;
    const CloudSessionFace m_cloudFace{m_cloud.Face()};
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;
    // The recording stops the recorder was handed, and the seam time of the last.
    std::atomic<int> m_stops{0};
    std::atomic<int64_t> m_stoppedUs{0};
    // The recorder the functions work on.
    CSDCardRecorder m_recorder{&m_cloudFace, [this] {
                                   m_stoppedUs = Board::Clock::MonotonicUs();
                                   ++m_stops;
                                   return 0;
                               }};

    void SetUp() override {
        SDCardTest::FreshCardInUtc();
        SDCardStop(&m_recorder);
        SDCardSetRecordPath(&m_recorder, kHome);
        m_recorder.Manager().SetRecordParams(60, 60, 50, 10);
        info_set_max_frame_len(4096);
        const int thumbs = 631;
        info_set_device_features(&thumbs, 1);
        const int noDefine = 0;
        info_set_device_product_define(&noDefine, 1);
    }
    void TearDown() override {
        SDCardStop(&m_recorder);
        cc_product_callbacks none{};
        cc_set_device(&none);
    }

    void StartWithStores() { ASSERT_EQ(0, SDCardStart(&m_recorder, 1, 2)); }

    // Key frames every second with a P frame half a second later.
    void Record(int64_t from, int64_t to) {
        SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
        ASSERT_NE(nullptr, w);
        std::vector<uint8_t> payload(64, 0x41);
        for (int64_t t = from; t < to; t += 500) {
            MediaFrameHeader f{};
            f.mediaType = kMediaFrameVideo;
            f.frameType = (t - from) % 1000 == 0 ? 'I' : 'P';
            f.codec = 1;
            f.timeMs = static_cast<uint64_t>(t);
            f.timeStamp = static_cast<uint32_t>(t - kT0);
            f.data = payload.data();
            f.length = static_cast<uint32_t>(payload.size());
            ASSERT_EQ(0, SDCardWriteData(&m_recorder, w, &f));
        }
        SDCardStopWriteData(&m_recorder, w, 0);
    }

    Board::Clock::ManualScope clock_{1000000000LL, kT0 * 1000};
};

TEST_F(SDCardEventsTest, EventTagsStopsAndForcedEnds) {
    SDCardEventInfo* events = nullptr;
    int count = -1;
    SDCardGetEventList(&m_recorder, &events, &count);
    EXPECT_EQ(0, count);  // no tag manager yet
    EXPECT_EQ(0, SDCardStopAllEvent(&m_recorder));
    StartWithStores();

    SDCardWriteTag(&m_recorder, kT0 + 1000, 0, 3);  // stop without a start: nothing
    SDCardWriteTag(&m_recorder, kT0 + 2000, 1, 4);
    SDCardWriteTag(&m_recorder, kT0 + 3000, 1, 4);  // the second start wins
    SDCardWriteTag(&m_recorder, kT0 + 9000, 0, 4);
    SDCardWriteTag(&m_recorder, kT0 + 4000, 1, 100);  // no slot: ignored
    SDCardWriteTag(&m_recorder, kT0 + 9500, 0, 100);
    SDCardWriteTag(&m_recorder, kT0 + 5000, 1, 7);  // still open
    Board::Clock::SetWallUs((kT0 + 20000) * 1000);
    EXPECT_EQ(1, SDCardStopAllEvent(&m_recorder));
    SDCardWriteTag(&m_recorder, kT0 + 30000, 0, 7);  // already ended by force

    SDCardGetEventList(&m_recorder, &events, &count);
    ASSERT_EQ(2, count);
    ASSERT_NE(nullptr, events);
    EXPECT_EQ(kT0 + 3000, events[0].start);
    EXPECT_EQ(kT0 + 9000, events[0].end);
    EXPECT_EQ(4, events[0].eventType);
    EXPECT_EQ(kT0 + 5000, events[1].start);
    EXPECT_EQ(kT0 + 20000, events[1].end);  // now
    EXPECT_EQ(7, events[1].eventType);
    SDCardFreeBuffer(events);

    SDCardResetEventList(&m_recorder);
    events = nullptr;
    SDCardGetEventList(&m_recorder, &events, &count);
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, events);
}

TEST_F(SDCardEventsTest, SyncEventsByTimeAndDeletion) {
    StartWithStores();
    const int64_t starts[] = {kT0 + 10000, kT0 + 20000, kT0 + 30000, kT0 + 40000};
    const int types[] = {1, 2, 1, 5};
    for (int i = 0; i < 4; ++i) {
        SDCardSyncEventInfo e{starts[i], starts[i] + 5000, types[i], nullptr, 0};
        EXPECT_EQ(0, SDCardWriteSyncEvent(&m_recorder, &e));
    }
    EXPECT_EQ(-1, SDCardWriteSyncEvent(&m_recorder, nullptr));

    struct Row {
        const char* what;
        int type;
        int64_t a, c;
        int page;
        std::vector<int64_t> expected;
        uint8_t hasMore;
    };
    const Row rows[] = {
        {"all types, page 2 of four", 1001, kT0, kT0 + 60000, 2, {starts[0], starts[1]}, 1},
        {"exactly the page", 1001, kT0 + 25000, kT0 + 60000, 2, {starts[2], starts[3]}, 0},
        {"one type", 1, kT0, kT0 + 60000, 10, {starts[0], starts[2]}, 0},
        {"no page size: a full page", 1001, kT0, kT0 + 60000, 0, {starts[0], starts[1], starts[2], starts[3]}, 0},
        {"a start equal to the range start is left out", 1001, starts[1], kT0 + 60000, 10, {starts[2], starts[3]}, 0},
        {"an end at the range end is left out", 1001, kT0, starts[3] + 5000, 10, {starts[0], starts[1], starts[2]}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SDCardEventList* list = nullptr;
        SDCardGetSyncEventListByTime(&m_recorder, &list, row.type, row.a, row.c, row.page);
        ASSERT_NE(nullptr, list);
        std::vector<int64_t> got;
        for (int i = 0; i < list->count; ++i) got.push_back(list->events[i].start);
        EXPECT_EQ(row.expected, got);
        EXPECT_EQ(row.hasMore, list->hasMore);
        SDCardFreeBuffer(list->events);
        SDCardFreeBuffer(list);
    }
    SDCardEventList* none = nullptr;
    SDCardGetSyncEventListByTime(&m_recorder, &none, 9, kT0, kT0 + 60000, 10);
    EXPECT_EQ(nullptr, none);  // nothing matches: untouched

    const int64_t gone[] = {starts[1], kT0 + 777};
    EXPECT_EQ(0, SDCardDelEvents(&m_recorder, gone, 2));
    EXPECT_EQ(static_cast<int>(0xC0000001u), SDCardDelEvents(&m_recorder, nullptr, 1));
    SDCardEventList* list = nullptr;
    SDCardGetSyncEventListByTime(&m_recorder, &list, 1001, kT0, kT0 + 60000, 10);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(3, list->count);
    EXPECT_EQ(starts[2], list->events[1].start);
    SDCardFreeBuffer(list->events);
    SDCardFreeBuffer(list);

    // Deleting needs both the lists and the pictures.
    SDCardStop(&m_recorder);
    const int nothumbs = 0;
    info_set_device_features(&nothumbs, 1);
    ASSERT_EQ(0, SDCardStart(&m_recorder, 1, 2));
    EXPECT_EQ(static_cast<int>(0xC0000001u), SDCardDelEvents(&m_recorder, gone, 1));
}

TEST_F(SDCardEventsTest, OfflineGapsFollowTheClock) {
    StartWithStores();
    SDCardWriteUploadEvent(&m_recorder, kT0, 1, 1);  // another kind: only logged
    SDCardWriteUploadEvent(&m_recorder, 12345, 1, 2);  // no valid time
    EXPECT_FALSE(GapFileExists());

    SDCardWriteUploadEvent(&m_recorder, kT0, 1, 2);
    SDCardWriteUploadEvent(&m_recorder, kT0 + 5000, 1, 2);  // already open
    ASSERT_EQ(1u, ReadGaps().size());
    EXPECT_EQ(kT0, ReadGaps()[0].end);
    for (int64_t step : {30000, 60000}) {
        SCOPED_TRACE(step);
        Board::Clock::Advance(30000000);
        ASSERT_TRUE(TestSupport::Eventually([&] { return ReadGaps().at(0).end == kT0 + step; }));
    }
    SDCardWriteUploadEvent(&m_recorder, kT0 + 75000, 0, 2);
    SDCardWriteUploadEvent(&m_recorder, kT0 + 400000, 1, 2);
    SDCardWriteUploadEvent(&m_recorder, kT0 + 410000, 0, 2);
    const std::vector<SDCardGapRecord> gaps = ReadGaps();
    ASSERT_EQ(2u, gaps.size());
    EXPECT_EQ(kT0, gaps[0].start);
    EXPECT_EQ(kT0 + 75000, gaps[0].end);
    EXPECT_EQ(kSDCardGapOffline, gaps[0].type);
    EXPECT_EQ(kT0 + 410000, gaps[1].end);
    // Closed: the timer moves nothing any more.
    Board::Clock::Advance(60000000);
    EXPECT_EQ(kT0 + 75000, ReadGaps()[0].end);

    std::shared_ptr<SDCardTagMgr> tags = SDCardCurrentTagMgr(&m_recorder);
    ASSERT_TRUE(tags);
    EXPECT_EQ(1, tags->WriteLastFrame(kT0 + 5000));
    EXPECT_EQ(kT0 + 5000, tags->ReadLastFrame());
    EXPECT_EQ(1, tags->ResetOfflineEvent());
    EXPECT_EQ(0, tags->ReadLastFrame());
    std::vector<SDCardGapRecord> left;
    EXPECT_EQ(0, tags->GetGapList(&left, kSDCardGapOffline));
    EXPECT_TRUE(left.empty());
}

TEST_F(SDCardEventsTest, EventPicturesBesideTheRecordings) {
    StartWithStores();
    const std::vector<uint8_t> jpeg = SDCardTest::Payload(3000, 9);
    struct Row {
        const char* what;
        const char* tz;
        int define;  // product definition, 0 none
        bool utcFolder;
    };
    const Row rows[] = {
        {"local folders", "EST5", 0, false},
        {"UTC folders with definition 2", "EST5", 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::setenv("TZ", row.tz, 1);
        ::tzset();
        info_set_device_product_define(&row.define, 1);
        const int64_t t = kT0 + 7000;
        SDCardSyncEventInfo e{t, t + 4000, 2, jpeg.data(), static_cast<int32_t>(jpeg.size())};
        ASSERT_EQ(0, SDCardWriteSyncEvent(&m_recorder, &e));
        const std::string raw = m_recorder.Manager().GetRawDataPath();
        const std::string where = SDCardThumbName(SDCardHourFolderIn(raw, t, row.utcFolder), t);
        EXPECT_TRUE(cg_file_exists(where.c_str())) << where;

        SDCardThumbData got{};
        ASSERT_EQ(0, SDCardGetEventThumb(&m_recorder, &got, 0, t));
        ASSERT_EQ(static_cast<int32_t>(jpeg.size()), got.length);
        EXPECT_EQ(0, std::memcmp(jpeg.data(), got.data, jpeg.size()));
        SDCardFreeBuffer(got.data);

        const int64_t times[] = {t};
        EXPECT_EQ(0, SDCardDelEvents(&m_recorder, times, 1));
        EXPECT_FALSE(cg_file_exists(where.c_str()));
        EXPECT_EQ(0, SDCardDelEvents(&m_recorder, times, 1));  // already gone: still done
        SDCardThumbData missing{};
        EXPECT_EQ(static_cast<int>(0xC0000001u), SDCardGetEventThumb(&m_recorder, &missing, 0, t));
        EXPECT_EQ(nullptr, missing.data);
    }
    // Time 0 is now's folder and the name "0.jpg".
    SDCardSyncEventInfo zero{0, 0, 2, jpeg.data(), 10};
    SDCardWriteSyncEvent(&m_recorder, &zero);
    const std::string raw = m_recorder.Manager().GetRawDataPath();
    EXPECT_TRUE(cg_file_exists(SDCardThumbName(SDCardHourFolder(raw, kT0), 0).c_str()));
    SDCardThumbData got{};
    EXPECT_EQ(0, SDCardGetEventThumb(&m_recorder, &got, 0, 0));
    EXPECT_EQ(10, got.length);
    SDCardFreeBuffer(got.data);

    SDCardStop(&m_recorder);
    EXPECT_EQ(static_cast<int>(0xC0000001u), SDCardGetEventThumb(&m_recorder, &got, 0, 0));
}

TEST_F(SDCardEventsTest, AFullCardKeepsTheMarkAndThePictureBefore) {
    StartWithStores();
    std::shared_ptr<SDCardTagMgr> tags = SDCardCurrentTagMgr(&m_recorder);
    ASSERT_TRUE(tags);
    const std::vector<uint8_t> jpeg = SDCardTest::Payload(3000, 4);
    const std::vector<uint8_t> bigger = SDCardTest::Payload(30000, 5);
    const int64_t t = kT0 + 7000;
    const bool ran = TestSupport::OnSmallDisk(kHome, 16384, [&] {
        ASSERT_EQ(1, tags->WriteLastFrame(kT0 + 5000));
        SDCardSyncEventInfo first{t, t + 4000, 2, jpeg.data(), static_cast<int32_t>(jpeg.size())};
        ASSERT_EQ(0, SDCardWriteSyncEvent(&m_recorder, &first));
        // A second picture for the same event fills the card part-way.
        SDCardSyncEventInfo second{t, t + 4000, 2, bigger.data(), static_cast<int32_t>(bigger.size())};
        SDCardWriteSyncEvent(&m_recorder, &second);
        SDCardThumbData got{};
        ASSERT_EQ(0, SDCardGetEventThumb(&m_recorder, &got, 0, t));
        EXPECT_EQ(std::vector<uint8_t>(got.data, got.data + got.length), jpeg);
        SDCardFreeBuffer(got.data);

        // No room at all: the mark before stays readable.
        TestSupport::FillDisk(std::string(kHome) + "/filler");
        EXPECT_EQ(0, tags->WriteLastFrame(kT0 + 9000));
        EXPECT_EQ(kT0 + 5000, tags->ReadLastFrame());
        EXPECT_FALSE(cg_path_exists((std::string(kHome) + kSDCardLastFrameFile + "$$$$").c_str()));
    });
    if (!ran) GTEST_SKIP() << "no mount namespace for the small disk";
}

TEST_F(SDCardEventsTest, EventStatusHoldsFifteenSeconds) {
    EXPECT_EQ(0, GetEventStatus(&m_recorder));
    SetEventStatus(&m_recorder, 0, 40);  // no such bit
    EXPECT_EQ(0, GetEventStatus(&m_recorder));
    SetEventStatus(&m_recorder, 0, 3);
    EXPECT_EQ(1, GetEventStatus(&m_recorder));
    SetEventStatus(&m_recorder, 1, 3);
    Board::Clock::Advance(14999000);
    EXPECT_EQ(1, GetEventStatus(&m_recorder));
    Board::Clock::Advance(1000);
    EXPECT_EQ(1, GetEventStatus(&m_recorder));  // the first call 15 s on
    EXPECT_EQ(0, GetEventStatus(&m_recorder));  // and then no more
    SetEventStatus(&m_recorder, 0, 5);
    UnSetPulseEventStatus(&m_recorder);  // the first call clears the mask
    SetEventStatus(&m_recorder, 0, 6);
    UnSetPulseEventStatus(&m_recorder);  // later calls do nothing
    Board::Clock::Advance(20000000);
    EXPECT_EQ(1, GetEventStatus(&m_recorder));
    // Leave the process-wide status quiet again.
    SetEventStatus(&m_recorder, 1, 5);
    SetEventStatus(&m_recorder, 1, 6);
    Board::Clock::Advance(15000000);
    GetEventStatus(&m_recorder);
    EXPECT_EQ(0, GetEventStatus(&m_recorder));
}

// Recordings kT0..+60 s and +240..+300 s; gaps A [+10, +30] s, X [+120,
// +150] s where nothing was recorded, B [+250, +270] s.
class SDCardOfflineReadTest : public SDCardEventsTest {
protected:
    void SetUp() override {
        SDCardEventsTest::SetUp();
        StartWithStores();
        Record(kT0, kT0 + 60000);
        Record(kT0 + 240000, kT0 + 300000);
        for (auto gap : {std::pair<int64_t, int64_t>{10000, 30000}, {120000, 150000}, {250000, 270000}}) {
            SDCardWriteUploadEvent(&m_recorder, kT0 + gap.first, 1, 2);
            SDCardWriteUploadEvent(&m_recorder, kT0 + gap.second, 0, 2);
        }
        Board::Clock::SetWallUs((kT0 + 7200000) * 1000);
        tags_ = SDCardCurrentTagMgr(&m_recorder);
        ASSERT_TRUE(tags_);
    }

    // The key frames a handle gives until its end; the mark after each.
    std::vector<int64_t> Keys(SDCardReadHandle* r, bool* marked) {
        std::vector<int64_t> keys;
        SDCardReadFrame f{};
        *marked = true;
        while (SDCardReadData(&m_recorder, r, nullptr, &f) == 0) {
            if (f.frameType != 'I') continue;
            keys.push_back(f.utcMs);
            if (tags_->ReadLastFrame() != f.utcMs) *marked = false;
        }
        return keys;
    }

    std::shared_ptr<SDCardTagMgr> tags_;
};

TEST_F(SDCardOfflineReadTest, WalksTheGapsAndKeepsItsPlace) {
    SDCardReadHandle* r = SDCardStartRead(&m_recorder, 0, 1);
    ASSERT_NE(nullptr, r);
    bool marked = false;
    std::vector<int64_t> keys = Keys(r, &marked);
    SDCardStopRead(r);
    ASSERT_FALSE(keys.empty());
    EXPECT_TRUE(marked);  // every key frame inside a gap rewrote the mark
    EXPECT_EQ(kT0 + 10000, keys.front());
    EXPECT_EQ(kT0 + 30000, keys.back());
    // Gap X cannot be read: the mark went on to gap B.
    EXPECT_EQ(kT0 + 250000, tags_->ReadLastFrame());
    ASSERT_EQ(3u, ReadGaps().size());

    // The next handle starts 3 s before the mark and ends the walk.
    r = SDCardStartRead(&m_recorder, 0, 1);
    ASSERT_NE(nullptr, r);
    keys = Keys(r, &marked);
    SDCardStopRead(r);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(kT0 + 247000, keys.front());
    EXPECT_EQ(kT0 + 270000, keys.back());
    EXPECT_FALSE(GapFileExists());
    EXPECT_EQ(0, tags_->ReadLastFrame());
    EXPECT_EQ(nullptr, SDCardStartRead(&m_recorder, 0, 1));  // nothing left
}

TEST_F(SDCardOfflineReadTest, WhereTheUploadStarts) {
    ASSERT_EQ(0, ConfigFileGetOps()->Init("/etc/conf"));
    struct Row {
        const char* what;
        int64_t mark, start, reset;
        int64_t firstKey;  // 0: no handle and the gaps reset
    };
    const Row rows[] = {
        {"mark 2 s before a gap's end: the gap again", kT0 + 28000, 0, 0, kT0 + 10000},
        {"mark 10 s before a gap's end: 3 s before the mark", kT0 + 20000, 0, 0, kT0 + 17000},
        {"a later start time counts too", 0, kT0 + 20000, 0, kT0 + 17000},
        {"a mark inside an unrecorded gap moves on", kT0 + 125000, 0, 0, 0},
        {"reset time after every gap", 0, 0, kT0 + 900000, 0},
        {"start time after every gap", 0, kT0 + 900000, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(0, ConfigFileGetOps()->SetParam(117, &row.reset, 8));
        tags_->WriteLastFrame(row.mark);
        SDCardReadHandle* r = SDCardStartRead(&m_recorder, row.start, 1);
        if (row.firstKey == 0) {
            EXPECT_EQ(nullptr, r);
        } else {
            ASSERT_NE(nullptr, r);
            SDCardReadFrame f{};
            ASSERT_EQ(0, SDCardReadData(&m_recorder, r, nullptr, &f));
            EXPECT_EQ(row.firstKey, f.utcMs);
            SDCardStopRead(r);
        }
    }
    // The unrecorded gap's row moved the mark to gap B; the last rows
    // deleted the list.
    EXPECT_FALSE(GapFileExists());
    const int64_t zero = 0;
    ConfigFileGetOps()->SetParam(117, &zero, 8);
}

std::atomic<int> g_formatResult{0};
std::atomic<int64_t> g_formatCalledUs{0};
int FormatCard() {
    g_formatCalledUs = Board::Clock::MonotonicUs();
    return g_formatResult;
}

TEST_F(SDCardEventsTest, FormattingTheCard) {
    EXPECT_EQ(1, SetStorageFormat(&m_recorder));  // no format operation: nothing to do, nothing stopped
    EXPECT_EQ(0, m_stops.load());
    cc_product_callbacks table{};
    table.cc_product_storage_format_cb = &FormatCard;
    cc_set_device(&table);
    for (int result : {0, -1}) {
        SCOPED_TRACE(result);
        g_formatResult = result;
        g_formatCalledUs = 0;
        m_stops = 0;
        int answer = -2;
        std::thread formatter([&] { answer = SetStorageFormat(&m_recorder); });
        // The format waits a second of seam time after stopping the recording.
        ASSERT_TRUE(TestSupport::Eventually([&] {
            Board::Clock::Advance(100000);
            return g_formatCalledUs != 0;
        }));
        formatter.join();
        // The recorder's handed-in stop ended the recording first.
        EXPECT_EQ(1, m_stops.load());
        EXPECT_GE(g_formatCalledUs.load() - m_stoppedUs.load(), 1000000);
        EXPECT_EQ(result < 0 ? 0 : 1, answer);
    }
}

// SDCardStop drops the stores while other threads are inside them.
TEST_F(SDCardEventsTest, StopWhileQueriesRun) {
    StartWithStores();
    const std::vector<uint8_t> jpeg = SDCardTest::Payload(200, 1);
    SDCardSyncEventInfo e{kT0 + 1000, kT0 + 2000, 1, jpeg.data(), 200};
    SDCardWriteSyncEvent(&m_recorder, &e);
    std::vector<std::thread> threads;
    for (int kind = 0; kind < 4; ++kind) {
        threads.emplace_back([this, kind] {
            for (int i = 0; i < 200; ++i) {
                if (kind == 0) {
                    SDCardEventList* list = nullptr;
                    SDCardGetSyncEventListByTime(&m_recorder, &list, 1001, kT0, kT0 + 60000, 10);
                    if (list) {
                        SDCardFreeBuffer(list->events);
                        SDCardFreeBuffer(list);
                    }
                } else if (kind == 1) {
                    SDCardThumbData got{};
                    if (SDCardGetEventThumb(&m_recorder, &got, 0, kT0 + 1000) == 0) SDCardFreeBuffer(got.data);
                } else if (kind == 2) {
                    SDCardSectionList* sections = nullptr;
                    if (SDCardGetSectionList(&m_recorder, kT0, kT0 + 60000, 0, &sections) == 0) SDCardFreeSectionList(&sections);
                } else {
                    SDCardWriteTag(&m_recorder, kT0 + i, 1, 2);
                    SDCardWriteTag(&m_recorder, kT0 + i + 1, 0, 2);
                    SDCardEventInfo* events = nullptr;
                    int count = 0;
                    SDCardGetEventList(&m_recorder, &events, &count);
                    SDCardFreeBuffer(events);
                }
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        SDCardStop(&m_recorder);
        SDCardStart(&m_recorder, 1, 2);
    }
    for (std::thread& t : threads) t.join();
}

}  // namespace
