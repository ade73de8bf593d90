// The network-change monitor's message walk over crafted kernel messages:
// every field at its offset of the 776-byte record, and damaged datagrams
// walked without reading past their end. The monitor's thread meets the
// kernel itself in test_network_monitor.py.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bases/bus/NetworkManager.h"
#include "src/base/src/Log.h"
#include "tests/support/test_board.h"

namespace {

using Manager::NetworkChange;
using Manager::Internal::WalkNetlinkMessages;

// Builds one datagram of netlink messages.
class Datagram {
public:
    // Starts a message with its fixed header.
    template <class Header>
    Datagram& Message(uint16_t type, const Header& header) {
        Close();
        m_start = m_bytes.size();
        struct nlmsghdr nh{};
        nh.nlmsg_type = type;
        Append(&nh, sizeof nh);
        Append(&header, sizeof header);
        Pad();
        return *this;
    }
    Datagram& Attr(uint16_t type, const void* data, size_t size) {
        struct rtattr attr;
        attr.rta_type = type;
        attr.rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
        Append(&attr, sizeof attr);
        Append(data, size);
        Pad();
        return *this;
    }
    Datagram& Text(uint16_t type, const char* text) { return Attr(type, text, std::strlen(text) + 1); }
    Datagram& Ip4(uint16_t type, const char* text) {
        in_addr a;
        inet_pton(AF_INET, text, &a);
        return Attr(type, &a, sizeof a);
    }
    Datagram& U32(uint16_t type, uint32_t v) { return Attr(type, &v, sizeof v); }
    Datagram& Done() {
        Close();
        struct nlmsghdr nh{};
        nh.nlmsg_type = NLMSG_DONE;
        nh.nlmsg_len = sizeof nh;
        Append(&nh, sizeof nh);
        return *this;
    }
    std::vector<uint8_t> Bytes() {
        Close();
        return m_bytes;
    }

private:
    void Append(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
    }
    void Pad() { m_bytes.resize(NLMSG_ALIGN(m_bytes.size())); }
    void Close() {
        if (m_start == std::string::npos) return;
        const uint32_t len = static_cast<uint32_t>(m_bytes.size() - m_start);
        std::memcpy(&m_bytes[m_start], &len, sizeof len);
        m_start = std::string::npos;
    }
    std::vector<uint8_t> m_bytes;
    size_t m_start = std::string::npos;
};

std::vector<NetworkChange> Walk(const std::vector<uint8_t>& bytes, bool* more = nullptr) {
    std::vector<NetworkChange> out;
    const bool going = WalkNetlinkMessages(bytes.data(), bytes.size(),
                                           [&](const NetworkChange& r) { out.push_back(r); });
    if (more) *more = going;
    return out;
}

std::string At(const NetworkChange& r, size_t offset) {
    return reinterpret_cast<const char*>(&r) + offset;
}

const int kLo = static_cast<int>(if_nametoindex("lo"));

TEST(NetworkMonitorWalk, RouteFieldsAtTheirOffsets) {
    ASSERT_GT(kLo, 0);
    struct rtmsg rt{};
    rt.rtm_family = AF_INET;
    rt.rtm_dst_len = 24;
    rt.rtm_table = RT_TABLE_MAIN;
    Datagram d;
    d.Message(RTM_NEWROUTE, rt)
        .Ip4(RTA_DST, "10.1.2.0")
        .Ip4(RTA_GATEWAY, "10.0.0.1")
        .Ip4(RTA_PREFSRC, "10.0.0.9")
        .U32(RTA_OIF, static_cast<uint32_t>(kLo))
        .U32(RTA_IIF, static_cast<uint32_t>(kLo))
        .U32(RTA_PRIORITY, 300);
    rt.rtm_table = RT_TABLE_LOCAL;  // not the main table: the type only
    d.Message(RTM_DELROUTE, rt).Ip4(RTA_DST, "10.9.9.9");
    const auto got = Walk(d.Bytes());
    ASSERT_EQ(2u, got.size());
    const NetworkChange& r = got[0];
    EXPECT_EQ(4, *reinterpret_cast<const int32_t*>(&r));
    EXPECT_EQ("10.1.2.0/24", At(r, 4));
    EXPECT_EQ("", At(r, 132));
    EXPECT_EQ("10.0.0.9", At(r, 260));
    EXPECT_EQ("10.0.0.1", At(r, 388));
    EXPECT_EQ("lo", At(r, 516));
    EXPECT_EQ("lo", At(r, 644));
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ(300 & 0xFF, raw[772]);
    EXPECT_EQ(0, raw[773] | raw[774] | raw[775]);

    NetworkChange onlyType{};
    onlyType.type = NetworkChange::kRouteRemoved;
    EXPECT_EQ(0, std::memcmp(&onlyType, &got[1], sizeof onlyType));
}

TEST(NetworkMonitorWalk, AddressAndLinkFieldsAtTheirOffsets) {
    struct ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    ifa.ifa_prefixlen = 8;
    ifa.ifa_index = static_cast<uint32_t>(kLo);
    struct ifinfomsg ifi{};
    ifi.ifi_index = kLo;
    ifi.ifi_flags = IFF_LOOPBACK | IFF_UP;
    const uint8_t mac[6] = {0x02, 0xab, 0xcd, 0x00, 0x00, 0x0f};
    Datagram d;
    d.Message(RTM_DELADDR, ifa)
        .Ip4(IFA_ADDRESS, "127.0.0.2")
        .Ip4(IFA_LOCAL, "127.0.0.2")
        .Ip4(IFA_BROADCAST, "127.255.255.255")
        .Text(IFA_LABEL, "lo:1");
    d.Message(RTM_NEWLINK, ifi).Attr(IFLA_ADDRESS, mac, sizeof mac).Text(IFLA_IFNAME, "lo");
    const auto got = Walk(d.Bytes());
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(NetworkChange::kAddressRemoved, got[0].type);
    EXPECT_EQ("127.0.0.2", At(got[0], 4));
    EXPECT_EQ("127.255.255.255", At(got[0], 132));
    EXPECT_EQ("lo", At(got[0], 260));
    EXPECT_EQ("lo:1", At(got[0], 388));

    const NetworkChange& link = got[1];
    EXPECT_EQ(NetworkChange::kLinkUp, link.type);
    EXPECT_EQ("lo", At(link, 4));
    EXPECT_EQ("02:ab:cd:00:00:0f", At(link, 132));
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&link);
    EXPECT_EQ(1, raw[260]);  // loopback
    EXPECT_EQ(1, raw[261]);  // up
    EXPECT_EQ(0, raw[262]);  // not running
}

