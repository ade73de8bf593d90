// The network service against the board's Wi-Fi scripts: scans from fixture
// cells, joins and the access point with the words the scripts received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/network/Network.h"
#include "src/base/src/Log.h"
#include "tests/device/device_box_support.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace {

using BoxTest::JournalTail;
using BoxTest::LastCall;
using BoxTest::LogTail;
using Device::CNetwork;
using Device::WifiEntry;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

const char kNetworkScan[] =
    "wlan0     Scan completed :\n"
    "          Cell 01 - Address: 00:11:22:33:44:01\n"
    "                    Channel:1\n"
    "                    Quality=35/70  Signal level=-75 dBm  Noise level=-95 dBm\n"
    "                    Encryption key:on\n"
    "                    ESSID:\"home\"\n"
    "                    IE: IEEE 802.11i/WPA2 Version 1\n"
    "                    IE: WPA Version 1\n"
    "          Cell 02 - Address: 00:11:22:33:44:02\n"
    "                    Quality=60/70  Signal level=-50 dBm  Noise level=-90 dBm\n"
    "                    Encryption key:off\n"
    "                    ESSID:\"cafe\"\n"
    "          Cell 03 - Address: 00:11:22:33:44:03\n"
    "                    Quality=20/70  Signal level=-85 dBm  Noise level=-95 dBm\n"
    "                    ESSID:\"home\"\n"
    "          Cell 04 - Address: 00:11:22:33:44:04\n"
    "                    Encryption key:on\n";

class NetworkTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        Base::LogInit("/tmp", "device.log");
        Base::LogSetLevel(0);
    }
    void SetUp() override {
        for (const char* f : {"/sim/ctl/wifi_stream", "/sim/ctl/wifi_ssid", "/sim/ctl/wifi_listnum",
                              "/sim/ctl/iwlist", "/sim/ctl/iwconfig", "/tmp/wifi_stream.args"}) {
            ::unlink(BoardFile(f).c_str());
        }
        options_ = {{"SupportWiFi", "On"}, {"SupportAPMode", "On"}};
        leds_.clear();
        prompts_.clear();
        workLog_.clear();
    }
    CNetwork Make() {
        CNetwork::Links links;
        links.userInfoOn = [this](const char* key) { return options_[key] == "On"; };
        links.userInfo = [this](const char* key) { return options_[key]; };
        links.appPath = [] { return std::string("/opt/pelux"); };
        links.appScript = [](const std::string& relative) { return "/opt/pelux/" + relative; };
        links.macOf = [](const char*) { return std::string("001122AABBCC"); };
        links.ledState = [this](int s) { leds_.push_back(s); };
        links.playTips = [this](int id) { prompts_.push_back(id); };
        links.workLog = [this](const char* text) { workLog_.push_back(text); };
        links.sleepMs = [](int) {};
        return CNetwork(links);
    }
    std::map<std::string, std::string> options_;
    std::vector<int> leds_, prompts_;
    std::vector<std::string> workLog_;
};

TEST_F(NetworkTest, ScanListIsParsedAndCompacted) {
    CNetwork net = Make();
    WriteBoardFile("/sim/ctl/wifi_listnum", "7\n");
    int count = 0;
    ASSERT_TRUE(net.GetWifiList(nullptr, count));
    EXPECT_EQ(17, count);

    ::unlink(BoardFile("/sim/ctl/wifi_listnum").c_str());
    WriteBoardFile("/sim/ctl/iwlist", kNetworkScan);
    WriteBoardFile("/sim/ctl/wifi_ssid", "cafe\n");
    std::vector<WifiEntry> entries(17);
    count = 17;
    ASSERT_TRUE(net.GetWifiList(entries.data(), count));
    ASSERT_EQ(2, count);  // the second "home" and the unnamed cell are gone
    EXPECT_STREQ("home", entries[0].ssid);
    EXPECT_STREQ("00:11:22:33:44:01", entries[0].bssid);
    EXPECT_EQ(4, entries[0].mode);  // WPA and WPA2
    EXPECT_EQ(2, entries[0].signal);
    EXPECT_EQ(-75, entries[0].signalLevel);
    EXPECT_EQ(-95, entries[0].noiseLevel);
    EXPECT_EQ(0, entries[0].connected);
    EXPECT_STREQ("cafe", entries[1].ssid);
    EXPECT_EQ(0, entries[1].mode);
    EXPECT_EQ(1, entries[1].connected);
    EXPECT_EQ(-90, entries[1].noiseLevel);
    EXPECT_EQ('\0', entries[2].ssid[0]);

    // Fewer entries than cells: the scan stops at the capacity.
    count = 1;
    ASSERT_TRUE(net.GetWifiList(entries.data(), count));
    EXPECT_EQ(1, count);
}

