// The P2P library's values and helpers: logger lines, the generator and the
// 32-bit time compares, addresses, both byte buffers, digests and text
// encodings, and the network list over an enumeration the test makes.
#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libjingle/base/byte_buffer.h"
#include "libjingle/base/interface_addresses.h"
#include "libjingle/base/lite_buffer.h"
#include "libjingle/base/network.h"
#include "libjingle/base/socket_address.h"
#include "libjingle/base/text_helpers.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/p2p_log_capture.h"
#include "tests/support/md5_vectors.h"

using namespace ZODBase;

namespace {

// --- logger ------------------------------------------------------------------

TEST(P2PLogger, LevelFilterAndRefusedLevels) {
    P2PTest::LogCapture log;
    ASSERT_EQ(setP2PLogLevel(3), 0);
    EXPECT_EQ(setP2PLogLevel(8), -1);
    EXPECT_EQ(setP2PLogLevel(0), -1);
    EXPECT_EQ(setP2PLogCallback(nullptr), -1);
    P2P_LOG(kP2PLogDebug, "hidden %d", 1);
    P2P_LOG(kP2PLogInfo, "shown %d", 3);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("L=info;"), std::string::npos);
    EXPECT_NE(lines[0].text.find("MSG=shown 3"), std::string::npos);
}

TEST(P2PLogger, CallbackLineOfTheClientCheck) {
    P2PTest::LogCapture log;
    p2pLogWrite(kP2PLogError, "createP2PClient", "max channel should been > 0");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string want =
        "M=KRP2P;V=a80daddc;L=error;FC=createP2PClient;MSG=max channel should been > 0\n";
    EXPECT_EQ(lines[0].text, want);
    EXPECT_EQ(lines[0].level, 6);
    EXPECT_EQ(lines[0].length, want.size());
}

TEST(P2PLogger, LevelNames) {
    P2PTest::LogCapture log;
    const char* names[] = {"info", "debug", "trace", "info", "notice", "warn", "error", "fatal", "info"};
    for (int level = 0; level <= 8; ++level) {
        SCOPED_TRACE(level);
        log.clear();
        p2pLogWrite(level, "f", "x");
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].text.find(std::string(";L=") + names[level] + ";"),
                  std::string::npos);
    }
}

TEST(P2PLogger, StandardOutputLineCarriesTheClock) {
    Board::Clock::ManualScope clock(5000000000LL);
    p2pLogRestoreDefaults();
    initP2PLog();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int saved = dup(1);
    ASSERT_GE(dup2(pipeFds[1], 1), 0);
    p2pLogWrite(kP2PLogError, "createP2PClient", "max channel should been > 0");
    dup2(saved, 1);
    close(saved);
    close(pipeFds[1]);
    char got[256] = {};
    ssize_t n = read(pipeFds[0], got, sizeof(got) - 1);
    close(pipeFds[0]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(got, static_cast<size_t>(n)),
              "M=KRP2P;V=a80daddc;L=error;T=5000000;FC=createP2PClient;MSG=max channel "
              "should been > 0\n");
    p2pLogRestoreDefaults();
}

TEST(P2PLogger, LongMessagesAndLinesAreCut) {
    P2PTest::LogCapture log;
    const std::string prefix = "M=KRP2P;V=a80daddc;L=error;";
    p2pLogWrite(kP2PLogError, "f", "%s", std::string(2000, 'x').c_str());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The message part stops at 767 characters, then the newline.
    EXPECT_EQ(lines[0].text.size(), prefix.size() + 767 + 1);
    EXPECT_EQ(lines[0].text.substr(prefix.size(), 9), "FC=f;MSG=");
    EXPECT_EQ(lines[0].text.back(), '\n');

    const std::string module(60, 'm');
    setP2PLogModule(module.c_str(), static_cast<int>(module.size()));
    setP2PLogModule(nullptr, 4);
    log.clear();
    p2pLogWrite(kP2PLogError, "f", "%s", std::string(2000, 'y').c_str());
    lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.compare(0, 2 + module.size(), "M=" + module), 0);
    EXPECT_EQ(lines[0].length, 2 + module.size() + 20 + 767 + 1);

    // A long module name and a full message: the line stops at 1023 bytes.
    // A name longer than the record holds is cut, never overrun.
    const std::string huge(5000, 'h');
    setP2PLogModule(huge.c_str(), static_cast<int>(huge.size()));
    log.clear();
    p2pLogWrite(kP2PLogError, "f", "%s", std::string(2000, 'z').c_str());
    lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].length, 1023);
    EXPECT_EQ(lines[0].text.size(), 1023u);
    EXPECT_EQ(lines[0].text.back(), 'z');
}

