// The host callbacks of the bridge: what the cloud library tells the core
// (notices), asks of it (queries), hands to it (server messages) and reads
// through it (SD-card playback, event snapshots).
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/cloud/CardRecorderFace.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/device/DeviceStatus.h"
#include "private/mainprocess/Core.h"
#include "private/mainprocess/device/DeviceDst.h"
#include "private/mainprocess/message/FullrelayMsg.h"
#include "private/mainprocess/Registration.h"
#include "private/mainprocess/schedule/Schedule.h"
#include "private/mainprocess/setup/Register.h"
#include "private/mainprocess/jwttoken/ServerLookup.h"
#include "private/mainprocess/StreamCallbacks.h"
#include "private/mainprocess/StreamProcess.h"
#include "src/cg/board/clock.h"

namespace StreamState {
std::atomic<int> online{0};
std::atomic<int> service{kStreamServiceNone};
std::atomic<int> playBits{0};
std::atomic<int> relayRtt{0};
std::atomic<int> regionErrors{0};
std::atomic<int> loginEnabled{1};
std::atomic<int> exceptionStatus{-1};
}  // namespace StreamState

namespace {

constexpr int kCallbackFeatureTimeline = 542;
constexpr int kCallbackFeatureOnlineNotice = 578;
constexpr int kCallbackFeatureQuery45 = 540;
constexpr int kCallbackFeatureWifiQuery = 530;
constexpr int kCallbackFeatureSnapshot = 653;
constexpr int kCallbackCameraOn = 1;
constexpr int64_t kCallbackMarkerWindowMs = 180000;
constexpr int kCallbackRegionErrorLimit = 3;
// A device-command answer: 512 characters and the NUL.
constexpr size_t kCallbackAckBytes = 513;

int CallbackInt(const void* value) {
    int32_t word = 0;
    if (value) std::memcpy(&word, value, sizeof word);
    return word;
}

int64_t CallbackInt64(const void* value) {
    int64_t word = 0;
    if (value) std::memcpy(&word, value, sizeof word);
    return word;
}

const char* CallbackText(const void* value) { return value ? static_cast<const char*>(value) : ""; }

void CallbackNotice(int subtype, const void* data = nullptr, int length = 0) {
    StreamBridgeLinks().coreNotice(subtype, data, length);
}

void CallbackNoticeText(int subtype, const char* text) {
    CallbackNotice(subtype, text, static_cast<int>(std::strlen(text)));
}

// The living Core's device behaviours, under a hold (nothing without a Core).
template <class Reach>
void CallbackBehaviour(Reach reach) {
    if (const Core::Hold core{}) reach(core->Behaviour());
}

void CallbackServerTime(int64_t utcMs) {
    CallbackBehaviour([utcMs](CDeviceBehaviour& b) { b.CheckSyncSystime(utcMs); });
}

int CallbackCameraStatus(int* status) { return core_settings().getItemInt("status", status); }

// Bits of the play set by notice type.
int CallbackPlayBit(int type) {
    switch (type) {
        case 2: return 1;
        case 64: return 4;
        default: return 2;  // 85
    }
}

void CallbackPlayStatus(int type, int value) {
    const int bit = CallbackPlayBit(type);
    int last = StreamState::playBits.load();
    int now = 0;
    do {
        now = value ? (last | bit) : (last & ~bit);
    } while (!StreamState::playBits.compare_exchange_weak(last, now));
    SDK_LOG(3, "type:%d, status:%d.  last:%d, now:%d\n", type, value, last, now);
    int on = 0;
    if (last != 0 && now == 0) {
        device_callback_call(55, &on);
    } else if (last == 0 && now != 0) {
        on = 1;
        device_callback_call(55, &on);
    }
    if (now == 0) CallbackBehaviour([](CDeviceBehaviour& b) { b.CheckSendCallEndEvent(); });
}

void CallbackService(int value) {
    if (value == 0 || value == 1 || value == 3) {
        StreamState::service.store(kStreamServicePaid);
        SDK_LOG(3, "camera has pay service.\n");
        CallbackNoticeText(5, "pay");
    } else if (value == 2) {
        StreamState::service.store(kStreamServiceNoService);
        SDK_LOG(3, "camera has no service.\n");
        CallbackNoticeText(5, "no_service");
    } else if (value == 44) {
        StreamState::service.store(kStreamServiceRemoved);
        StreamState::online.store(0);
        SDK_LOG(3, "camera is removed from account.\n");
        CallbackNoticeText(5, "delete");
    }
}

int64_t CallbackNowMs() { return Board::Clock::WallMs(); }

void CallbackOnline(const StreamOnlineNotice* notice) {
    const int online = notice ? notice->online : 0;
    const int64_t lastKey = notice ? notice->lastKeyMs : 0;
    StreamState::online.store(online);
    SDK_LOG(3, "camera online is: %d, lastkey:%lld\n", online, static_cast<long long>(lastKey));
    CallbackNotice(6, &online, sizeof online);
    int status = 0;
    if (info_check_device_feature(kCallbackFeatureTimeline) &&
        StreamState::service.load() == kStreamServicePaid && CallbackCameraStatus(&status) == 0 &&
        status == kCallbackCameraOn) {
        const int64_t now = CallbackNowMs();
        const auto recorder = StreamBridgeRecorder();
        if (online) {
            recorder->write_upload_event(now, 0, 2);
            recorder->stop_all_event();
        } else {
            const bool recent = lastKey <= now && now - lastKey <= kCallbackMarkerWindowMs;
            recorder->write_upload_event(recent ? lastKey : now, 1, 2);
        }
    }
    if (!online) return;
    StreamState::relayRtt.store(0);
    if (info_check_device_feature(kCallbackFeatureOnlineNotice)) CallbackNotice(16);
    CallbackNotice(15);
    CallbackNotice(21);
    CallbackNotice(22);
    info_reset_dns_access_interval();
    StreamState::regionErrors.store(0);
}

void CallbackException(int code) {
    int status = (code >= 0 && code <= 19) ? code : -1;
    if (status == 13 || status == 14 || status == 17 || status == 18) {
        int camera = 0;
        if (CallbackCameraStatus(&camera) == 0 && camera != kCallbackCameraOn) {
            SDK_LOG(3, "ignore exception status %d, because status %d\n", status, camera);
            return;
        }
    }
    StreamState::exceptionStatus.store(status);
    SDK_LOG(3, "server exception status %d->%d\n", code, status);
    if (status >= 0) device_running_exception(status);
}

void CallbackRegionError() {
    SDK_LOG(3, "region error, clear local lookup address\n");
    info_set_lookup_address(nullptr, nullptr);
    info_set_lookup_state(5);
    if (StreamState::regionErrors.fetch_add(1) + 1 >= kCallbackRegionErrorLimit) {
        StreamState::regionErrors.store(0);
        info_increase_dns_access_interval();
    }
}

// A relayed device command: answered through running setting 41 when it is
// one the core answers, else handed to the product.
int CallbackRelayedMessage(const ThirdpartyMessage* relayed) {
    if (!relayed || !relayed->msg) return 0;
    char response[kCallbackAckBytes] = {};
    const int ret = device_handle_query_message(relayed->msg, response, sizeof response);
    if (ret < 0) return device_callback_call(88, const_cast<ThirdpartyMessage*>(relayed)) != 0 ? 1 : 0;
    ThirdpartyMessage ack{};
    ack.msg = response;
    ack.length = static_cast<int32_t>(strnlen(response, sizeof response));
    std::snprintf(ack.session, sizeof ack.session, "%.*s", static_cast<int>(sizeof relayed->session - 1),
                  relayed->session);
    SDK_LOG(3, "session:%s, ack: %s\n", ack.session, response);
    for (int channel = 0; channel < info_get_stream_count(); ++channel) {
        StreamBridgeCloud()->set_running_config(41, &ack, channel);
    }
    return 1;
}

int CallbackDeviceFlag(int op, void* value) { return device_callback_call(op, value) != 0 ? 1 : 0; }

}  // namespace

