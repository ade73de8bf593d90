// The local command server on a free loopback port: replies, notices,
// limits and its lifecycle.
#include <arpa/inet.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bases/common/json/json_util.h"
#include "src/SetupApp/LocalServer.h"
#include "src/base/src/FactoryManager.h"
#include "src/cg/board/clock.h"
#include "src/common/src/qrcode_text.h"
#include "bases/bus/NoticeManager.h"
#include "tests/SetupApp/fake_cloud_app.h"
#include "tests/SetupApp/test_client.h"
#include "tests/support/eventually.h"
#include "tests/support/registry_in_use.h"

namespace {

// The fake cloud application, registered into the program's registry when
// the first case puts it in the holder. Never destroyed, like the registry.
ShellTest::FakeCloudAppFactory& AppFactory() {
    static auto* factory = [] {
        auto* made = new ShellTest::FakeCloudAppFactory;
        made->Register();
        return made;
    }();
    return *factory;
}

using LocalTest::Client;
using TestSupport::Eventually;
using LocalTest::Exchange;
using LocalTest::Frame;
using LocalTest::Header;

// Records the notices of some names with their data.
class NoticeRecorder {
public:
    struct Notice {
        std::string name;
        bool null;
        std::string data;
        int size;
    };

    explicit NoticeRecorder(std::vector<std::string> names) : m_names(std::move(names)) {
        for (const auto& n : m_names) {
            int h = 0;
            Manager::INoticeManager::Instance()->Attach(
                n.c_str(), Manager::INoticeManager::Handler(Base::Bind(&NoticeRecorder::On, this)),
                &h);
            m_handles.push_back(h);
        }
    }
    ~NoticeRecorder() {
        for (size_t i = 0; i < m_names.size(); ++i) {
            Manager::INoticeManager::Instance()->Detach(m_names[i].c_str(), m_handles[i]);
        }
    }
    std::vector<Notice> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Notice> out;
        out.swap(m_seen);
        return out;
    }

private:
    int On(const char* name, const void* data, int size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back({name, data == nullptr,
                          data ? std::string(static_cast<const char*>(data), size) : "", size});
        return 0;
    }
    std::vector<std::string> m_names;
    std::vector<int> m_handles;
    std::mutex m_mutex;
    std::vector<Notice> m_seen;
};

class LocalServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppFactory();
        server = std::make_unique<LocalServer>(0, 300, [this](int id) {
            std::lock_guard<std::mutex> lock(tipsMutex);
            tips.push_back(id);
        });
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->WaitListening(10000));
        port = server->BoundPort();
    }
    void TearDown() override { EXPECT_TRUE(server->stop()); }

    TestSupport::RegistryInUse inUse{TestSupport::LibraryRegistry()};
    std::unique_ptr<LocalServer> server;
    uint16_t port = 0;
    std::mutex tipsMutex;
    std::vector<int> tips;  // prompts the server asked for
};

TEST_F(LocalServerTest, QrcodeResetRepliesAndPublishesOnlyForTheResetWord) {
    NoticeRecorder notices({"QrcodeReset"});
    const std::string reply = Header(0, 0x901);
    ASSERT_EQ(8u, reply.size());
    EXPECT_EQ(std::string("\0\0\0\0\0\0\x09\x01", 8), reply);

    EXPECT_EQ(reply, Exchange(port, Frame(0x900, "RESETQRCODE")));
    auto seen = notices.Take();
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(seen[0].null);
    EXPECT_EQ(0, seen[0].size);

    for (const char* other : {"RESETQRCOD", "RESETQRCODEX", "resetqrcode", ""}) {
        EXPECT_EQ(reply, Exchange(port, Frame(0x900, other))) << other;
    }
    EXPECT_TRUE(notices.Take().empty());
}

