// The camera core's parameter store on a board: fresh files, values and
// their enciphering (openssl as the oracle), results, recovery of damaged
// files, the older device.cfg and ini forms, resets, the face file and
// what reaches the log.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/store/CoreErrors.h"
#include "private/mainprocess/store/ConfigConvert.h"
#include "src/cg/board/product_settings.h"
#include "tests/support/core_log_scope.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/peer_command.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

const ConfigFileOps& Ops() { return *ConfigFileGetOps(); }

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// openssl enc with the product's configuration key and IV over a board
// file; its output (base64 on one line with -a -A).
std::string OpenSsl(const std::vector<std::string>& options, const std::string& inPath) {
    std::vector<std::string> argv = {"openssl", "enc", "-aes-128-cbc",
                                     "-K", Hex(Board::ProductSetting("config_cipher_key")),
                                     "-iv", Hex(Board::ProductSetting("config_cipher_iv")),
                                     "-in", BoardFile(inPath)};
    argv.insert(argv.end(), options.begin(), options.end());
    const TestSupport::PeerResult result = TestSupport::RunPeer(argv);
    EXPECT_EQ(0, result.status) << result.output;
    return result.output;
}

// A "magic:" value made by openssl from a plain text.
std::string OpenSslMagic(const std::string& plain) {
    WriteBoardFile("/tmp/oracle.in", plain);
    return "magic:" + OpenSsl({"-a", "-A"}, "/tmp/oracle.in");
}

Json::Value ParseBoardJson(const std::string& path) {
    Json::Value root;
    EXPECT_TRUE(JsonParseText(ReadBoardFile(path), &root)) << path;
    return root;
}

std::string GetText(int index) {
    char out[kConfigStringMax + 1] = "untouched";
    EXPECT_EQ(0, Ops().GetParamEx(index, out, sizeof out)) << index;
    return out;
}

int64_t GetNumber(int index) {
    int64_t out = -7;
    const int ret = Ops().GetParamEx(index, &out, sizeof out);
    EXPECT_EQ(0, ret) << index;
    if (kConfigFileKeys[index].type == kConfigTypeInt) return static_cast<int32_t>(out);
    return out;
}

int SetText(int index, const std::string& text) { return Ops().SetParam(index, text.c_str(), 0); }

int SetInt(int index, int32_t value) { return Ops().SetParam(index, &value, 0); }

// A valid store text with the four members a valid file needs.
std::string ValidStore(const std::string& deviceName) {
    return R"({ "devicename": ")" + deviceName +
           R"(", "username": "", "unifiedid": "", "locale": "", "relayudpport": "1234" })";
}

class ConfigStoreTest : public ::testing::Test {
   protected:
    // The cloud session the modules reach, made first and dropped last.
    TestSupport::CRecordingCloudSession m_cloud;
    // The core log in "/tmp/camerasdk.log", every level, closed after the test.
    TestSupport::CCoreLogScope m_log;
    void SetUp() override {
        ASSERT_TRUE(m_log.OpenFile("/tmp", "camerasdk.log"));
        m_cloud.Reset();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::string("/etc/conf/") + info->name();
    }
    void TearDown() override { Ops().Uninit(); }

    std::string File(const char* name) const { return dir_ + "/" + name; }
    void Write(const char* name, const std::string& text) const { WriteBoardFile(File(name), text); }
    bool Exists(const char* name) const { return ::access(BoardFile(File(name)).c_str(), F_OK) == 0; }
    std::string Read(const char* name) const { return ReadBoardFile(File(name)); }
    int Init() const { return Ops().Init(dir_.c_str()); }

    std::string dir_;
};

// --- fresh files ------------------------------------------------------------

