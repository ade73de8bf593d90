// The relay connection's answers to viewers' JSON messages (timeline
// requests, SD-card information) and the ipcam commands that carry a text
// or binary data to one viewer.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/sdcard/Timeline.h"
#include "src/cg/unix/cg_base.h"

namespace {

constexpr int kRelayJsonIpcamType = 3;
constexpr int kRelayJsonPacketBytes = 1024;
constexpr int kRelayJsonDataRoom = 100;
constexpr int kRelayJsonSections = 100;
constexpr int kRelayJsonEvents = 101;
constexpr int kRelayJsonCardInfo = 200;
constexpr int kRelayJsonTrace = 120;
// A partition record: 48 bytes the library does not read, then the total
// and free bytes.
constexpr size_t kRelayJsonPartitionBytes = 64;
// More partitions than a camera has: the host's count is not believed.
constexpr int kRelayJsonMaxPartitions = 64;

}  // namespace

void ConnectMgr::HandleRelayMessage(const char* text, int channel) {
    if (!text) return;
    Internal::Json::Value message;
    if (!JsonParseText(text, &message) || !message.isObject()) return;
    int type = 0;
    if (!JsonReadNumber(JsonMember(message, "type"), &type)) return;
    switch (type) {
        case kRelayJsonSections:
        case kRelayJsonEvents: {
            Timeline timeline(config_);
            uint8_t* data = nullptr;
            uint32_t size = 0;
            std::string viewer;
            timeline.GetTimeline(message, channel, &data, &size, &viewer);
            if (data) {
                SendDataByIPCamCmd(data, static_cast<int>(size), channel, viewer.c_str());
                cg_free(data);
            }
            break;
        }
        case kRelayJsonCardInfo: {
            const Internal::Json::Value* client = JsonFind(message, "clientid");
            if (client && client->isString()) SendSDcardInfo(client->asCString());
            break;
        }
        case kRelayJsonTrace:
            SDK_LOG(2, "tracepoint\n");
            break;
        default:
            break;
    }
}

bool ConnectMgr::SendSDcardInfo(const char* viewerId) {
    SDK_LOG(2, "send sdcard info, clientid:%s.\n", viewerId ? viewerId : "");
    const StreamCallbackParam& host = config_.CallbackParam();
    Internal::Json::Value answer(Internal::Json::objectValue);
    answer["type"] = 7;
    int count = host.pfStorageInfoCB ? host.pfStorageInfoCB(nullptr, 0) : -1;
    if (count > kRelayJsonMaxPartitions) count = kRelayJsonMaxPartitions;
    if (count > 0) {
        std::vector<uint8_t> records;
        try {
            records.assign(static_cast<size_t>(count) * kRelayJsonPartitionBytes, 0);
        } catch (const std::bad_alloc&) {
            SDK_LOG(8, "can not malloc memory!\n");
            return false;
        }
        if (host.pfStorageInfoCB(records.data(), count) >= 0) {
            uint64_t total = 0;
            uint64_t free = 0;
            for (int i = 0; i < count; ++i) {
                uint64_t t = 0;
                uint64_t f = 0;
                std::memcpy(&t, records.data() + i * kRelayJsonPartitionBytes + 48, 8);
                std::memcpy(&f, records.data() + i * kRelayJsonPartitionBytes + 56, 8);
                total += t;
                free += f;
            }
            answer["result"] = 1;
            answer["freesize"] = static_cast<Internal::Json::UInt64>(free);
            answer["totalsize"] = static_cast<Internal::Json::UInt64>(total);
            answer["bwriting"] = 1;
        }
    }
    NonBlockingSendIPCamCmd(kRelayJsonIpcamType, answer.toStyledString().c_str(), viewerId);
    return true;
}

int ConnectMgr::NonBlockingSendIPCamCmd(int type, const char* message, const char* viewerId) {
    RelayMessage packet{};
    packet.type = RELAY_MSG_IPCAM_CMD;
    packet.has_ipcam_cmd = true;
    packet.ipcam_cmd.type = static_cast<uint32_t>(type);
    if (type == kRelayJsonIpcamType) {
        if (message) {
            packet.ipcam_cmd.message = const_cast<char*>(message);
            SDK_LOG(2, "ipcamcmd message is %s...\n", message);
        }
        if (viewerId) {
            packet.ipcam_cmd.deviceid = const_cast<char*>(viewerId);
            SDK_LOG(2, "ipcamcmd deviceid is %s...\n", viewerId);
        }
    }
    uint8_t buffer[kRelayJsonPacketBytes];
    int length = sizeof buffer;
    if (!SerializeProtobuf(&packet, buffer, &length) || !NonBlockingSend(buffer, length, kRelaySendLimitMs)) {
        SDK_LOG(8, "return false\n");
        return 0;
    }
    SDK_LOG(2, "send ipcamcmd package (type = %d)\n", type);
    return 1;
}

int ConnectMgr::SendDataByIPCamCmd(const void* data, int size, int channel, const char* viewerId) {
    if (!data || size < 0) return 0;
    const int capacity = size + kRelayJsonDataRoom;
    uint8_t* buffer = static_cast<uint8_t*>(allocate_ ? allocate_(static_cast<size_t>(capacity))
                                                          : cg_malloc(static_cast<size_t>(capacity)));
    // Nothing was sent: say so.
    if (!buffer) {
        SDK_LOG(8, "can not malloc memory!\n");
        return 0;
    }
    RelayMessage packet{};
    packet.type = RELAY_MSG_IPCAM_CMD;
    packet.has_ipcam_cmd = true;
    IpcamCmd& cmd = packet.ipcam_cmd;
    cmd.type = kRelayJsonIpcamType;
    RelayBytes bytes{data, static_cast<size_t>(size)};
    SetRelayBytesField(cmd.data, bytes);
    cmd.has_data_size = true;
    cmd.data_size = static_cast<uint32_t>(size);
    if (viewerId) cmd.deviceid = const_cast<char*>(viewerId);
    int length = capacity;
    int sent = 0;
    if (SerializeProtobuf(&packet, buffer, &length)) {
        sent = NonBlockingSend(buffer, length, kRelaySendLimitMs);
        if (!sent) SDK_LOG(8, "[%d]: cannot send timeline section data!\n", channel);
    }
    cg_free(buffer);
    SDK_LOG(2, "[%d]: send ipcam data with size:%d.\n", channel, size);
    return sent ? 1 : 0;
}