TEST_F(LocalServerTest, QrcodePartsCompleteOnTheSecondPartAndResetClearsThem) {
    NoticeRecorder notices({"QrcodeSet"});
    const std::string part1 = "1WIFI:home\nline two\nT1";
    const std::string part2 = "2WIFI:home\nmiddle part\n5";
    QrcodeCollector* expected = nullptr;
    ASSERT_TRUE(QrcodeCollector::Create(&expected));
    QrcodeCollector::AddPart(expected, part1.c_str());
    QrcodeCollector::AddPart(expected, part2.c_str());
    std::string code;
    ASSERT_TRUE(QrcodeCollector::GetCode(expected, &code));
    QrcodeCollector::Destroy(expected);

    EXPECT_EQ(Header(0, 0x703), Exchange(port, Frame(0x700, part1)));
    EXPECT_TRUE(notices.Take().empty());
    EXPECT_EQ(Header(0, 0x701), Exchange(port, Frame(0x700, part2)));
    auto seen = notices.Take();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(code + '\0', seen[0].data);
    EXPECT_EQ(static_cast<int>(code.size() + 1), seen[0].size);

    // A reset clears the collector: one part alone is incomplete again.
    EXPECT_EQ(Header(0, 0x901), Exchange(port, Frame(0x900, "x")));
    EXPECT_EQ(Header(0, 0x703), Exchange(port, Frame(0x700, part2)));
    // A text that is no part is a complete code at once.
    EXPECT_EQ(Header(0, 0x701), Exchange(port, Frame(0x700, "plain code")));
    seen = notices.Take();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(std::string("plain code") + '\0', seen[0].data);
}

