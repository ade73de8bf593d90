// The capture's frame path: link-layer headers, the 802.11 header walk,
// the dispatch by destination and the sender room, the WPS length set, and
// the registration run's callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "private/mainprocess/slink/Capture.h"
#include "private/mainprocess/slink/SmartLinkThreads.h"

namespace {

using SmartLink::Capture;
using SmartLink::CaptureForWps;
using SmartLink::CaptureStart;
using SmartLink::DataFrame;
using Bytes = std::vector<uint8_t>;

const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kMdns = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
const Bytes kMarker = {0x01, 0x00, 0x5E, 0x7F, 0x89, 0x5D};
const Bytes kUnicast = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kPhone = {0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
const Bytes kAp = {0x10, 0x22, 0x33, 0x44, 0x55, 0x6A};

Bytes Mac(int n) { return {0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }

// A data frame (or another type through `control`) with the addresses
// placed for its direction and `body` bytes after the header.
Bytes Frame(int direction, const Bytes& destination, const Bytes& source, int body, uint16_t control = 0x0008,
            bool qos = false) {
    static const uint16_t kDs[5] = {0, 0x0000, 0x0200, 0x0100, 0x0300};
    control |= kDs[direction];
    if (qos) control |= 0x0080;
    Bytes f(direction == 4 ? 30 : 24, 0);
    f[0] = control & 0xFF;
    f[1] = control >> 8;
    const Bytes* a[4] = {&destination, &source, &kAp, &source};
    switch (direction) {
    case 1: a[0] = &destination; a[1] = &source; a[2] = &kAp; break;
    case 2: a[0] = &destination; a[1] = &kAp; a[2] = &source; break;
    case 3: a[0] = &kAp; a[1] = &source; a[2] = &destination; break;
    case 4: a[0] = &kAp; a[1] = &kAp; a[2] = &destination; a[3] = &source; break;
    }
    const int at[4] = {4, 10, 16, 24};
    for (int i = 0; i < (direction == 4 ? 4 : 3); ++i) std::memcpy(&f[at[i]], a[i]->data(), 6);
    if (qos) f.insert(f.end(), {0x04, 0x00});
    f.insert(f.end(), body, 0xAB);
    return f;
}

Bytes Radiotap(const Bytes& frame, int extraPresentWords = 0) {
    const int length = 8 + 4 * extraPresentWords;
    Bytes h(length, 0);
    h[2] = length & 0xFF;
    h[3] = length >> 8;
    for (int i = 0; i < extraPresentWords; ++i) h[4 + 4 * i + 3] = 0x80;
    h.insert(h.end(), frame.begin(), frame.end());
    return h;
}

Bytes Avs(const Bytes& frame, uint32_t length = 64) {
    Bytes h(length < 8 ? 8 : length, 0);
    const uint8_t magic[4] = {0x80, 0x21, 0x10, 0x01};
    std::memcpy(h.data(), magic, 4);
    h[4] = length >> 24;
    h[5] = (length >> 16) & 0xFF;
    h[6] = (length >> 8) & 0xFF;
    h[7] = length & 0xFF;
    h.insert(h.end(), frame.begin(), frame.end());
    return h;
}

Bytes Prism(const Bytes& frame) {
    Bytes h(144, 0);
    h[0] = 0x44;
    h.insert(h.end(), frame.begin(), frame.end());
    return h;
}

// The packet in a heap block of its exact size, so a read past it is seen.
bool Parse(int linkType, const Bytes& packet, DataFrame* out) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[packet.size()]);
    std::memcpy(exact.get(), packet.data(), packet.size());
    const bool ok = SmartLink::ParseFrame(linkType, exact.get(), static_cast<uint32_t>(packet.size()),
                                          static_cast<uint32_t>(packet.size()), out);
    if (ok) {
        // The results must point into the packet; copy before it goes.
        EXPECT_GE(out->destination, exact.get());
        EXPECT_LT(out->source, exact.get() + packet.size());
        out->destination = out->source = out->bssid = nullptr;
    }
    return ok;
}

TEST(CaptureFrameParser, HeadersByLinkType) {
    const Bytes data = Frame(1, kMarker, kPhone, 40);
    const Bytes qos = Frame(2, kBroadcast, kPhone, 40, 0x0008, true);
    const Bytes fourAddress = Frame(4, kBroadcast, kPhone, 40);
    Bytes ethernet = kMarker;
    ethernet.insert(ethernet.end(), kPhone.begin(), kPhone.end());
    ethernet.insert(ethernet.end(), {0x08, 0x00, 0x45, 0x00});
    struct Row {
        const char* name;
        int linkType;
        Bytes packet;
        bool parsed;
        int body;
        int direction;
    };
    const Row rows[] = {
        {"raw 802.11", 105, data, true, 40, 1},
        {"QoS from-DS", 105, qos, true, 40, 2},
        {"four addresses", 105, fourAddress, true, 40, 4},
        {"to-DS", 105, Frame(3, kBroadcast, kPhone, 7), true, 7, 3},
        {"Prism", 119, Prism(data), true, 40, 1},
        {"AVS inside Prism", 119, Avs(data), true, 40, 1},
        {"radiotap", 127, Radiotap(data), true, 40, 1},
        {"radiotap, chained present flags", 127, Radiotap(data, 2), true, 40, 1},
        {"AVS", 163, Avs(data), true, 40, 1},
        {"Ethernet", 1, ethernet, true, 0, -1},
        {"Ethernet too short", 1, Bytes(13, 0xFF), false, 0, 0},
        {"management frame", 105, Frame(1, kBroadcast, kPhone, 40, 0x0080), false, 0, 0},
        {"control frame", 105, Frame(1, kBroadcast, kPhone, 40, 0x0084), false, 0, 0},
        {"header cut short", 105, Bytes(data.begin(), data.begin() + 20), false, 0, 0},
        {"QoS byte missing", 105, Bytes(qos.begin(), qos.begin() + 26), false, 0, 0},
        {"Prism too short", 119, Bytes(143, 0), false, 0, 0},
        {"radiotap length past the packet", 127, [&] { Bytes p = Radiotap(data); p[2] = 0xFF; p[3] = 0x7F; return p; }(), false, 0, 0},
        {"radiotap present flags run off the end", 127, [&] { Bytes p(12, 0); p[2] = 12; for (int i = 4; i < 12; i += 4) p[i + 3] = 0x80; return p; }(), false, 0, 0},
        {"radiotap of 7 bytes", 127, Bytes(7, 0), false, 0, 0},
        {"AVS length 7", 163, [&] { Bytes p = Avs(data); p[7] = 7; return p; }(), false, 0, 0},
        {"AVS length past the packet", 163, [&] { Bytes p = Avs(data); p[4] = 0x7F; return p; }(), false, 0, 0},
        {"unknown link type", 42, data, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DataFrame f{};
        ASSERT_EQ(Parse(row.linkType, row.packet, &f), row.parsed);
        if (!row.parsed) continue;
        EXPECT_EQ(f.bodyLength, row.body);
        EXPECT_EQ(f.direction, row.direction);
    }
}

TEST(CaptureFrameParser, AddressesByDirection) {
    for (int direction = 1; direction <= 4; ++direction) {
        SCOPED_TRACE(direction);
        const Bytes frame = Frame(direction, kBroadcast, kPhone, 10);
        DataFrame f{};
        ASSERT_TRUE(SmartLink::ParseFrame(105, frame.data(), frame.size(), frame.size(), &f));
        EXPECT_EQ(Bytes(f.destination, f.destination + 6), kBroadcast);
        EXPECT_EQ(Bytes(f.source, f.source + 6), kPhone);
        if (direction == 4) EXPECT_EQ(f.bssid, nullptr);
        else EXPECT_EQ(Bytes(f.bssid, f.bssid + 6), kAp);
    }
}

struct Seen {
    int routes = 0;
    int infos = 0;
};

int SeenRoute(void* context, const char*, int, const char*, int) {
    static_cast<Seen*>(context)->routes++;
    return 0;
}

void SeenInfo(void* context, const char*, int) { static_cast<Seen*>(context)->infos++; }

CaptureStart Record(Seen* seen) {
    CaptureStart start{};
    start.context = seen;
    start.info = SeenInfo;
    start.route = SeenRoute;
    return start;
}

void Feed(Capture& capture, const Bytes& frame) {
    capture.HandlePacket(105, frame.data(), static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(frame.size()));
}

TEST(CaptureDispatch, DestinationsByDirection) {
    struct Row {
        const char* name;
        Bytes destination;
        int direction;
        size_t lengthSenders;
        size_t multicastSenders;
    };
    const Row rows[] = {
        {"broadcast, direction 1", kBroadcast, 1, 1, 0},
        {"broadcast, direction 2", kBroadcast, 2, 1, 0},
        {"broadcast, direction 3", kBroadcast, 3, 1, 0},
        {"broadcast, direction 4", kBroadcast, 4, 1, 0},
        {"mDNS group, direction 2", kMdns, 2, 1, 0},
        {"mDNS group, direction 1", kMdns, 1, 0, 0},
        {"mDNS group, direction 3", kMdns, 3, 0, 0},
        {"mDNS group, direction 4", kMdns, 4, 0, 0},
        {"start marker", kMarker, 1, 0, 1},
        {"unicast", kUnicast, 1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Seen seen;
        Capture capture;
        capture.Attach(Record(&seen));
        Feed(capture, Frame(row.direction, row.destination, kPhone, 30));
        EXPECT_EQ(capture.LengthSenders(), row.lengthSenders);
        EXPECT_EQ(capture.MulticastSenders(), row.multicastSenders);
    }
}

TEST(CaptureDispatch, MadeUpSendersKeepToTheRoom) {
    Seen seen;
    Capture capture;
    capture.Attach(Record(&seen));
    for (int n = 0; n < 65; ++n) {
        Feed(capture, Frame(1, kBroadcast, Mac(n), 30));
        Feed(capture, Frame(1, kMarker, Mac(n), 0));
        // Sender 1 is heard again, so sender 0 is the least recently heard.
        if (n == 1) Feed(capture, Frame(1, kBroadcast, Mac(0), 31));
        if (n == 2) Feed(capture, Frame(1, kBroadcast, Mac(1), 31));
    }
    EXPECT_EQ(capture.LengthSenders(), 64u);
    EXPECT_EQ(capture.MulticastSenders(), 64u);
    EXPECT_FALSE(capture.HasLengthSender(SmartLink::SenderKey(Mac(0).data())));
    EXPECT_TRUE(capture.HasLengthSender(SmartLink::SenderKey(Mac(1).data())));
    EXPECT_TRUE(capture.HasLengthSender(SmartLink::SenderKey(Mac(64).data())));
}

void CountFound(void* context, const char*, int) { ++*static_cast<int*>(context); }

TEST(CaptureWps, PreambleFoundOnce) {
    const int base = 120;
    struct Row {
        const char* name;
        std::vector<int> lengths;
        bool found;
    };
    const Row rows[] = {
        {"the four lengths", {base, base + 14, base + 246, base + 247}, true},
        {"among noise", {60, base + 247, 61, base, 62, base + 14, 63, base + 246}, true},
        {"one missing", {base, base + 246, base + 247, base + 248}, false},
        {"repeated lengths are one", {base, base, base, base + 14, base + 14}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int found = 0;
        CaptureForWps capture;
        capture.Attach(&found, CountFound);
        for (int length : row.lengths) {
            const Bytes f = Frame(2, kBroadcast, kPhone, length);
            capture.HandlePacket(105, f.data(), f.size(), f.size());
            EXPECT_LT(capture.LengthCount(), CaptureForWps::kMaxLengths);
        }
        const Bytes again = Frame(2, kBroadcast, kPhone, base + 247);
        capture.HandlePacket(105, again.data(), again.size(), again.size());
        EXPECT_EQ(found, row.found ? 1 : 0);
        EXPECT_EQ(capture.Done(), row.found);
    }
}

TEST(CaptureWps, ManyLengthsEmptyTheSet) {
    int found = 0;
    CaptureForWps capture;
    capture.Attach(&found, CountFound);
    for (int length = 100; length < 400; length += 3) {
        const Bytes f = Frame(1, kBroadcast, kPhone, length);
        capture.HandlePacket(105, f.data(), f.size(), f.size());
        ASSERT_LT(capture.LengthCount(), CaptureForWps::kMaxLengths);
    }
    EXPECT_EQ(found, 0);
}

TEST(SmartLinkCallbacks, RouteTextSplitsAtTheNewline) {
    struct Row {
        const char* name;
        std::string data;
        const char* bssid;
        int result;
        const char* password;
        const char* ssid;
    };
    const Row rows[] = {
        {"password and SSID", std::string("Pa55w0rd!x\nHomeNet-5"), "10:22:33:44:55:6A", 0, "Pa55w0rd!x", "HomeNet-5"},
        {"empty password", std::string("\nOpenNet"), "10:22:33:44:55:6A", 0, "", "OpenNet"},
        {"no newline", std::string("Pa55w0rd!xHomeNet"), "10:22:33:44:55:6A", -1, "", ""},
        {"no BSSID", std::string("a\nb"), nullptr, -1, "", ""},
        {"password longer than the record", std::string(300, 'p') + "\nNet", "", 0, nullptr, "Net"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmartLink::SmartLinkInfo info;
        info.waiting.store(true);
        const int ret = SmartLink::SmartLinkRouteCallback(&info, row.bssid, row.bssid ? 17 : 0, row.data.data(),
                                                          static_cast<int>(row.data.size()));
        EXPECT_EQ(ret, row.result);
        EXPECT_EQ(info.type, row.result == 0 ? 2 : 0);
        EXPECT_EQ(info.waiting.load(), row.result != 0);
        EXPECT_STREQ(info.ssid, row.ssid);
        if (row.password != nullptr) EXPECT_STREQ(info.password, row.password);
        else EXPECT_EQ(std::strlen(info.password), sizeof info.password - 1);
    }
    EXPECT_EQ(SmartLink::SmartLinkRouteCallback(nullptr, "b", 1, "a\nb", 3), -1);
}

TEST(SmartLinkCallbacks, ChannelListFromTheProduct) {
    struct Row {
        const char* name;
        int count;
        std::vector<int> channels;
        int entries;
        std::vector<int> expected;  // channel of each entry
        int dwell;
    };
    std::vector<int> twenty;
    for (int i = 0; i < 13; ++i) twenty.push_back(13 - i);
    const Row rows[] = {
        {"count of 20", 20, twenty, 13, twenty, 500},
        {"none listed", 0, {}, 13, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 1800},
        {"a channel out of range", 3, {1, 14, 6}, 3, {1, 0, 6}, 300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cc_channel_info record{};
        record.count = static_cast<uint8_t>(row.count);
        for (size_t i = 0; i < row.channels.size(); ++i) record.channels[i] = static_cast<uint8_t>(row.channels[i]);
        record.dwell = row.count == 0 ? 0 : row.dwell;
        SmartLink::ChannelInfo list[SmartLink::kSmartLinkMaxChannels];
        ASSERT_EQ(SmartLink::SmartLinkChannelList(record, list), row.entries);
        for (int i = 0; i < row.entries; ++i) {
            EXPECT_EQ(list[i].channel, row.expected[i]);
            if (row.expected[i] != 0) { EXPECT_EQ(list[i].dwellMs, row.dwell); }
        }
    }
}

TEST(SmartLinkCallbacks, LockedChannelOnlyFromOneToThirteen) {
    SmartLink::SmartLinkInfo info;
    for (int channel : {0, 14, -1}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(SmartLink::SmartLinkSetChannel(&info, channel), -1);
    }
    EXPECT_EQ(SmartLink::SmartLinkSetChannel(&info, 11), 0);
    int channel = 0;
    EXPECT_EQ(SmartLink::SmartLinkGetChannel(&info, "10:22:33:44:55:6A", &channel), 0);
    EXPECT_EQ(channel, 11);
}

}  // namespace