TEST_F(ConfigStoreTest, FreshDirectoryGetsEveryDefaultInBothFiles) {
    const mode_t before = ::umask(0);  // the store sets its modes itself
    ASSERT_EQ(0, Init());
    ::umask(before);
    const std::string main = Read("config.cfg");
    EXPECT_EQ(main, Read("config.cfg.bak"));
    ASSERT_GT(main.size(), 4u);
    EXPECT_EQ("{ ", main.substr(0, 2));
    EXPECT_EQ(" }", main.substr(main.size() - 2));

    const Json::Value root = ParseBoardJson(File("config.cfg"));
    EXPECT_EQ(126u, root.size());
    for (const std::string& name : root.getMemberNames()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(root[name].isString());
    }
    EXPECT_EQ("50020", root["relayudpport"].asString());
    EXPECT_EQ("50053", root["dnsport"].asString());
    EXPECT_EQ("Camera", root["devicename"].asString());
    EXPECT_EQ("", root["cloudtoken"].asString());
    EXPECT_EQ("0", root[""].asString());  // the reserved rows
    EXPECT_EQ(Board::ProductSetting("keypara_default"), root["keypara"].asString());

    struct stat st;
    for (const char* name : {"config.cfg", "config.cfg.bak"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(0, ::stat(BoardFile(File(name)).c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
    }
    ASSERT_EQ(0, ::stat(BoardFile(dir_).c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
}

TEST_F(ConfigStoreTest, DirectoryThatCannotBeMadeFailsInit) {
    WriteBoardFile("/etc/conf/plainfile", "x");
    EXPECT_EQ(kCoreErrCreateDir, Ops().Init("/etc/conf/plainfile/store"));
    EXPECT_EQ(kCoreErrEmptyPath, Ops().Init(""));
    int32_t out = -1;
    EXPECT_EQ(-1, Ops().GetParamEx(CONFIG_RELAYUDPPORT, &out, 0));
    EXPECT_EQ(-1, out);
}

// --- values -----------------------------------------------------------------

TEST_F(ConfigStoreTest, TokenIsStoredEncipheredAndOpenSslReadsIt) {
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, SetText(CONFIG_CLOUDTOKEN, "abc"));
    const std::string stored = ParseBoardJson(File("config.cfg"))["cloudtoken"].asString();
    ASSERT_EQ("magic:", stored.substr(0, 6));
    WriteBoardFile("/tmp/stored.b64", stored.substr(6));
    EXPECT_EQ("abc", OpenSsl({"-d", "-a", "-A"}, "/tmp/stored.b64"));
    EXPECT_EQ("abc", GetText(CONFIG_CLOUDTOKEN));

    // An empty token is stored as it is.
    ASSERT_EQ(0, SetText(CONFIG_CLOUDTOKEN, ""));
    EXPECT_EQ("", ParseBoardJson(File("config.cfg"))["cloudtoken"].asString());
    EXPECT_EQ("", GetText(CONFIG_CLOUDTOKEN));
}

TEST_F(ConfigStoreTest, MagicValueOfAnyKeyReadsPlain) {
    Write("config.cfg", ValidStore(OpenSslMagic("Front door")));
    ASSERT_EQ(0, Init());
    EXPECT_EQ("Front door", GetText(CONFIG_DEVICENAME));
}

TEST_F(ConfigStoreTest, ValuesKeepTheirTypeAndLimits) {
    ASSERT_EQ(0, Init());
    const int64_t big = int64_t{1} << 40;
    ASSERT_EQ(0, Ops().SetParam(CONFIG_UPDATETIME, &big, 0));
    EXPECT_EQ(big, GetNumber(CONFIG_UPDATETIME));
    EXPECT_EQ("1099511627776", ParseBoardJson(File("config.cfg"))["updatetime"].asString());

    ASSERT_EQ(0, SetInt(CONFIG_RELAYUDPPORT, -5));
    EXPECT_EQ(-5, GetNumber(CONFIG_RELAYUDPPORT));

    ASSERT_EQ(0, SetText(CONFIG_DEVICENAME, std::string(300, 'n')));
    EXPECT_EQ(std::string(255, 'n'), GetText(CONFIG_DEVICENAME));
    // A cut never splits a character: 127 two-byte characters and a lone byte fit.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xc3\xa9";
    ASSERT_EQ(0, SetText(CONFIG_DEVICENAME, wide));
    EXPECT_EQ(wide.substr(0, 254), GetText(CONFIG_DEVICENAME));

    // Slashes are written escaped, as older files hold them, and read back.
    ASSERT_EQ(0, SetText(CONFIG_LASTRELAYIPPORT, "a/b"));
    EXPECT_NE(std::string::npos, Read("config.cfg").find(R"("a\/b")"));
    EXPECT_EQ("a/b", GetText(CONFIG_LASTRELAYIPPORT));
}

TEST_F(ConfigStoreTest, NumbersFromTextThatIsNoNumberReadZero) {
    Write("config.cfg", R"({ "devicename": "x", "username": "", "unifiedid": "", "locale": "",
        "relayudpport": "abc", "updatetime": "12x", "dnsport": null })");
    ASSERT_EQ(0, Init());
    EXPECT_EQ(0, GetNumber(CONFIG_RELAYUDPPORT));
    EXPECT_EQ(12, GetNumber(CONFIG_UPDATETIME));
    int32_t out = 99;
    EXPECT_EQ(-2, Ops().GetParamEx(CONFIG_DNSPORT, &out, 0));
    EXPECT_EQ(99, out);
}

TEST_F(ConfigStoreTest, UnreadableMagicValuesReadMinusTwoAndStayOutOfTheLog) {
    // One block whose plain text ends in 0: no valid padding.
    WriteBoardFile("/tmp/zero.in", std::string(16, '\0'));
    const std::string badPad = OpenSsl({"-nopad", "-a", "-A"}, "/tmp/zero.in");
    const struct {
        const char* what;
        std::string stored;
    } cases[] = {
        {"bad padding", "magic:" + badPad},
        {"not base64", "magic:@@@@" + badPad.substr(4)},
        {"base64 cut", "magic:" + badPad.substr(0, badPad.size() - 1)},
        {"not whole blocks", "magic:QUJDREVGR0hJSg=="},
        {"empty", "magic:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write("config.cfg", ValidStore(c.stored));
        ASSERT_EQ(0, Init());
        char out[kConfigStringMax + 1] = "untouched";
        EXPECT_EQ(-2, Ops().GetParamEx(CONFIG_DEVICENAME, out, sizeof out));
        EXPECT_STREQ("untouched", out);
        if (!c.stored.empty() && c.stored.size() > 6) {
            EXPECT_EQ(std::string::npos,
                      ReadBoardFile("/tmp/camerasdk.log").find(c.stored.substr(6)));
        }
        Ops().Uninit();
        ::unlink(BoardFile(File("config.cfg")).c_str());
        ::unlink(BoardFile(File("config.cfg.bak")).c_str());
    }
}

// --- results ----------------------------------------------------------------

TEST_F(ConfigStoreTest, IndexOutsideTheTableIsRefusedEverywhere) {
    ASSERT_EQ(0, Init());
    const std::string before = Read("config.cfg");
    int32_t value = 5;
    for (int index : {127, 1000, -1}) {
        SCOPED_TRACE(index);
        int32_t out = -1;
        EXPECT_EQ(kCoreErrInvalidParam, Ops().SetParam(index, &value, 0));
        EXPECT_EQ(kCoreErrInvalidParam, Ops().GetParamEx(index, &out, 0));
        EXPECT_EQ(-1, out);
    }
    EXPECT_EQ(before, Read("config.cfg"));

    ConfigParamRecord records[3] = {};
    records[0].index = CONFIG_TURNONTIME;
    records[0].value.intValue = 77;
    records[1].index = 127;
    records[1].value.intValue = 1;
    records[2].index = CONFIG_DEVICENAME;
    std::strcpy(records[2].value.text, "batch");
    EXPECT_EQ(kCoreErrInvalidParam, Ops().SetParams(records, 3));
    EXPECT_EQ(77, GetNumber(CONFIG_TURNONTIME));
    EXPECT_EQ("batch", GetText(CONFIG_DEVICENAME));
    EXPECT_EQ(0, Ops().SetParams(records, 1));
}

TEST_F(ConfigStoreTest, KeyMissingFromTheFileReadsMinusOneUntilSet) {
    Write("config.cfg", ValidStore("old"));
    ASSERT_EQ(0, Init());
    int32_t out = -1;
    EXPECT_EQ(-1, Ops().GetParamEx(CONFIG_DNSPORT, &out, 0));
    EXPECT_EQ(-1, out);
    ASSERT_EQ(0, SetInt(CONFIG_DNSPORT, 53));
    EXPECT_EQ(53, GetNumber(CONFIG_DNSPORT));
    EXPECT_EQ("53", ParseBoardJson(File("config.cfg.bak"))["dnsport"].asString());
}

TEST_F(ConfigStoreTest, UnchangedValueWritesNothing) {
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, SetText(CONFIG_CLOUDTOKEN, "tok"));
    struct stat before;
    ASSERT_EQ(0, ::stat(BoardFile(File("config.cfg")).c_str(), &before));
    const struct {
        int index;
        int64_t number;
        const char* text;
    } cases[] = {
        {CONFIG_RELAYUDPPORT, 50020, nullptr},
        {CONFIG_UPDATETIME, 0, nullptr},
        {CONFIG_DEVICENAME, 0, "Camera"},
        {CONFIG_CLOUDTOKEN, 0, "tok"},  // stored enciphered, compared plain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kConfigFileKeys[c.index].name);
        const int32_t small = static_cast<int32_t>(c.number);
        const void* value = c.text ? static_cast<const void*>(c.text)
                            : kConfigFileKeys[c.index].type == kConfigTypeInt64
                                ? static_cast<const void*>(&c.number)
                                : static_cast<const void*>(&small);
        EXPECT_EQ(0, Ops().SetParam(c.index, value, 0));
    }
    struct stat after;
    ASSERT_EQ(0, ::stat(BoardFile(File("config.cfg")).c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// --- recovery ---------------------------------------------------------------

TEST_F(ConfigStoreTest, DamagedFilesAreRecovered) {
    const std::string backup = ValidStore("from backup");
    const struct {
        const char* what;
        const char* main;  // null: no file
        const char* bak;
        const char* expectName;  // devicename after Init
    } cases[] = {
        {"main without locale", R"({ "devicename": "torn", "username": "", "unifiedid": "" })",
         backup.c_str(), "from backup"},
        {"empty main", "", backup.c_str(), "from backup"},
        {"main not JSON", "{ \"devicename\": \"to", backup.c_str(), "from backup"},
        {"both invalid", "{", "[]", "Camera"},
        {"main missing", nullptr, backup.c_str(), "from backup"},
        {"nothing", nullptr, nullptr, "Camera"},
        {"main valid", backup.c_str(), "{", "from backup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(BoardFile(File("config.cfg")).c_str());
        ::unlink(BoardFile(File("config.cfg.bak")).c_str());
        if (c.main) Write("config.cfg", c.main);
        if (c.bak) Write("config.cfg.bak", c.bak);
        ASSERT_EQ(0, Init());
        EXPECT_EQ(c.expectName, GetText(CONFIG_DEVICENAME));
        // Every start ends with a valid main file.
        EXPECT_TRUE(json_checker(Read("config.cfg").c_str()));
        if (std::string(c.expectName) == "Camera") {
            EXPECT_EQ(Read("config.cfg"), Read("config.cfg.bak"));
            EXPECT_EQ(50020, GetNumber(CONFIG_RELAYUDPPORT));
        }
        Ops().Uninit();
    }
}

// With writes failing (file size limit 0), neither the backup copy nor the
// defaults reach the disk: the defaults of the last recovery stage serve
// from memory.
TEST_F(ConfigStoreTest, DefaultsStayWhenTheyCannotBeWritten) {
    Write("config.cfg", "[]");
    Write("config.cfg.bak", "[]");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit none = {0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        int32_t port = -1;
        const bool ok = Init() == 0 && Ops().GetParamEx(CONFIG_RELAYUDPPORT, &port, 0) == 0 &&
                        port == 50020;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// --- device.cfg -------------------------------------------------------------

TEST_F(ConfigStoreTest, OldDeviceFileIsConvertedOnce) {
    const std::string plain = ValidStore("from device");
    WriteBoardFile("/tmp/device.plain", plain);
    OpenSsl({"-out", BoardFile("/tmp/device.cipher")}, "/tmp/device.plain");
    const std::string cipher = ReadBoardFile("/tmp/device.cipher");
    const struct {
        const char* what;
        bool device;
        bool deviceBak;
        const char* config;  // null: none
        std::string deviceContent;
        const char* expectName;
        bool deviceKept;
    } cases[] = {
        {"alone", true, true, nullptr, cipher, "from device", false},
        {"only its backup", false, true, nullptr, cipher, "from device", false},
        {"beside config.cfg", true, false, "{ \"devicename\": \"cfg\", \"username\": \"\", "
                                           "\"unifiedid\": \"\", \"locale\": \"\" }",
         cipher, "cfg", true},
        {"undecipherable", true, false, nullptr, cipher.substr(0, cipher.size() - 3), "Camera",
         true},
        {"not a store", true, false, nullptr, std::string(32, 'z'), "Camera", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"config.cfg", "config.cfg.bak", "device.cfg", "device.cfg.bak"}) {
            ::unlink(BoardFile(File(name)).c_str());
        }
        if (c.device) Write("device.cfg", c.deviceContent);
        if (c.deviceBak) Write("device.cfg.bak", c.deviceContent);
        if (c.config) Write("config.cfg", c.config);
        ASSERT_EQ(0, Init());
        EXPECT_EQ(c.expectName, GetText(CONFIG_DEVICENAME));
        EXPECT_EQ(c.deviceKept, Exists("device.cfg"));
        if (!c.deviceKept) {
            EXPECT_FALSE(Exists("device.cfg.bak"));
            EXPECT_EQ(plain, Read("config.cfg"));
            EXPECT_EQ(plain, Read("config.cfg.bak"));
        } else {
            EXPECT_EQ(c.deviceContent, Read("device.cfg"));
        }
        Ops().Uninit();
    }
}

// --- the ini form -----------------------------------------------------------

TEST_F(ConfigStoreTest, IniFileIsMigratedOnceWithTheOldCredentials) {
    const std::string longToken(100, 't');
    Write("config.cfg", "devicename=Porch\nusername=alice@example.com\nturnontime=1600000000\n"
                        "cloudtoken=" + OpenSslMagic("tok-123") + "\nsecret=" + longToken +
                        "\nsounddetection=0\nclouddid=D1\n");
    Write("config.cfg.bak", "username=stale\n");
    Write("config.json", R"({"CloudSecret": {"Key": "PK1", "Secret": "S/1"}, "other": 1})");
    ASSERT_EQ(0, Init());
    EXPECT_TRUE(Exists("config.cfg.tmp"));
    EXPECT_EQ("Porch", GetText(CONFIG_DEVICENAME));
    EXPECT_EQ("alice@example.com", GetText(CONFIG_USERNAME));
    EXPECT_EQ(1600000000, GetNumber(CONFIG_TURNONTIME));
    EXPECT_EQ("tok-123", GetText(CONFIG_CLOUDTOKEN));
    EXPECT_EQ(longToken, GetText(CONFIG_SECRET));
    EXPECT_EQ("D1", GetText(CONFIG_CLOUDDID));
    EXPECT_EQ("NoUPNS", GetText(CONFIG_UPNSDID));  // the old row's default
    EXPECT_EQ("PK1", GetText(CONFIG_NEWPRODUCTKEY));
    EXPECT_EQ("S/1", GetText(CONFIG_NEWSECRET));
    EXPECT_EQ(50053, GetNumber(CONFIG_DNSPORT));  // keys the old file lacks: defaults
    const std::string converted = Read("config.cfg");
    EXPECT_EQ(converted, Read("config.cfg.bak"));
    EXPECT_EQ(126u, ParseBoardJson(File("config.cfg")).size());
    Ops().Uninit();

    // The next start finds JSON and converts nothing.
    ASSERT_EQ(0, Init());
    EXPECT_EQ(0, IniCheckJasonFile(dir_.c_str()));
    EXPECT_EQ(converted, Read("config.cfg"));
    EXPECT_EQ("Porch", GetText(CONFIG_DEVICENAME));
}

TEST_F(ConfigStoreTest, OldFilesWithoutWhatTheConversionNeeds) {
    const struct {
        const char* what;
        const char* main;
        const char* bak;   // null: none
        const char* json;  // null: none
        const char* expectName;
        const char* expectUser;
    } cases[] = {
        {"no config.json", "username=bob\ndevicename=Old\n", nullptr, nullptr, "Camera", ""},
        {"no CloudSecret", "username=bob\ndevicename=Old\n", nullptr, R"({"a": 1})", "Camera", ""},
        // Neither ini with a user nor JSON: only it goes, the backup comes back.
        {"torn main", "devicename=Old\n\x01\x02", "{ \"devicename\": \"kept\", \"username\": "
                                                    "\"u\", \"unifiedid\": \"\", \"locale\": \"\" }",
         nullptr, "kept", "u"},
        {"torn main, no backup", "\x01garbage", nullptr, nullptr, "Camera", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"config.cfg", "config.cfg.bak", "config.json", "config.cfg.tmp"}) {
            ::unlink(BoardFile(File(name)).c_str());
        }
        Write("config.cfg", c.main);
        if (c.bak) Write("config.cfg.bak", c.bak);
        if (c.json) Write("config.json", c.json);
        ASSERT_EQ(0, Init());
        EXPECT_EQ(c.expectName, GetText(CONFIG_DEVICENAME));
        EXPECT_EQ(c.expectUser, GetText(CONFIG_USERNAME));
        EXPECT_TRUE(json_checker(Read("config.cfg").c_str()));
        Ops().Uninit();
    }
}

// --- resets and the face file -----------------------------------------------

TEST_F(ConfigStoreTest, ResetAllFilesLeavesDefaultsAndTheCloudAlone) {
    ASSERT_EQ(0, Init());
    ASSERT_EQ(0, SetText(CONFIG_USERNAME, "carol"));
    ASSERT_EQ(0, SetInt(CONFIG_RELAYUDPPORT, 1));
    Write("config.xml", "<profile/>");
    Ops().ResetAllFiles();
    EXPECT_FALSE(Exists("config.xml"));
    EXPECT_EQ("", GetText(CONFIG_USERNAME));
    EXPECT_EQ(50020, GetNumber(CONFIG_RELAYUDPPORT));
    EXPECT_EQ("", ParseBoardJson(File("config.cfg.bak"))["username"].asString());
    // The work log is the core's reset's to empty, not the store's.
    EXPECT_TRUE(m_cloud.CallsOf("Brook_Stream_ResetWorkLog").empty());
}

TEST_F(ConfigStoreTest, FaceFileIsPrivateAndReadBack) {
    ASSERT_EQ(0, Init());
    char buffer[64] = {};
    EXPECT_EQ(0, Ops().ReadFaceFile(buffer, sizeof buffer));
    const std::string faces = R"({"faces":[1,2]})";
    EXPECT_EQ(static_cast<int>(faces.size()),
              Ops().WriteFaceFile(faces.c_str(), static_cast<int>(faces.size())));
    EXPECT_EQ(5, Ops().ReadFaceFile(buffer, 5));
    EXPECT_EQ(static_cast<int>(faces.size()), Ops().ReadFaceFile(buffer, sizeof buffer));
    EXPECT_EQ(faces, std::string(buffer, faces.size()));
    struct stat st;
    ASSERT_EQ(0, ::stat(BoardFile(File("face.cfg")).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

// --- the log ----------------------------------------------------------------

TEST_F(ConfigStoreTest, SecretValuesNeverReachTheLog) {
    const struct {
        int index;
        const char* value;
    } secrets[] = {
        {CONFIG_USERNAME, "UserValue1"},       {CONFIG_SECRET, "SecretValue2"},
        {CONFIG_NEWSECRET, "NewSecretValue3"}, {CONFIG_CLOUDTOKEN, "TokenValue4"},
        {CONFIG_NEWPRODUCTKEY, "ProductValue5"}, {CONFIG_KEYPARA, "KeyparaValue6"},
    };
    Write("config.cfg", "username=IniUserValue7\nsecret=IniSecretValue8\n");
    Write("config.json", R"({"CloudSecret": {"Key": "IniKeyValue9", "Secret": "IniSecretValue10"}})");
    ASSERT_EQ(0, Init());
    for (const auto& s : secrets) {
        ASSERT_EQ(0, SetText(s.index, s.value));
        EXPECT_EQ(s.value, GetText(s.index));
    }
    ConfigParamRecord batch[1] = {};
    batch[0].index = CONFIG_SECRET;
    std::strcpy(batch[0].value.text, "BatchValue11");
    Ops().SetParams(batch, 1);
    Ops().Reset();
    ASSERT_EQ(0, SetText(CONFIG_DEVICENAME, "VisibleName"));

    const std::string log = ReadBoardFile("/tmp/camerasdk.log");
    EXPECT_NE(std::string::npos, log.find("key:devicename, value:VisibleName."));
    for (const char* value : {"UserValue1", "SecretValue2", "NewSecretValue3", "TokenValue4",
                              "ProductValue5", "KeyparaValue6", "IniUserValue7", "IniSecretValue8",
                              "IniKeyValue9", "IniSecretValue10", "BatchValue11"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(std::string::npos, log.find(value));
    }
    EXPECT_EQ(std::string::npos, log.find(Board::ProductSetting("keypara_default")));
}

}  // namespace
