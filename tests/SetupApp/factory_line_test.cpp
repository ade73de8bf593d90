// The setup codes and the factory line against real peers: the network
// service over the board's Wi-Fi script, a factory PC on loopback serving
// an image that Python and openssl enciphered, and a recording upgrader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/network/Network.h"
#include "device/upgrade/Upgrader.h"
#include "src/SetupApp/FactoryService.h"
#include "src/SetupApp/SetupApp.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/product_settings.h"
#include "src/common/src/crypto_evp.h"
#include "src/common/src/tcp_socket.h"
#include "tests/SetupApp/factory_pc.h"
#include "tests/SetupApp/fake_cloud_app.h"
#include "tests/device/device_box_support.h"
#include "tests/device/python_peer.h"
#include "tests/support/test_board.h"

namespace {

using BoxTest::JournalTail;
using BoxTest::LogTail;
using FactoryService::CFactoryLine;
using FactoryTest::FactoryPc;
using FactoryTest::Frame;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

constexpr const char kDeviceMac[] = "001122aabbcc";
constexpr const char kPassword[] = "f4ctory-pw";

// Records what the factory line asks of the upgrader; Download keeps the
// plaintext it is handed.
class RecordingUpgrader : public Device::IUpgrader {
public:
    bool Prepare(int, int mode, uint64_t) override { return Add("Prepare(" + std::to_string(mode) + ")"); }
    bool Download(const void* data, int length) override {
        if (!data) return Add("Finish");
        received.append(static_cast<const char*>(data), static_cast<size_t>(length));
        return true;
    }
    bool Backup() override { return Add("Backup"); }
    bool Execute() override { return Add("Execute"); }
    bool ExecuteFactory() override { return Add("ExecuteFactory"); }
    bool ReadChecksum(std::string&) override { return true; }
    bool WriteChecksum(const std::string&) override { return true; }
    void Discard() override { Add("Discard"); }
    void SetKeepRunning(bool) override {}

    std::vector<std::string> calls;
    std::string received;

private:
    bool Add(const std::string& call) {
        calls.push_back(call);
        return true;
    }
};

// The camera application component, recording resets and registrations.
class RecordingApp : public ShellTest::FakeCloudApp {
public:
    int FactoryReset(int flag) override {
        resets.push_back(flag);
        return 1;
    }
    int RegisterByCode(const char* code) override {
        codes.push_back(code);
        return registerResult;
    }
    int Setup(const char*, const char*, const char*, const char*, const char* id, int) override {
        setupIds.push_back(id ? id : "(null)");
        return 7;
    }
    std::vector<int> resets;
    std::vector<std::string> codes, setupIds;
    int registerResult = 1;
};

// An image of the given size enciphered as the factory line's PC does:
// EVP_BytesToKey (SHA-1, count 3) with the board's salt and secret by
// Python, AES-128-CBC by openssl.
struct Image {
    std::string plain, cipher;
};

Image MakeImage(size_t size) {
    const std::string dir = TestSupport::BoardRoot() + "/tmp";
    BoxTest::PythonPeer(
        "import hashlib, os, subprocess\n"
        "secret=" + std::string("'") + Board::ProductSetting("product_secret") + "'.encode()\n"
        "salt=bytes.fromhex('" + Board::ProductSetting("package_salt") + "')\n"
        "out=b''; block=b''\n"
        "while len(out) < 32:\n"
        "    block=hashlib.sha1(block+secret+salt).digest()\n"
        "    for _ in range(2): block=hashlib.sha1(block).digest()\n"
        "    out+=block\n"
        "open('" + dir + "/image.plain','wb').write(os.urandom(" + std::to_string(size) + "))\n"
        "subprocess.run(['openssl','enc','-aes-128-cbc','-K',out[:16].hex(),'-iv',out[16:32].hex(),"
        "'-in','" + dir + "/image.plain','-out','" + dir + "/image.enc'],check=True)\n");
    return Image{ReadBoardFile("/tmp/image.plain"), ReadBoardFile("/tmp/image.enc")};
}

class FactoryLineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Base::LogInit("/tmp", "device.log");
        Base::LogSetLevel(0);
    }
    void SetUp() override {
        ::unlink(TestSupport::BoardFile("/sim/ctl/wifi_stream").c_str());
        Device::CNetwork::Links net;
        net.userInfoOn = [](const char* key) { return std::strcmp(key, "SupportWiFi") == 0; };
        net.userInfo = [](const char*) { return std::string(); };
        net.appPath = [] { return std::string("/opt/pelux"); };
        net.appScript = [](const std::string& relative) { return "/opt/pelux/" + relative; };
        net.macOf = [](const char*) { return std::string(kDeviceMac); };
        net.ledState = [](int) {};
        net.playTips = [](int) {};
        net.workLog = [](const char*) {};
        net.sleepMs = [](int) {};
        network_.reset(new Device::CNetwork(net));
        factory_.reset(new CFactoryLine(FactoryLinks()));
    }
    FactoryService::Links FactoryLinks() {
        FactoryService::Links links;
        links.network = network_.get();
        links.upgrader = &upgrader_;
        links.configDir = "/etc/conf";
        links.rebootCause = [this](const char* cause) { causes_.push_back(cause); };
        links.connect = [this](const char* ip, int port, int* sock) {
            connects_.push_back(std::string(ip) + ":" + std::to_string(port));
            return TcpConnectTimeout(ip, port, sock, 5000);
        };
        links.secret = [] { return Board::ProductSetting("product_secret"); };
        links.pcPrefix = "127.0.0.";
        return links;
    }
    SetupApp::Links Links() {
        SetupApp::Links links;
        links.network = network_.get();
        links.factory = factory_.get();
        links.ledState = [this](int state) { leds_.push_back(state); };
        links.app = [this] { return app_; };
        links.deviceId = [] { return std::string("dev-1"); };
        return links;
    }

    std::unique_ptr<Device::CNetwork> network_;
    std::unique_ptr<CFactoryLine> factory_;
    RecordingUpgrader upgrader_;
    std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
    std::vector<int> leds_;
    std::vector<std::string> causes_, connects_;
};

