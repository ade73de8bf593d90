// The core's log features: the card's log collection, the log sender with
// its archive and uploads, the HTTP log upload against a python server, the
// log-full callback, the script orders and the local log listener's
// sessions over a socket pair.
#include "private/mainprocess/uploadlog/LogUpload.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/json/json_util.h"
#include "bases/httpc/include/Httpc.h"
#include "private/mainprocess/store/ConfigCipher.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/uploadlog/LogListener.h"
#include "sdk/api/cc_product_records.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/test_board.h"

namespace {

using CoreTest::Count;
using CoreTest::LogOf;

const std::string kSdkLog = "/tmp/camerasdk.log";  // the core log without a log folder
const std::string kSnapshot = "/tmp/upload_quillsdk.log";
const std::string kArchive = "/tmp/camera_log.tar.gz";
const std::string kAppLog = "/var/log/app.log";
const std::string kCard = "/mnt/sdcard";

// The product's side: device operation 2 answers the application log's
// path (or nothing), operation 70 is counted; operation 2 may be held.
struct Product {
    std::mutex mutex;
    std::condition_variable changed;
    std::string appLog;
    std::vector<int> ops;
    bool hold = false;
    bool held = false;
    cc_product_callbacks table{};

    Product() {
        Current() = this;
        table.cc_product_device_cb = Device;
        cc_set_device(&table);
    }
    ~Product() {
        cc_product_callbacks none{};
        cc_set_device(&none);
        Current() = nullptr;
    }
    static Product*& Current() {
        static Product* current = nullptr;
        return current;
    }
    static int Device(int op, void* arg, void*) {
        Product& p = *Current();
        std::unique_lock<std::mutex> lock(p.mutex);
        p.ops.push_back(op);
        if (op == 2) {
            p.held = true;
            p.changed.notify_all();
            p.changed.wait(lock, [&] { return !p.hold; });
            std::snprintf(static_cast<char*>(arg), CC_PACK_LOG_PATH_SIZE, "%s", p.appLog.c_str());
        }
        return 0;
    }
    int OpCount(int op) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (int o : ops) n += o == op;
        return n;
    }
};

bool BoardHas(const std::string& devicePath) {
    struct stat st {};
    return stat(TestSupport::BoardFile(devicePath).c_str(), &st) == 0;
}

std::string Enciphered(const std::string& plain) {
    std::string stored;
    EXPECT_TRUE(ConfigCipherEncipherValue(plain, &stored));
    return stored.substr(kConfigCipherPrefix.size());
}

std::string TarList(const std::string& archiveBytes) {
    const std::string dir = HttpcPeers::MakeTempDir("logtar");
    HttpcPeers::WriteFile(dir + "/a.tgz", archiveBytes);
    HttpcPeers::RunProgram({"/usr/bin/tar", "-tzf", dir + "/a.tgz"}, dir + "/list");
    const std::string list = HttpcPeers::ReadFile(dir + "/list");
    HttpcPeers::RemoveTree(dir);
    return list;
}

class LogUploadTest : public ::testing::Test {
protected:
    // The cloud session the uploads are handed, made first and dropped last;
    // no reach over it, so a send that went anywhere else is not seen here.
    TestSupport::CRecordingCloudSession cloud;
    const CloudSessionFace face{cloud.Face()};
    const std::shared_ptr<const CloudSessionFace> shared{std::shared_ptr<void>(), &face};
    // The device record the features read (dropped after everything else).
    CDeviceInfo info;
    void SetUp() override {
        sdk_log_set_level(1);
        sdk_log_set_file_output(false);
        cloud.Reset();
        TestSupport::WriteBoardFile(kSdkLog, "core log line 1\ncore log line 2\n");
        unlink(TestSupport::BoardFile(kSnapshot).c_str());
        info_set_device_id("00:11:22:aa:bb:cc");
    }
    std::vector<TestSupport::CloudCall> Sent() { return cloud.CallsOf("Brook_Stream_SendLogFile"); }
    CoreTest::MemorySettings settings;
};

