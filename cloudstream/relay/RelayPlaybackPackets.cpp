#include "cloudstream/relay/RelayPlaybackPackets.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bases/common/sdk_log.h"
#include "src/cg/board/clock.h"

namespace {

struct CardBlock {
    uint8_t kind;
    uint8_t frameType;
    uint16_t span;
    uint32_t size;
    uint32_t startTime;
    uint32_t seq;
};

// The header, when the block's header and payload lie inside available.
bool CardReadBlock(const uint8_t* block, int available, CardBlock* out) {
    if (!block || available < kCardBlockHeader) return false;
    out->kind = block[4];
    out->frameType = block[5];
    std::memcpy(&out->span, block + 6, 2);
    std::memcpy(&out->size, block + 8, 4);
    std::memcpy(&out->startTime, block + 12, 4);
    std::memcpy(&out->seq, block + 16, 4);
    return out->size <= static_cast<uint32_t>(available - kCardBlockHeader);
}

uint32_t CardWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One media package; data null: no data field, size as given.
bool CardPackage(uint8_t* out, int* length, uint32_t type, uint32_t frameType, uint32_t span, uint32_t size,
                 uint32_t startTime, uint32_t seq, const void* data, const char* talkId, int64_t cameraTime) {
    RelayMessage message{};
    message.type = RELAY_MSG_MEDIA_PACKAGE;
    message.has_media_package = true;
    MediaPackage& p = message.media_package;
    p.type = type;
    p.event = 0;
    p.frame_type = frameType;
    p.span = span;
    p.size = size;
    p.starttime = startTime;
    p.seq = seq;
    RelayBytes bytes{data, data ? size : 0};
    SetRelayBytesField(p.data, bytes);
    p.audiotalkid = const_cast<char*>(talkId ? talkId : "");
    p.has_ipcamtime = true;
    p.ipcamtime = static_cast<uint64_t>(cameraTime);
    return EncodeRelayPacket(RelayMessage_fields, &message, out, length, RelayEncodeSite::kMediaPackage,
                             static_cast<int>(size));
}

// A whole decimal number of a control entry's property.
bool CardControlNumber(const std::string& text, int64_t* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0') return false;
    *out = value;
    return true;
}

}  // namespace

int ParseAVCfgProtobuf(uint8_t* out, int* length, const uint8_t* block, int available, int* consumed) {
    if (!length) return 0;
    const int capacity = *length;
    *length = 0;
    CardBlock video{};
    // The payload starts with the two codec tags.
    if (!out || !CardReadBlock(block, available, &video) || video.size < 8) {
        SDK_LOG(8, "serialize video config error!\n");
        return 0;
    }
    const uint8_t* payload = block + kCardBlockHeader;
    // Built straight from the block: a payload of any size goes whole.
    int videoLength = capacity;
    if (!CardPackage(out, &videoLength, 4, 0, video.span, video.size, video.startTime, 0, payload, "", 0)) {
        SDK_LOG(8, "serialize video config error!\n");
        return 0;
    }
    const int videoBlock = kCardBlockHeader + static_cast<int>(video.size);
    if (CardWord(payload + 4) == 0) {
        if (consumed) *consumed = videoBlock;
        *length = videoLength;
        return 1;
    }
    CardBlock audio{};
    if (!CardReadBlock(block + videoBlock, available - videoBlock, &audio)) {
        SDK_LOG(8, "serialize audio config error!\n");
        return 0;
    }
    int audioLength = capacity - videoLength;
    if (!CardPackage(out + videoLength, &audioLength, 3, 0, audio.span, audio.size, audio.startTime, 0,
                     block + videoBlock + kCardBlockHeader, "", 0)) {
        SDK_LOG(8, "serialize audio config error!\n");
        return 0;
    }
    if (consumed) *consumed = videoBlock + kCardBlockHeader + static_cast<int>(audio.size);
    *length = videoLength + audioLength;
    return 1;
}

