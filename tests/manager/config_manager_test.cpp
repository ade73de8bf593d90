#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/clock.h"
#include "src/manager/ConfigManager.h"
#include "tests/manager/config_test_util.h"
#include "tests/support/test_board.h"

namespace {

using Manager::CConfigManager;
using namespace ConfigTest;

constexpr int kWaitMs = 5000;

// Moves the manual clock on in saver spacings until the saver's counters
// satisfy done. The saver measures each wait from when it begins, which may
// be just after an advance, so one step is not always enough.
template <class Done>
bool AdvanceUntil(CConfigManager& m, Done done) {
    for (int step = 0; step < 50; ++step) {
        Board::Clock::Advance(int64_t{CConfigManager::kSaveSpacingMs} * 1000);
        if (m.WaitSaverStats(done, 100)) return true;
    }
    return false;
}

class ConfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Remove(kMain);
        Remove(kBackup);
        TestSupport::WriteBoardFile(kDefaults,
                                    R"({"RemoteChannel": [], "Volume": 5, "Name": "cam"})");
    }

    static Json::Value Item(CConfigManager& m, const char* name) {
        Json::Value out("absent");
        m.GetConfig(out, name);
        return out;
    }

    Board::Clock::ManualScope clock_;
};

TEST_F(ConfigManagerTest, MainFileServesItemsAndDefaultsFillTheRest) {
    TestSupport::WriteBoardFile(kMain,
                                "// written by hand\n{\"Volume\": 9, /* kept */ \"Extra\": [1]}");
    CConfigManager m(ConfigTest::kPaths);
    EXPECT_TRUE(m.Load());
    EXPECT_EQ(Json::Value(9), Item(m, "Volume"));
    EXPECT_EQ(Json::Value("cam"), Item(m, "Name"));  // from the defaults
    Json::Value out("untouched");
    EXPECT_FALSE(m.GetConfig(out, "Missing"));
    EXPECT_FALSE(m.GetConfig(out, nullptr));
    EXPECT_EQ(Json::Value("untouched"), out);
    EXPECT_TRUE(m.GetDefaultConfig(out, "Volume"));
    EXPECT_EQ(Json::Value(5), out);
    EXPECT_FALSE(m.IsDirty());
    EXPECT_FALSE(m.WriteToFile());  // nothing changed, nothing written
    EXPECT_TRUE(Exists(kMain));
    EXPECT_FALSE(Exists(kBackup));
}

// The folders come from the one who builds the manager (the device box in
// the product): nothing of the usual folders is read or written.
TEST_F(ConfigManagerTest, TheFoldersGivenAreTheOnesUsed) {
    TestSupport::WriteBoardFile(kMain, R"({"Volume": 1})");
    TestSupport::WriteBoardFile("/data/app/config.default.json", R"({"Name": "other", "Volume": 2})");
    TestSupport::WriteBoardFile("/data/conf/config.json", R"({"Volume": 3})");
    CConfigManager m(Manager::ManagerPaths{"/data/app", "/data/conf"});
    EXPECT_TRUE(m.Load());
    EXPECT_EQ(Json::Value(3), Item(m, "Volume"));
    EXPECT_EQ(Json::Value("other"), Item(m, "Name"));
    m.SetConfig(Json::Value(4), "Volume");
    EXPECT_TRUE(m.WriteToFile());
    EXPECT_EQ(Json::Value(4), Parse("/data/conf/config.json")["Volume"]);
    EXPECT_EQ(Json::Value(3), Parse("/data/conf/config_bak.json")["Volume"]);
    EXPECT_EQ(Json::Value(1), Parse(kMain)["Volume"]);
    EXPECT_FALSE(Exists(kBackup));
}