// Attributes kept in no field are still traced, each with its value.
TEST(NetworkMonitorWalk, AttributesOnlyTracedAreLogged) {
    Base::LogInit("/tmp", "netmon.log");
    Base::LogSetLevel(0);
    struct ifinfomsg ifi{};
    struct ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    struct rtmsg rt{};
    rt.rtm_family = AF_INET;
    rt.rtm_table = RT_TABLE_MAIN;
    const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
    // Two metrics nested in one attribute: the path MTU and the hop limit.
    struct Metric {
        struct rtattr attr;
        uint32_t value;
    } metrics[2] = {{{RTA_LENGTH(4), RTAX_MTU}, 1400}, {{RTA_LENGTH(4), RTAX_HOPLIMIT}, 64}};
    Datagram d;
    d.Message(RTM_NEWLINK, ifi).Attr(IFLA_BROADCAST, broadcast, sizeof broadcast).U32(IFLA_LINK, 7);
    d.Message(RTM_NEWADDR, ifa).Ip4(IFA_ANYCAST, "10.0.0.77").Ip4(IFA_MULTICAST, "224.0.0.251");
    d.Message(RTM_NEWROUTE, rt).Attr(RTA_METRICS, metrics, sizeof metrics);
    EXPECT_EQ(3u, Walk(d.Bytes()).size());
    const std::string log = TestSupport::ReadBoardFile("/tmp/netmon.log");
    for (const char* line : {"\tBroadcast: ff:ff:ff:ff:ff:01\n", "\tLink type: 7\n",
                             "\tAnycast address: 10.0.0.77\n", "\tMulticast address: 224.0.0.251\n",
                             "\tMetrics: 1400\n", "\tMetrics: 64\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(std::string::npos, log.find(line));
    }
}

TEST(NetworkMonitorWalk, DamagedDatagramsEndTheWalk) {
    struct ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET6;
    ifa.ifa_index = 0x7fffffff;  // no such interface
    Datagram good;
    good.Message(RTM_NEWADDR, ifa).Ip4(IFA_ADDRESS, "1.2.3.4");  // too short for the family
    const std::vector<uint8_t> one = good.Bytes();

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t records;
        bool more;
    };
    std::vector<uint8_t> cut(one.begin(), one.end() - 4);  // length beyond the data
    std::vector<uint8_t> shortHeader(one.begin(), one.begin() + 10);
    std::vector<uint8_t> badAttr = one;
    badAttr[NLMSG_HDRLEN + NLMSG_ALIGN(sizeof ifa)] = 0xff;  // attribute longer than its message
    std::vector<uint8_t> tinyLength = one;
    tinyLength[0] = 4;
    struct nlmsgerr err{};
    Datagram errorThenGood;
    errorThenGood.Message(NLMSG_ERROR, err).Message(RTM_NEWADDR, ifa);
    Datagram doneFirst;
    doneFirst.Done().Message(RTM_NEWADDR, ifa);
    Datagram unknown;
    unknown.Message(RTM_NEWNEIGH, ifa).Message(RTM_NEWADDR, ifa);
    const Case cases[] = {
        {"whole", one, 1, true},
        {"cut", cut, 0, true},
        {"short header", shortHeader, 0, true},
        {"long attribute", badAttr, 1, true},
        {"length below the header", tinyLength, 0, true},
        {"error skipped", errorThenGood.Bytes(), 1, true},
        {"done ends the datagram", doneFirst.Bytes(), 0, false},
        {"other types skipped", unknown.Bytes(), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool more = false;
        const auto got = Walk(c.bytes, &more);
        EXPECT_EQ(c.records, got.size());
        EXPECT_EQ(c.more, more);
        for (const NetworkChange& r : got) {
            EXPECT_EQ(NetworkChange::kAddressAdded, r.type);
            EXPECT_EQ("", At(r, 4));    // no address of the wrong length
            EXPECT_EQ("", At(r, 260));  // no interface of that index
        }
    }
}

}  // namespace
