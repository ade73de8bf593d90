// Ini files: parsing, lookups, updates and saving.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/unix/cg_ini.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

class Ini : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto* ini : made_) cg_ini_destroy(ini);
    }
    cg_ini* Make(const std::string& path) {
        cg_ini* ini = nullptr;
        EXPECT_EQ(CG_OK, cg_ini_create(&ini, path.c_str()));
        made_.push_back(ini);
        return ini;
    }
    cg_ini* Load(const std::string& path, const std::string& content) {
        WriteBoardFile(path, content);
        cg_ini* ini = Make(path);
        EXPECT_EQ(CG_OK, cg_ini_load(ini));
        return ini;
    }
    std::string Get(cg_ini* ini, const char* section, const char* key, const char* def = "<none>") {
        char buf[8192];
        return cg_ini_get_string(ini, section, key, buf, sizeof buf, def);
    }

    std::vector<cg_ini*> made_;
};

TEST_F(Ini, ParsesSectionsKeysAndSkipsOtherLines) {
    cg_ini* ini = Load("/etc/conf/parse.ini",
                       "a = 1\n"
                       "[Net]\n"
                       "ip=1.2.3.4\n"
                       "=skipped\n"
                       "no equals here\n"
                       "# comment=1\n"
                       "  \t[Wifi]  \r\n"
                       "ssid\t=  home net \t\r\n"
                       "[broken\n"
                       "after=broken\n"
                       "[]\n"
                       "empty=default\n"
                       "[net]\n"
                       "mask=255.0.0.0\n");
    EXPECT_EQ("1", Get(ini, "", "a"));
    EXPECT_EQ("1", Get(ini, nullptr, "A"));
    EXPECT_EQ("1.2.3.4", Get(ini, "NET", "IP"));
    EXPECT_EQ("255.0.0.0", Get(ini, "Net", "mask"));
    EXPECT_EQ("home net", Get(ini, "Wifi", "ssid"));
    // A header without ']' leaves the section as it was.
    EXPECT_EQ("broken", Get(ini, "Wifi", "after"));
    EXPECT_EQ("default", Get(ini, "", "empty"));
    EXPECT_EQ("<none>", Get(ini, "", "no equals here"));
    EXPECT_EQ("<none>", Get(ini, "", "# comment"));
    EXPECT_EQ("<none>", Get(ini, "", ""));

    // The stored form of a name is the first one seen; order is kept.
    cg_ini_set_string(ini, "NEW", "k", "v");
    ASSERT_EQ(CG_OK, cg_ini_save(ini));
    EXPECT_EQ("a=1\nempty=default\n\n"
              "[Net]\nip=1.2.3.4\nmask=255.0.0.0\n\n"
              "[Wifi]\nssid=home net\nafter=broken\n\n"
              "[NEW]\nk=v\n\n",
              ReadBoardFile("/etc/conf/parse.ini"));
}

TEST_F(Ini, TypedLookupsAndDefaults) {
    cg_ini* ini = Load("/etc/conf/typed.ini",
                       "[S]\nword=false\nzero=0\nnum=42abc\nneg=-7\nnone=abc\n"
                       "big=9000000000\nreal=2.5\n");
    struct BoolCase {
        const char* key;
        bool def;
        bool expect;
    } bools[] = {{"word", false, true}, {"zero", true, false}, {"num", false, true},
                 {"missing", true, true}, {"missing", false, false}};
    for (const auto& c : bools) EXPECT_EQ(c.expect, cg_ini_get_bool(ini, "S", c.key, c.def)) << c.key;

    EXPECT_EQ(42, cg_ini_get_int(ini, "S", "num", 5));
    EXPECT_EQ(-7, cg_ini_get_int(ini, "S", "neg", 5));
    EXPECT_EQ(0, cg_ini_get_int(ini, "S", "none", 5));
    EXPECT_EQ(5, cg_ini_get_int(ini, "S", "missing", 5));
    EXPECT_EQ(9000000000LL, cg_ini_get_int64(ini, "S", "big", 1));
    EXPECT_EQ(1, cg_ini_get_int64(ini, "T", "big", 1));
    EXPECT_DOUBLE_EQ(2.5, cg_ini_get_double(ini, "S", "real", 1.0));
    EXPECT_DOUBLE_EQ(1.5, cg_ini_get_double(ini, "S", "missing", 1.5));
    EXPECT_EQ(3, cg_ini_get_int(nullptr, "S", "num", 3));
    EXPECT_EQ(3, cg_ini_get_int(ini, "S", nullptr, 3));

    ASSERT_TRUE(cg_ini_set_bool(ini, "T", "b", true));
    ASSERT_TRUE(cg_ini_set_int(ini, "T", "i", -12));
    ASSERT_TRUE(cg_ini_set_int64(ini, "T", "l", -9000000000LL));
    ASSERT_TRUE(cg_ini_set_double(ini, "T", "d", 0.25));
    ASSERT_TRUE(cg_ini_set_string(ini, "T", "n", nullptr));
    EXPECT_EQ("1", Get(ini, "T", "b"));
    EXPECT_EQ("-12", Get(ini, "T", "i"));
    EXPECT_EQ("-9000000000", Get(ini, "T", "l"));
    EXPECT_EQ("0.250000", Get(ini, "T", "d"));
    EXPECT_EQ("", Get(ini, "T", "n"));
    EXPECT_FALSE(cg_ini_set_string(nullptr, "T", "x", "y"));
    EXPECT_FALSE(cg_ini_set_string(ini, "T", nullptr, "y"));
}