TEST_F(ConfigManagerTest, UnusableMainFallsBackToTheBackupWhichTheNextSaveKeeps) {
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const std::string unusable[] = {"{\"Volume\": ", "", "[1, 2]", "\"text\"", "42",
                                    "{\"Volume\": " + deep + "}"};
    for (const std::string& main : unusable) {
        SCOPED_TRACE(main.substr(0, 40));
        TestSupport::WriteBoardFile(kMain, main);
        TestSupport::WriteBoardFile(kBackup, R"({"Volume": 7})");
        CConfigManager m(ConfigTest::kPaths);
        EXPECT_TRUE(m.Load());
        EXPECT_EQ(Json::Value(7), Item(m, "Volume"));
        EXPECT_FALSE(Exists(kMain));
        EXPECT_FALSE(m.IsDirty());

        // No main file to rotate: the good backup stays.
        m.SetConfig(Json::Value(8), "Volume");
        ASSERT_TRUE(m.WriteToFile());
        EXPECT_EQ(FromText(R"({"Volume": 8})"), Parse(kMain));
        EXPECT_EQ(FromText(R"({"Volume": 7})"), Parse(kBackup));
        // The save after that rotates.
        m.SetConfig(Json::Value(10), "Volume");
        ASSERT_TRUE(m.WriteToFile());
        EXPECT_EQ(FromText(R"({"Volume": 10})"), Parse(kMain));
        EXPECT_EQ(FromText(R"({"Volume": 8})"), Parse(kBackup));
        Remove(kMain);
        Remove(kBackup);
    }
}

TEST_F(ConfigManagerTest, WithoutFilesOnlyDefaultsAreServed) {
    CConfigManager m(ConfigTest::kPaths);
    EXPECT_FALSE(m.Load());
    EXPECT_EQ(Json::Value(5), Item(m, "Volume"));
    EXPECT_EQ(Json::Value(Json::arrayValue), Item(m, "RemoteChannel"));
    // The first change creates the main file, and no backup.
    m.SetConfig(Json::Value("door"), "Name");
    ASSERT_TRUE(m.WriteToFile());
    EXPECT_EQ(FromText(R"({"Name": "door"})"), Parse(kMain));
    EXPECT_FALSE(Exists(kBackup));
}

TEST_F(ConfigManagerTest, UnusableDefaultsGiveNothing) {
    const char* defaults[] = {nullptr, "[1]", "{\"Volume\": 5"};
    for (const char* text : defaults) {
        SCOPED_TRACE(text ? text : "missing");
        Remove(kDefaults);
        if (text) TestSupport::WriteBoardFile(kDefaults, text);
        CConfigManager m(ConfigTest::kPaths);
        m.Load();
        Json::Value out("untouched");
        EXPECT_FALSE(m.GetDefaultConfig(out, "Volume"));
        EXPECT_FALSE(m.GetConfig(out, "Volume"));
        EXPECT_EQ(Json::Value("untouched"), out);
    }
}

TEST_F(ConfigManagerTest, SetConfigStoresAndTellsOnlyTheItemsObservers) {
    CConfigManager m(ConfigTest::kPaths);
    m.Load();
    EXPECT_FALSE(m.SetConfig(Json::Value(1), ""));
    EXPECT_FALSE(m.SetConfig(Json::Value(1), nullptr));
    EXPECT_FALSE(m.IsDirty());

    EXPECT_FALSE(m.SetConfig(Json::Value(3), "Volume"));  // stored, nobody observes
    EXPECT_TRUE(m.IsDirty());
    EXPECT_EQ(Json::Value(3), Item(m, "Volume"));

    std::vector<std::pair<std::string, Json::Value>> calls;
    int handle = 0;
    ASSERT_TRUE(m.Attach(
        [&](const char* name, const Json::Value& value) {
            calls.emplace_back(name, value);
            // Observers run without a manager lock held.
            m.SetConfig(value, "VolumeCopy");
        },
        "Volume", &handle));
    EXPECT_EQ(1, handle);
    EXPECT_TRUE(calls.empty());  // attaching does not call

    Json::Value v;
    v["level"] = 4;
    EXPECT_TRUE(m.SetConfig(v, "Volume"));
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("Volume", calls[0].first);
    EXPECT_EQ(v, calls[0].second);
    EXPECT_EQ(v, Item(m, "VolumeCopy"));
    EXPECT_TRUE(m.ApplyConfigItem("Volume"));
    EXPECT_EQ(2u, calls.size());

    EXPECT_TRUE(m.Detach("Volume", handle));
    EXPECT_FALSE(m.SetConfig(Json::Value(6), "Volume"));  // signal left, nobody in it
    EXPECT_EQ(2u, calls.size());
}