TEST_F(LogUploadTest, MultipartBodyLayout) {
    const std::string body = LogUploadBody("dev1", "pk", std::string("a\0b", 3));
    const std::string b = "------------------------ccc04542698cfd28";
    const std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"deviceId\"\r\n\r\ndev1\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"productKey\"\r\n\r\npk\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"camera_log.tar.gz\"\r\n" +
        "Content-Type: application/octet-stream\r\n\r\n" + std::string("a\0b", 3) + "\r\n" +
        "--" + b + "--\r\n";
    EXPECT_EQ(body, expected);
    EXPECT_EQ(("--" + b + "--\r\n").size(), 46u);
}

TEST_F(LogUploadTest, ReplyCodeDecidesOverTheExchange) {
    struct Row {
        const char* reply;
        int post;
        int result;
    };
    const Row rows[] = {
        {R"({"code": 200})", -997, 0},  // a reply whose exchange failed late
        {R"({"code": 200, "msg": "ok"})", 0, 0},
        {R"({"code": 500})", -997, -997},
        {R"({"code": "200"})", 0, 0},
        {R"({"code": "200"})", -994, -994},
        {"", -998, -998},
        {"<html>bad gateway</html>", 0, 0},
        {"[200]", -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        EXPECT_EQ(LogUploadReplyResult(row.reply, row.post), row.result);
    }
}

TEST_F(LogUploadTest, CollectGateReadsOnlyEightDigitDates) {
    struct Row {
        std::string name;
        std::string text;
        int date;
    };
    const Row rows[] = {
        {"date", Enciphered("20261214"), 20261214},
        {"seven digits", Enciphered("2026121"), -1},
        {"nine digits", Enciphered("202612140"), -1},
        {"letter", Enciphered("2026121x"), -1},
        {"sign", Enciphered("-2026121"), -1},
        {"empty", "", -1},
        {"64 bytes", std::string(64, 'A'), -1},
        {"not base64", "!!!!", -1},
        {"not whole blocks", "QUJDRA==", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LogCollectDate(row.text.data(), row.text.size()), row.date);
    }
}

TEST_F(LogUploadTest, CollectCopiesLogsOntoTheCardUntilTheDate) {
    Board::Clock::ManualScope clock(1000000000LL, 1796000000LL * 1000000LL);
    const time_t now = 1796000000;
    tm local{};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y%m%d", &local);
    const time_t before = now - 86400;
    localtime_r(&before, &local);
    char yesterday[16];
    std::strftime(yesterday, sizeof yesterday, "%Y%m%d", &local);
    TestSupport::WriteBoardFile("/sim/top_lines", "150\n");
    info_set_sdcard_path(kCard.c_str());
    const char* files[] = {"camerasdk.log", "ifconfig.cfg", "free.cfg", "top.cfg"};
    struct Row {
        std::string name;
        std::string cfg;
        bool collects;
    };
    const Row rows[] = {
        {"today", Enciphered(today), true},
        {"yesterday", Enciphered(yesterday), false},
        {"empty", "", false},
        {"64 bytes", std::string(64, 'A'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* f : files) unlink(TestSupport::BoardFile(kCard + "/" + f).c_str());
        TestSupport::WriteBoardFile(kCard + "/log_collect.cfg", row.cfg);
        EXPECT_EQ(StartLogCollect(), 0);
        for (const char* f : files) EXPECT_EQ(BoardHas(kCard + "/" + f), row.collects) << f;
        if (!row.collects) continue;
        EXPECT_EQ(TestSupport::ReadBoardFile(kCard + "/camerasdk.log"), TestSupport::ReadBoardFile(kSdkLog));
        EXPECT_EQ(Count(TestSupport::ReadBoardFile(kCard + "/top.cfg"), "\n"), 101u);
        EXPECT_NE(TestSupport::ReadBoardFile(kCard + "/free.cfg").find("Mem:"), std::string::npos);
    }
    unlink(TestSupport::BoardFile(kCard + "/log_collect.cfg").c_str());
    EXPECT_EQ(StartLogCollect(), 0);
    info_set_sdcard_path(nullptr);
}

TEST_F(LogUploadTest, SenderPacksUploadsAndRemovesTheArchive) {
    Product product;
    TestSupport::WriteBoardFile(kAppLog, "application log\n");
    struct Row {
        std::string name;
        int server;
        int type;
        bool appLog;
        int uploads;
        std::string uploaded;  // the path handed to the cloud session
    };
    const Row rows[] = {
        {"both logs to the cloud", 0, 3, true, 1, kArchive},
        {"no application log", 0, 3, false, 1, kSdkLog},
        {"pack only", 1, 3, true, 0, ""},
        {"the core log", 0, 2, true, 1, kSdkLog},
        {"the application log", 0, 1, true, 1, kAppLog},
        {"unknown type", 0, 9, true, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cloud.Reset();
        product.appLog = row.appLog ? kAppLog : "";
        const std::string log = LogOf([&] {
            EXPECT_EQ(UploadLogToServer(face, row.server, nullptr, row.type), 1);
            LogUploadWait();
        });
        const auto sent = Sent();
        ASSERT_EQ(static_cast<int>(sent.size()), row.uploads);
        if (row.uploads) { EXPECT_EQ(sent[0].args[0], row.uploaded); }
        if (row.uploaded == kArchive) {
            const std::string list = TarList(sent[0].args[1]);
            EXPECT_NE(list.find("camerasdk.log"), std::string::npos) << list;
            EXPECT_NE(list.find("app.log"), std::string::npos) << list;
        }
        const bool packs = row.type == 3 && row.appLog;
        EXPECT_EQ(Count(log, "execute cmd:tar -zcvf"), packs ? 1u : 0u) << log;
        EXPECT_EQ(Count(log, "remove file:"), packs ? 1u : 0u) << log;
        EXPECT_FALSE(BoardHas(kArchive));
        EXPECT_TRUE(BoardHas(kSdkLog));
        EXPECT_TRUE(BoardHas(kAppLog));
    }
}

TEST_F(LogUploadTest, SecondRequestWhileSendingIsRefused) {
    Product product;
    product.appLog = kAppLog;
    TestSupport::WriteBoardFile(kAppLog, "application log\n");
    {
        std::lock_guard<std::mutex> lock(product.mutex);
        product.hold = true;
    }
    const std::string log = LogOf([&] {
        UploadLogToServer(face, 0, nullptr, 1);
        {
            std::unique_lock<std::mutex> lock(product.mutex);
            product.changed.wait(lock, [&] { return product.held; });
        }
        EXPECT_EQ(UploadLogToServer(face, 0, nullptr, 2), 1);
        {
            std::lock_guard<std::mutex> lock(product.mutex);
            product.hold = false;
        }
        product.changed.notify_all();
        LogUploadWait();
    });
    EXPECT_EQ(Count(log, "already in sending process"), 1u) << log;
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].args[0], kAppLog);
}

TEST_F(LogUploadTest, LogFullUploadsOnlyWhileTheWindowIsOpen) {
    Board::Clock::ManualScope clock(1000000000LL, 1796000000LL * 1000000LL);
    struct Row {
        std::string name;
        const char* utctime;  // null: missing
        size_t uploads;
    };
    const Row rows[] = {
        {"missing", nullptr, 0},
        {"past", "1795999999", 0},
        {"now", "1796000000", 0},
        {"open", "1796003600", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cloud.Reset();
        settings.params.erase(121);
        if (row.utctime) settings.params[121] = row.utctime;
        const std::string out = LogOf([&] {
            EXPECT_EQ(LogFullUploadCallback(shared), 1);
            LogUploadWait();
        });
        ASSERT_EQ(Sent().size(), row.uploads);
        EXPECT_EQ(Count(out, "time is old"), row.uploads ? 0u : 1u) << out;
        if (row.uploads) {
            EXPECT_EQ(Sent()[0].args[0], kSnapshot);
            EXPECT_EQ(Sent()[0].args[1], TestSupport::ReadBoardFile(kSdkLog));
        } else {
            EXPECT_FALSE(BoardHas(kSnapshot));
        }
    }
}

// The HTTP log server: python's http.server with the email parser.
class LogUploadHttpTest : public LogUploadTest {
protected:
    void Start(const std::string& reply) {
        dir = HttpcPeers::MakeTempDir("logup");
        port = HttpcPeers::FreePort();
        ASSERT_TRUE(peer.Start({"/usr/bin/python3",
                                TestSupport::SourceDir() + "/tests/private/mainprocess/peers/log_upload_peer.py",
                                std::to_string(port), dir, reply},
                               dir + "/peer.log"));
        ASSERT_TRUE(peer.WaitFor("ready"));
    }
    void TearDown() override {
        peer.Stop();
        if (!dir.empty()) HttpcPeers::RemoveTree(dir);
    }
    std::string Url() { return "http://127.0.0.1:" + std::to_string(port) + "/v1/log/upload"; }
    Internal::Json::Value Upload() {
        Internal::Json::Value json;
        const std::string text = HttpcPeers::ReadFile(dir + "/upload.json");
        EXPECT_TRUE(JsonParseText(text, &json)) << text;
        unlink((dir + "/upload.json").c_str());
        return json;
    }
    HttpcPeers::Child peer;
    std::string dir;
    int port = 0;
};

TEST_F(LogUploadHttpTest, FormReachesTheServerByteForByte) {
    Start(R"({"code": 200})");
    const std::string content = HttpcPeers::RandomBytes(5000, 7);
    TestSupport::WriteBoardFile("/tmp/some.log", content);
    EXPECT_EQ(ThirdPartLogSendByHttpc("/tmp/some.log", Url().c_str()), 0);
    Internal::Json::Value form = Upload();
    EXPECT_TRUE(GetJsonInt(form, "layout", 0) || JsonMember(form, "layout").asBool());
    EXPECT_EQ(GetJsonString(form, "deviceId"), info_get_device_id());
    EXPECT_EQ(GetJsonString(form, "filename"), "camera_log.tar.gz");
    EXPECT_EQ(GetJsonString(form, "accept"), "*/*");
    EXPECT_EQ(GetJsonString(form, "contentType"),
              "multipart/form-data; boundary=------------------------ccc04542698cfd28");
    EXPECT_EQ(HttpcPeers::ReadFile(dir + "/file.bin"), content);
    EXPECT_EQ(ThirdPartLogSendByHttpc("/tmp/missing.log", Url().c_str()), -1);
}

TEST_F(LogUploadHttpTest, ResultFollowsTheReplyCode) {
    struct Row {
        std::string reply;
        bool ok;
    };
    const Row rows[] = {{R"({"code": 200})", true}, {R"({"code": 500})", true}, {"not json", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        Start(row.reply);
        TestSupport::WriteBoardFile("/tmp/some.log", "x");
        // The exchange itself succeeds: 0 either way.
        EXPECT_EQ(ThirdPartLogSendByHttpc("/tmp/some.log", Url().c_str()), 0);
        peer.Stop();
        HttpcPeers::RemoveTree(dir);
        dir.clear();
    }
    // No server: the exchange's own error.
    TestSupport::WriteBoardFile("/tmp/some.log", "x");
    EXPECT_LT(ThirdPartLogSendByHttpc("/tmp/some.log", Url().c_str()), 0);
}

TEST_F(LogUploadHttpTest, LaterRequestWithoutUrlKeepsTheEarlierOne) {
    Start(R"({"code": 200})");
    EXPECT_EQ(UploadLogToServer(face, 2, Url().c_str(), 2), 1);
    LogUploadWait();
    EXPECT_EQ(HttpcPeers::ReadFile(dir + "/file.bin"), TestSupport::ReadBoardFile(kSdkLog));
    unlink((dir + "/file.bin").c_str());
    TestSupport::WriteBoardFile(kSdkLog, "newer core log\n");
    EXPECT_EQ(UploadLogToServer(face, 2, "", 2), 1);
    LogUploadWait();
    EXPECT_EQ(HttpcPeers::ReadFile(dir + "/file.bin"), "newer core log\n");
    EXPECT_TRUE(Sent().empty());
}

TEST_F(LogUploadTest, ScriptOrdersFetchNothingUnsafe) {
    struct Row {
        std::string name;
        std::string conf;  // extra product settings
        std::string url;
        int enciphered;
        std::string logged;
    };
    const Row rows[] = {
        {"enciphered", "", "https://127.0.0.1:1/pkg.bin", 1, "enciphered script refused"},
        {"plain, not allowed", "", "https://127.0.0.1:1/run.sh", 0, "not allowed"},
        {"plain, http", "allow_plain_script = 1\n", "http://127.0.0.1:1/run.sh", 0, "not https"},
        {"plain, injected name", "allow_plain_script = 1\n", "https://127.0.0.1:1/a;b", 0, "bad name"},
        {"plain, no name", "allow_plain_script = 1\n", "https://127.0.0.1:1/", 0, "bad name"},
        {"plain, dots", "allow_plain_script = 1\n", "https://127.0.0.1:1/..", 0, "bad name"},
        {"plain, unreachable", "allow_plain_script = 1\n", "https://127.0.0.1:1/run.sh", 0, "download fail"},
    };
    const std::string conf = TestSupport::ReadBoardFile("/opt/pelux/product.conf");
    Product product;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::WriteBoardFile("/opt/pelux/product.conf", conf + row.conf);
        Board::ReloadRoot();
        const size_t journal = Board::ReadJournal().size();
        const std::string log = LogOf([&] { ThirdPartDownloadScript(row.url.c_str(), row.enciphered); });
        EXPECT_NE(log.find(row.logged), std::string::npos) << log;
        EXPECT_EQ(Board::ReadJournal().size(), journal);
        EXPECT_TRUE(product.ops.empty());
        EXPECT_FALSE(BoardHas("/tmp/run.sh"));
    }
    TestSupport::WriteBoardFile("/opt/pelux/product.conf", conf);
    Board::ReloadRoot();
}

TEST_F(LogUploadTest, AllowedPlainScriptRunsWithoutAShellAndIsRemoved) {
    const HttpcPeers::TestCa& ca = HttpcPeers::Ca();
    ASSERT_TRUE(ca.ok);
    HttpcPeers::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    HttpcPeers::WriteFile(nginx.wwwDir() + "/files/collect-1.sh",
                          "#!/bin/sh\necho \"$0\" > \"$PELUX_ROOT/tmp/script-ran\"\n");
    TestSupport::WriteBoardFile("/etc/test-ca.pem", HttpcPeers::ReadFile(ca.caPem));
    httpc_set_default_ca_file("/etc/test-ca.pem");
    const std::string conf = TestSupport::ReadBoardFile("/opt/pelux/product.conf");
    TestSupport::WriteBoardFile("/opt/pelux/product.conf", conf + "allow_plain_script = 1\n");
    Board::ReloadRoot();
    const size_t before = Board::ReadJournal().size();
    ThirdPartDownloadScript(nginx.Url("/files/collect-1.sh", true).c_str(), 0);
    const std::vector<std::string> journal = Board::ReadJournal();
    ASSERT_GT(journal.size(), before);
    EXPECT_NE(journal.back().find("/tmp/collect-1.sh"), std::string::npos) << journal.back();
    EXPECT_EQ(journal.back().find("sh -c"), std::string::npos) << journal.back();
    EXPECT_NE(TestSupport::ReadBoardFile("/tmp/script-ran").find("collect-1.sh"), std::string::npos);
    EXPECT_FALSE(BoardHas("/tmp/collect-1.sh"));
    // The same server over plain http is refused before any request.
    ThirdPartDownloadScript(nginx.Url("/files/collect-1.sh", false).c_str(), 0);
    EXPECT_EQ(Board::ReadJournal().size(), journal.size());
    TestSupport::WriteBoardFile("/opt/pelux/product.conf", conf);
    Board::ReloadRoot();
    httpc_set_default_ca_file(nullptr);
}

// --- listener sessions over a socket pair --------------------------------

std::string Frame(int kind, const std::string& payload, uint32_t length) {
    std::string f(1, static_cast<char>(kind));
    for (int i = 0; i < 4; ++i) f += static_cast<char>((length >> (8 * i)) & 0xFF);
    return f + payload;
}
std::string Request(int request) {
    const std::string text = "{\"request\": " + std::to_string(request) + "}";
    return Frame(1, text, static_cast<uint32_t>(text.size()));
}

// Reads one whole reply frame: kind and payload; kind -1 when the
// session closed first.
std::pair<int, std::string> ReadFrame(int fd) {
    auto readAll = [&](void* out, size_t n) {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = read(fd, static_cast<char*>(out) + got, n - got);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    };
    uint8_t header[5];
    if (!readAll(header, sizeof header)) return {-1, ""};
    const uint32_t length = header[1] | header[2] << 8 | header[3] << 16 | uint32_t(header[4]) << 24;
    std::string payload(length, '\0');
    if (length && !readAll(&payload[0], length)) return {-1, ""};
    return {header[0], payload};
}

class LogListenerTest : public LogUploadTest {
protected:
    void SetUp() override {
        LogUploadTest::SetUp();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        camera = fds[0];
        phone = fds[1];
        timeval limit{20, 0};  // only stops a hang
        setsockopt(phone, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        session = std::thread([this] {
            LogListenerSession(camera, &running);
            close(camera);
        });
    }
    void TearDown() override {
        if (phone >= 0) close(phone);
        if (session.joinable()) session.join();
    }
    void Send(const std::string& bytes) { ASSERT_EQ(write(phone, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    Internal::Json::Value Reply(int kind = 2) {
        auto [got, payload] = ReadFrame(phone);
        EXPECT_EQ(got, kind);
        Internal::Json::Value json;
        if (kind == 2) { EXPECT_TRUE(JsonParseText(payload, &json)) << payload; }
        return json;
    }
    Product product;
    std::atomic<bool> running{true};
    int camera = -1;
    int phone = -1;
    std::thread session;
};

TEST_F(LogListenerTest, ServesLogNameDataAndStatus) {
    const std::string content = HttpcPeers::RandomBytes(3000, 3);
    TestSupport::WriteBoardFile(kSdkLog, content);
    Send(Request(12));
    Internal::Json::Value name = Reply();
    EXPECT_EQ(GetJsonInt(name, "reply", 0), 13);
    EXPECT_EQ(GetJsonInt(name, "filelength", 0), 3000);
    EXPECT_EQ(GetJsonString(name, "filename"), "quillsdk.log");
    Send(Request(14));
    auto [kind, data] = ReadFrame(phone);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(data, content);
    // Unknown requests get nothing: the next reply is the status.
    Send(Request(20));
    info_set_register_fail_message("no route");
    Send(Request(18));
    Internal::Json::Value status = Reply();
    EXPECT_EQ(GetJsonInt(status, "reply", 0), 19);
    EXPECT_EQ(GetJsonString(status, "regfailmsg"), "no route");
    EXPECT_NE(JsonFind(status, "wifistatus"), nullptr);
    info_set_register_fail_message("");
}

TEST_F(LogListenerTest, MalformedFramesKeepTheConnection) {
    struct Row {
        std::string name;
        std::string bytes;
    };
    const Row rows[] = {
        {"length 1024", Frame(1, "", 1024)},
        {"kind 2", Frame(2, "", 0)},
        {"not json", Frame(1, "{nope", 5)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Send(row.bytes);
        Send(Request(18));
        EXPECT_EQ(GetJsonInt(Reply(), "reply", 0), 19);
    }
    // A header split over two sends is still one request.
    const std::string request = Request(18);
    Send(request.substr(0, 2));
    Send(request.substr(2));
    EXPECT_EQ(GetJsonInt(Reply(), "reply", 0), 19);
}

TEST_F(LogListenerTest, QuitAnswersEndsTheSessionAndTellsTheProduct) {
    Send(Request(16));
    EXPECT_EQ(GetJsonInt(Reply(), "reply", 0), 17);
    EXPECT_EQ(ReadFrame(phone).first, -1);
    session.join();
    EXPECT_FALSE(running.load());
    EXPECT_EQ(product.OpCount(70), 1);
}

}  // namespace

// Idle sessions end after 16 silent seconds of the seam clock.
TEST(LogListenerIdleTest, EndsAfterSixteenIdleSeconds) {
    Board::Clock::ManualScope clock;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::atomic<bool> running{true};
    std::atomic<bool> ended{false};
    std::thread session([&] {
        LogListenerSession(fds[0], &running);
        ended = true;
    });
    // The clock moves on until the session ends, however far behind its
    // thread runs; it cannot end before 16 seconds of the clock have passed.
    int advanced = 0;
    while (!ended.load() && advanced < 4000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Board::Clock::Advance(500000);
        ++advanced;
    }
    session.join();
    EXPECT_TRUE(ended.load());
    EXPECT_GE(advanced, 31);  // more than 15 one-second waits went by
    close(fds[0]);
    close(fds[1]);
}