int SetConfigCb(int type, void* value) {
    switch (type) {
        case 2:
        case 64:
        case 85: CallbackPlayStatus(type, CallbackInt(value)); return 1;
        case 5: CallbackService(CallbackInt(value)); return 1;
        case 16:
            SDK_LOG(3, "Begin__  value = %d\n", CallbackInt(value));
            if (CallbackInt(value) != 0) {
                CallbackNotice(1);
            } else {
                SDK_LOG(3, "End___, do nothing!\n");
            }
            return 1;
        case 22: CallbackOnline(static_cast<const StreamOnlineNotice*>(value)); return 1;
        case 25: {
            const CStreamBridge::Links links = StreamBridgeLinks();
            if (links.filterStopCombined) links.filterStopCombined();
            return 1;
        }
        case 32:
            SDK_LOG(8, "camera time error, need to synchronize with server again!!!\n");
            ResyncSystime(CallbackInt64(value));
            return 1;
        case 36:
            SDK_LOG(3, "set relay ip/port: %s\n", CallbackText(value));
            core_settings().setParamText(CONFIG_LASTRELAYIPPORT, CallbackText(value));
            return 1;
        case 38: core_settings().setParamText(CONFIG_PINGDATA, CallbackText(value)); return 1;
        case 39: core_settings().setParamText(CONFIG_WAKEUPDATA, CallbackText(value)); return 1;
        case 40:
            if (info_is_low_power_device()) {
                device_callback_call(13, value);
                StreamBridgeRecorder()->unset_pulse_event_status();
            }
            return 1;
        case 41: device_network_call(8, value); return 1;
        case 42: return CallbackDeviceFlag(26, value);
        case 46: return CallbackDeviceFlag(27, value);
        case 47: device_callback_call(38, value); return 1;
        case 80: return CallbackDeviceFlag(81, value);
        case 43: CallbackServerTime(CallbackInt64(value)); return 1;
        case 50:
            SDK_LOG(3, "get dst info:%s\n", CallbackText(value));
            DstStore(DeviceDstLinks(StreamBridgeCloud()), CallbackText(value));
            device_callback_call(106, value);
            return 1;
        case 51:
            SDK_LOG(3, "call event response, status=%d\n", CallbackInt(value));
            CallbackBehaviour([value](CDeviceBehaviour& b) { b.HandleCallResponse(CallbackInt(value)); });
            return 1;
        case 53: SDK_LOG(3, "change wifi pass\n"); return CallbackDeviceFlag(44, value);
        case 56:
            if (info_check_device_feature(kCallbackFeatureWifiQuery)) device_callback_call(46, value);
            return 1;
        case 65:
            SDK_LOG(3, "wired bind status %s\n", CallbackInt(value) ? "ok" : "nok");
            device_network_call(11, value);
            return 1;
        case 67:
            if (value) device_iot_doorlock_write(value, static_cast<int>(std::strlen(CallbackText(value))));
            return 1;
        case 3:
        case 24:
        case 37: return 1;
        case 68: {
            const int code = CallbackInt(value);
            if (code == -5966) device_server_status(7);
            if (code == -5965) device_server_status(8);
            if (code == -5964) device_server_status(9);
            return 1;
        }
        case 69: CallbackException(CallbackInt(value)); return 1;
        case 72: {
            const int ret = device_callback_call(71, value);
            SDK_LOG(3, "adjust mtu size to %d, ret=%d\n", CallbackInt(value), ret);
            return 1;
        }
        case 74: {
            uint8_t quick = 1;
            StreamBridgeCloud()->set_running_config(30, &quick, 0);
            return 1;
        }
        case 77: CallbackRegionError(); return 1;
        case 81:
            SDK_LOG(3, "relay rtt:%d(ms)\n", CallbackInt(value));
            StreamState::relayRtt.store(CallbackInt(value));
            return 1;
        case 82: return CallbackRelayedMessage(static_cast<const ThirdpartyMessage*>(value));
        case 84:
            if (info_is_low_power_device()) CallbackServerTime(CallbackInt64(value));
            return 1;
        case 89:
            SDK_LOG(3, "notify alarm record upload finish\n");
            device_video_call(65, value);
            return 1;
        default: return 0;
    }
}