TEST(P2PLogger, LinesBeforeInitAndAfterShutDown) {
    P2PTest::LogCapture log;
    p2pLogRestoreDefaults();  // no init from here
    setP2PLogCallback(&P2PTest::CaptureLine);
    p2pLogWrite(kP2PLogInfo, "createP2PClient", "build %s", "a80daddc");
    initP2PLog();
    shutdownP2PLog();
    shutdownP2PLog();
    p2pLogWrite(kP2PLogInfo, "destroyP2PClient", "after");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "M=KRP2P;V=a80daddc;L=info;FC=createP2PClient;MSG=build a80daddc\n");
    EXPECT_EQ(lines[1].text, "M=KRP2P;V=a80daddc;L=info;FC=destroyP2PClient;MSG=after\n");
}

// --- random and time -----------------------------------------------------------

TEST(P2PRandom, GeneratorSequenceAndSeeding) {
    P2PSetRandomSeed(1);
    EXPECT_EQ(P2PNextRandom(), 41u);
    EXPECT_EQ(P2PGetRandomSeed(), 2745024u);

    Board::Clock::ManualScope clock(7000000LL);  // 7000 ms
    const char bytes[] = {'a', 'b'};
    P2PSeedRandom(bytes, sizeof(bytes));
    EXPECT_EQ(P2PGetRandomSeed(), (97u * 5 + 98) ^ 7000u);
    P2PSeedRandom(nullptr, 0);
    EXPECT_EQ(P2PGetRandomSeed(), 7000u);
}

TEST(P2PRandom, StringsAndNumbersComeFromTheKernel) {
    const std::string table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    P2PSetRandomSeed(1);
    const std::string a = P2PRandomString(16);
    const std::string b = P2PRandomString(16);
    ASSERT_EQ(a.size(), 16u);
    for (char c : a + b) {
        EXPECT_NE(table.find(c), std::string::npos) << c;
    }
    // Not the generator's sequence: its state is untouched and two draws differ.
    EXPECT_EQ(P2PGetRandomSeed(), 1u);
    EXPECT_NE(a, b);
    std::set<uint32_t> numbers;
    for (int i = 0; i < 8; ++i) numbers.insert(P2PRandomU32());
    EXPECT_GT(numbers.size(), 1u);
    EXPECT_EQ(P2PGetRandomSeed(), 1u);
    EXPECT_TRUE(P2PRandomString(0).empty());
}