TEST_F(Ini, GetStringCopiesIntoTheCallersBufferOnly) {
    cg_ini* ini = Load("/etc/conf/cut.ini", "[S]\nname=abcdefghij\n");
    char buf[5];
    const char* got = cg_ini_get_string(ini, "S", "name", buf, sizeof buf, "dflt");
    EXPECT_EQ(buf, got);
    EXPECT_STREQ("abcd", buf);
    // Absent: the default is copied (cut as well) and returned.
    const char* def = "defaultvalue";
    got = cg_ini_get_string(ini, "S", "missing", buf, sizeof buf, def);
    EXPECT_EQ(def, got);
    EXPECT_STREQ("defa", buf);
    // The default may be the buffer itself.
    char same[16] = "keep";
    EXPECT_EQ(same, cg_ini_get_string(ini, "S", "missing", same, sizeof same, same));
    EXPECT_STREQ("keep", same);
    // Nothing usable to copy into: the default, untouched buffer.
    EXPECT_EQ(def, cg_ini_get_string(ini, "S", "name", nullptr, 10, def));
    EXPECT_EQ(def, cg_ini_get_string(ini, "S", "name", buf, 0, def));
    EXPECT_EQ(def, cg_ini_get_string(nullptr, "S", "name", buf, sizeof buf, def));
    // A later change does not reach a value already handed out.
    char held[32];
    cg_ini_get_string(ini, "S", "name", held, sizeof held, "");
    cg_ini_set_string(ini, "S", "name", "other");
    cg_ini_clear(ini, true);
    EXPECT_STREQ("abcdefghij", held);
}

TEST_F(Ini, SettersRefuseTextThatWouldReadBackAsOtherLines) {
    cg_ini* ini = Make("/etc/conf/refuse.ini");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"S", "name", "cam\n[Evil]\nx=1"},
        {"S", "name", "cam\rx=1"},
        {"S", "na\nme", "v"},
        {"S\n", "name", "v"},
        {"S", "a=b", "v"},
        {"S]x", "name", "v"},
        {"S", "[Evil]x", "v"},
        {"S", " #hidden", "v"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(cg_ini_set_string(ini, c.section, c.key, c.value)) << c.key << "/" << c.value;
    }
    // Text that reads back as itself is taken: '=' and ']' in values,
    // '[' and '=' in section names.
    EXPECT_TRUE(cg_ini_set_string(ini, "S[x=y", "k", "a=b]c"));
    ASSERT_EQ(CG_OK, cg_ini_save(ini));
    EXPECT_EQ("\n[S[x=y]\nk=a=b]c\n\n", ReadBoardFile("/etc/conf/refuse.ini"));
    cg_ini* back = Make("/etc/conf/refuse.ini");
    ASSERT_EQ(CG_OK, cg_ini_load(back));
    EXPECT_EQ("a=b]c", Get(back, "S[x=y", "k"));
    EXPECT_EQ("<none>", Get(back, "Evil", "x"));
}

TEST_F(Ini, LongValuesRoundTripWhole) {
    std::string longValue;
    for (int i = 0; i < 5000; ++i) longValue.push_back(static_cast<char>('a' + i % 26));
    cg_ini* ini = Make("/etc/conf/long.ini");
    ASSERT_TRUE(cg_ini_set_string(ini, "S", "long", longValue.c_str()));
    ASSERT_TRUE(cg_ini_set_string(ini, "S", "after", "1"));
    ASSERT_EQ(CG_OK, cg_ini_save(ini));
    cg_ini* back = Make("/etc/conf/long.ini");
    ASSERT_EQ(CG_OK, cg_ini_load(back));
    EXPECT_EQ(longValue, Get(back, "S", "long"));
    EXPECT_EQ("1", Get(back, "S", "after"));
    // No fragment of the long line turned into a key of its own.
    ASSERT_EQ(CG_OK, cg_ini_save(back));
    EXPECT_EQ("\n[S]\nlong=" + longValue + "\nafter=1\n\n", ReadBoardFile("/etc/conf/long.ini"));
}