TEST_F(NetworkTest, ScanLinesParseWithinBounds) {
    CNetwork net = Make();
    const std::string longName(1500, 'n');
    struct Row {
        std::string line;
        const char* ssid;
        const char* bssid;
        int signal, level, noise;
    } rows[] = {
        {"Cell 01 - Address:", "", "", 0, 0, 0},
        {"Cell 01 - Address: ", "", "", 0, 0, 0},
        {"ESSID:", "", "", 0, 0, 0},
        {"ESSID:\"", "", "", 0, 0, 0},
        {"ESSID:\"" + longName + "\"", nullptr, "", 0, 0, 0},
        {"Quality=", "", "", 0, 0, 0},
        {"Quality=35/", "", "", 0, 0, 0},
        {"Quality=35/0  Signal level=-75 dBm", "", "", 0, 0, 0},
        {"Quality=35/70  Sig", "", "", 2, 0, 0},
        {"Quality=99999999999999/1", "", "", 5000000, 0, 0},  // garbled: bounded, no overflow
        {"Quality=35/70  Signal level=-75 dBm", "", "", 2, -75, 0},
        {"Quality=35/70  Signal level=+75 dBm  Noise level=-95 dBm", "", "", 2, 0, -95},
        {std::string(1023, 'x') + "Address: 1", "", "", 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line.substr(0, 60));
        WifiEntry e{};
        e.mode = -1;
        net.ParseScanLine(r.line.c_str(), nullptr, e);
        if (r.ssid) {
            EXPECT_STREQ(r.ssid, e.ssid);
        } else {
            EXPECT_EQ(127u, strnlen(e.ssid, sizeof e.ssid));
        }
        if (r.line.size() < 1000) {
            EXPECT_STREQ(r.bssid, e.bssid);
        }
        EXPECT_EQ(r.signal, e.signal);
        EXPECT_EQ(r.level, e.signalLevel);
        EXPECT_EQ(r.noise, e.noiseLevel);
    }
    // A whole scan of cut and overlong lines.
    WriteBoardFile("/sim/ctl/iwlist", "Cell 01 - Address:\nESSID:\"" + longName +
                                          "\"\nQuality=\nCell 02\nESSID:\nCell");
    std::vector<WifiEntry> entries(5);
    int count = 5;
    ASSERT_TRUE(net.GetWifiList(entries.data(), count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(127u, strnlen(entries[0].ssid, sizeof entries[0].ssid));
}

TEST_F(NetworkTest, SignalScalesAndCellularReaders) {
    for (bool realVal : {true, false}) {
        options_["WIFIRealVal"] = realVal ? "On" : "Off";
        CNetwork net = Make();
        WifiEntry e{};
        net.ParseScanLine("Quality=35/70  Signal level=-75 dBm", nullptr, e);
        EXPECT_EQ(realVal ? 50 : 2, e.signal);
        // The current link from iwconfig's quality line.
        WriteBoardFile("/sim/ctl/iwconfig",
                       "          Link Quality=70/70  Signal level=-40 dBm  Noise level=-90 dBm\n");
        WifiEntry current{};
        EXPECT_TRUE(net.GetCurrentWifi(current));
        EXPECT_EQ(realVal ? 100 : 5, current.signal);
    }
    CNetwork net = Make();
    const struct {
        const char* file;
        int percent;
    } levels[] = {{nullptr, 1}, {"135\n", 50}, {"120\n", 1}, {"121", 3}, {"150", 100}, {"999", 100}, {"x", 1}};
    for (const auto& l : levels) {
        SCOPED_TRACE(l.file ? l.file : "(no file)");
        if (l.file) {
            WriteBoardFile("/tmp/4g.info.status", l.file);
        } else {
            ::unlink(BoardFile("/tmp/4g.info.status").c_str());
        }
        EXPECT_EQ(l.percent, net.GetSigStren());
    }
    std::string out;
    ::unlink(BoardFile("/etc/conf/kwen_4g_sim_iccid").c_str());
    EXPECT_FALSE(net.GetIccidSIM(out));
    WriteBoardFile("/etc/conf/kwen_4g_sim_iccid", "8986001 rest\n");
    EXPECT_TRUE(net.GetIccidSIM(out));
    EXPECT_EQ("8986001", out);
    WriteBoardFile("/etc/conf/4g_flow_statistics", "12345\n");
    EXPECT_TRUE(net.GetFlowStatistics(out));
    EXPECT_EQ("12345", out);

    EXPECT_TRUE(net.GetNetInterface(0, out));
    EXPECT_EQ("wlan0", out);
    EXPECT_FALSE(net.GetNetInterface(1, out));
    options_["WiredNic"] = "On";
    EXPECT_TRUE(net.GetNetInterface(1, out));
    EXPECT_EQ("eth0", out);
    EXPECT_FALSE(net.GetNetInterface(2, out));
    EXPECT_TRUE(net.GetMac(out));
    EXPECT_EQ("001122AABBCC", out);
}

TEST_F(NetworkTest, InterfaceNameComesFromTheBoard) {
    WriteBoardFile("/etc/wlanname", "wlan7\nignored\n");
    EXPECT_EQ("wlan7", Make().InterfaceName());
    options_["SupportWiFi"] = "Off";
    EXPECT_EQ("wlan0", Make().InterfaceName());
    WriteBoardFile("/etc/wlanname", "wlan0\n");
}

struct JoinCase {
    const char* status;  // the script's exit status
    bool result;
    int prompt;
};

TEST_F(NetworkTest, JoinPlaysThePromptOfTheExitCode) {
    const JoinCase cases[] = {{"0", true, 4},   {"54", false, 20}, {"31", false, 5},
                              {"43", false, 6}, {"1", false, 7}};
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.status);
        SetUp();
        WriteBoardFile("/sim/ctl/wifi_stream", std::string(c.status) + "\n");
        CNetwork net = Make();
        WifiEntry e{};
        std::strcpy(e.ssid, "home");
        std::strcpy(e.password, "pw");
        JournalTail journal;
        EXPECT_EQ(c.result, net.SwitchWifi(e));
        EXPECT_EQ(std::vector<int>{c.prompt}, prompts_);
        EXPECT_EQ((c.result ? std::vector<int>{6} : std::vector<int>{6, 0}), leds_);
        // The restore runs in the background.
        if (!c.result) {
            EXPECT_TRUE(TestSupport::Eventually(
                [&] { return journal.Count("prog wifi_cmd.sh restore") == 1; }));
        }
        if (!c.result) {
            EXPECT_EQ(std::vector<std::string>{std::string("wifi connect error:") + c.status},
                      workLog_);
        }
    }
}

