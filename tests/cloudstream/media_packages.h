// Relay media packages read back in tests: a run of framed packets
// decoded into their fields (packages that carry no data, as tags, flags
// and P2P frames, are read too).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cloudstream/relay/RelayPacket.h"

namespace CloudTest {

// The media packages of a run of packets.
struct Package {
    uint32_t type, frameType, span, size, start, seq, flags;
    uint64_t ipcamtime;
    bool hasData;
    std::vector<uint8_t> data;
    uint32_t event = 0;  // the control: 1 media, 12 record end, event codes
};

inline void PutVarint(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

inline uint64_t GetVarint(const uint8_t* p, size_t* at) {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t b = p[(*at)++];
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
}

// The body with an empty data field added to a media package that carries
// none (tags, P2P frames): the schema's decoder wants the field; the
// package's other fields are what these tests read.
inline std::vector<uint8_t> WithDataField(const uint8_t* body, size_t size) {
    std::vector<uint8_t> out;
    size_t at = 0;
    while (at < size) {
        const size_t keyAt = at;
        const uint64_t key = GetVarint(body, &at);
        if ((key & 7) == 0) {
            GetVarint(body, &at);
            out.insert(out.end(), body + keyAt, body + at);
            continue;
        }
        const uint64_t n = GetVarint(body, &at);
        std::vector<uint8_t> inner(body + at, body + at + n);
        at += n;
        if ((key >> 3) == RelayMessage_media_package_tag) {
            bool hasData = false;
            size_t i = 0;
            while (i < inner.size()) {
                const uint64_t k = GetVarint(inner.data(), &i);
                hasData |= (k >> 3) == MediaPackage_data_tag;
                if ((k & 7) == 0) {
                    GetVarint(inner.data(), &i);
                } else {
                    i += GetVarint(inner.data(), &i);
                }
            }
            if (!hasData) inner.insert(inner.end(), {static_cast<uint8_t>(MediaPackage_data_tag << 3 | 2), 0});
        }
        PutVarint(out, key);
        PutVarint(out, inner.size());
        out.insert(out.end(), inner.begin(), inner.end());
    }
    return out;
}

inline std::vector<Package> Decode(const uint8_t* packets, int length) {
    std::vector<Package> out;
    std::vector<uint8_t> frame(1 << 20);
    int at = 0;
    while (at + 4 <= length) {
        const uint32_t n = ReadRelayLength(packets + at);
        RelayMessage m{};
        RelayFrameBuffer fb{frame.data(), static_cast<uint32_t>(frame.size()), 0};
        const std::vector<uint8_t> body = WithDataField(packets + at + 4, n);
        EXPECT_TRUE(DecodeRelayMessage(body.data(), body.size(), &m, &fb));
        EXPECT_TRUE(m.has_media_package);
        const MediaPackage& p = m.media_package;
        out.push_back({p.type, p.frame_type, p.span, p.size, p.starttime, p.seq, p.has_flags ? p.flags : 0, p.ipcamtime, fb.length > 0,
                       std::vector<uint8_t>(frame.begin(), frame.begin() + fb.length)});
        out.back().event = p.event;
        ReleaseRelayMessage(&m);
        at += 4 + static_cast<int>(n);
    }
    EXPECT_EQ(length, at);
    return out;
}

}  // namespace CloudTest