TEST_F(ConfigManagerTest, ThirtyThirdObserverGetsHandleZeroAndDetachAlwaysAnswersTrue) {
    CConfigManager m(ConfigTest::kPaths);
    int handle = -1;
    auto observer = [](const char*, const Json::Value&) {};
    for (int i = 1; i <= 32; ++i) {
        ASSERT_TRUE(m.Attach(observer, "Name", &handle));
        EXPECT_EQ(i, handle);
    }
    EXPECT_TRUE(m.Attach(observer, "Name", &handle));
    EXPECT_EQ(0, handle);
    for (int h : {0, 999, 5, 5}) EXPECT_TRUE(m.Detach("Name", h));
    EXPECT_TRUE(m.Detach("Nothing", 1));
    EXPECT_TRUE(m.Attach(observer, "Name", &handle));
    EXPECT_EQ(33, handle);

    handle = -1;
    EXPECT_FALSE(m.Attach(observer, "", &handle));
    EXPECT_FALSE(m.Attach(observer, nullptr, &handle));
    EXPECT_EQ(-1, handle);
    EXPECT_FALSE(m.Detach("", 1));
    EXPECT_FALSE(m.Detach(nullptr, 1));
    // An empty observer would abort when the item changes.
    EXPECT_FALSE(m.Attach(Manager::IConfigManager::Observer(), "Name", &handle));
    EXPECT_EQ(0, handle);
}

TEST_F(ConfigManagerTest, RestoreWritesTheDefaultsWithoutCallingObservers) {
    TestSupport::WriteBoardFile(kMain, R"({"Volume": 9, "Old": true})");
    CConfigManager m(ConfigTest::kPaths);
    m.Load();
    int calls = 0, handle = 0;
    m.Attach([&](const char*, const Json::Value&) { ++calls; }, "Volume", &handle);
    EXPECT_TRUE(m.Restore());
    EXPECT_EQ(0, calls);
    EXPECT_EQ(Json::Value(5), Item(m, "Volume"));
    EXPECT_EQ(Json::Value("absent"), Item(m, "Old"));
    ASSERT_TRUE(m.WriteToFile());
    EXPECT_EQ(Parse(kDefaults), Parse(kMain));

    // Without defaults the saved configuration is empty, not the old one.
    Remove(kDefaults);
    CConfigManager bare(ConfigTest::kPaths);
    bare.Load();
    bare.Restore();
    ASSERT_TRUE(bare.WriteToFile());
    EXPECT_EQ(Json::Value(Json::objectValue), Parse(kMain));
}

TEST_F(ConfigManagerTest, SavedFilesAreOwnerOnly) {
    TestSupport::WriteBoardFile(kMain, R"({"Volume": 1})");
    ::chmod(TestSupport::BoardFile(kMain).c_str(), 0644);
    CConfigManager m(ConfigTest::kPaths);
    m.Load();
    m.SetConfig(Json::Value(2), "Volume");
    ASSERT_TRUE(m.WriteToFile());
    EXPECT_EQ(0600, Mode(kMain));
    EXPECT_EQ(0600, Mode(kBackup));  // the older file, rotated
}