TEST_F(LocalServerTest, NotifyPublishesOnlyTheLocalNoticesAsCompactJson) {
    NoticeRecorder notices({"WPSModeSet", "FactoryReset", "ConfigReset", "KeyEvent", "Hotplug",
                            "bodyDetect", "ptzStatus", "Detect", "NetworkManager", "QrcodeSet"});
    struct Case {
        const char* request;
        const char* name;  // null: nothing published
        const char* data;
    };
    const Case cases[] = {
        {R"({"Name":"KeyEvent","Detail":{"b":[1, 2], "a" : "x"}})", "KeyEvent",
         "{\"a\":\"x\",\"b\":[1,2]}\n"},
        {R"({"Name":"Hotplug","Detail":{"Action":"add","Device":"sda1","MountPoint":"/mnt"}})",
         "Hotplug", "{\"Action\":\"add\",\"Device\":\"sda1\",\"MountPoint\":\"/mnt\"}\n"},
        {R"({"Name":"ConfigReset"})", "ConfigReset", "null\n"},
        {R"({"Name":"FactoryReset","Detail":1})", "FactoryReset", "1\n"},
        {R"({"Name":"WPSModeSet","Detail":"on"})", "WPSModeSet", "\"on\"\n"},
        {R"({"Name":"bodyDetect","Detail":{"x":1}})", nullptr, nullptr},
        {R"({"Name":"ptzStatus","Detail":1})", nullptr, nullptr},
        {R"({"Name":"Detect","Detail":1})", nullptr, nullptr},
        {R"({"Name":"NetworkManager","Detail":1})", nullptr, nullptr},
        {R"({"Name":"QrcodeSet","Detail":"x"})", nullptr, nullptr},
        {R"({"Detail":1})", nullptr, nullptr},
        {R"({"Name":null,"Detail":1})", nullptr, nullptr},
        {R"({"Name":5,"Detail":1})", nullptr, nullptr},
        {R"([1,2])", nullptr, nullptr},
        {R"({"Name":"KeyEvent")", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ("", Exchange(port, Frame(0xA01, c.request))) << c.request;
        auto seen = notices.Take();
        if (!c.name) {
            EXPECT_TRUE(seen.empty()) << c.request;
            continue;
        }
        ASSERT_EQ(1u, seen.size()) << c.request;
        EXPECT_EQ(c.name, seen[0].name);
        EXPECT_EQ(c.data, seen[0].data);
        EXPECT_EQ(static_cast<int>(std::string(c.data).size()), seen[0].size);
    }
}

TEST_F(LocalServerTest, PlayTipsReplies) {
    EXPECT_EQ(Header(0, 0xA04), Exchange(port, Frame(0xA03, "1")));
    EXPECT_EQ(Header(0, 0xA04), Exchange(port, Frame(0xA03, "not a number")));
    std::lock_guard<std::mutex> lock(tipsMutex);
    EXPECT_EQ((std::vector<int>{1, 0}), tips) << "the reply follows the prompt";
}

Json::Value ParseJson(const std::string& text) {
    Json::Value v;
    JsonParseText(text, &v);
    return v;
}

TEST_F(LocalServerTest, SpeechRequestIsSignedPerMinute) {
    Board::Clock::ManualScope clock(1000000000LL, 1700000000LL * 1000000LL);  // 22:13:20 UTC
    const std::string request = R"({"name":"lamp","q":1})";

    EXPECT_EQ("", Exchange(port, Frame(0x4001, "{not json")));
    EXPECT_EQ("", Exchange(port, Frame(0x4001, "")));

    auto ask = [&] {
        std::string reply = Exchange(port, Frame(0x4001, request));
        EXPECT_GE(reply.size(), 8u);
        EXPECT_EQ(Header(static_cast<uint32_t>(reply.size() - 8), 0x4002), reply.substr(0, 8));
        std::string text = reply.substr(8);
        EXPECT_EQ('\n', text.back());
        EXPECT_EQ(std::string::npos, text.find(' '));  // compact
        return ParseJson(text);
    };
    Json::Value first = ask();
    EXPECT_EQ("SpeechRecognition", first["name"].asString());
    EXPECT_EQ(1, first["reply"].asInt());
    EXPECT_EQ(1, first["status"].asInt());
    EXPECT_EQ(1700000000000LL, first["time"].asInt64());
    const std::string token = first["token"].asString();
    ASSERT_EQ(64u, token.size());
    EXPECT_EQ(std::string::npos, token.find_first_not_of("0123456789abcdef"));

    Board::Clock::Advance(30 * 1000000LL);  // 22:13:50: same minute
    EXPECT_EQ(token, ask()["token"].asString());
    Board::Clock::Advance(10 * 1000000LL);  // 22:14:00: next minute
    Json::Value later = ask();
    EXPECT_NE(token, later["token"].asString());
    EXPECT_EQ(1700000040000LL, later["time"].asInt64());

    AppFactory().instance->speechStatus = 0;
    EXPECT_EQ(0, ask()["status"].asInt());
    AppFactory().instance->speechStatus = 1;
}

TEST_F(LocalServerTest, BadConnectionsAreClosedWithoutReplyAndOthersServedAfter) {
    // Unknown command, announced length over 64 KiB, short payload.
    EXPECT_EQ("", Exchange(port, Frame(0x1234, "abc")));
    EXPECT_EQ("", Exchange(port, Header(64 * 1024 + 1, 0x900)));
    EXPECT_EQ("", Exchange(port, Header(0xFFFFFFFFu, 0x4001)));
    EXPECT_EQ("", Exchange(port, Header(10, 0x900) + "abc"));
    {
        // A silent client holds up nobody, and is cut at its deadline.
        Client silent(port);
        ASSERT_TRUE(silent.Connected());
        EXPECT_EQ(Header(0, 0x901), Exchange(port, Frame(0x900, "x")));
        EXPECT_EQ("", silent.ReadAll());
    }
    // The limit itself is served.
    const std::string big(64 * 1024, 'x');
    EXPECT_EQ(Header(0, 0x901), Exchange(port, Frame(0x900, big)));
}

TEST_F(LocalServerTest, JsonNestedTooDeeplyIsRefusedAndTheServerGoesOn) {
    NoticeRecorder notices({"KeyEvent"});
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    const struct {
        const char* what;
        uint32_t command;
        std::string payload;
    } cases[] = {
        {"notify, deep array", 0xA01, std::string(1000, '[')},
        {"notify, deep detail", 0xA01, R"({"Name":"KeyEvent","Detail":)" + deep + "}"},
        {"speech, deep array", 0x4001, deep},
        {"speech, deep name", 0x4001, R"({"name":)" + deep + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ("", Exchange(port, Frame(c.command, c.payload)));
        EXPECT_EQ(Header(0, 0xA04), Exchange(port, Frame(0xA03, "1")));
    }
    EXPECT_TRUE(notices.Take().empty());
}

TEST_F(LocalServerTest, HeaderSplitOverSendsIsServed) {
    Client c(port);
    ASSERT_TRUE(c.Connected());
    const std::string frame = Frame(0x900, "RESETQRCODE");
    ASSERT_TRUE(c.Send(frame.substr(0, 3)));
    ASSERT_TRUE(server->WaitAccepted(1, 10000));
    ASSERT_TRUE(c.Send(frame.substr(3, 7)));
    ASSERT_TRUE(c.Send(frame.substr(10)));
    EXPECT_EQ(Header(0, 0x901), c.ReadAll());
}

TEST(LocalServerLifecycle, StopEndsAConnectionBeingServed) {
    TestSupport::RegistryInUse inUse{TestSupport::LibraryRegistry()};
    AppFactory();
    LocalServer server(0, 600000, [](int) {});  // a time-out far beyond the test's
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.WaitListening(10000));
    Client c(server.BoundPort());
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(c.Send(Header(4, 0x900)));
    ASSERT_TRUE(server.WaitAccepted(1, 10000));
    EXPECT_TRUE(server.stop());
    EXPECT_EQ("", c.ReadAll());
    EXPECT_EQ(0, server.BoundPort());
}

// A server with the product's 5 s frame deadline on the manual clock.
class LocalServerDeadline : public ::testing::Test {
protected:
    void SetUp() override {
        AppFactory();
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.WaitListening(10000));
        port = server.BoundPort();
    }
    void TearDown() override { EXPECT_TRUE(server.stop()); }

    // Runs `blocking` while the clock moves on in small steps: a frame's
    // deadline passes for whichever connection is waiting on it.
    static void WithClockMoving(const std::function<void()>& blocking) {
        std::atomic<bool> stop{false};
        std::thread pump([&] {
            while (!stop) {
                Board::Clock::Advance(100 * 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        blocking();
        stop = true;
        pump.join();
    }

    TestSupport::RegistryInUse inUse{TestSupport::LibraryRegistry()};
    Board::Clock::ManualScope clock;
    LocalServer server{0, 5000, [](int) {}};
    uint16_t port = 0;
};

TEST_F(LocalServerDeadline, TricklingClientIsCutAtTheFrameDeadlineWhileOthersAreServed) {
    Client slow(port);
    ASSERT_TRUE(slow.Connected());
    ASSERT_TRUE(slow.Send(Header(64 * 1024, 0x900)));
    ASSERT_TRUE(server.WaitAccepted(1, 10000));
    // A byte every few milliseconds: every receive gets one at once, the
    // frame would take minutes.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop && slow.Send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Served beside the slow one, the clock standing still.
    EXPECT_EQ(Header(0, 0x901), Exchange(port, Frame(0x900, "RESETQRCODE")));
    EXPECT_TRUE(Eventually([&] { return server.Serving() == 1; })) << "the slow one cut before its deadline";
    std::string cut = "<not read>";
    WithClockMoving([&] { cut = slow.ReadAll(); });
    EXPECT_EQ("", cut);
    stop = true;
    trickle.join();
}

// Silent connections hold only themselves: a client is answered while they
// are open. At the bound the next connection waits until one of them ends.
TEST_F(LocalServerDeadline, SilentConnectionsHoldUpNobodyAndTheirNumberIsBounded) {
    std::vector<std::unique_ptr<Client>> silent;
    uint64_t accepted = 0;
    auto openSilent = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            silent.push_back(std::make_unique<Client>(port));
            ASSERT_TRUE(silent.back()->Connected());
        }
        accepted += count;
        ASSERT_TRUE(server.WaitAccepted(accepted, 10000));
    };
    openSilent(22);
    EXPECT_EQ(Header(0, 0xA04), Exchange(port, Frame(0xA03, "1")));
    ++accepted;

    // Every place taken: the next client is not taken in before one frees.
    ASSERT_TRUE(Eventually([&] { return server.Serving() == 22; }));
    openSilent(LocalServer::kMaxConnections - 22);
    Client late(port);
    ASSERT_TRUE(late.Connected());
    ASSERT_TRUE(late.Send(Frame(0xA03, "2")));
    EXPECT_FALSE(server.WaitAccepted(accepted + 1, 0));
    std::string reply;
    WithClockMoving([&] { reply = late.ReadAll(); });
    EXPECT_EQ(Header(0, 0xA04), reply);
    for (const auto& c : silent) EXPECT_EQ("", c->ReadAll());
}

TEST(LocalServerLifecycle, PortTakenEndsTheServiceUntilStopped) {
    TestSupport::RegistryInUse inUse{TestSupport::LibraryRegistry()};
    AppFactory();
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(holder, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, ::listen(holder, 1));
    socklen_t len = sizeof addr;
    ::getsockname(holder, reinterpret_cast<struct sockaddr*>(&addr), &len);
    const uint16_t taken = ntohs(addr.sin_port);

    LocalServer server(taken, 300, [](int) {});
    ASSERT_TRUE(server.start());
    EXPECT_FALSE(server.WaitListening(10000));
    EXPECT_TRUE(server.start());  // still counts as started
    EXPECT_TRUE(server.stop());
    ::close(holder);

    // After the stop the service can come up again on the freed port.
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.WaitListening(10000));
    EXPECT_EQ(taken, server.BoundPort());
    EXPECT_EQ(Header(0, 0xA04), Exchange(taken, Frame(0xA03, "3")));
    EXPECT_TRUE(server.stop());
    EXPECT_TRUE(server.stop());  // twice is harmless
}

}  // namespace
