// The STUN codec against the RFC 5769 sample messages and hand-built wire
// bytes: framings, the accepted-attribute table, XOR addresses, the marker
// prefix and the response types.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "libjingle/base/byte_buffer.h"
#include "libjingle/stunmsg/stun_message.h"
#include "tests/libjingle/p2p_log_capture.h"
#include "tests/libjingle/p2p_pump.h"
#include "tests/libjingle/stun_fixtures.h"

namespace {

using namespace RIVU2D;
using P2PTest::Hex;

const std::string& kRfcRequest = P2PTest::RfcRequest();
const std::string& kRfcResponseV4 = P2PTest::RfcResponseV4();
const std::string& kRfcResponseV6 = P2PTest::RfcResponseV6();
const std::string& kRfcLongTermRequest = P2PTest::RfcLongTermRequest();

std::unique_ptr<stunMessage> Parse(const std::string& wire, int framing, size_t* left = nullptr) {
    ZODBase::byteBuffer buf(wire.data(), wire.size());
    std::unique_ptr<stunMessage> m(new stunMessage());
    m->setFraming(framing);
    if (!m->read(&buf)) return nullptr;
    if (left) *left = buf.length();
    return m;
}

std::string Write(const stunMessage& m) {
    ZODBase::byteBuffer buf;
    m.write(&buf);
    return std::string(buf.data(), buf.length());
}

TEST(StunCodec, RfcSampleMessages) {
    struct Row {
        const char* name;
        const std::string* wire;
        int framing;
        const char* ip;  // expected XOR-MAPPED-ADDRESS, or null: the message fails
    };
    const Row rows[] = {
        {"2.1 request (unknown attributes)", &kRfcRequest, STUN_FRAMING_RFC5389, nullptr},
        {"2.1 request, classic", &kRfcRequest, STUN_FRAMING_CLASSIC, nullptr},
        {"2.2 IPv4 response", &kRfcResponseV4, STUN_FRAMING_RFC5389, "192.0.2.1"},
        {"2.3 IPv6 response", &kRfcResponseV6, STUN_FRAMING_RFC5389,
         "2001:db8:1234:5678:11:2233:4455:6677"},
        {"2.4 request (18-byte USERNAME)", &kRfcLongTermRequest, STUN_FRAMING_RFC5389, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto m = Parse(*r.wire, r.framing);
        if (!r.ip) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type(), 1);
        EXPECT_EQ(m->classBits(), 0x0100);
        const stunAddressAttribute* mapped = m->getAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
        ASSERT_NE(mapped, nullptr);
        EXPECT_EQ(mapped->ip().toString(), r.ip);
        EXPECT_EQ(mapped->port(), 32853);
        ASSERT_NE(m->getByteString(STUN_ATTR_SOFTWARE), nullptr);
        EXPECT_EQ(m->getByteString(STUN_ATTR_SOFTWARE)->getString(), "test vector");
        ASSERT_NE(m->getByteString(STUN_ATTR_MESSAGE_INTEGRITY), nullptr);
        // Written again: the same bytes but for the padding, which goes out as zeros.
        std::string expected = *r.wire;
        expected[20 + 4 + 11] = '\0';
        EXPECT_EQ(Write(*m), expected);
    }
}

TEST(StunCodec, AcceptedAttributesAndLengths) {
    const std::string header = "01 01 00 0c 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66";
    struct Row {
        const char* name;
        std::string wire;
        bool parses;
        const char* logged;  // a line the failure must log, or null for none
    };
    const Row rows[] = {
        {"MAPPED-ADDRESS IPv4", Hex(header + "00 01 00 08 00 01 13 88 c0 00 02 01"), true, nullptr},
        {"IPv4 family with length 12",
         Hex("01 01 00 10 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66"
             "00 01 00 0c 00 01 13 88 c0 00 02 01 00 00 00 00"), false, nullptr},
        {"family 3", Hex(header + "00 01 00 08 00 03 13 88 c0 00 02 01"), false, nullptr},
        {"length claims more than received", Hex(header + "00 01 00 08 00 01 13 88"), false, nullptr},
        {"attribute overruns the message",
         Hex("01 01 00 08 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66"
             "00 01 00 08 00 01 13 88 c0 00 02 01"), false, "wrong message length"},
        {"REQUESTED-TRANSPORT", Hex(header.substr(0, 9) + "08" + header.substr(11) +
                                    "00 19 00 04 11 00 00 00"), false, nullptr},
        {"unknown type 0x0024", Hex(header.substr(0, 9) + "08" + header.substr(11) +
                                    "00 24 00 04 6e 00 01 ff"), false, nullptr},
        {"USERNAME of 5", Hex(header.substr(0, 9) + "09" + header.substr(11) +
                              "00 06 00 05 61 62 63 64 65"), false, nullptr},
        {"REALM of 5", Hex(header.substr(0, 9) + "09" + header.substr(11) +
                           "00 14 00 05 61 62 63 64 65"), true, nullptr},
        {"MESSAGE-INTEGRITY of 16", Hex(header.substr(0, 9) + "14" + header.substr(11) +
                                        "00 08 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
         false, nullptr},
        {"ERROR-CODE of 3", Hex(header.substr(0, 9) + "07" + header.substr(11) +
                                "00 09 00 03 00 04 01"), false, nullptr},
        {"UNKNOWN-ATTRIBUTES odd", Hex(header.substr(0, 9) + "07" + header.substr(11) +
                                       "00 0a 00 03 00 24 00"), false, nullptr},
        {"short header", Hex("01 01 00 00 30 31"), false, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2PTest::LogCapture log;
        auto m = Parse(r.wire, STUN_FRAMING_CLASSIC);
        EXPECT_EQ(m != nullptr, r.parses);
        if (r.logged) {
            EXPECT_EQ(log.count(r.logged), 1u);
        } else {
            EXPECT_EQ(log.lines().size(), 0u);
        }
    }
}

TEST(StunCodec, LengthPaddingAndBytesBehindTheMessage) {
    struct Row {
        int framing;
        uint16_t length;
        std::string wire;
    };
    const Row rows[] = {
        {STUN_FRAMING_RFC5389, 12, Hex("00 14 00 05 72 65 61 6c 6d 00 00 00")},
        {STUN_FRAMING_CLASSIC, 9, Hex("00 14 00 05 72 65 61 6c 6d")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.framing);
        stunMessage m;
        m.setFraming(r.framing);
        m.setType(STUN_ALLOCATE_REQUEST);
        stunByteStringAttribute* realm = stunAttribute::createByteString(STUN_ATTR_REALM);
        realm->setString("realm");
        m.addAttribute(realm);
        EXPECT_EQ(m.length(), r.length);
        const std::string wire = Write(m);
        EXPECT_EQ(wire.substr(20), r.wire);
        // Bytes after the message stay in the buffer.
        size_t left = 0;
        auto back = Parse(wire + "tail", r.framing, &left);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(left, 4u);
        EXPECT_EQ(back->getByteString(STUN_ATTR_REALM)->getString(), "realm");
    }
}

TEST(StunCodec, WriteThenReadInBothFramings) {
    for (int framing : {STUN_FRAMING_CLASSIC, STUN_FRAMING_RFC5389}) {
        SCOPED_TRACE(framing);
        stunMessage m;
        m.setFraming(framing);
        m.setType(framing ? STUN_ALLOCATE_REQUEST : STUN_BINDING_REQUEST);
        m.setTransactionId("abcdefghijklmnop");
        auto* user = stunAttribute::createByteString(STUN_ATTR_USERNAME);
        user->setString("user");
        m.addAttribute(user);
        auto* peer = stunAttribute::createAddress(STUN_ATTR_PEER_ADDRESS);
        peer->setAddress(ZODBase::socketAddress("2001:db8::5", 4000));
        m.addAttribute(peer);
        auto* life = stunAttribute::createUInt32(STUN_ATTR_LIFETIME);
        life->setValue(900);
        m.addAttribute(life);
        auto* error = stunAttribute::createErrorCode();
        error->setCode(0x1a6);
        error->setReason("Stale");
        m.addAttribute(error);
        auto* unknown = stunAttribute::createUnknownAttributes();
        unknown->addType(0x0024);
        unknown->addType(0x8029);
        m.addAttribute(unknown);
        auto* ext = stunAttribute::createByteString(STUN_ATTR_RELAY_EXTENSION_1);
        m.addAttribute(ext);

        const std::string wire = Write(m);
        ASSERT_EQ(wire.size(), 20u + m.length());
        auto back = Parse(wire, framing);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->type(), m.type());
        EXPECT_EQ(back->transactionId(), "abcdefghijklmnop");
        EXPECT_EQ(back->getByteString(STUN_ATTR_USERNAME)->getString(), "user");
        EXPECT_EQ(back->getAddress(STUN_ATTR_PEER_ADDRESS)->address().toString(),
                  peer->address().toString());
        EXPECT_EQ(back->getAddress(STUN_ATTR_PEER_ADDRESS)->family(), STUN_ADDRESS_IPV6);
        EXPECT_EQ(back->getUInt32(STUN_ATTR_LIFETIME)->value(), 900u);
        EXPECT_EQ(back->getErrorCode()->code(), 0x1a6);
        EXPECT_EQ(back->getErrorCode()->reason(), "Stale");
        ASSERT_NE(back->getUnknownAttributes(), nullptr);
        EXPECT_EQ(back->getUnknownAttributes()->size(), 2u);
        EXPECT_EQ(back->getUnknownAttributes()->at(1), 0x8029);
        EXPECT_EQ(back->getByteString(STUN_ATTR_RELAY_EXTENSION_1)->length(), 0);
        EXPECT_EQ(Write(*back), wire);
    }
}

TEST(StunCodec, XorAddresses) {
    stunMessage m;
    m.setTransactionId(Hex("21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"));
    auto* a = stunAttribute::createAddress(STUN_ATTR_PEER_ADDRESS);
    a->setAddress(ZODBase::socketAddress("192.0.2.1", 5000));
    a->xorWith(m);
    EXPECT_EQ(a->port(), 0x329A);
    EXPECT_EQ(a->ip().hostOrderV4(), 0xE112A643u);
    // 0x0012 stays plain on the wire: the XORed values are what was set.
    m.addAttribute(a);
    EXPECT_EQ(Write(m).substr(20), Hex("00 12 00 08 00 01 32 9a e1 12 a6 43"));
    a->xorWith(m);
    EXPECT_EQ(a->address().toString(), ZODBase::socketAddress("192.0.2.1", 5000).toString());

    // IPv6: twice restores; the last 12 bytes depend on the transaction id.
    stunAddressAttribute v6(STUN_ATTR_PEER_ADDRESS);
    v6.setAddress(ZODBase::socketAddress("2001:db8:1234:5678:11:2233:4455:6677", 32853));
    v6.xorWith(m);
    EXPECT_EQ(v6.port(), 0xa147);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v6.ip().bytes()), 16),
              Hex("01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9"));
    v6.xorWith(m);
    EXPECT_EQ(v6.ip().toString(), "2001:db8:1234:5678:11:2233:4455:6677");
}

