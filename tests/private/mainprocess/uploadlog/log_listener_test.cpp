// The local log listener's thread in a network namespace of the suite's
// own: "wlan0" (the setup interface the product names) and "eth0" are veth
// ends with addresses; the phone is a socket of this test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/uploadlog/LogListener.h"
#include "private/mainprocess/uploadlog/LogUpload.h"
#include "src/cg/board/clock.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_command.h"
#include "tests/support/private_network.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/test_board.h"

namespace {

const char kSetupAddress[] = "192.168.77.1";
const char kOtherAddress[] = "10.77.0.1";

void AddLink(const std::string& name, const std::string& peer, const std::string& address) {
    TestSupport::RunPeer({"ip", "link", "add", name, "type", "veth", "peer", "name", peer});
    TestSupport::RunPeer({"ip", "addr", "add", address + "/24", "dev", name});
    TestSupport::RunPeer({"ip", "link", "set", name, "up"});
    TestSupport::RunPeer({"ip", "link", "set", peer, "up"});
}

// A connected phone, or -1 when nothing listens there.
int Connect(const char* address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kLogListenerPort);
    inet_pton(AF_INET, address, &addr.sin_addr);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    return -1;
}

void SendRequest(int fd, int request) {
    const std::string text = "{\"request\": " + std::to_string(request) + "}";
    std::string frame(1, '\x01');
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((text.size() >> (8 * i)) & 0xFF);
    frame += text;
    ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
}

int ReplyCode(int fd) {
    std::string got;
    char buffer[512];
    while (got.size() < 5 ||
           got.size() < 5 + static_cast<size_t>(static_cast<uint8_t>(got[1]) | static_cast<uint8_t>(got[2]) << 8)) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return -1;
        got.append(buffer, static_cast<size_t>(n));
    }
    Internal::Json::Value json;
    if (got[0] != 2 || !JsonParseText(got.substr(5), &json)) return -1;
    return GetJsonInt(json, "reply", -1);
}

bool BoardHas(const std::string& devicePath) {
    struct stat st {};
    return stat(TestSupport::BoardFile(devicePath).c_str(), &st) == 0;
}

class LogListenerThreadTest : public ::testing::Test {
protected:
    // The suite runs on the program's main thread, in a namespace of its
    // own (fixed port, interface names): the listener threads it starts and
    // the links it makes are there; the other suites never see them.
    static void SetUpTestSuite() {
        Network().reset(new TestSupport::CThreadPrivateNetwork());
        ASSERT_TRUE(Network()->Ok());
        AddLink("wlan0", "wlpeer0", kSetupAddress);
        AddLink("eth0", "ethpeer0", kOtherAddress);
    }
    static void TearDownTestSuite() { Network().reset(); }
    static std::unique_ptr<TestSupport::CThreadPrivateNetwork>& Network() {
        static std::unique_ptr<TestSupport::CThreadPrivateNetwork> network;
        return network;
    }
    void SetUp() override {
        product.SetIfaceName("wlan0");
        cc_set_device(&product.table);
        TestSupport::WriteBoardFile("/tmp/camerasdk.log", "core log\n");
    }
    void TearDown() override {
        EXPECT_EQ(UpLoadLogStop(), 0);
        cc_product_callbacks none{};
        cc_set_device(&none);
    }
    CDeviceInfo info;
    TestSupport::ProductTableDouble product;
};

TEST_F(LogListenerThreadTest, ListensOnTheSetupAddressOnlyAndQuitsOnRequest) {
    ASSERT_EQ(UpLoadLogStart(), 0);
    EXPECT_EQ(UpLoadLogStart(), 0);  // already running
    int phone = -1;
    ASSERT_TRUE(TestSupport::Eventually([&] { return (phone = Connect(kSetupAddress)) >= 0; }));
    EXPECT_EQ(Connect(kOtherAddress), -1);
    EXPECT_EQ(Connect("127.0.0.1"), -1);
    SendRequest(phone, 12);
    EXPECT_EQ(ReplyCode(phone), 13);
    SendRequest(phone, 16);
    EXPECT_EQ(ReplyCode(phone), 17);
    char byte;
    EXPECT_EQ(read(phone, &byte, 1), 0);  // the session ended
    close(phone);
    EXPECT_EQ(product.Ops(TestSupport::kSlotDevice), (std::vector<std::pair<int, int64_t>>{{70, 0}}));
    // The listener ended with the quit: nothing listens any more.
    EXPECT_TRUE(TestSupport::Eventually([] {
        const int fd = Connect(kSetupAddress);
        if (fd >= 0) close(fd);
        return fd < 0;
    }));
    // A new start after a quit listens again.
    ASSERT_EQ(UpLoadLogStart(), 0);
    ASSERT_TRUE(TestSupport::Eventually([&] { return (phone = Connect(kSetupAddress)) >= 0; }));
    close(phone);
}

