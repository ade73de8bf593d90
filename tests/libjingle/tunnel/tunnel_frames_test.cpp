// Tunnel frames: byte layout of both kinds, parsing of signal frames and
// their refusals, and cutting frames out of a stream with peekFrame.
#include "libjingle/tunnel/tunnel_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/libjingle/p2p_log_capture.h"
#include "tests/libjingle/p2p_pump.h"

namespace {

using namespace RIVU2D;

signalAttribute FrameAttr(uint8_t type, const std::string& value) {
    signalAttribute a;
    a.type = type;
    a.length = static_cast<uint8_t>(value.size());
    std::memcpy(a.value, value.data(), value.size());
    return a;
}

std::string FrameBytes(const tunnelFrame& f) { return std::string(reinterpret_cast<const char*>(f.bytes.get()), f.length); }

TEST(TunnelFramesTest, SignalFrameLayoutAndRoundTrip) {
    const tunnelFrame syn = buildSignalFrame({FrameAttr(1, "\x01\x02"), FrameAttr(4, "key12345")}, 0x11223344);
    ASSERT_TRUE(syn.bytes);
    EXPECT_EQ(FrameBytes(syn), P2PTest::Hex("5a554445 0001 44332211 000e 01 02 0102 04 08") + "key12345");

    struct Row {
        const char* name;
        tunnelFrame frame;
        uint16_t type;
    } rows[] = {
        {"syn with ack", buildSynWithAckFrame({FrameAttr(2, "x")}, 7), SIGNAL_SYN_WITH_ACK},
        {"syn-ack", buildSynAckFrame(7), SIGNAL_SYN_ACK},
        {"fin", buildFinFrame(7), SIGNAL_FIN},
        {"reset", buildControlFrame(7, SIGNAL_RESET), SIGNAL_RESET},
        {"reject", buildControlFrame(7, SIGNAL_REJECT), SIGNAL_REJECT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        signalHeader h;
        std::vector<signalAttribute> attrs;
        ASSERT_EQ(handleSessionSignal(r.frame.bytes.get(), r.frame.length, &h, &attrs),
                  static_cast<int>(r.frame.length));
        EXPECT_EQ(h.type, r.type);
        EXPECT_EQ(h.sessionId, 7u);
        EXPECT_EQ(h.loadLen, r.frame.length - 12);
        if (r.type != SIGNAL_SYN_WITH_ACK) {
            EXPECT_EQ(r.frame.length, 12u);
            EXPECT_TRUE(attrs.empty());
        } else {
            ASSERT_EQ(attrs.size(), 1u);
            EXPECT_EQ(attrs[0].type, 2);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(attrs[0].value), attrs[0].length), "x");
        }
    }
}

TEST(TunnelFramesTest, MalformedSignalFramesAreRefused) {
    struct Row {
        const char* name;
        std::string frame;
        int want;
        const char* log;
    } rows[] = {
        {"loadLen 0", P2PTest::Hex("5a554445 0002 01000000 0000"), 12, nullptr},
        {"length byte past loadLen", P2PTest::Hex("5a554445 0001 01000000 0001 04"), -1,
         "offset[13] >= 12 + msgHeader->loadLen[1]"},
        {"value past loadLen", P2PTest::Hex("5a554445 0001 01000000 0003 04 05 6161"), -1,
         "offset[14] + attr.attrLen[5] > 12 + msgHeader->loadLen[3]"},
        {"shorter than loadLen", P2PTest::Hex("5a554445 0001 01000000 0010 0100"), -1, nullptr},
        {"short header", P2PTest::Hex("5a554445 0001 0100"), -1, nullptr},
        {"no magic", P2PTest::Hex("5a554446 0001 01000000 0000"), -1, nullptr},
        {"256 empty attributes", P2PTest::Hex("5a554445 0001 01000000 0200") + std::string(512, '\0'), -1,
         "more than 255 attributes"},
        {"255 empty attributes", P2PTest::Hex("5a554445 0001 01000000 01fe") + std::string(510, '\0'), 522,
         nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2PTest::LogCapture log;
        signalHeader h;
        std::vector<signalAttribute> attrs;
        EXPECT_EQ(handleSessionSignal(reinterpret_cast<const uint8_t*>(r.frame.data()), r.frame.size(), &h, &attrs),
                  r.want);
        if (r.log) { EXPECT_EQ(log.count(r.log), 1u); }
    }
    std::vector<signalAttribute> many(256);
    EXPECT_FALSE(buildSignalFrame(many, 1).bytes);
    many.pop_back();
    EXPECT_EQ(buildSignalFrame(many, 1).length, 12u + 510u);
}

TEST(TunnelFramesTest, DataHeaderAndPeek) {
    uint8_t header[10];
    memset(header, 0xEE, sizeof header);
    EXPECT_EQ(writeDataHeader(header, 0x0102, 0xA1B2C3D4, 1), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 10), P2PTest::Hex("a1b2c3d4 01 000000 0102"));
    dataHeader d;
    EXPECT_EQ(readDataHeader(header, 9, &d), 0u);
    ASSERT_EQ(readDataHeader(header, 10, &d), 10u);
    EXPECT_EQ(d.sessionId, 0xA1B2C3D4u);
    EXPECT_EQ(d.length, 0x0102);
    EXPECT_TRUE(isEncrypted(d));

    struct Row {
        const char* name;
        std::string bytes;
        bool complete;
        int kind;
        size_t missing;
    } rows[] = {
        {"nothing", "", false, FRAME_UNDECIDED, 10},
        {"nine bytes", std::string(9, 'a'), false, FRAME_UNDECIDED, 1},
        {"11 bytes of a signal header", P2PTest::Hex("5a554445 0001 01000000 00"), false, FRAME_SIGNAL, 1},
        {"data header, payload to come", P2PTest::Hex("00000001 00 000000 0005"), false, FRAME_DATA, 5},
        {"whole data frame", P2PTest::Hex("00000001 00 000000 0002 6162"), true, FRAME_DATA, 10},
        {"data id that reads ZUDE", P2PTest::Hex("5a554445 00 000000 0000 00 00"), true, FRAME_SIGNAL, 10},
        {"whole signal frame", P2PTest::Hex("5a554445 0002 01000000 0000"), true, FRAME_SIGNAL, 10},
        {"longest data frame", P2PTest::Hex("00000001 00 000000 ffff"), false, FRAME_DATA, 65535},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const framePeek p = peekFrame(reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size());
        EXPECT_EQ(p.complete, r.complete);
        EXPECT_EQ(p.kind, r.kind);
        EXPECT_EQ(p.missing, r.missing);
    }
}

}  // namespace