int GetConfigCb(int type, void* out) {
    switch (type) {
        case 0: {
            int32_t words[4] = {};
            device_video_call(8, words);
            if (out) std::memcpy(out, words, sizeof words);
            return 1;
        }
        case 3: {
            char name[kConfigStringMax + 1] = {};
            const bool known = core_settings().getParamText(CONFIG_USERNAME, name, sizeof name) == 0 &&
                               name[0] != '\0';
            if (out) *static_cast<int32_t*>(out) = known ? 1 : 0;
            return 0;
        }
        case 44:
            if (out) *static_cast<int32_t*>(out) = registration_ap_waiting();
            return 0;
        case 45:
            if (info_check_device_feature(kCallbackFeatureQuery45)) {
                device_video_call(16, out);
            } else if (out) {
                *static_cast<int32_t*>(out) = 0;
            }
            return 0;
        case 49: device_video_call(17, out); return 0;
        case 52:
            if (out) info_get_web_address(static_cast<char*>(out), kStreamQueryTextSize);
            return 0;
        case 57: device_callback_call(47, out); return 0;
        case 66:
            if (out) std::snprintf(static_cast<char*>(out), kStreamQueryTextSize, "%s", info_get_sdk_version());
            return 0;
        case 73: StreamBridgeRecorder()->get_exception_counts(static_cast<SDCardExceptionCounts*>(out)); return 0;
        case 76:
            if (out) {
                const uint64_t version = info_get_sdk_version_new();
                std::memcpy(out, &version, sizeof version);
            }
            return 0;
        case 83: {
            // Whether an anti-tamper schedule exists.
            const Core::Hold core;
            return core ? core->ScheduleProcess().HasAntiTamperSchedule() : 0;
        }
        case 87: {
            if (!out) return 0;
            CoreSimInfo sim{};
            info_get_simcard_info(&sim);
            Internal::Json::Value root(Internal::Json::objectValue);
            if (sim.iccid[0]) root["iccid"] = std::string(sim.iccid, strnlen(sim.iccid, sizeof sim.iccid));
            if (sim.imsi[0]) root["imsi"] = std::string(sim.imsi, strnlen(sim.imsi, sizeof sim.imsi));
            if (sim.msisdn[0]) root["msisdn"] = std::string(sim.msisdn, strnlen(sim.msisdn, sizeof sim.msisdn));
            std::snprintf(static_cast<char*>(out), kStreamQueryTextSize, "%s", JsonToString(root).c_str());
            return 0;
        }
        case 88:
            if (out && static_cast<const char*>(out)[0] != '\0') {
                StreamBridgeLinks().serverMessage("svr", static_cast<const char*>(out), 7, 0);
            } else {
                SDK_LOG(3, "usage invalid\n");
            }
            return 0;
        default: return 0;
    }
}

