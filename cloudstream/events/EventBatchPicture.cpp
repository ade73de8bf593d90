#include "cloudstream/events/EventBatchPicture.h"

#include <cstring>
#include <new>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/relay/RelayTables.h"

namespace {

constexpr uint32_t kBatchBlockMark = 1;
constexpr uint32_t kBatchKindBackground = 1;
constexpr uint32_t kBatchKindThumb = 2;
constexpr size_t kBatchHeadBytes = 8;
// Kind, size and the four zero bytes around each picture.
constexpr size_t kBatchFrameBytes = 12;
// Room for the packet's framing beside the block and the description.
constexpr size_t kBatchPacketRoom = 512;
constexpr uint32_t kBatchCommand = 8;
constexpr uint32_t kBatchEntryType = 12;

bool BatchHasBytes(const BatchPicture* picture) { return picture && picture->data && picture->size > 0; }

void BatchPutBig(std::vector<uint8_t>& block, size_t at, uint32_t value) {
    block[at] = static_cast<uint8_t>(value >> 24);
    block[at + 1] = static_cast<uint8_t>(value >> 16);
    block[at + 2] = static_cast<uint8_t>(value >> 8);
    block[at + 3] = static_cast<uint8_t>(value);
}

// Appends a picture's entry; its description members go into `member`.
void BatchWrite(std::vector<uint8_t>& block, size_t& at, uint32_t kind, const BatchPicture& picture,
                Internal::Json::Value& member) {
    const size_t size = static_cast<size_t>(picture.size);
    BatchPutBig(block, at, kind);
    BatchPutBig(block, at + 4, static_cast<uint32_t>(size));
    const size_t offset = at + 8;
    std::memcpy(&block[offset], picture.data, size);
    BatchPutBig(block, offset + size, 0);
    at = offset + size + 4;
    member["picOffset"] = std::to_string(offset);
    member["picSize"] = std::to_string(size);
    member["width"] = std::to_string(picture.width);
    member["height"] = std::to_string(picture.height);
}

}  // namespace

int EventBatchPicture::PushEventBatchPicture(int type, const BatchPictureInfo* info) {
    if (!info) return -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_batches.size() >= kMaxBatches) {
            SDK_LOG(8, "buffer full, push face to list failed!!!\n");
            return kErrListFull;
        }
    }
    if (info->background) SDK_LOG(2, "background pic size:%d\n", info->background->size);
    SDK_LOG(2, "eventtype:%d, thumb_num:%d\n", type, info->thumbCount);

    const int thumbCount = info->thumbs && info->thumbCount > 0 ? info->thumbCount : 0;
    int64_t total = 0;
    size_t written = 0;
    if (BatchHasBytes(info->background)) {
        total += info->background->size;
        ++written;
    }
    for (int i = 0; i < thumbCount; ++i) {
        if (!BatchHasBytes(&info->thumbs[i])) continue;
        total += info->thumbs[i].size;
        ++written;
    }
    if (total < 1 || total > kMaxPictureBytes) {
        SDK_LOG(8, "batch pic size[%d] out of range\n", static_cast<int>(total > INT32_MAX ? INT32_MAX : total));
        return -1;
    }

    EventBatch batch;
    batch.type = type;
    try {
        // Sized from the pictures, so any number of them fits.
        batch.block.resize(kBatchHeadBytes + static_cast<size_t>(total) + kBatchFrameBytes * written);
        Internal::Json::Value description(Internal::Json::objectValue);
        size_t at = kBatchHeadBytes;
        BatchPutBig(batch.block, 0, kBatchBlockMark);
        if (BatchHasBytes(info->background)) {
            BatchWrite(batch.block, at, kBatchKindBackground, *info->background, description["background"]);
        }
        for (int i = 0; i < thumbCount; ++i) {
            const BatchPicture& thumb = info->thumbs[i];
            const Internal::Json::ArrayIndex index = static_cast<Internal::Json::ArrayIndex>(i);
            if (BatchHasBytes(&thumb)) BatchWrite(batch.block, at, kBatchKindThumb, thumb, description["thumb"][index]);
            Internal::Json::Value extend;
            if (thumb.extend && JsonParseText(thumb.extend, std::strlen(thumb.extend), &extend)) {
                description["thumb"][index]["extend"] = extend;
            }
        }
        BatchPutBig(batch.block, 4, static_cast<uint32_t>(at - kBatchHeadBytes));
        batch.description = JsonToString(description);
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "allocate memory failed\n");
        return -1;
    }
    SDK_LOG(2, "description:%s\n", batch.description.c_str());

    std::lock_guard<std::mutex> lock(m_lock);
    m_batches.push_back(std::move(batch));
    SDK_LOG(2, "push face to list success, pic num:%d, max:%d\n", static_cast<int>(m_batches.size()),
            static_cast<int>(kMaxBatches));
    return 0;
}

int EventBatchPicture::PeekFront() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_batches.empty() ? -1 : m_batches.front().type;
}

int EventBatchPicture::PopFrontBatchPictureWithProtoBufFormat(uint8_t** buffer, int* length) {
    if (buffer) *buffer = nullptr;
    if (length) *length = 0;
    EventBatch batch;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_batches.empty()) return -1;
        batch = std::move(m_batches.front());
        m_batches.pop_front();
    }
    if (!buffer || !length) return -1;
    // Types outside the table give 0, rows without a start code the table's
    // "none": neither names the event to the server.
    const uint32_t code = GetEventStartStopCode(batch.type, true);
    if (code == 0 || code == kRelayEventNone) return -1;
    // The description travels beside the block, so it is room too.
    const size_t capacity = batch.block.size() + batch.description.size() + kBatchPacketRoom;
    if (capacity > static_cast<size_t>(INT32_MAX)) return -1;
    uint8_t* out = new (std::nothrow) uint8_t[capacity];
    if (!out) {
        SDK_LOG(8, "allocate memory failed\n");
        return -1;
    }
    SDK_LOG(2, "send batch pic data, event type:%d\n", static_cast<int>(code));

    const std::string eventType = std::to_string(code);
    KeyValue properties[2] = {{const_cast<char*>("eventType"), const_cast<char*>(eventType.c_str())},
                              {const_cast<char*>("dataInfo"), const_cast<char*>(batch.description.c_str())}};
    MsgInfo entry{};
    entry.type = kBatchEntryType;
    entry.properties_count = 2;
    entry.properties = properties;
    RelayBytes bytes{batch.block.data(), batch.block.size()};
    SetRelayBytesField(entry.data, bytes);
    entry.has_data_size = true;
    entry.data_size = static_cast<uint32_t>(batch.block.size());
    int written = static_cast<int>(capacity);
    if (SerializeProtobuf(kBatchCommand, &entry, out, &written) != 1) {
        SDK_LOG(8, "serilize pb failed, data len %d\n", static_cast<int>(batch.block.size()));
        delete[] out;
        return -1;
    }
    *buffer = out;
    *length = written;
    return 0;
}

int EventBatchPicture::ReleaseData(uint8_t* buffer) {
    delete[] buffer;
    return 0;
}