TEST_F(Ini, SaveLoadLifecycle) {
    cg_ini* ini = Make("/etc/conf/life.ini");
    ASSERT_EQ(CG_OK, cg_ini_save(ini));
    EXPECT_EQ("\n", ReadBoardFile("/etc/conf/life.ini"));
    EXPECT_FALSE(std::filesystem::exists(BoardFile("/etc/conf/life.ini$$$$")));

    // Unchanged since the save: refused, file untouched.
    WriteBoardFile("/etc/conf/life.ini", "[X]\nmarker=1\n");
    EXPECT_EQ(CG_ERR_FAIL, cg_ini_save(ini));
    EXPECT_EQ("[X]\nmarker=1\n", ReadBoardFile("/etc/conf/life.ini"));

    // A missing file keeps what was set.
    cg_ini* kept = Make("/etc/conf/none.ini");
    cg_ini_set_string(kept, "A", "k", "v");
    EXPECT_EQ(CG_OK, cg_ini_load(kept));
    EXPECT_EQ("v", Get(kept, "A", "k"));

    // Loading replaces the content and counts as a change.
    ASSERT_EQ(CG_OK, cg_ini_load(ini));
    EXPECT_EQ("1", Get(ini, "X", "marker"));
    EXPECT_EQ(CG_OK, cg_ini_save(ini));

    // Clearing without the default section leaves an empty file.
    cg_ini_clear(ini, false);
    ASSERT_EQ(CG_OK, cg_ini_save(ini));
    EXPECT_EQ("", ReadBoardFile("/etc/conf/life.ini"));

    // A file that cannot be opened fails the save.
    cg_ini* stuck = Make("/etc/conf/nodir/x.ini");
    EXPECT_EQ(CG_ERR_FAIL, cg_ini_save(stuck));

    cg_ini* bad = nullptr;
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_ini_create(&bad, ""));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_ini_create(&bad, nullptr));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_ini_create(&bad, std::string(1025, 'a').c_str()));
}

// The board's own ini files load and save without losing a key.
TEST_F(Ini, BoardIniFilesRoundTrip) {
    namespace fs = std::filesystem;
    const std::string board = TestSupport::SourceDir() + "/sim/board";
    std::vector<std::string> files;
    for (auto& e : fs::recursive_directory_iterator(board)) {
        if (e.is_regular_file() && e.path().extension() == ".ini") {
            files.push_back(e.path().string().substr(board.size()));
        }
    }
    if (files.empty()) GTEST_SKIP() << "the board carries no ini files";
    for (const auto& device : files) {
        SCOPED_TRACE(device);
        // Pairs as a plain reading of the file sees them (last one wins).
        std::map<std::pair<std::string, std::string>, std::string> pairs;
        std::ifstream in(BoardFile(device));
        std::string line, section;
        while (std::getline(in, line)) {
            auto trim = [](std::string s) {
                s.erase(0, s.find_first_not_of(" \t\r"));
                s.erase(s.find_last_not_of(" \t\r") + 1);
                return s;
            };
            line = trim(line);
            if (line.empty() || line[0] == '#') continue;
            if (line[0] == '[') {
                if (line.find(']') != std::string::npos) section = line.substr(1, line.find(']') - 1);
                continue;
            }
            size_t eq = line.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            // Names match without regard to case: key by the lower-case form.
            auto lower = [](std::string x) {
                for (auto& ch : x) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                return x;
            };
            pairs[{lower(section), lower(trim(line.substr(0, eq)))}] = trim(line.substr(eq + 1));
        }
        cg_ini* ini = Make(device);
        ASSERT_EQ(CG_OK, cg_ini_load(ini));
        ASSERT_EQ(CG_OK, cg_ini_save(ini));
        const std::string first = ReadBoardFile(device);
        cg_ini* again = Make(device);
        ASSERT_EQ(CG_OK, cg_ini_load(again));
        for (const auto& p : pairs) {
            EXPECT_EQ(p.second, Get(again, p.first.first.c_str(), p.first.second.c_str()))
                << p.first.first << "/" << p.first.second;
        }
        ASSERT_EQ(CG_OK, cg_ini_save(again));
        EXPECT_EQ(first, ReadBoardFile(device));
    }
}

}  // namespace