namespace {

// The library calls with no context: the living Core's audio (Core.h).
int CallbackTalkAudio(const char* data, int length, int, int, int, int) {
    if (length < 1) {
        audiotalk_stop(1, 1);
        return 0;
    }
    return audiotalk_callback(data, length, 1);
}

// The library hands a remote video frame; the product's video callback
// gets its time, values and codec parameters.
int CallbackRemoteFrame(int flag, void* data) {
    if (!data) return -1;
    MediaFrameHeader frame{};
    const auto* given = static_cast<const MediaFrameHeader*>(data);
    frame.timeMs = given->timeMs;
    frame.timeStamp = given->timeStamp;
    frame.packetValue = given->packetValue;
    frame.codecParam1 = given->codecParam1;
    frame.codecParam2 = given->codecParam2;
    if (flag) {
        frame.codec = given->codec;
        frame.frameType = given->frameType;
    }
    return device_video_call(flag ? 9 : 10, &frame);
}

// The first five arguments are not used.
int CallbackRelayAddress(const char*, const char*, const char*, int, const char*, const char* strategy,
                         RelayAssignResult* result) {
    SDK_LOG(3, "invoke DnsGetRelayServerIpAndPort\n");
    const std::shared_ptr<CLookupPacing> pacing = StreamBridgeLinks().lookup;
    if (!pacing) {
        SDK_LOG(8, "relay lookup without its pacing\n");
        return -1;
    }
    // The living registration's stage, shared: the request may still run
    // while the Core goes, and holds no Core while it asks.
    std::shared_ptr<RegisterStageRecord> stage;
    if (const Core::Hold core{}) stage = core->Registration().StageRecord();
    LookupLinks links;
    links.wiredWaiting = registration_wired_bind_waiting;
    links.accountCheck = core_check_local_account;
    links.stage = stage.get();
    return pacing->RelayAddress(strategy, result, links);
}

int CallbackServerMessage(const char* source, const char* text, int type, int isResponse) {
    return StreamBridgeLinks().serverMessage(source, text, ServerMsgTypeOf(source, type), isResponse ? 1 : 0);
}

int CallbackMediaClose(void* handle) {
    return StreamBridgeRecorder()->stop_read(static_cast<SDCardReadHandle*>(handle));
}

int CallbackStorageCheck(int, void*) { return 0; }

int CallbackSyncEvents(int channel, int64_t startMs, int64_t endMs, void* list) {
    StreamBridgeRecorder()->get_sync_event_list_by_time(static_cast<SDCardEventList**>(list), channel, startMs,
                                                        endMs, 0);
    return 0;
}

// The library reads the recorder's thumbnail as its own picture record.
static_assert(offsetof(SDCardThumbData, data) == offsetof(StreamThumbPicture, data) &&
                  offsetof(SDCardThumbData, length) == offsetof(StreamThumbPicture, length),
              "a thumbnail is read where the recorder writes it");

int CallbackEventThumb(int channel, int64_t eventId, void* picture) {
    return StreamBridgeRecorder()->get_event_thumb(static_cast<SDCardThumbData*>(picture), channel, eventId);
}

void CallbackThumbFree(void* picture) {
    auto* thumb = static_cast<SDCardThumbData*>(picture);
    if (!thumb) return;
    StreamBridgeRecorder()->free_buffer(thumb->data);
    thumb->data = nullptr;
}

// The library asks for the number of partitions without a list, then for
// that many records; it takes the answer as that number (-1 failure). Its
// count is a value: what the product writes back is answered instead.
int CallbackStorageInfo(void* partitions, int count) {
    int asked = partitions ? count : 0;
    if (GetStoragePartitionInfo(partitions, &asked) != 0) return -1;
    return asked;
}

int CallbackEventList(int, void* events, void* count) {
    StreamBridgeRecorder()->get_event_list(static_cast<SDCardEventInfo**>(events), static_cast<int*>(count));
    return 0;
}

void CallbackBufferFree(void* buffer) { StreamBridgeRecorder()->free_buffer(buffer); }

int CallbackEventListReset(int) {
    StreamBridgeRecorder()->reset_event_list();
    return 0;
}

}  // namespace

