// Face, partner-face, AI batch and heat-map data of a session: the write
// thread's round drains the queues into message-command and media
// packets; the host hands partner faces with event 31 and the door-bell
// status with running configuration 8.
//
// A recognised face, partner-face packet or batch whose send fails ends
// the connection; the item is kept (the write thread's alone) and is the
// first sent on the next connection. A batch waits in its queue until its
// event's start went out; the round never blocks on it.
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/connection/ProxyServerManager.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/session/RealStream.h"
#include "src/cg/board/clock.h"

namespace {

constexpr uint32_t kFacesMsgCmd = 8;
constexpr uint32_t kFacesEntryHeatMap = 4;
constexpr uint32_t kFacesEntryRecog = 5;
constexpr uint32_t kFacesEntryRecogMode = 6;
constexpr uint32_t kFacesDoorbellCmd = 3;
constexpr int kFacesThirdFaceEvent = 31;
constexpr int kFacesRecogStatusDeleted = 4;
constexpr int kFacesProxyBytes = 4096;
constexpr int kFacesInfoBytes = 1024;
constexpr int64_t kFacesAiSpanMs = 100;
constexpr int64_t kFacesThirdFaceMaxBytes = 2097152;
constexpr int kFacesUploadNone = -1;
constexpr int kFacesUploadBackground = 1;
constexpr int kFacesUploadFaces = 2;
// The door-bell statuses' share of the pending packets, as the partner
// messages'.
constexpr size_t kFacesPendingBytes = 11264;

constexpr int kFacesErrInvalid = -5988;
constexpr int kFacesErrTooLarge = -5992;
constexpr int kFacesErrNotAllowed = -5966;
constexpr int kFacesErrNotStarted = -5963;
constexpr int kFacesErrNoMode = -5962;
constexpr int kFacesErrNoFaces = -5961;
constexpr int kFacesErrNoBackground = -5960;

unsigned FacesId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// A message command 8 of one entry: the properties (key order) and data.
bool FacesEncodeEntry(uint32_t entryType, const std::map<std::string, std::string>& properties,
                      const std::vector<uint8_t>* data, uint8_t* out, int* length) {
    std::vector<KeyValue> pairs;
    pairs.reserve(properties.size());
    for (const auto& p : properties) {
        pairs.push_back(KeyValue{const_cast<char*>(p.first.c_str()), const_cast<char*>(p.second.c_str())});
    }
    MsgInfo info{};
    info.type = entryType;
    info.properties_count = static_cast<pb_size_t>(pairs.size());
    info.properties = pairs.data();
    RelayBytes bytes{data ? data->data() : nullptr, data ? data->size() : 0};
    if (data) {
        SetRelayBytesField(info.data, bytes);
        info.has_data_size = true;
        info.data_size = static_cast<uint32_t>(data->size());
    }
    return SerializeProtobuf(kFacesMsgCmd, &info, out, length) == 1;
}

}  // namespace

// --- face events -------------------------------------------------------------

uint8_t* RealStream::FacesRoom(std::vector<uint8_t>* buffer) {
    if (buffer->empty()) buffer->resize(static_cast<size_t>(config_.MaxFrameLen()));
    return buffer->data();
}

void RealStream::CheckFaceEvent(std::vector<uint8_t>* room) {
    const unsigned self = FacesId(this);
    FaceDetectEntry event;
    while (m_faceDetect.GetFaceEvent(&event) == 0) {
        SDK_LOG(2, "get face event\n");
        if (!event.face.pictureOut || !event.face.picture.data || event.face.picture.length <= 0) {
            SDK_LOG(2, "no jpg, drop it\n");
            FaceDetect::FreeFaceInfo(&event);
            continue;
        }
        // The second half of the send buffer.
        uint8_t* buffer = FacesRoom(room);
        const int size = static_cast<int>(room->size());
        const int half = size / 2;
        uint8_t* out = buffer + (size - half);
        int length = half;
        if (!SerializeFaceEvent(event.face, event.timeMs, event.imgId, config_.DeviceId().c_str(), out, &length)) {
            SDK_LOG(8, "serialize face event failed\n");
        } else {
            SDK_LOG(2, "%x:send face event, headlen:%d, pts:%d, size:%d, ts:%lld, imdid:%d\n", self, length,
                    static_cast<int>(event.face.seq), event.face.picture.length,
                    static_cast<long long>(event.timeMs), event.imgId);
            if (!Send(out, length)) SDK_LOG(8, "send data failed\n");
        }
        FaceDetect::FreeFaceInfo(&event);
    }
}