std::string Bytes(std::initializer_list<int> head, const std::string& tail = "") {
    std::string out;
    for (int b : head) out += static_cast<char>(b);
    return out + tail;
}

TEST_F(FactoryLineTest, CodesPickTheirHandler) {
    struct Case {
        const char* name;
        std::string code;
        bool bytes;         // through SetupByCode, else SetupByText
        int result;
        const char* logged;  // nullptr: nothing asked
        bool joins;          // the Wi-Fi script ran
        const char* connect; // the factory PC contacted
        std::vector<int> resets;
    } cases[] = {
        {"no wifi", "xxx1\n127.0.0.1\n5200\n\n\n0", false, 0, "#### NOT WIFI INFO!", false, nullptr, {}},
        {"unknown byte kind", Bytes({0xA5, 127, 0, 0, 1, 0x14, 0x50}, "Net\npw\n2"), true, 0, nullptr,
         false, nullptr, {}},
        {"not 0xA kind", Bytes({0x91, 1, 2}), true, 0, nullptr, false, nullptr, {}},
        {"short byte code", Bytes({0xA1, 127, 0, 0, 1, 0x14}), true, 0,
         "data bytes not enough! bytes(6)", false, nullptr, {}},
        {"byte code port", Bytes({0xA1, 127, 0, 0, 1, 0x14, 0x50}, "Net\npw\n2"), true, 1,
         "ip(127.0.0.1:20500)", true, "127.0.0.1:20500", {}},
        {"reset upper-case MAC", "xxx3\nreset\n001122AABBCC", false, 0, "cmd(reset)", false, nullptr,
         {1}},
        {"reset other MAC", "xxx3\nreset\n001122AABBCD", false, 0, "cmd(reset)", false, nullptr, {}},
        {"reset empty MAC", "xxx3\nreset\n", false, 0, "cmd(reset)", false, nullptr, {}},
        {"other factory command", "xxx3\nfactorymode\n001122aabbcc", false, 0, "cmd(factorymode)",
         false, nullptr, {}},
        {"unknown kind", "xxx9\nwhatever", false, 0, nullptr, false, nullptr, {}},
        {"plain text", "hello\nworld", false, 1, nullptr, false, nullptr, {}},
        {"plain text bytes", "hello", true, 1, nullptr, false, nullptr, {}},
        {"one byte", "x", true, 0, "invalid argument!", false, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_->resets.clear();
        connects_.clear();
        LogTail log;
        JournalTail journal;
        const int result =
            c.bytes ? SetupApp::SetupByCode(Links(), c.code.data(), static_cast<int>(c.code.size()))
                    : SetupApp::SetupByText(Links(), c.code.c_str());
        EXPECT_EQ(c.result, result);
        if (c.logged) { EXPECT_TRUE(log.Has(c.logged)) << log.Text(); }
        EXPECT_EQ(c.joins ? 1 : 0, journal.Count("prog wifi_stream.sh "))
            << testing::PrintToString(journal.Lines());
        EXPECT_EQ(c.connect ? std::vector<std::string>{c.connect} : std::vector<std::string>{},
                  connects_);
        EXPECT_EQ(c.resets, app_->resets);
    }
}

TEST_F(FactoryLineTest, JoinCarriesTheCodesWifiSettings) {
    struct Case {
        std::string code;
        bool bytes;
        std::vector<std::string> args;  // what the Wi-Fi script received
    } cases[] = {
        {"xxx1\n127.0.0.1\n1\nFactoryNet\n" + std::string(kPassword) + "\n2", false,
         {"managed", "FactoryNet", kPassword}},
        {Bytes({0xA1, 127, 0, 0, 1, 1, 0}, "Open\n\n0"), true, {"managed", "Open", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        LogTail log;
        c.bytes ? SetupApp::SetupByCode(Links(), c.code.data(), static_cast<int>(c.code.size()))
                : SetupApp::SetupByText(Links(), c.code.c_str());
        const std::vector<std::string> args = BoxTest::LastCall("/tmp/wifi_stream.args");
        ASSERT_GE(args.size(), 3u);
        EXPECT_EQ(c.args, std::vector<std::string>(args.begin(), args.begin() + 3));
        EXPECT_FALSE(log.Has(kPassword));
        EXPECT_TRUE(log.Has("passwd(***)"));
    }
}

TEST_F(FactoryLineTest, WiredCodes) {
    struct Case {
        const char* code;
        int registerResult;
        int result;
        std::vector<std::string> codes;  // registrations asked
        bool wiredError;
    } cases[] = {
        {"xxx2\n\n1\n10.0.0.2\n255.0.0.0\n10.0.0.1", 1, 0, {}, true},
        {"xxx2\nabc\n2", 1, 0, {}, true},
        {"xxx2\n\n0", 1, 1, {}, false},
        {"xxx2\n", 1, 1, {}, false},
        {"xxx2\nR123\n0", 1, 1, {"R123"}, false},
        {"xxx2\nR123", 0, 0, {"R123"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        app_->codes.clear();
        app_->registerResult = c.registerResult;
        LogTail log;
        EXPECT_EQ(c.result, SetupApp::SetupByText(Links(), c.code));
        EXPECT_EQ(c.codes, app_->codes);
        EXPECT_EQ(c.wiredError, log.Has("switch wired error."));
        if (c.registerResult == 0) { EXPECT_TRUE(log.Has("failed to register device by apprnd (4 bytes)")); }
        EXPECT_FALSE(log.Has("R123"));  // the binding code stays out of the log
    }
    // Without the component a code cannot register.
    SetupApp::Links none = Links();
    none.app = [] { return std::shared_ptr<CloudApp::ICloudApp>(); };
    EXPECT_EQ(0, SetupApp::SetupByText(none, "xxx2\nR123\n0"));
}

std::string Command(const std::string& lines) { return Frame(0xF000, lines); }

TEST_F(FactoryLineTest, FactoryOrders) {
    const Image image = MakeImage(3000);
    struct Case {
        const char* name;
        const char* pcIp;       // where the ordering PC listens
        std::string lines;      // its 0xF000 command ("%p": its port), or a raw order
        bool raw;
        bool joinFails;
        int result;             // of SetupFactory
        const char* logged;
        std::vector<std::string> results;  // 0xF003 texts
        std::vector<std::string> upgrader;
        int connections;
    } cases[] = {
        {"join fails", "127.0.0.1", "fwup@127.0.0.1:%p", false, true, 0, "switch wifi error.", {}, {}, 0},
        {"PC outside the prefix", "127.0.1.5", "fwup@127.0.1.5:%p", false, false, 1,
         "disable connect other server(127.0.1.5)", {}, {}, 1},
        {"download from outside", "127.0.0.1", "fwup@127.0.1.5:%p", false, false, 1,
         "disable connect other server(127.0.1.5)", {"-1"}, {}, 1},
        {"fwup without @", "127.0.0.1", "fwup 127.0.0.1:%p", false, false, 1, "ipaddr: , port: 0",
         {"-1"}, {}, 1},
        {"factory mode", "127.0.0.1", "factorymode", false, false, 1, "cmd: 0xf000", {}, {}, 1},
        {"factoryup", "127.0.0.1", "factoryup@127.0.0.1:%p", false, false, 1, "####Execute success!",
         {"0"}, {"Prepare(2)", "Finish", "Backup", "ExecuteFactory"}, 2},
        {"fwup", "127.0.0.1", "factorymode\r\nfwup@127.0.0.1:%p\r\n", false, false, 1,
         "####UPGRADE SUCCESS!!", {"0"}, {"Prepare(0)", "Finish", "Backup", "Execute"}, 2},
        {"registration key", "127.0.0.1", Frame(0x5002, "K3Y-S3CR3T"), true, false, 1,
         "decode hex string failed!", {}, {}, 1},
        {"order too long", "127.0.0.1", Frame(0xF000, std::string(5000, 'f')), true, false, 1,
         "factory command too long!", {}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        upgrader_ = RecordingUpgrader();
        causes_.clear();
        // pc serves the image; ordering answers the order naming pc's port.
        FactoryPc::Script script;
        script.image = image.cipher;
        FactoryPc pc("127.0.0.1", script);
        std::string order = c.lines;
        const size_t at = order.find("%p");
        if (at != std::string::npos) order.replace(at, 2, std::to_string(pc.port()));
        FactoryPc::Script ordered;
        ordered.order = c.raw ? order : Command(order);
        FactoryPc ordering(c.pcIp, ordered);
        WriteBoardFile("/sim/ctl/wifi_stream", c.joinFails ? "1\n" : "0\n");
        LogTail log;
        testing::internal::CaptureStdout();
        const std::string code = "xxx1\n" + std::string(c.pcIp) + "\n" +
                                 std::to_string(ordering.port()) + "\nFactoryNet\n" + kPassword + "\n2";
        EXPECT_EQ(c.result, SetupApp::SetupByText(Links(), code.c_str()));
        const std::string out = testing::internal::GetCapturedStdout();
        pc.WaitIdle();
        ordering.WaitIdle();
        EXPECT_TRUE(log.Has(c.logged)) << log.Text();
        EXPECT_EQ(c.results, ordering.results());
        EXPECT_EQ(c.upgrader, upgrader_.calls);
        EXPECT_EQ(c.connections, ordering.connections() + pc.connections());
        EXPECT_FALSE(log.Has(kPassword));
        EXPECT_FALSE(log.Has("K3Y-S3CR3T"));
        EXPECT_EQ(std::string::npos, out.find("K3Y-S3CR3T"));
        EXPECT_EQ(std::string::npos, out.find("4b33592d")) << out;  // nor in hex
        for (uint32_t command : ordering.commands()) EXPECT_NE(0x5003u, command);
        if (!c.upgrader.empty()) {
            EXPECT_EQ(image.plain, upgrader_.received);
            EXPECT_EQ(kDeviceMac, pc.mac());
            EXPECT_EQ(std::vector<std::string>{"FactoryUpgrade"}, causes_);
            EXPECT_EQ("127.0.0.1", ReadBoardFile("/etc/factoryip.txt"));
        } else {
            EXPECT_TRUE(causes_.empty());
        }
    }
}

TEST_F(FactoryLineTest, FailedOrderDimsTheLeds) {
    // A port nothing listens on: bound, then closed.
    int port = 0;
    {
        FactoryPc gone("127.0.0.1", {});
        port = gone.port();
    }
    WriteBoardFile("/sim/ctl/wifi_stream", "0\n");
    LogTail log;
    const std::string code = "xxx1\n127.0.0.1\n" + std::to_string(port) + "\nFactoryNet\npw\n2";
    EXPECT_EQ(0, SetupApp::SetupByText(Links(), code.c_str()));
    EXPECT_TRUE(log.Has("get register key failed!"));
    EXPECT_EQ(std::vector<int>{0}, leds_);
    // A later order without an address goes to the same PC.
    EXPECT_EQ(-1, factory_->OrderService(nullptr, 0));
    CFactoryLine fresh(FactoryLinks());
    EXPECT_EQ(-2, fresh.OrderService("", 0));
}

TEST_F(FactoryLineTest, SetupNamesTheDevice) {
    EXPECT_EQ(7, SetupApp::Setup(Links(), "a", "b", "c", "d", nullptr));
    EXPECT_EQ(7, SetupApp::Setup(Links(), "a", "b", "c", "d", ""));
    EXPECT_EQ(7, SetupApp::Setup(Links(), "a", "b", "c", "d", "given"));
    EXPECT_EQ((std::vector<std::string>{"dev-1", "dev-1", "given"}), app_->setupIds);
    SetupApp::Links none = Links();
    none.app = [] { return std::shared_ptr<CloudApp::ICloudApp>(); };
    EXPECT_EQ(0, SetupApp::Setup(none, "a", "b", "c", "d", nullptr));
    EXPECT_EQ(0, SetupApp::FactoryReset(none, 1));
}

TEST_F(FactoryLineTest, OnlyAddressesOfThePrefixAreFactoryPcs) {
    struct Case {
        const char* prefix;
        const char* address;
        bool allowed;
    } cases[] = {
        {"127.0.0.", "127.0.0.1", true},   {"127.0.0.", "127.0.1.5", false},
        {"127.0.0.", "", false},           {"192.168.", "192.168.1.1", true},
        {"192.168.", "10.192.168.1", false}, {"", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + c.address);
        FactoryService::Links links = FactoryLinks();
        links.pcPrefix = c.prefix;
        EXPECT_EQ(c.allowed, CFactoryLine(links).IsFactoryPc(c.address));
    }
}

TEST_F(FactoryLineTest, UpgradeConnectsBeforeStoppingServices) {
    int port = 0;
    {
        FactoryPc gone("127.0.0.1", {});
        port = gone.port();
    }
    EXPECT_EQ(-1, factory_->FactoryUpgrade("127.0.0.1", port, 0));
    EXPECT_TRUE(upgrader_.calls.empty());
}

TEST_F(FactoryLineTest, Downloads) {
    const Image image = MakeImage(20000 + 5);
    const Image small = MakeImage(1000);
    struct Case {
        const char* name;
        const Image* image;
        size_t cut;          // bytes cut from the image's end
        int chunk;
        bool answer;
        int drop;
        size_t split;
        int result;
        const char* logged;
    } cases[] = {
        {"whole", &image, 0, 8192, true, -1, 0, 0, "no more data need to read!"},
        {"never answered", &image, 0, 8192, false, -1, 0, -1, "download failed after 5 tries!"},
        {"truncated", &image, 5, 8192, true, -1, 0, -1, "final decrypt error!"},
        {"8-byte chunks", &small, 0, 8, true, -1, 0, 0, "Not decrypt!!!!! bytes:0 before decrypt bytes:8"},
        {"split answers", &small, 0, 100, true, -1, 3, 0, "no more data need to read!"},
        {"a dropped chunk", &image, 0, 8192, true, 1, 0, 0, "no more data need to read!"},
        {"chunks larger than asked", &image, 0, 9000, true, -1, 0, -1, "bad chunk!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upgrader_ = RecordingUpgrader();
        Board::Clock::ManualScope clock;
        FactoryPc::Script script;
        script.image = c.image->cipher.substr(0, c.image->cipher.size() - c.cut);
        script.chunk = c.chunk;
        script.answerChunks = c.answer;
        script.dropRequest = c.drop;
        script.split = c.split;
        script.advanceUs = FactoryService::kFactoryReplyUs + 1;
        FactoryPc pc("127.0.0.1", script);
        int sock = -1;
        ASSERT_EQ(0, TcpConnectTimeout("127.0.0.1", pc.port(), &sock, 5000));
        LogTail log;
        EXPECT_EQ(c.result, factory_->FwDownload(sock));
        ::close(sock);
        pc.WaitIdle();
        EXPECT_TRUE(log.Has(c.logged));
        const std::vector<int32_t> offsets = pc.offsets();
        if (c.result == 0) {
            EXPECT_EQ(c.image->plain, upgrader_.received);
            EXPECT_EQ(std::vector<std::string>{"Finish"}, upgrader_.calls);
        } else {
            // What arrived is the image's start, never a mixed-up copy.
            EXPECT_EQ(c.image->plain.substr(0, upgrader_.received.size()), upgrader_.received);
            EXPECT_TRUE(upgrader_.calls.empty());
        }
        // Requests ask for the next bytes in order, or again for the same.
        for (size_t i = 1; i < offsets.size(); ++i) {
            const int32_t step = offsets[i] - offsets[i - 1];
            const int32_t left = static_cast<int32_t>(script.image.size()) - offsets[i - 1];
            EXPECT_TRUE(step == 0 || step == std::min({c.chunk, 8192, left})) << i;
        }
        if (!c.answer) { EXPECT_EQ((std::vector<int32_t>(5, 0)), offsets); }
    }
}

TEST_F(FactoryLineTest, FactoryInfoIsWrittenWhole) {
    WriteBoardFile("/etc/conf/factorytest.cfg",
                   "pcip=192.168.100.200\npcport=5200\nleft=over bytes of an old file\n");
    EXPECT_TRUE(factory_->set_factoryinfo("127.0.0.9"));
    EXPECT_EQ("pcip=127.0.0.9\npcport=5200\n", ReadBoardFile("/etc/conf/factorytest.cfg"));
}

TEST_F(FactoryLineTest, DecryptionOnlyByItsMethod) {
    Crypto::EvpDecryptContext ctx;
    EXPECT_EQ(-1, FactoryService::packageutil_do_job_init("encrypt", "x", &ctx));
    EXPECT_EQ(16, FactoryService::packageutil_do_job_init("decrypt", "x", &ctx));
}

}  // namespace