int timeline_callback(int type, int channel, int64_t startMs, int64_t endMs, int64_t pageSize,
                      void** list) {
    SDK_LOG(3, "type:%d,channel:%d, starttime:%lld, endtime:%lld,pgsize:%lld, pplist:%p\n", type,
            channel, static_cast<long long>(startMs), static_cast<long long>(endMs),
            static_cast<long long>(pageSize), static_cast<void*>(list));
    if (!list) return 0;
    auto sections = reinterpret_cast<SDCardSectionList**>(list);
    if (type == 0) {
        *sections = nullptr;
        StreamBridgeRecorder()->get_section_list(startMs, endMs, static_cast<int>(pageSize), sections);
    } else if (type == 2) {
        StreamBridgeRecorder()->free_section_list(sections);
    }
    return 0;
}

int CallbackTimeline(int channel, int64_t startMs, int64_t endMs, int pageSize, void* result) {
    return timeline_callback(0, channel, startMs, endMs, pageSize, static_cast<void**>(result));
}

void CallbackTimelineFree(void* result) {
    void* list = result;
    timeline_callback(2, 0, 0, 0, 0, &list);
}

void* MediaOpen(int channel, int type, int64_t startMs, int64_t endMs) {
    SDCardReadHandle* handle = StreamBridgeRecorder()->start_read(startMs, type);
    SDK_LOG(3, "media open, channel:%d,type:%d,starttime:%lld,endtime:%lld, ret:%d\n", channel, type,
            static_cast<long long>(startMs), static_cast<long long>(endMs), handle ? 0 : -1);
    return handle;
}