TEST_F(NetworkTest, ValuesReachTheScriptsAsWordsAndNeverTheLog) {
    struct Case {
        const char* ssid;
        const char* password;
        uint8_t hidden;
        int mode;
        const char* security;
    } cases[] = {
        {"home net", "a b$c;reboot", 0, 2, ""},
        {"", "`id`\\'\"", 1, 2, "WPA2"},
        {"x'; reboot #", "pw-Secret9", 1, 3, "WEP"},
        {"h", "", 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ssid);
        SetUp();
        options_["APMode"] = "On";
        CNetwork net = Make();
        WifiEntry e{};
        std::strcpy(e.ssid, c.ssid);
        std::strcpy(e.password, c.password);
        e.hidden = c.hidden;
        e.mode = c.mode;
        LogTail log;
        JournalTail journal;
        EXPECT_TRUE(net.SwitchWifi(e));
        EXPECT_EQ((std::vector<std::string>{"managed", c.ssid, c.password, c.security}),
                  LastCall("/tmp/wifi_stream.args"));
        EXPECT_EQ(1, journal.Count("prog wifi_stream.sh STA"));
        EXPECT_EQ(0, journal.Count("prog reboot"));
        if (c.password[0]) {
            EXPECT_FALSE(log.Has(c.password));
        }
        EXPECT_TRUE(log.Has("***"));
    }
}

TEST_F(NetworkTest, AccessPointNameAndPassword) {
    options_["APSsidPrefix"] = "AP_";
    CNetwork net = Make();
    JournalTail journal;
    EXPECT_TRUE(net.SetAPmode("", ""));
    EXPECT_EQ((std::vector<std::string>{"AP", "AP_1122AABBCC", "NULL"}),
              LastCall("/tmp/wifi_stream.args"));
    EXPECT_EQ(1, journal.Count("prog wifi_stream.sh STA"));

    LogTail log;
    EXPECT_TRUE(net.SetAPPassword("s3cret pass"));
    EXPECT_TRUE(net.SetAPmode("my cam", ""));
    EXPECT_EQ((std::vector<std::string>{"AP", "my cam", "s3cret pass"}),
              LastCall("/tmp/wifi_stream.args"));
    EXPECT_TRUE(net.SetAPmode(std::string(80, 'n'), "next"));
    EXPECT_EQ((std::vector<std::string>{"AP", std::string(63, 'n'), "next"}),
              LastCall("/tmp/wifi_stream.args"));
    EXPECT_FALSE(log.Has("s3cret"));
    EXPECT_FALSE(log.Has("next"));

    options_["SupportAPMode"] = "Off";
    EXPECT_FALSE(net.SetAPmode("x", "y"));

    // Abort: both stop commands, the station mode first when in AP mode.
    options_["APMode"] = "On";
    JournalTail abort;
    EXPECT_TRUE(net.AbortConnect());
    EXPECT_EQ(1, abort.Count("prog wifi_stream.sh STA"));
    EXPECT_EQ(1, abort.Count("prog killall wifi_stream.sh"));
}

}  // namespace