TEST(StunCodec, ConfusionPrefix) {
    const std::string prefix = stunConfusionPrefix();
    ASSERT_EQ(prefix, Hex("06 E4 82 D5 29 B4 99 C7"));
    struct Row {
        std::string input;
        bool found;
        size_t rest;
    };
    const Row rows[] = {
        {prefix, false, 8},
        {prefix + "x", true, 1},
        {prefix.substr(0, 7) + "xx", false, 9},
        {"", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.input.size());
        const char* data = r.input.data();
        size_t size = r.input.size();
        EXPECT_EQ(stripConfusionPrefix(&data, &size), r.found);
        EXPECT_EQ(size, r.rest);
        EXPECT_EQ(data, r.input.data() + (r.found ? 8 : 0));
    }
}

TEST(StunCodec, ResponseTypes) {
    struct Row {
        uint16_t type;
        int framing;
        uint16_t success;
        uint16_t error;
    };
    const Row rows[] = {
        {1, STUN_FRAMING_CLASSIC, 0x0101, 0x0111},
        {2, STUN_FRAMING_CLASSIC, 0x0102, 0x0112},
        {3, STUN_FRAMING_CLASSIC, 0x0103, 0x0113},
        {3, STUN_FRAMING_RFC5389, 3, 0x0113},
        {4, STUN_FRAMING_CLASSIC, 0x0104, 0x0114},
        {4, STUN_FRAMING_RFC5389, 4, 0x0114},
        {9, STUN_FRAMING_RFC5389, 9, 0x0111},
        {0x0115, STUN_FRAMING_CLASSIC, 0x0101, 0x0111},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        stunMessage m;
        m.setFraming(r.framing);
        m.setType(r.type);
        EXPECT_EQ(m.responseType(), r.success);
        EXPECT_EQ(m.errorResponseType(), r.error);
    }
}

TEST(StunCodec, ErrorCodeAndTransportPreferenceValues) {
    P2PTest::LogCapture log;
    // Reserved bits set: logged, then masked.
    auto m = Parse(Hex("01 11 00 0c 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66"
                       "00 09 00 08 00 00 f4 01 61 62 63 64"),
                   STUN_FRAMING_CLASSIC);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getErrorCode()->errorClass(), 4);
    EXPECT_EQ(m->getErrorCode()->number(), 1);
    EXPECT_EQ(m->getErrorCode()->reason(), "abcd");
    EXPECT_EQ(log.count("error-code bits not zero"), 1u);

    m = Parse(Hex("01 01 00 08 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66"
                  "00 0c 00 04 00 00 00 02"),
              STUN_FRAMING_CLASSIC);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->getTransportPrefs(), nullptr);
    EXPECT_EQ(m->getTransportPrefs()->preferenceType(), 2);
    EXPECT_FALSE(m->getTransportPrefs()->preferenceAddressPresent());
    // P with no address behind it.
    EXPECT_EQ(Parse(Hex("01 01 00 08 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66"
                        "00 0c 00 04 00 00 00 04"),
                    STUN_FRAMING_CLASSIC),
              nullptr);
}

}  // namespace
