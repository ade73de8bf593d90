#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "src/base/src/Execute.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/board/journal.h"

namespace {

TEST(Execute, GivesTheFirstLineAndJournalsTheCommand) {
    char buf[64] = "untouched";
    ASSERT_TRUE(Base::Execute("printf 'ok\\r\\n'", buf, sizeof buf));
    EXPECT_STREQ(buf, "ok");
    auto lines = Board::ReadJournal();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "cmd printf 'ok\\r\\n'"), lines.end());
}

TEST(Execute, LineCases) {
    struct Case {
        const char* command;
        int size;
        const char* expected;
    } cases[] = {
        {"printf 'first\\nsecond\\n'", 64, "first"},
        {"printf 'a\\rb\\nc'", 64, "a"},
        {"printf 'no newline'", 64, "no newline"},
        {"printf '0123456789\\n'", 5, "0123"},  // at most size - 1 characters
        {"printf '\\n'", 64, ""},
        {"true; echo $?", 64, "0"},  // exit codes are read as printed text
        {"false; echo $?", 64, "1"},
        {"yes | head -c 200000", 4, "y"},  // output left unread is dropped
    };
    for (const auto& c : cases) {
        char buf[64];
        std::memset(buf, 'Q', sizeof buf);
        EXPECT_TRUE(Base::Execute(c.command, buf, c.size)) << c.command;
        EXPECT_STREQ(buf, c.expected) << c.command;
    }
}

TEST(Execute, SilentCommandLeavesTheBufferUntouched) {
    for (const char* command : {"true", "exit 3", "no_such_program_anywhere 2>/dev/null"}) {
        char buf[16] = "keep";
        EXPECT_TRUE(Base::Execute(command, buf, sizeof buf)) << command;
        EXPECT_STREQ(buf, "keep") << command;
    }
    EXPECT_FALSE(Base::Execute(nullptr, nullptr, 0));
    EXPECT_TRUE(Base::Execute("true", nullptr, 0));
}

TEST(Execute, QuotedOutsideInputStaysData) {
    const std::string hostile = "x'; echo injected; '";
    char buf[64] = "";
    ASSERT_TRUE(Base::Execute(("printf '%s\\n' " + Board::ShellQuote(hostile)).c_str(), buf,
                              sizeof buf));
    EXPECT_EQ(std::string(buf), hostile);
}

// pelux ignores SIGPIPE; a script must still start with the default action.
TEST(Execute, ChildDoesNotInheritAnIgnoredSigpipe) {
    struct sigaction old {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    char buf[64] = "";
    bool ran = Base::Execute("grep SigIgn /proc/self/status", buf, sizeof buf);
    sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(ran);
    const char* hex = std::strchr(buf, ':');
    ASSERT_NE(hex, nullptr) << buf;
    unsigned long long mask = std::strtoull(hex + 1, nullptr, 16);
    EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << buf;
}

}  // namespace
