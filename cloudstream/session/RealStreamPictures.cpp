// The cloud session's pictures: the live thumbnail the host keeps up to
// date, the server asks for (server command 51) and the send round sends;
// AI events' batch pictures, panorama pictures to a client, and the
// server's answer to a picture event (server command 43).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "cloudstream/relay/ByteHelpers.h"
#include "cloudstream/sdcard/EventThumbMgr.h"
#include "src/cg/unix/cg_base.h"

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kPicturesTypeLimit = 1000;
constexpr int kPicturesNotStarted = -5955;
constexpr int kPicturesEncodeFailed = -5990;
constexpr int kPicturesSendFailed = -5978;
constexpr uint32_t kPicturesPanoMark = 103;
constexpr int kPicturesPanoHeader = 16;
constexpr int kPicturesPanoRoom = 100;
constexpr uint32_t kPicturesIpcamData = 3;
constexpr int kPicturesPanoWaitMs = 30000;

constexpr int kPicturesNoThumb = -5953;
constexpr int64_t kPicturesThumbSpacingMs = 200;

unsigned PicturesId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The "deviceid" of a client's JSON text; empty when it has none.
std::string PicturesClientId(const char* text) {
    if (!text || !text[0]) return "";
    Internal::Json::Value parsed;
    const Internal::Json::Value* id = nullptr;
    if (!JsonParseText(text, &parsed) || !(id = JsonFind(parsed, "deviceid")) || !id->isString()) return "";
    return id->asString();
}

void PicturesPutBig(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

}  // namespace

int RealStream::SetThumbnail(const void* picture, int size) {
    return m_pictures.SetThumbnail(picture, size, m_bWrite && m_bCanSendStream);
}

int RealStream::SendLiveThumb(uint8_t* buffer, int capacity) {
    if (!m_pictures.LiveThumbRequested()) return 0;
    const unsigned self = PicturesId(this);
    int length = capacity;
    std::string target;
    const int built = m_pictures.BuildLiveThumb(buffer, &length, &target);
    if (built <= 0) return built;
    const bool sent = length <= 0 || Send(buffer, length);
    m_pictures.EndLiveThumbRequest();
    if (!sent) SDK_LOG(8, "%x: cannot send live thumb!\n", self);
    SDK_LOG(2, "%x: send live thumb to %s with %d finish\n", self, target.c_str(), length);
    return sent ? 0 : -1;
}

int RealStream::PushEventBatchPicInfo(int type, const BatchPictureInfo* info) {
    if (!info) return -1;
    // A negative type would name no slot at all.
    if (type < 0) return BROOK_ERR_BAD_ARG;
    if (type > kPicturesTypeLimit) return -5994;
    // Types without a slot never start, so nothing of theirs is sent.
    if (type >= kEventSlots || !m_events.Active(type)) {
        SDK_LOG(2, "event-%d not start yet\n", type);
        return kPicturesNotStarted;
    }
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (!m_eventBatchPic) m_eventBatchPic = new EventBatchPicture;
    return m_eventBatchPic->PushEventBatchPicture(type, info);
}

EventBatchPicture* RealStream::EventBatches() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_eventBatchPic;
}

bool RealStream::BuildPanoPacket(const void* picture, int length, int value1, int value2, const char* clientId,
                                 std::vector<uint8_t>* packet) {
    if (!picture || length <= 0 || !packet) return false;
    std::vector<uint8_t> body(static_cast<size_t>(kPicturesPanoHeader) + static_cast<size_t>(length));
    PicturesPutBig(&body[0], kPicturesPanoMark);
    PicturesPutBig(&body[4], static_cast<uint32_t>(value1));
    PicturesPutBig(&body[8], static_cast<uint32_t>(value2));
    PicturesPutBig(&body[12], static_cast<uint32_t>(length));
    std::memcpy(&body[kPicturesPanoHeader], picture, static_cast<size_t>(length));
    SDK_LOG(2, "construct picture buf success.\n");
    RelayMessage message{};
    message.type = RELAY_MSG_IPCAM_CMD;
    message.has_ipcam_cmd = true;
    IpcamCmd& cmd = message.ipcam_cmd;
    cmd.type = kPicturesIpcamData;
    std::string id = clientId ? clientId : "";
    if (!id.empty()) cmd.deviceid = &id[0];
    RelayBytes bytes{body.data(), body.size()};
    SetRelayBytesField(cmd.data, bytes);
    cmd.has_data_size = true;
    cmd.data_size = static_cast<uint32_t>(body.size());
    packet->resize(body.size() + kPicturesPanoRoom);
    int size = static_cast<int>(packet->size());
    if (!SerializeProtobuf(&message, packet->data(), &size)) {
        SDK_LOG(2, "Serialize Protobuf fail.\n");
        packet->clear();
        return false;
    }
    packet->resize(static_cast<size_t>(size));
    return true;
}