void RealStream::SendStreamFaceInfo(uint32_t pts) {
    uint8_t packet[kFacesInfoBytes];
    int length = sizeof packet;
    m_faceDetect.CheckGetFaceInfo(pts, packet, &length);
    if (length <= 0) return;
    if (!Send(packet, length)) return;
    SDK_LOG(2, "send stream face info, len:%d\n ", length);
}

// --- recognised faces --------------------------------------------------------

int RealStream::SendFaceRecogEventData(const FaceRecogEvent& event, uint8_t* buffer, int size,
                                       const std::string& mode, int uploadMode, bool* refused) {
    if (refused) *refused = false;
    SDK_LOG(2, "to send person:%s, face:%s, size:%d, status:%d, upmode %d, frmode %s\n", event.person, event.faceId,
            static_cast<int>(event.jpeg.size()), event.status, uploadMode, mode.c_str());
    if (event.status == kFacesRecogStatusDeleted) {
        StreamAppConfig login{};
        config_.GetConfig(kCfgLoginRecord, &login);
        Internal::Json::Value request;
        GenerateFaceDeletePicBody(login.product_key, login.product_secret, login.cloudtoken,
                                  config_.DeviceId().c_str(), event.faceId, &request);
        std::vector<char> packet(kFacesProxyBytes);
        int length = static_cast<int>(packet.size());
        const int r = SendProxyIpcamCmd(request, packet.data(), &length, false);
        if (r != BROOK_OK) {
            if (refused && r == BROOK_ERR_CODEC) *refused = true;
            SDK_LOG(8, "send data failed\n");
            return 0;
        }
        return 1;
    }
    if (event.jpeg.empty()) {
        SDK_LOG(2, "ignore, no jpg data\n");
        return 1;
    }
    std::map<std::string, std::string> properties{
        {"faceid", event.faceId},
        {"personid", event.person},
        {"recogstatus", std::to_string(event.status)},
        {"utctime", std::to_string(event.time)},
        {"upMode", std::to_string(uploadMode)},
    };
    if (!mode.empty()) properties["frMode"] = mode;
    int length = size;
    if (!FacesEncodeEntry(mode.empty() ? kFacesEntryRecog : kFacesEntryRecogMode, properties, &event.jpeg, buffer,
                          &length)) {
        SDK_LOG(8, "serilize pb failed, data len %d\n", static_cast<int>(event.jpeg.size()));
        if (refused) *refused = true;
        return 0;
    }
    if (!Send(buffer, length)) {
        SDK_LOG(8, "send data failed\n");
        return 0;
    }
    SDK_LOG(2, "face recog %d sended\n", length);
    return 1;
}

int RealStream::CheckFaceRecog(std::vector<uint8_t>* room) {
    while (!m_bFaceRecogAfterEvent || m_events.MotionEventSent()) {
        if (!m_keptFaceRecog && m_faceRecog.IsEmpty()) return 0;
        std::string mode;
        int uploadMode;
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            mode = m_thirdFaceRecogMode;
            uploadMode = m_thirdFaceUploadMode;
        }
        if (uploadMode == kFacesUploadNone) return 0;
        FaceRecogEvent event;
        if (m_keptFaceRecog) {
            event = std::move(m_keptFaceRecogEvent);
            m_keptFaceRecog = false;
        } else if (m_faceRecog.PopEvent(&event) != 0) {
            return 0;
        }
        bool refused = false;
        uint8_t* buffer = FacesRoom(room);
        if (!SendFaceRecogEventData(event, buffer, static_cast<int>(room->size()), mode, uploadMode, &refused)) {
            // A face the builder refuses is dropped; one the connection did
            // not take goes first on the next connection.
            if (refused) {
                FaceRecog::FreeEventPicture(&event);
            } else {
                m_keptFaceRecogEvent = std::move(event);
                m_keptFaceRecog = true;
            }
            return -1;
        }
        FaceRecog::FreeEventPicture(&event);
    }
    return 0;
}

// --- partner faces and batches -----------------------------------------------

int RealStream::SendThirdFaceEventData(const MixedThirdFaceRecord& record) {
    if (record.packet.empty()) {
        SDK_LOG(2, "face mixed data %x:%dB invalid\n", FacesId(record.packet.data()),
                static_cast<int>(record.packet.size()));
        return 0;
    }
    const int64_t before = Board::Clock::MonotonicMs();
    if (!Send(record.packet.data(), static_cast<int>(record.packet.size()))) {
        SDK_LOG(8, "send data failed\n");
        return -1;
    }
    SDK_LOG(2, "[%d:%d] face data sended, size %d, %lldms\n", m_channel, m_streamIndex,
            static_cast<int>(record.packet.size()), static_cast<long long>(Board::Clock::MonotonicMs() - before));
    return static_cast<int>(record.packet.size());
}