int ParseAVDataProtobuf(uint8_t* out, int* length, int64_t cameraTime, const uint8_t* block, int available,
                        int* headerSize, CardGopStats* gop, const char* talkId, bool p2p) {
    if (!length) return 0;
    const int capacity = *length;
    *length = 0;
    CardBlock b{};
    if (!out || !CardReadBlock(block, available, &b)) {
        SDK_LOG(8, "serialize video data error!\n");
        return 0;
    }
    int header = kCardBlockHeader;
    uint32_t frameType = b.frameType;
    uint32_t size = b.size;
    if (b.frameType == 3) {
        if (b.size < kCardTagHeader) {
            SDK_LOG(8, "serialize video data error!\n");
            return 0;
        }
        header = kCardBlockHeader + kCardTagHeader;
        if (headerSize) *headerSize = header;
        if (static_cast<int32_t>(CardWord(block + 28)) <= 0) return 1;
        frameType = 1;
        size = b.size - kCardTagHeader;
    }
    if (headerSize) *headerSize = header;
    int packet = capacity;
    if (!CardPackage(out, &packet, b.kind, frameType, b.span, size, b.startTime, b.seq, p2p ? nullptr : block + header,
                     talkId, cameraTime)) {
        SDK_LOG(8, "serialize video data error!\n");
        return 0;
    }
    if (frameType == 1) {
        if (gop && gop->totalBytes > 0) {
            SDK_LOG(2, "send GOP, audio:%d,video:%d,totalsize:%d,cost:%d(ms)\n", gop->audioFrames, gop->videoFrames,
                    gop->totalBytes, gop->costMs);
            *gop = CardGopStats{};
        }
        SDK_LOG(2,
                "[%s]sending I frame,size:%d, span:%d, starttime:%u, seq:%d, ipcamtime:%lld,delay:%lld(ms),"
                "audiotalkid:%s, len:%d\n",
                p2p ? "p2p" : "relay", static_cast<int>(size), b.span, b.startTime, static_cast<int>(b.seq),
                static_cast<long long>(cameraTime), static_cast<long long>(Board::Clock::WallMs() - cameraTime),
                talkId ? talkId : "", packet);
    }
    if (gop) {
        if (b.kind == 1) ++gop->audioFrames;
        if (b.kind == 2) ++gop->videoFrames;
        gop->totalBytes += static_cast<int32_t>(size);
    }
    *length = packet;
    return 1;
}

int ParseTagProtobuf(uint8_t* out, int* length, int64_t cameraTime, const uint8_t* block, int available) {
    if (!length) return 0;
    const int capacity = *length;
    *length = 0;
    CardBlock b{};
    if (!out || !CardReadBlock(block, available, &b)) {
        SDK_LOG(8, "serialize video tag error!\n");
        return 0;
    }
    if (b.frameType != 3) return 1;
    if (b.size < kCardTagHeader) {
        SDK_LOG(8, "serialize video tag error!\n");
        return 0;
    }
    const uint32_t span = CardWord(block + 24) & 0xFFFFu;
    int packet = capacity;
    if (!CardPackage(out, &packet, b.kind, 3, span, 0, b.startTime, 0, nullptr, "", cameraTime)) {
        SDK_LOG(8, "serialize video tag error!\n");
        return 0;
    }
    SDK_LOG(2, "sending tag, span:%d, starttime:%d, ipcamtime:%lld\n", static_cast<int>(span),
            static_cast<int>(b.startTime), static_cast<long long>(cameraTime));
    *length = packet;
    return 1;
}

NvrControlEntry DecodeNvrControlEntry(int type, const std::vector<std::pair<std::string, std::string>>& properties) {
    NvrControlEntry e;
    e.type = type;
    for (const auto& p : properties) {
        int64_t n = 0;
        if (p.first == "channel_no" && CardControlNumber(p.second, &n) && n >= 0 && n <= INT32_MAX) {
            e.channel = static_cast<int>(n);
        } else if (p.first == "client_id") {
            e.clientId = p.second;
        } else if (p.first == "ip") {
            e.ip = p.second.substr(0, 63);
        } else if (p.first == "port" && CardControlNumber(p.second, &n) && n >= 0 && n <= 65535) {
            e.port = static_cast<int>(n);
        } else if (p.first == "start_time" && CardControlNumber(p.second, &n)) {
            e.startTime = n;
        } else if (p.first == "end_time" && CardControlNumber(p.second, &n)) {
            e.endTime = n;
        }
    }
    return e;
}

NvrControlEntry ParseMessageInfo(const MsgInfo& info) {
    std::vector<std::pair<std::string, std::string>> properties;
    for (pb_size_t i = 0; i < info.properties_count; ++i) {
        const KeyValue& kv = info.properties[i];
        properties.emplace_back(kv.key ? kv.key : "", kv.value ? kv.value : "");
    }
    NvrControlEntry e = DecodeNvrControlEntry(static_cast<int>(info.type), properties);
    SDK_LOG(2, "channel %d, clientid %s, ip %s:%d, starttime %lld, endtime %lld\n", e.channel, e.clientId.c_str(),
            e.ip.c_str(), e.port, static_cast<long long>(e.startTime), static_cast<long long>(e.endTime));
    return e;
}