int MediaReadFrame(void* handle, MediaFrameHeader* frame) {
    if (!handle || !frame) return -1;
    SDCardReadFrame read{};
    const int ret = StreamBridgeRecorder()->read_data(static_cast<SDCardReadHandle*>(handle), nullptr, &read);
    if (ret != 0) return ret;
    frame->channel = static_cast<uint16_t>(read.channel);
    frame->stream = static_cast<uint16_t>(read.stream);
    frame->timeMs = static_cast<uint64_t>(read.utcMs);
    frame->timeStamp = read.pts;
    frame->packetValue = read.sequence;
    frame->length = read.length;
    frame->data = const_cast<uint8_t*>(read.data);
    frame->mediaType = read.mediaType;
    frame->codec = read.codec;
    if (read.mediaType == kMediaFrameVideo) {
        frame->flags = static_cast<uint8_t>(0x6 | (read.frameType == kMediaFrameTypeKey ? 1 : 0));
        frame->frameType = read.frameType;
    } else {
        frame->flags = 0x6;
        frame->frameType = 1;
    }
    return 0;
}

// The library hands its own picture record (ThirdEventPicInfo); the
// product fills and releases its snapshot record: each is read as its own.
int EventSnapshot(int event, int flag, int64_t timeMs, void* picture) {
    if (!info_check_device_feature(kCallbackFeatureSnapshot)) {
        SDK_LOG(3, "event snapshot not support\n");
        return 2;
    }
    auto* out = static_cast<ThirdEventPicInfo*>(picture);
    if (!out) return 1;
    StreamSnapshot snapshot{};
    const int res = device_callback_call(132, &snapshot);
    SDK_LOG(3, "snapshot res=%d\n", res);
    if (res != 0) return 1;
    (void)timeMs;
    const CStreamBridge::Links links = StreamBridgeLinks();
    if (links.filterThumb) links.filterThumb(event, !flag, &snapshot);
    out->value0 = static_cast<uint32_t>(snapshot.value1);
    out->value1 = static_cast<uint32_t>(snapshot.value2);
    out->size = snapshot.length;
    out->data = snapshot.data;
    return 0;
}

int EventSnapshotRelease(void* picture) {
    if (!picture) return -1;
    auto* given = static_cast<ThirdEventPicInfo*>(picture);
    StreamSnapshot snapshot{static_cast<uint8_t*>(given->data), given->size, static_cast<int32_t>(given->value0),
                            static_cast<int32_t>(given->value1)};
    const int res = device_callback_call(133, &snapshot);
    given->data = snapshot.data;
    SDK_LOG(3, "release snapshot res=%d\n", res);
    return res;
}

void StreamRegisterCallbacks() {
    StreamCallbackParam callbacks{};
    callbacks.pfAudioTalkCB = CallbackTalkAudio;
    callbacks.pfDeviceCmdCB = CallbackRemoteFrame;
    callbacks.pfGetRelayServerIpCB = CallbackRelayAddress;
    callbacks.pfSetConfigCB = SetConfigCb;
    callbacks.pfGetConfigCB = GetConfigCb;
    callbacks.pfMessageCB = CallbackServerMessage;
    callbacks.pfMediaOpenCB = MediaOpen;
    callbacks.pfMediaReadCB = MediaReadFrame;
    callbacks.pfMediaCloseCB = CallbackMediaClose;
    callbacks.pfStorageCheckCB = CallbackStorageCheck;
    callbacks.pfTimelineCB = CallbackTimeline;
    callbacks.pfSyncEventListCB = CallbackSyncEvents;
    callbacks.pfEventThumbCB = CallbackEventThumb;
    callbacks.pfTimelineFreeCB = CallbackTimelineFree;
    callbacks.pfThumbFreeCB = CallbackThumbFree;
    callbacks.pfStorageInfoCB = CallbackStorageInfo;
    callbacks.pfEventListCB = CallbackEventList;
    callbacks.pfBufferFreeCB = CallbackBufferFree;
    callbacks.pfEventListResetCB = CallbackEventListReset;
    callbacks.pfEventSnapshotCB = EventSnapshot;
    callbacks.pfEventSnapshotReleaseCB = EventSnapshotRelease;
    StreamBridgeCloud()->set_callback_param(&callbacks);
}