int RealStream::CheckSendAIData() {
    const int64_t now = Board::Clock::MonotonicMs();
    // The step runs at most once per span, whichever session asks.
    if (!shared_.TakeAiRound(now, kFacesAiSpanMs)) return 0;

    // Partner-face records: one per round, at the upload interval.
    int interval;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        interval = m_thirdFaceUploadInterval;
    }
    if ((m_lastThirdFaceSend == 0 || now - m_lastThirdFaceSend >= interval) && m_mixedThirdFace.IsSendEnabled() &&
        m_thirdFaceSentCount < m_mixedThirdFace.GetMaxDataNum() &&
        (m_keptThirdFace || !m_mixedThirdFace.IsEmpty()) && m_events.Sent(kFacesThirdFaceEvent)) {
        MixedThirdFaceRecord record;
        bool have = true;
        if (m_keptThirdFace) {
            record = std::move(m_keptThirdFaceRecord);
            m_keptThirdFace = false;
        } else {
            have = m_mixedThirdFace.PopEvent(&record) == 0;
        }
        if (have) {
            const int sent = SendThirdFaceEventData(record);
            if (sent < 0) {
                m_keptThirdFaceRecord = std::move(record);
                m_keptThirdFace = true;
                return -1;
            }
            if (sent > 0) {
                ++m_thirdFaceSentCount;
                m_lastThirdFaceSend = Board::Clock::MonotonicMs();
            }
            MixedThirdFace::FreeEventData(&record);
        }
    }

    // Batch pictures: the packet of a batch whose send failed goes first;
    // a batch waits in its queue until its event's start went out.
    if (m_keptBatch.empty()) {
        EventBatchPicture* batches = EventBatches();
        const int type = batches ? batches->PeekFront() : -1;
        if (type <= 0) return 0;
        if (!m_events.Sent(type)) {
            SDK_LOG(2, "eventtype:%d, waiting for event start msg send\n", type);
            return 0;
        }
        uint8_t* packet = nullptr;
        int length = 0;
        if (batches->PopFrontBatchPictureWithProtoBufFormat(&packet, &length) != 0) return 0;
        m_keptBatch.assign(packet, packet + length);
        EventBatchPicture::ReleaseData(packet);
    }
    if (!Send(m_keptBatch.data(), static_cast<int>(m_keptBatch.size()))) {
        SDK_LOG(8, "send data failed\n");
        return -1;
    }
    std::vector<uint8_t>().swap(m_keptBatch);
    return 0;
}

int RealStream::ValidateThirdFaceData(const ThirdFaceInfo* info, bool* facesOnly) {
    *facesOnly = false;
    if (!info) {
        SDK_LOG(2, "face data param is NULL\n");
        return kFacesErrInvalid;
    }
    if (info->faces && info->faceCount <= 0) {
        SDK_LOG(2, "face num %d invalid\n", info->faceCount);
        return kFacesErrInvalid;
    }
    if (!info->faces && info->faceCount != 0) {
        SDK_LOG(2, "face list is NULL\n");
        return kFacesErrInvalid;
    }
    if (!info->faces && !info->background) {
        SDK_LOG(2, "face list and background pic are NULL\n");
        return kFacesErrInvalid;
    }
    int64_t total = 0;
    if (const ThirdFacePicture* b = info->background) {
        if (!b->data || b->size <= 0 || b->value != 0) {
            SDK_LOG(2, "face background pic param invalid, data=%x, size=%d, type=%d\n", FacesId(b->data), b->size,
                    static_cast<int>(b->value));
            return kFacesErrInvalid;
        }
        total += b->size;
    }
    for (int i = 0; info->faces && i < info->faceCount; ++i) {
        const ThirdFace& f = info->faces[i];
        if (f.size > 0 && !f.data) {
            SDK_LOG(2, "face[%d] data is NULL\n", i);
            return kFacesErrInvalid;
        }
        if (f.data && f.size <= 0) {
            SDK_LOG(2, "face[%d] data size %d invalid\n", i, f.size);
            return kFacesErrInvalid;
        }
        if (f.value != 0) {
            SDK_LOG(2, "face[%d] type %d invalid\n", i, static_cast<int>(f.value));
            return kFacesErrInvalid;
        }
        total += f.size > 0 ? f.size : 0;
    }
    // Summed in 64 bits: a sum of many large ints could wrap under the limit.
    if (total < 1 || total > kFacesThirdFaceMaxBytes) {
        SDK_LOG(2, "total size %lld invalid\n", static_cast<long long>(total));
        return kFacesErrTooLarge;
    }
    *facesOnly = info->faces && !info->background;
    return 0;
}