int RealStream::SetPanoPicture(const void* picture, int length, int value1, int value2, const char* client) {
    if (!picture || length <= 0) return BROOK_ERR_BAD_ARG;
    const std::string clientId = PicturesClientId(client);
    if (client && client[0]) SDK_LOG(2, "client id %s\n", clientId.c_str());
    std::vector<uint8_t> packet;
    if (!BuildPanoPacket(picture, length, value1, value2, clientId.c_str(), &packet)) return kPicturesEncodeFailed;
    const int r = SendBufferMessage(reinterpret_cast<char*>(packet.data()), kPicturesPanoWaitMs,
                                    static_cast<int>(packet.size()));
    SDK_LOG(2, "[%d]: send ipcam data with size:%d.\n", m_channel, length);
    return r == 0 ? 0 : kPicturesSendFailed;
}

int RealStream::ReqEventThumb(const EventThumbRequest* request) {
    if (!m_eventThumbMgr || !request) {
        SDK_LOG(2, "param or inst invalid\n");
        return -1;
    }
    const std::string client = PicturesClientId(request->client);
    if (request->start && m_bOnline) {
        if (!request->eventIds || request->count <= 0) return EventThumbMgr::kParamInvalid;
        std::vector<int64_t> ids(request->eventIds, request->eventIds + request->count);
        return m_eventThumbMgr->AddEventThumbReq(client, ids.data(), request->count);
    }
    return m_eventThumbMgr->RemoveEventThumbReq(client);
}

int RealStream::CheckSendSDCardEventThumb() {
    if (!m_eventThumbMgr) return 1;
    const int64_t now = Board::Clock::MonotonicMs();
    // The pacing is the process's: the sessions share the card.
    if (!shared_.CardThumbDue(now, kPicturesThumbSpacingMs)) return 1;
    std::string client;
    int64_t id = 0;
    if (m_eventThumbMgr->GetEventThumbReq(&client, &id) != 0) return 1;
    std::vector<uint8_t> packet;
    int r = 1;
    if (GetEventThumb(client, id, &packet)) {
        r = SendIpcamData(packet.data(), static_cast<int>(packet.size()), client.c_str());
    }
    shared_.NoteCardThumb(now);
    return r;
}

bool RealStream::GetEventThumb(const std::string& client, int64_t eventId, std::vector<uint8_t>* packet) {
    const StreamCallbackParam& host = config_.CallbackParam();
    StreamThumbPicture picture{nullptr, 0};
    bool asked = false;
    bool taken = false;
    int result = 0;
    if (!host.pfEventThumbCB || !host.pfThumbFreeCB) {
        SDK_LOG(8, "invalid callback.\n");
        result = kPicturesNoThumb;
    } else if (eventId == 0) {
        SDK_LOG(2, "invalid eventid.\n");
        result = kPicturesNoThumb;
    } else {
        asked = true;
        taken = host.pfEventThumbCB(m_channel, eventId, &picture) == 0;
        if (!taken) {
            SDK_LOG(2, "can not get event thumbnail from external sdcard.\n");
            result = kPicturesNoThumb;
        }
    }
    const bool hasPicture = taken && picture.data && picture.length > 0;
    uint8_t* built = nullptr;
    uint32_t builtLength = 0;
    const int ok = ConstructEventThumbnail(result, eventId, hasPicture ? picture.data : nullptr,
                                           hasPicture ? static_cast<uint32_t>(picture.length) : 0, &built,
                                           &builtLength);
    SDK_LOG(2, "camera will send event thumbnail to client[%s], result:%d len:%d\n", client.c_str(), result,
            static_cast<int>(builtLength));
    if (asked) host.pfThumbFreeCB(&picture);
    if (!ok || !built) return false;
    packet->assign(built, built + builtLength);
    cg_free(built);
    return true;
}
