// The session's ranked locks: a thread may take only a rank above those it
// holds, each thread keeps its own account, and an inversion stops the
// program naming both locks.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "cloudstream/session/SessionLock.h"

namespace {

TEST(SessionLockRank, ATakeMustRankAboveEveryLockHeld) {
    RankedMutex talk(SessionLockRank::kTalk, "talk");
    RankedMutex media(SessionLockRank::kMediaConfig, "media config");
    RankedMutex pictures(SessionLockRank::kPictures, "pictures");
    const int kTalk = talk.Rank();
    const int kMedia = media.Rank();
    const int kPictures = pictures.Rank();
    ASSERT_LT(kTalk, kMedia);
    ASSERT_LT(kMedia, kPictures);

    EXPECT_TRUE(SessionLockCheck::MayTake(kTalk));
    {
        std::lock_guard<RankedMutex> a(talk);
        std::lock_guard<RankedMutex> b(pictures);
        if (!PELUX_LOCK_RANK_CHECK) GTEST_SKIP() << "the check is compiled out";
        EXPECT_EQ(kPictures, SessionLockCheck::HighestHeld());
        EXPECT_FALSE(SessionLockCheck::MayTake(kMedia));  // below one held
        EXPECT_FALSE(SessionLockCheck::MayTake(kPictures));  // the same rank again
        EXPECT_TRUE(SessionLockCheck::MayTake(kPictures + 1));
    }
    // Released out of the order taken, each leaves the account.
    talk.lock();
    media.lock();
    talk.unlock();
    EXPECT_EQ(kMedia, SessionLockCheck::HighestHeld());
    EXPECT_TRUE(SessionLockCheck::MayTake(kPictures));
    EXPECT_FALSE(SessionLockCheck::MayTake(kTalk));
    media.unlock();
    EXPECT_EQ(0, SessionLockCheck::HighestHeld());
    EXPECT_TRUE(SessionLockCheck::MayTake(kTalk));

    // A failed try leaves nothing held.
    {
        std::unique_lock<RankedMutex> held(media);
        std::thread other([&] { EXPECT_FALSE(media.try_lock()); });
        other.join();
    }
    EXPECT_EQ(0, SessionLockCheck::HighestHeld());
}

TEST(SessionLockRank, EachThreadKeepsItsOwnAccount) {
    RankedMutex talk(SessionLockRank::kTalk, "talk");
    RankedMutex pictures(SessionLockRank::kPictures, "pictures");
    std::lock_guard<RankedMutex> held(pictures);
    bool otherMay = false;
    int otherHighest = -1;
    std::thread other([&] {
        otherMay = SessionLockCheck::MayTake(talk.Rank());
        std::lock_guard<RankedMutex> low(talk);
        otherHighest = SessionLockCheck::HighestHeld();
    });
    other.join();
    EXPECT_TRUE(otherMay);
    EXPECT_EQ(talk.Rank(), otherHighest);
}

TEST(SessionLockRankDeathTest, AnInversionStopsTheProgramNamingBothLocks) {
    if (!PELUX_LOCK_RANK_CHECK) GTEST_SKIP() << "the check is compiled out";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            RankedMutex talk(SessionLockRank::kTalk, "talk");
            RankedMutex pictures(SessionLockRank::kPictures, "pictures");
            std::lock_guard<RankedMutex> high(pictures);
            std::lock_guard<RankedMutex> low(talk);
        },
        "lock order broken: talk \\(rank 10\\) taken while holding pictures \\(rank 30\\)");
}

}  // namespace