TEST_F(ConfigManagerTest, SaverWritesAtOnceThenAtMostEveryTenSeconds) {
    CConfigManager m(ConfigTest::kPaths);
    m.Start();
    m.SetConfig(Json::Value(1), "A");
    ASSERT_TRUE(m.WaitSaverStats([](const auto& s) { return s.saved == 1 && s.passes >= 1; },
                                 kWaitMs));
    EXPECT_EQ(FromText(R"({"A": 1})"), Parse(kMain));

    Board::Clock::Advance(1000000);
    uint64_t passes = m.GetSaverStats().passes;
    m.SetConfig(Json::Value(2), "A");
    m.SetConfig(Json::Value(3), "A");
    ASSERT_TRUE(m.WaitSaverStats([&](const auto& s) { return s.passes > passes; }, kWaitMs));
    EXPECT_EQ(1u, m.GetSaverStats().saved);  // too soon after the last save
    EXPECT_TRUE(m.IsDirty());

    ASSERT_TRUE(AdvanceUntil(m, [](const auto& s) { return s.saved >= 2; }));
    EXPECT_EQ(FromText(R"({"A": 3})"), Parse(kMain));  // one write, the last value
    EXPECT_EQ(FromText(R"({"A": 1})"), Parse(kBackup));
    EXPECT_FALSE(m.IsDirty());

    // A change pending at Stop is written before the thread ends.
    m.SetConfig(Json::Value(4), "A");
    m.Stop();
    EXPECT_EQ(FromText(R"({"A": 4})"), Parse(kMain));
    EXPECT_EQ(3u, m.GetSaverStats().saved);
    EXPECT_EQ(0u, m.GetSaverStats().failed);
}

// The child's checks: the exit status names the failing line.
#define CHILD_CHECK(cond)                                                         \
    do {                                                                          \
        if (!(cond)) {                                                            \
            std::fprintf(stderr, "child: check failed at line %d: %s\n", __LINE__, \
                         #cond);                                                  \
            return 1;                                                             \
        }                                                                         \
    } while (0)

int FailedWriteChild(const std::string& big) {
    struct rlimit normal;
    CHILD_CHECK(::getrlimit(RLIMIT_FSIZE, &normal) == 0);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = normal;
    small.rlim_cur = 64;

    CConfigManager m(ConfigTest::kPaths);
    CHILD_CHECK(m.Load());
    m.SetConfig(Json::Value(big), "Big");
    CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    CHILD_CHECK(!m.WriteToFile());
    CHILD_CHECK(m.IsDirty());
    // The previous main file became the backup; the cut main file is gone.
    CHILD_CHECK(Parse(kBackup) == FromText(R"({"Volume": 1})"));
    CHILD_CHECK(!Exists(kMain));
    // Failing again rotates nothing over the good backup.
    CHILD_CHECK(!m.WriteToFile());
    CHILD_CHECK(Parse(kBackup) == FromText(R"({"Volume": 1})"));

    // The saver thread meets the same failure, then retries at its next
    // wake-up once the disk takes the data.
    CHILD_CHECK(m.StartThread());
    m.SetConfig(Json::Value(big), "Big");
    CHILD_CHECK(m.WaitSaverStats([](const auto& s) { return s.failed == 3 && s.passes == 1; },
                                 kWaitMs));
    CHILD_CHECK(m.IsDirty());
    CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &normal) == 0);
    CHILD_CHECK(AdvanceUntil(m, [](const auto& s) { return s.saved >= 1; }));
    CHILD_CHECK(!m.IsDirty());
    m.Stop();
    return 0;
}

TEST_F(ConfigManagerTest, FailedWriteStaysPendingAndIsRetried) {
    TestSupport::WriteBoardFile(kMain, R"({"Volume": 1})");
    const std::string big(4096, 'x');
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(FailedWriteChild(big));
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));

    Json::Value expected = FromText(R"({"Volume": 1})");
    expected["Big"] = big;
    EXPECT_EQ(expected, Parse(kMain));
    EXPECT_EQ(FromText(R"({"Volume": 1})"), Parse(kBackup));
}

}  // namespace
