#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/manager/ConfigManager.h"
#include "src/manager/UserManager.h"
#include "tests/manager/config_test_util.h"
#include "tests/support/test_board.h"

namespace {

using Manager::CConfigManager;
using Manager::CUserManager;
using namespace ConfigTest;

class UserManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Remove(kMain);
        Remove(kBackup);
        TestSupport::WriteBoardFile(kDefaults, R"({"Volume": 5})");
        TestSupport::WriteBoardFile(kUserDefaults,
                                    R"([{"Username": "admin", "Password": "first"}])");
    }

    // A configuration manager over the board's files, loaded, no saver.
    std::shared_ptr<CConfigManager> Config() {
        auto config = std::make_shared<CConfigManager>(ConfigTest::kPaths);
        config->Load();
        return config;
    }

    static Json::Value Names(CUserManager& users) {
        Json::Value names("stale");
        EXPECT_TRUE(users.GetUserList(names));
        return names;
    }

    static std::string Password(CUserManager& users, const char* user) {
        std::string password = "<none>";
        if (!users.GetPassword(user, password)) return "<false>";
        return password;
    }

    Board::Clock::ManualScope clock_;
};

TEST_F(UserManagerTest, EmptyConfigurationFallsBackToTheDefaultUsers) {
    for (const char* main : {"", "{}"}) {
        SCOPED_TRACE(main);
        TestSupport::WriteBoardFile(kMain, main);
        auto config = Config();
        CUserManager users(ConfigTest::kPaths, config);
        EXPECT_TRUE(users.Start());
        EXPECT_EQ(FromText(R"(["admin"])"), Names(users));
        EXPECT_EQ("first", Password(users, "admin"));

        // Storing a change creates the item in the configuration file.
        EXPECT_TRUE(users.SetPassword("admin", "second"));
        EXPECT_EQ("second", Password(users, "admin"));
        ASSERT_TRUE(config->WriteToFile());
        EXPECT_EQ(FromText(R"([{"Username": "admin", "Password": "second"}])"),
                  Parse(kMain)["User"]);
        Remove(kMain);
        Remove(kBackup);
    }
}

TEST_F(UserManagerTest, FirstOfDuplicateNamesIsTheAccountAndRestoreReloadsTheItem) {
    TestSupport::WriteBoardFile(kMain, R"({"User": [
        {"Username": "op", "Password": "one", "Role": "x"},
        {"Username": "op", "Password": "two"},
        {"Username": "viewer", "Password": "three"}]})");
    auto config = Config();
    CUserManager users(ConfigTest::kPaths, config);
    users.Start();
    EXPECT_EQ(FromText(R"(["op", "op", "viewer"])"), Names(users));
    EXPECT_EQ("one", Password(users, "op"));

    EXPECT_TRUE(users.SetPassword("op", "new"));
    Json::Value stored;
    ASSERT_TRUE(config->GetConfig(stored, "User"));
    EXPECT_EQ(FromText(R"([
        {"Username": "op", "Password": "new", "Role": "x"},
        {"Username": "op", "Password": "two"},
        {"Username": "viewer", "Password": "three"}])"),
              stored);

    // Restore reads the stored item again, not the defaults file.
    TestSupport::WriteBoardFile(kUserDefaults, R"([{"Username": "other", "Password": "p"}])");
    EXPECT_TRUE(users.Restore());
    EXPECT_EQ("new", Password(users, "op"));

    for (const char* unknown : {"nobody", "OP", "op ", ""}) {
        SCOPED_TRACE(unknown);
        EXPECT_FALSE(users.SetPassword(unknown, "x"));
        EXPECT_EQ("<false>", Password(users, unknown));
    }
    EXPECT_FALSE(users.SetPassword(nullptr, "x"));
    EXPECT_FALSE(users.SetPassword("op", nullptr));
    EXPECT_EQ("<false>", Password(users, nullptr));
}

TEST_F(UserManagerTest, MisshapenAccountsNeverBreakLookups) {
    struct Case {
        const char* item;         // the "User" item
        const char* names;        // the expected list
        const char* adminPassword;
    };
    const Case cases[] = {
        // Not a usable list: the defaults file answers.
        {"5", R"(["admin"])", "first"},
        {R"([7, {"Username": "admin", "Password": "mine"}])", R"(["admin"])", "first"},
        {R"([{"Username": 3}])", R"(["admin"])", "first"},
        // A usable list keeps odd entries but lists only accounts.
        {R"([{"Username": "admin"}, 7, "x", {"Password": "p"}])", R"(["admin"])", ""},
        {R"([{"Username": "admin", "Password": {"a": 1}}])", R"(["admin"])", "<false>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        TestSupport::WriteBoardFile(kMain, std::string(R"({"User": )") + c.item + "}");
        auto config = Config();
        CUserManager users(ConfigTest::kPaths, config);
        users.Start();
        EXPECT_EQ(FromText(c.names), Names(users));
        EXPECT_EQ(c.adminPassword, Password(users, "admin"));
    }

    // No accounts anywhere: an empty list and every lookup fails.
    Remove(kUserDefaults);
    TestSupport::WriteBoardFile(kMain, "{}");
    CUserManager users(ConfigTest::kPaths, Config());
    users.Start();
    EXPECT_EQ(Json::Value(Json::arrayValue), Names(users));
    EXPECT_FALSE(users.SetPassword("admin", "x"));
}

TEST_F(UserManagerTest, SavedAccountsAreOwnerOnlyAndPasswordsNeverLogged) {
    const std::string secret = "Pw-7f3c9e21-never-logged";
    TestSupport::WriteBoardFile(kUserDefaults,
                                R"([{"Username": "admin", "Password": "Dflt-93ab05"}])");
    Base::LogSetFileOutput(false);  // every line to the console, unfiltered
    testing::internal::CaptureStdout();
    {
        auto config = std::make_shared<CConfigManager>(ConfigTest::kPaths);
        config->Start();
        CUserManager users(ConfigTest::kPaths, config);
        users.Start();
        EXPECT_TRUE(users.SetPassword("admin", secret.c_str()));
        // Written at once; the next change waits for the saver's spacing
        // and is written by Stop, over a backup of the first.
        EXPECT_TRUE(config->WaitSaverStats([](const auto& s) { return s.saved == 1; }, 5000));
        EXPECT_TRUE(users.SetPassword("admin", (secret + "2").c_str()));
        std::string got;
        users.GetPassword("admin", got);
        users.Restore();
        config->Stop();
    }
    std::string log = testing::internal::GetCapturedStdout();
    Base::LogSetFileOutput(true);
    EXPECT_NE(std::string::npos, log.find("start save config")) << "the log was captured";
    EXPECT_EQ(std::string::npos, log.find(secret));
    EXPECT_EQ(std::string::npos, log.find("Dflt-93ab05"));
    EXPECT_EQ(secret + "2", Parse(kMain)["User"][0]["Password"].asString());
    EXPECT_EQ(0600, Mode(kMain));
    EXPECT_EQ(0600, Mode(kBackup));
}

}  // namespace