int RealStream::CheckThirdFaceData(const ThirdFaceInfo* info, int value, int64_t timeMs) {
    bool facesOnly = false;
    const int valid = ValidateThirdFaceData(info, &facesOnly);
    if (valid != 0) return valid;
    if (facesOnly) {
        // The boxes travel with the video frame of the pts the value gives.
        if (m_settings.On(SessionSettings::kFaceInStream)) {
            std::vector<FrameFaceBox> boxes(static_cast<size_t>(info->faceCount));
            for (int i = 0; i < info->faceCount; ++i) {
                const int32_t* pos = info->faces[i].pos;
                boxes[static_cast<size_t>(i)] = FrameFaceBox{pos[0], pos[1], pos[2], pos[3]};
            }
            const FrameFacePacket packet{info->faceCount, boxes.data()};
            m_mixedThirdFace.OnFrameFacePacket(&packet, value);
        }
        return 0;
    }
    if (m_settings.On(SessionSettings::kCommonThirdEvent)) m_commonThirdEvent.OnThirdFaceEvent(info, timeMs);
    if (!m_mixedThirdFace.IsSendEnabled()) {
        SDK_LOG(2, "third face is not allowed\n");
        return kFacesErrNotAllowed;
    }
    if (!m_events.Active(kFacesThirdFaceEvent)) {
        SDK_LOG(2, "third face is not started\n");
        return kFacesErrNotStarted;
    }
    std::string mode;
    int uploadMode;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        mode = m_thirdFaceRecogMode;
        uploadMode = m_thirdFaceUploadMode;
    }
    SDK_LOG(2, "third face recog frmode:%s, upmode:%d\n", mode.c_str(), uploadMode);
    if (uploadMode == kFacesUploadNone) return kFacesErrNoMode;
    if (uploadMode == kFacesUploadFaces && !info->faces) return kFacesErrNoFaces;
    if (uploadMode == kFacesUploadBackground && !info->background) return kFacesErrNoBackground;
    return m_mixedThirdFace.OnThirdFaceEvent(info, timeMs, mode.c_str(), uploadMode);
}

void RealStream::StopThirdFaceEvent() { m_events.ClearQuietly(kFacesThirdFaceEvent); }

// --- heat maps ---------------------------------------------------------------

int RealStream::SendHeatMapEventData(const std::string& text, uint8_t* buffer, int size) {
    int length = size;
    if (!FacesEncodeEntry(kFacesEntryHeatMap, {{"hd_data", text}}, nullptr, buffer, &length)) {
        SDK_LOG(8, "serilize pb failed\n");
        return 0;
    }
    if (!Send(buffer, length)) {
        SDK_LOG(8, "send data failed\n");
        return 0;
    }
    return 1;
}

void RealStream::CheckHeatMapEvent(std::vector<uint8_t>* room) {
    std::string text;
    if (m_heatMap.PopCombinedHeatMap(m_heatMapTransferFreq, m_heatMapPackFreq, &text) != 0) return;
    SDK_LOG(2, "get heat map data:%s\n", text.c_str());
    uint8_t* buffer = FacesRoom(room);
    SendHeatMapEventData(text, buffer, static_cast<int>(room->size()));
}

// --- door bell ---------------------------------------------------------------

void RealStream::DoorbellStatusChange(int status) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (status == m_lastDoorbellStatus && m_commands.PendingBytes() > 0) {
        SDK_LOG(2, "ignore same status\n");
        return;
    }
    uint32_t entry;
    switch (status) {
        case 1:
            entry = 4;
            break;
        case 2:
            entry = 5;
            break;
        case 3:
            entry = 3;
            break;
        default:
            SDK_LOG(8, "invalid status:%d\n", status);
            return;
    }
    const size_t pending = m_commands.PendingBytes();
    const size_t room = pending < kFacesPendingBytes ? kFacesPendingBytes - pending : 0;
    std::vector<uint8_t> packet(room);
    int length = static_cast<int>(room);
    // A status that does not fit is dropped alone: the packets already
    // waiting (acknowledgements among them) stay.
    if (room == 0 || GetMessageCmdProtobuf(kFacesDoorbellCmd, entry, {{"channel_no", "1"}}, packet.data(), &length) != 1 ||
        !m_commands.Queue(packet.data(), length, kFacesPendingBytes)) {
        SDK_LOG(2, "drop msg, cur_len:%d\n", static_cast<int>(m_commands.PendingBytes()));
    } else {
        m_lastDoorbellStatus = status;
    }
    SDK_LOG(2, "%p:doorbell status change:%d, m_pbOffset:%d\n", static_cast<void*>(this), status,
            static_cast<int>(m_commands.PendingBytes()));
}