TEST_F(LogListenerThreadTest, IdleSessionIsClosedAndItsSnapshotRemoved) {
    Board::Clock::ManualScope clock;
    ASSERT_EQ(UpLoadLogStart(), 0);
    int phone = -1;
    ASSERT_TRUE(TestSupport::Eventually([&] { return (phone = Connect(kSetupAddress)) >= 0; }));
    SendRequest(phone, 12);
    EXPECT_EQ(ReplyCode(phone), 13);
    EXPECT_TRUE(BoardHas("/tmp/upload_quillsdk.log"));
    bool closed = false;
    for (int second = 0; second < 40 && !closed; ++second) {
        Board::Clock::Advance(1000000);
        pollfd p{phone, POLLIN, 0};
        if (poll(&p, 1, 20) == 1) {
            char byte;
            closed = read(phone, &byte, 1) == 0;
        }
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(TestSupport::Eventually([] { return !BoardHas("/tmp/upload_quillsdk.log"); }));
    close(phone);
}

TEST_F(LogListenerThreadTest, NoSetupInterfaceNoListener) {
    product.SetIfaceName("wlan9");
    ASSERT_EQ(UpLoadLogStart(), 0);
    EXPECT_EQ(UpLoadLogStop(), 0);
    EXPECT_EQ(Connect(kSetupAddress), -1);
}

// The parameter store's lock, held by a thread that logs while another
// thread's line fills the log: the log-full callback must not need it.
std::mutex g_storeLock;
int StoreGetParam(int key, char* out, int size) {
    std::lock_guard<std::mutex> lock(g_storeLock);
    if (key != 121) return -1;
    std::snprintf(out, static_cast<size_t>(size), "%lld",
                  static_cast<long long>(Board::Clock::WallUs() / 1000000 + 3600));
    return 0;
}
int StoreSetParam(int, int) { return 0; }
int StoreGetItem(const char*, int*) { return -1; }
int StoreSetItem(const char*, int) { return 0; }
int StoreSetText(int, const char*) { return 0; }
constexpr CoreSettingsPort kLockedStore = {StoreGetParam, StoreSetParam, StoreGetItem, StoreSetItem,
                                           StoreSetText};

// The core log in /tmp with the log-full upload registered, over a store
// whose parameters wait for its lock; `Finish` lets go of the log and the
// store before the cloud's calls are read.
class LogFullCallbackTest : public ::testing::Test {
protected:
    // The session full logs are sent to (handed in; no reach over it).
    TestSupport::CRecordingCloudSession cloud;
    CDeviceInfo info;

    void StartLog(int maxLines) {
        core_settings_install(&kLockedStore);
        cloud.Reset();
        sdk_log_init("/tmp", "core.log");
        ASSERT_TRUE(BoardHas("/tmp/core.log"));
        sdk_log_set_level(1);
        sdk_log_set_max_lines(maxLines);
        LogUploadRegisterFullCallback(cloud.Face());
    }
    void Finish() {
        sdk_log_set_full_callback(nullptr);
        sdk_log_init(nullptr, nullptr);
        core_settings_install(nullptr);
    }
    // A case that stopped early leaves no log or store to the next suites.
    void TearDown() override { Finish(); }
};

TEST_F(LogFullCallbackTest, FullLogWhileTheStoreLogsUnderItsLock) {
    StartLog(20);
    std::atomic<bool> done{false};
    std::thread work([&] {
        std::thread storeWriter;
        {
            std::unique_lock<std::mutex> store(g_storeLock);
            std::atomic<bool> started{false};
            // Fills the log from another thread while the store is held.
            storeWriter = std::thread([&] {
                started = true;
                for (int i = 0; i < 25; ++i) SDK_LOG(3, "filler line %d\n", i);
            });
            while (!started.load()) std::this_thread::yield();
            for (int i = 0; i < 25; ++i) SDK_LOG(3, "store line %d\n", i);
        }
        storeWriter.join();
        LogUploadWait();
        done = true;
    });
    const bool finished = TestSupport::Eventually([&] { return done.load(); });
    if (!finished) {
        ADD_FAILURE() << "the log and the store wait for each other";
        std::abort();
    }
    work.join();
    Finish();
    const auto sent = cloud.CallsOf("Brook_Stream_SendLogFile");
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].args[0], "/tmp/upload_quillsdk.log");
    EXPECT_NE(sent[0].args[1].find("line"), std::string::npos);
}

// With every line filling the log, the line a join writes while the wait
// joins the upload would start another upload, which nothing then joins:
// the thread sanitizer reports the thread left over at exit.
TEST_F(LogFullCallbackTest, AFullLogStartsNoUploadWhileAWaitJoins) {
    StartLog(1);
    SDK_LOG(3, "a line that fills the log\n");
    LogUploadWait();
    Finish();
    EXPECT_GE(cloud.CallsOf("Brook_Stream_SendLogFile").size(), 1u);
}

}  // namespace