TEST(P2PRandom, Base64Characters) {
    struct Case {
        const char* text;
        bool base64;
    } cases[] = {{"", true}, {"Az09+/", true}, {"abc-def", false}, {"a b", false}, {"=", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(P2PIsBase64Text(c.text), c.base64);
    }
}

TEST(P2PTime, WrapAwareCompares) {
    struct Case {
        uint32_t earlier, middle, later;
        bool between;
    } cases[] = {
        {4294967280u, 5, 16, true}, {10, 30, 20, false}, {10, 15, 20, true},
        {4294967280u, 4294967290u, 16, true}, {4294967280u, 100, 16, false}, {7, 7, 7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.earlier << " " << c.middle << " " << c.later);
        EXPECT_EQ(P2PTimeIsBetween(c.earlier, c.middle, c.later), c.between);
    }
    EXPECT_TRUE(P2PTimeIsLater(4294967290u, 5));
    EXPECT_FALSE(P2PTimeIsLater(5, 5));
    EXPECT_TRUE(P2PTimeIsLaterOrEqual(5, 5));
    EXPECT_FALSE(P2PTimeIsLaterOrEqual(5, 4294967290u));
    EXPECT_EQ(P2PTimeDiff(5, 4294967290u), 11);
    EXPECT_EQ(P2PTimeDiff(4294967290u, 5), -11);
}

TEST(P2PTime, ClockIsTheSeam) {
    Board::Clock::ManualScope clock(1000000LL);
    EXPECT_EQ(P2PMonotonicMs(), 1000u);
    EXPECT_EQ(P2PMonotonicNs(), 1000000000u);
    EXPECT_EQ(P2PTimeAfter(250), 1250u);
    Board::Clock::Advance(1500);
    EXPECT_EQ(P2PMonotonicNs(), 1001500000u);
}

// --- addresses -------------------------------------------------------------------

IPAddress Ip(const char* text) {
    IPAddress ip;
    ipFromString(text, &ip);
    return ip;
}

TEST(P2PAddress, Classification) {
    struct Case {
        const char* text;  // null: nil
        bool any, loopback, priv, linkLocal;
    } cases[] = {
        {"0.0.0.0", true, false, false, false},
        {"::", true, false, false, false},
        {"::ffff:0.0.0.0", true, false, false, false},
        {nullptr, false, false, false, false},
        {"127.255.255.255", false, true, true, false},
        {"128.0.0.1", false, false, false, false},
        {"172.31.255.255", false, false, true, false},
        {"172.32.0.1", false, false, false, false},
        {"172.15.255.255", false, false, false, false},
        {"10.0.0.1", false, false, true, false},
        {"169.254.1.1", false, false, true, false},
        {"192.168.0.1", false, false, true, false},
        {"192.169.0.1", false, false, false, false},
        {"::1", false, true, true, false},
        {"fe80::1", false, false, true, true},
        {"2001:db8::1", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "nil");
        IPAddress ip = c.text ? Ip(c.text) : IPAddress();
        if (c.text) {
            EXPECT_NE(ip.family(), AF_UNSPEC);
        }
        EXPECT_EQ(ipIsAny(ip), c.any);
        EXPECT_EQ(ipIsLoopback(ip), c.loopback);
        EXPECT_EQ(ipIsPrivate(ip), c.priv);
        EXPECT_EQ(ipIsLinkLocal(ip), c.linkLocal);
        EXPECT_EQ(ipIsUnspec(ip), c.text == nullptr);
    }
}

TEST(P2PAddress, ParsingTextAndOrder) {
    IPAddress out = Ip("1.2.3.4");
    EXPECT_FALSE(ipFromString("localhost", &out));
    EXPECT_TRUE(ipIsUnspec(out));
    EXPECT_FALSE(ipFromString("1.2.3.4.5", &out));
    EXPECT_FALSE(ipFromString("", &out));
    ASSERT_TRUE(ipFromString("::1", &out));
    EXPECT_EQ(out.family(), AF_INET6);
    EXPECT_TRUE(ipIsLoopback(out));
    EXPECT_EQ(IPAddress().toString(), "");
    EXPECT_EQ(Ip("10.1.2.3").toString(), "10.1.2.3");
    EXPECT_EQ(IPAddress(0x0a010203u), Ip("10.1.2.3"));
    EXPECT_EQ(Ip("10.1.2.3").hostOrderV4(), 0x0a010203u);
    EXPECT_EQ(Ip("::1").hostOrderV4(), 0u);

    EXPECT_EQ(IPAddress(), IPAddress());
    // Same bytes, other family: different.
    in6_addr v6{};
    std::memcpy(&v6, Ip("10.1.2.3").bytes(), 4);
    EXPECT_NE(IPAddress(v6), Ip("10.1.2.3"));
    EXPECT_TRUE(IPAddress() < Ip("0.0.0.0"));
    EXPECT_TRUE(Ip("255.255.255.255") < Ip("::"));
    EXPECT_FALSE(Ip("::") < Ip("255.255.255.255"));
    EXPECT_TRUE(Ip("9.0.0.1") < Ip("10.0.0.0"));
    EXPECT_TRUE(Ip("::1") < Ip("::2"));
    EXPECT_EQ(hashIP(IPAddress()), 0u);
    EXPECT_EQ(hashIP(Ip("::1")), htonl(1));
}

TEST(P2PSocketAddress, HostNamesPortsAndText) {
    socketAddress numeric("10.1.2.3", 80);
    socketAddress named("localhost", 80);
    EXPECT_NE(numeric, named);
    EXPECT_TRUE(named.isUnresolved());
    EXPECT_TRUE(named.isLocalIP());
    EXPECT_FALSE(numeric.isUnresolved());
    EXPECT_EQ(numeric.hostname(), "10.1.2.3");
    EXPECT_EQ(socketAddress("stun.example", 3478) < socketAddress("stun.example", 3479), true);
    EXPECT_EQ(socketAddress("stun.example", 3479) < socketAddress("stun.example", 3478), false);
    EXPECT_TRUE(socketAddress("a.example", 9) < socketAddress("b.example", 1));
    EXPECT_EQ(socketAddress(Ip("2001:db8::1"), 3478).toString(), "2001:db8::1:3478");
    EXPECT_EQ(socketAddress(0x7f000001u, 5).toString(), "127.0.0.1:5");
    EXPECT_EQ(named.toString(), "localhost:80");
    EXPECT_EQ(socketAddress().toString(), ":0");

    // Equal IPs and ports are equal whatever name they came with.
    socketAddress byIp(Ip("10.1.2.3"), 80);
    EXPECT_EQ(byIp, numeric);
    EXPECT_EQ(byIp.hash(), numeric.hash());
    EXPECT_EQ(byIp.hash(), static_cast<size_t>(htonl(0x0a010203u) ^ (80u * 65537u)));

    socketAddress resolve("192.168.7.1", 1);
    EXPECT_TRUE(resolve.resolveNumeric(true));
    EXPECT_FALSE(socketAddress("host.example", 1).resolveNumeric(false));
    EXPECT_TRUE(socketAddress().resolveNumeric(false));
    EXPECT_TRUE(socketAddress("0.0.0.0", 1).isAnyIP());
    EXPECT_TRUE(socketAddress("192.168.1.1", 1).isPrivateIP());
    socketAddress cleared("10.0.0.1", 5);
    cleared.clear();
    EXPECT_EQ(cleared, socketAddress());
}

TEST(P2PSocketAddress, SystemAddressesBothWays) {
    struct Case {
        const char* text;
        int scope;
        size_t size;
    } cases[] = {{"192.0.2.7", 0, sizeof(sockaddr_in)}, {"fe80::7", 3, sizeof(sockaddr_in6)},
                 {nullptr, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "nil");
        socketAddress a = c.text ? socketAddress(Ip(c.text), 4242) : socketAddress();
        a.setScopeId(c.scope);
        sockaddr_storage storage;
        ASSERT_EQ(a.toSockAddrStorage(&storage), c.size);
        socketAddress back;
        EXPECT_EQ(back.fromSockAddrStorage(storage), c.size != 0);
        if (c.size) {
            EXPECT_EQ(back, a);
            EXPECT_EQ(back.scopeId(), c.scope);
        }
    }
    sockaddr_in v4;
    socketAddress(Ip("::1"), 1).toSockAddr(&v4);
    EXPECT_EQ(v4.sin_family, AF_UNSPEC);
    socketAddress(Ip("192.0.2.9"), 7).toSockAddr(&v4);
    socketAddress back;
    ASSERT_TRUE(back.fromSockAddr(v4));
    EXPECT_EQ(back.toString(), "192.0.2.9:7");
}

// --- buffers ----------------------------------------------------------------------

TEST(P2PLiteBuffer, GrowsExactlyAndMovesUnconsumedBytes) {
    liteBuffer b;
    const uint8_t bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    bufferFree(&b);  // harmless on a never-used buffer
    ASSERT_EQ(bufferAppend(&b, bytes, 10), 0);
    EXPECT_EQ(b.capacity, 10u);
    ASSERT_EQ(bufferAppend(&b, bytes + 10, 5), 0);
    EXPECT_EQ(b.capacity, 15u);
    EXPECT_EQ(std::memcmp(b.data, bytes, 15), 0);
    bufferFree(&b);

    bufferAppend(&b, bytes, 10);
    uint8_t* block = b.data;
    b.start = 4;
    ASSERT_EQ(bufferAppend(&b, bytes + 10, 2), 0);
    EXPECT_EQ(b.data, block);
    EXPECT_EQ(b.capacity, 10u);
    EXPECT_EQ(b.start, 0u);
    EXPECT_EQ(b.end, 8u);
    const uint8_t want[8] = {4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(std::memcmp(b.data, want, 8), 0);

    bufferClear(&b);
    EXPECT_EQ(b.data, block);
    bufferAppend(&b, bytes, 10);
    EXPECT_EQ(b.data, block);
    EXPECT_EQ(b.capacity, 10u);

    // Extending below the unconsumed bytes keeps them all.
    b.start = 2;
    ASSERT_EQ(bufferExtend(&b, 3), 0);
    EXPECT_EQ(b.end - b.start, 8u);
    EXPECT_GE(b.capacity, 8u);
    EXPECT_EQ(std::memcmp(b.data + b.start, bytes + 2, 8), 0);
    bufferFree(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0u);
}

TEST(P2PByteBuffer, GrowthReadsAndConsume) {
    byteBuffer b;
    EXPECT_EQ(b.capacity(), 4096u);
    std::string big(4097, 'q');
    b.writeString(big);
    EXPECT_EQ(b.capacity(), 6144u);
    EXPECT_EQ(b.length(), 4097u);

    byteBuffer small;
    small.resize(20000);
    EXPECT_EQ(small.capacity(), 20000u);

    byteBuffer w;
    w.writeUInt8(0x01);
    w.writeUInt16(0x0203);
    w.writeUInt32(0x04050607);
    const char expect[] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(w.length(), 7u);
    EXPECT_EQ(std::memcmp(w.data(), expect, 7), 0);

    byteBuffer r("\x12\x34\x56", 3);
    uint32_t v32 = 0;
    EXPECT_FALSE(r.readUInt32(&v32));
    EXPECT_EQ(r.readPos(), 0u);
    uint16_t v16 = 0;
    ASSERT_TRUE(r.readUInt16(&v16));
    EXPECT_EQ(v16, 0x1234);
    uint8_t v8 = 0;
    ASSERT_TRUE(r.readUInt8(&v8));
    EXPECT_EQ(v8, 0x56);
    EXPECT_FALSE(r.readUInt8(&v8));
    std::string s;
    EXPECT_FALSE(r.readString(&s, 1));

    byteBuffer c("abcdef");
    c.consume(7);
    EXPECT_EQ(c.length(), 6u);
    c.consume(2);
    EXPECT_EQ(std::string(c.data(), c.length()), "cdef");
    EXPECT_EQ(c.readPos(), 0u);
    ASSERT_TRUE(c.readString(&s, 4));
    EXPECT_EQ(s, "cdef");
}

// --- digests and text ------------------------------------------------------------------

TEST(P2PDigest, Md5OfRfc1321) {
    for (const auto& v : TestVectors::kMd5Rfc1321) {
        SCOPED_TRACE(v.text);
        EXPECT_EQ(md5Hex(v.text), v.hex);
        std::string raw = md5Raw(v.text);
        char hex[33];
        ASSERT_EQ(hexEncode(hex, sizeof(hex), raw.data(), raw.size()), 32u);
        EXPECT_STREQ(hex, v.hex);
    }
}

TEST(P2PDigest, HmacSha1OfRfc2202) {
    struct Case {
        std::string key, data;
        const char* hex;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15"
         "\x16\x17\x18\x19",
         std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        uint8_t out[20];
        ASSERT_TRUE(hmacSha1(out, c.data.data(), c.data.size(), c.key.data(), c.key.size()));
        char hex[41];
        hexEncode(hex, sizeof(hex), reinterpret_cast<char*>(out), sizeof(out));
        EXPECT_STREQ(hex, c.hex);
    }
}

TEST(P2PText, BoundedEncodings) {
    struct Case {
        const char* name;
        std::function<size_t(char*)> run;  // into a 16-byte buffer
        const char* want;
    } cases[] = {
        {"hex", [](char* b) { return hexEncode(b, 16, "\x01\xab", 2); }, "01ab"},
        {"hex cut", [](char* b) { return hexEncode(b, 6, "\x01\x02\x03", 3); }, "0102"},
        {"unhex", [](char* b) { return hexDecode(b, 16, "4A4b", 4); }, "JK"},
        {"unhex stops at a non-digit", [](char* b) { return hexDecode(b, 16, "4Ax1", 4); }, "J"},
        {"escape", [](char* b) { return escape(b, 16, "a;b\\", 4, ";", '\\'); }, "a\\;b\\\\"},
        {"unescape", [](char* b) { return unescape(b, 16, "a\\;b\\\\", 6, '\\'); }, "a;b\\"},
        {"encode", [](char* b) { return encode(b, 16, "a b%", 4, " ", '%'); }, "a%20b%25"},
        {"decode", [](char* b) { return decode(b, 16, "a%20b%25", 8, '%'); }, "a b%"},
        {"url", [](char* b) { return urlEncode(b, 16, "a b/?", 5); }, "a%20b%2f%3f"},
        {"unurl", [](char* b) { return urlDecode(b, 16, "a+b%2F%", 7); }, "a b/%"},
        {"url cut before an escape", [](char* b) { return urlEncode(b, 4, "a b", 3); }, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char buf[16];
        std::memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(c.run(buf), std::strlen(c.want));
        EXPECT_STREQ(buf, c.want);
    }
    EXPECT_EQ(urlEncode(nullptr, 0, "abc", 3), 10u);
    char untouched = 'u';
    EXPECT_EQ(hexEncode(&untouched, 0, "\x01", 1), 0u);
    EXPECT_EQ(untouched, 'u');
    EXPECT_EQ(hexDigit(15), 'f');
    EXPECT_EQ(hexDigit(16), '!');
    EXPECT_EQ(hexValue('B'), 11);
    EXPECT_EQ(hexValue('g'), -1);
    EXPECT_EQ(safeFileNameCharacter('/'), '_');
    EXPECT_EQ(safeFileNameCharacter('\x01'), '_');
    EXPECT_EQ(safeFileNameCharacter('a'), 'a');
}

TEST(P2PText, Utf8Sequences) {
    struct Case {
        const char* bytes;
        size_t length;
        uint32_t codePoint;  // 0: invalid
    } cases[] = {
        {"A", 1, 0x41},           {"\xc3\xa9", 2, 0xe9},     {"\xe2\x82\xac", 3, 0x20ac},
        {"\xf0\x9f\x98\x80", 4, 0x1f600}, {"\xc3", 1, 0},   {"\xc0\x80", 2, 0},
        {"\xed\xa0\x80", 3, 0},   {"\xff", 1, 0},           {"\xe2\x28\xa1", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePoint);
        uint32_t cp = 0;
        size_t n = utf8Decode(c.bytes, c.length, &cp);
        if (!c.codePoint) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        EXPECT_EQ(n, c.length);
        EXPECT_EQ(cp, c.codePoint);
        char out[8];
        ASSERT_EQ(utf8Encode(out, sizeof(out), c.codePoint), c.length);
        EXPECT_EQ(std::string(out), std::string(c.bytes, c.length));
        EXPECT_EQ(utf8Encode(out, c.length, c.codePoint), 0u);  // no room for the zero
    }
    char out[8];
    EXPECT_EQ(utf8Encode(out, sizeof(out), 0x110000), 0u);
}

// --- networks -----------------------------------------------------------------------------

// An enumeration list built by the test: one entry per address.
class FakeInterfaces {
public:
    void add(const char* name, unsigned flags, const char* ip, int prefix = 24) {
        auto* e = new interfaceAddress{};
        e->name = ::strdup(name);
        e->flags = flags;
        IPAddress parsed = Ip(ip);
        if (parsed.family() == AF_INET) {
            auto* a = new sockaddr_in{};
            a->sin_family = AF_INET;
            a->sin_addr = parsed.ipv4Address();
            e->address = reinterpret_cast<sockaddr*>(a);
            e->netmask = reinterpret_cast<sockaddr*>(new sockaddr_in{});
        } else {
            auto* a = new sockaddr_in6{};
            a->sin6_family = AF_INET6;
            a->sin6_addr = parsed.ipv6Address();
            e->address = reinterpret_cast<sockaddr*>(a);
            e->netmask = reinterpret_cast<sockaddr*>(new sockaddr_in6{});
        }
        (void)prefix;
        m_entries.push_back(e);
    }
    int enumerate(interfaceAddress** list) {
        for (size_t i = 0; i + 1 < m_entries.size(); ++i) m_entries[i]->next = m_entries[i + 1];
        *list = m_entries.empty() ? nullptr : m_entries.front();
        ++m_calls;
        return 0;
    }
    ~FakeInterfaces() {
        for (auto* e : m_entries) {
            free(e->name);
            if (e->address->sa_family == AF_INET) {
                delete reinterpret_cast<sockaddr_in*>(e->address);
                delete reinterpret_cast<sockaddr_in*>(e->netmask);
            } else {
                delete reinterpret_cast<sockaddr_in6*>(e->address);
                delete reinterpret_cast<sockaddr_in6*>(e->netmask);
            }
            delete e;
        }
    }
    int calls() const { return m_calls; }

private:
    std::vector<interfaceAddress*> m_entries;
    int m_calls = 0;
};

TEST(P2PNetworks, FiltersKeysAndKeptObjects) {
    P2PTest::LogCapture log;
    const unsigned running = IFF_UP | IFF_RUNNING;
    FakeInterfaces fake;
    fake.add("lo", running, "127.0.0.1");
    fake.add("lo0", running, "10.9.9.9");
    fake.add("eth0", running, "192.168.1.20");
    fake.add("eth0", running, "192.168.1.21");
    fake.add("eth0", running, "2001:db8::5");
    fake.add("eth0", running, "fe80::1");
    fake.add("eth1", IFF_UP, "192.168.2.1");
    fake.add("vmnet1", running, "172.16.0.1");
    fake.add("vnic0", running, "172.16.1.1");
    networkManager manager([&fake](interfaceAddress** l) { return fake.enumerate(l); },
                           [](interfaceAddress*) {});
    std::vector<network*> first;
    manager.getNetworks(&first);
    std::vector<std::string> names;
    for (network* n : first) names.push_back(networkToString(*n));
    EXPECT_EQ(names, (std::vector<std::string>{"Net[eth0:192.168.1.20]", "Net[eth0:192.168.1.21]",
                                               "Net[eth0:2001:db8::5]"}));
    // vmnet1 and vnic0 are logged, then dropped; lo, eth1 and fe80:: never logged.
    EXPECT_EQ(log.count("net_name="), 5u);
    EXPECT_EQ(log.count("FC=createNetworks;MSG=net_name=vmnet1 ip=172.16.0.1"), 1u);
    EXPECT_EQ(log.count("net_name=vnic0"), 1u);
    EXPECT_EQ(log.count("net_name=lo"), 0u);
    EXPECT_EQ(log.count("net_name=eth1"), 0u);
    EXPECT_EQ(log.count("fe80"), 0u);

    std::vector<network*> second;
    manager.getNetworks(&second);
    EXPECT_EQ(second, first);
    EXPECT_EQ(fake.calls(), 2);
    EXPECT_EQ(networkToString(network("eth0 extra", Ip("1.2.3.4"))), "Net[eth0:1.2.3.4]");
}

TEST(P2PNetworks, FailedEnumerationGivesNothingButItsLine) {
    P2PTest::LogCapture log;
    networkManager manager([](interfaceAddress**) { return -1; }, [](interfaceAddress*) {});
    std::vector<network*> out;
    manager.getNetworks(&out);
    EXPECT_TRUE(out.empty());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text,
              "M=KRP2P;V=a80daddc;L=error;FC=createNetworks;MSG=getifaddrs failed to gather "
              "network interface\n");
}

TEST(P2PNetworks, OwnEnumerationListsLoopback) {
    interfaceAddress* list = nullptr;
    ASSERT_EQ(getInterfaceAddresses(&list), 0);
    bool sawLoopback = false;
    for (interfaceAddress* e = list; e; e = e->next) {
        ASSERT_NE(e->name, nullptr);
        ASSERT_NE(e->address, nullptr);
        if (std::string(e->name) == "lo" && e->address->sa_family == AF_INET) {
            sawLoopback = true;
            EXPECT_EQ(IPAddress(reinterpret_cast<sockaddr_in*>(e->address)->sin_addr).toString(),
                      "127.0.0.1");
            EXPECT_EQ(IPAddress(reinterpret_cast<sockaddr_in*>(e->netmask)->sin_addr).toString(),
                      "255.0.0.0");
            EXPECT_TRUE(e->flags & IFF_LOOPBACK);
        }
    }
    EXPECT_TRUE(sawLoopback);
    freeInterfaceAddresses(list);
    EXPECT_EQ(getInterfaceAddresses(nullptr), -1);
}

}  // namespace
