#include "tests/support/fake_host/fake_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace TestSupport {
namespace {

// How the data of a notification code is rendered.
enum class FakeData { kNone, kInt, kInt64, kText, kRecord };

FakeData FakeNoteKind(int code) {
    static const std::set<int> ints = {2,  3,  5,  16, 23, 40, 47, 51, 56,
                                       64, 65, 68, 69, 72, 81, 85, 90};
    static const std::set<int> texts = {12, 33, 38, 39, 50, 77};
    static const std::set<int> int64s = {32, 37, 84};
    static const std::set<int> none = {25, 34, 74, 89};
    if (ints.count(code)) return FakeData::kInt;
    if (texts.count(code)) return FakeData::kText;
    if (int64s.count(code)) return FakeData::kInt64;
    if (none.count(code)) return FakeData::kNone;
    return FakeData::kRecord;
}

HostCall FakeCall(const char* fn, int code = 0) {
    HostCall call;
    call.fn = fn;
    call.code = code;
    return call;
}

CFakeHost& FakeHost() { return CFakeHost::Instance(); }

// --- the C callbacks ---------------------------------------------------------------

int FakeAudioTalk(const char* data, int length, int, int, int value, int) {
    // A block carries its bytes; the end of a talk (null, 0) none.
    HostCall call = FakeCall("pfAudioTalkCB", value);
    if (data && length > 0) {
        call.data.assign(data, static_cast<size_t>(length));
        call.hasData = true;
    }
    FakeHost().Record(call);
    return 0;
}
int FakeDeviceCmd(int command, void*) {
    FakeHost().Record(FakeCall("pfDeviceCmdCB", command));
    return 0;
}
int FakeRelayAddress(const char* token, const char* deviceId, const char* stream, int channel,
                     const char* region, const char* strategy, RelayAssignResult* out) {
    return FakeHost().RelayAddress(token, deviceId, stream, channel, region, strategy, out);
}
int FakeSetConfig(int code, void* data) { return FakeHost().SetConfig(code, data); }
int FakeGetConfig(int code, void* out) { return FakeHost().GetConfig(code, out); }
int FakeMessage(const char* sender, const char* message, int type, int isResponse) {
    HostCall call = FakeCall("pfMessageCB", type);
    call.data = message ? message : "";
    call.hasData = true;
    call.args["sender"] = sender ? sender : "";
    call.args["response"] = std::to_string(isResponse);
    FakeHost().Record(call);
    return 0;
}
void* FakeMediaOpen(int channel, int type, int64_t, int64_t) {
    HostCall call = FakeCall("pfMediaOpenCB", type);
    call.args["channel"] = std::to_string(channel);
    FakeHost().Record(call);
    return nullptr;
}
int FakeMediaRead(void*, struct MediaFrameHeader*) {
    FakeHost().Record(FakeCall("pfMediaReadCB"));
    return -1;
}
int FakeMediaClose(void*) {
    FakeHost().Record(FakeCall("pfMediaCloseCB"));
    return 0;
}
void* FakeEventDataOpen(int channel, int64_t, int64_t) {
    FakeHost().Record(FakeCall("pfEventDataOpenCB", channel));
    return nullptr;
}
int FakeEventDataRead(void*, void*) {
    FakeHost().Record(FakeCall("pfEventDataRead"));
    return -1;
}
int FakeEventDataClose(void*) {
    FakeHost().Record(FakeCall("pfEventDataCloseCB"));
    return 0;
}
int FakeStorageCheck(int channel, void*) {
    FakeHost().Record(FakeCall("pfStorageCheckCB", channel));
    return 0;
}
int FakeTimeline(int channel, int64_t, int64_t, int, void*) {
    FakeHost().Record(FakeCall("pfTimelineCB", channel));
    return -1;
}
int FakeSyncEventList(int channel, int64_t, int64_t, void*) {
    FakeHost().Record(FakeCall("pfSyncEventListCB", channel));
    return -1;
}
int FakeEventThumb(int channel, int64_t eventId, void* picture) {
    return FakeHost().EventThumb(channel, eventId, picture);
}
void FakeTimelineFree(void*) { FakeHost().Record(FakeCall("pfTimelineFreeCB")); }
void FakeThumbFree(void*) { FakeHost().Record(FakeCall("pfThumbFreeCB")); }
int FakeStorageInfo(void* partitions, int count) {
    FakeHost().Record(FakeCall("pfStorageInfoCB", count));
    return FakeHost().StorageInfo(partitions, count);
}
int FakeEventList(int channel, void*, void*) {
    FakeHost().Record(FakeCall("pfEventListCB", channel));
    return -1;
}
void FakeBufferFree(void*) { FakeHost().Record(FakeCall("pfBufferFreeCB")); }
int FakeEventListReset(int channel) {
    FakeHost().Record(FakeCall("pfEventListResetCB", channel));
    return 0;
}
int FakeEventSnapshot(int event, int, int64_t timeMs, void* picture) {
    return FakeHost().Snapshot(event, timeMs, picture);
}
int FakeEventSnapshotRelease(void*) {
    FakeHost().Record(FakeCall("pfEventSnapshotReleaseCB"));
    return 0;
}
// The records of the statistics reports, summed up: code 8 its frame
// rate; codes 2 to 5 "frame time,now,previous,current,medium,codec"; 13
// and 14 "changes,offline time,latched,reconnected at,online".
int FakeStatusReport(int code, void* data) {
    HostCall call = FakeCall("pfStatusReportCB", code);
    if (data && code == 8) {
        call.data = std::to_string(*static_cast<const int32_t*>(data));
    } else if (data && code >= 2 && code <= 5) {
        const auto* r = static_cast<const StreamTimingReport*>(data);
        call.data = std::to_string(r->frameTimeMs) + "," + std::to_string(r->nowMs) + "," +
                    std::to_string(r->previousTs) + "," + std::to_string(r->currentTs) + "," +
                    std::to_string(r->medium) + "," + std::to_string(r->codec);
    } else if (data && (code == 13 || code == 14)) {
        const auto* r = static_cast<const StreamOnlineReport*>(data);
        call.data = std::to_string(r->onlineTransitions) + "," + std::to_string(r->offlineTime) + "," +
                    std::to_string(r->longOfflineReconnect) + "," + std::to_string(r->longOfflineReconnectTime) +
                    "," + std::to_string(r->onlineState);
    }
    call.hasData = !call.data.empty();
    FakeHost().Record(call);
    return 0;
}

}  // namespace

CFakeHost& CFakeHost::Instance() {
    static CFakeHost* host = new CFakeHost;  // the C callbacks may run until exit
    return *host;
}

StreamCallbackParam CFakeHost::Callbacks(const std::vector<std::string>& without) const {
    StreamCallbackParam p{};
    p.pfAudioTalkCB = FakeAudioTalk;
    p.pfDeviceCmdCB = FakeDeviceCmd;
    p.pfGetRelayServerIpCB = FakeRelayAddress;
    p.pfSetConfigCB = FakeSetConfig;
    p.pfGetConfigCB = FakeGetConfig;
    p.pfMessageCB = FakeMessage;
    p.pfMediaOpenCB = FakeMediaOpen;
    p.pfMediaReadCB = FakeMediaRead;
    p.pfMediaCloseCB = FakeMediaClose;
    p.pfEventDataOpenCB = FakeEventDataOpen;
    p.pfEventDataRead = FakeEventDataRead;
    p.pfEventDataCloseCB = FakeEventDataClose;
    p.pfStorageCheckCB = FakeStorageCheck;
    p.pfTimelineCB = FakeTimeline;
    p.pfSyncEventListCB = FakeSyncEventList;
    p.pfEventThumbCB = FakeEventThumb;
    p.pfTimelineFreeCB = FakeTimelineFree;
    p.pfThumbFreeCB = FakeThumbFree;
    p.pfStorageInfoCB = FakeStorageInfo;
    p.pfEventListCB = FakeEventList;
    p.pfBufferFreeCB = FakeBufferFree;
    p.pfEventListResetCB = FakeEventListReset;
    p.pfEventSnapshotCB = FakeEventSnapshot;
    p.pfEventSnapshotReleaseCB = FakeEventSnapshotRelease;
    p.pfStatusReportCB = FakeStatusReport;
    for (const std::string& name : without) {
        if (name == "pfGetRelayServerIpCB") p.pfGetRelayServerIpCB = nullptr;
        if (name == "pfSetConfigCB") p.pfSetConfigCB = nullptr;
        if (name == "pfGetConfigCB") p.pfGetConfigCB = nullptr;
        if (name == "pfStatusReportCB") p.pfStatusReportCB = nullptr;
        if (name == "pfAudioTalkCB") p.pfAudioTalkCB = nullptr;
        if (name == "pfMessageCB") p.pfMessageCB = nullptr;
        if (name == "pfEventThumbCB") p.pfEventThumbCB = nullptr;
        if (name == "pfThumbFreeCB") p.pfThumbFreeCB = nullptr;
    }
    return p;
}

void CFakeHost::SetListener(std::function<void(const HostCall&)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

std::vector<HostCall> CFakeHost::Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void CFakeHost::ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void CFakeHost::SetRelayAnswers(const std::vector<RelayAssignResult>& answers,
                                const std::vector<int>& codes) {
    std::lock_guard<std::mutex> lock(mutex_);
    relay_.clear();
    for (size_t i = 0; i < answers.size(); ++i) {
        relay_.emplace_back(answers[i], i < codes.size() ? codes[i] : 0);
    }
}

void CFakeHost::SetQueryText(int code, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_[code] = text;
}

void CFakeHost::SetQueryNumber(int code, int64_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    numbers_[code] = value;
}

void CFakeHost::SetQueryInts(int code, const std::vector<int32_t>& values) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_[code] = values;
}

void CFakeHost::SetBitrate(int current, int minimum, int maximum) {
    std::lock_guard<std::mutex> lock(mutex_);
    bitrateSet_ = true;
    bitrate_[0] = current;
    bitrate_[1] = minimum;
    bitrate_[2] = maximum;
}

void CFakeHost::SetServerTimeCorrection(bool on, int64_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    correctTime_ = on;
    correctedTime_ = value;
}

void CFakeHost::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    relay_.clear();
    texts_.clear();
    numbers_.clear();
    records_.clear();
    correctTime_ = false;
    bitrateSet_ = false;
    partitions_.clear();
    partitionsFail_ = false;
    snapshot_.clear();
    eventThumbs_.clear();
}

void CFakeHost::SetEventThumb(int64_t eventId, const std::string& jpeg) {
    std::lock_guard<std::mutex> lock(mutex_);
    eventThumbs_[eventId] = jpeg;
}

int CFakeHost::EventThumb(int channel, int64_t eventId, void* picture) {
    HostCall call = FakeCall("pfEventThumbCB", channel);
    call.data = std::to_string(eventId);
    call.hasData = true;
    Record(call);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = eventThumbs_.find(eventId);
    if (it == eventThumbs_.end() || !picture) return -1;
    StreamThumbPicture* out = static_cast<StreamThumbPicture*>(picture);
    out->length = static_cast<int32_t>(it->second.size());
    out->data = reinterpret_cast<uint8_t*>(&it->second[0]);
    return 0;
}

void CFakeHost::SetSnapshot(const std::string& jpeg) {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_ = jpeg;
}

int CFakeHost::Snapshot(int event, int64_t timeMs, void* picture) {
    HostCall call = FakeCall("pfEventSnapshotCB", event);
    call.data = std::to_string(timeMs);
    call.hasData = true;
    Record(call);
    std::lock_guard<std::mutex> lock(mutex_);
    if (snapshot_.empty() || !picture) return -1;
    ThirdEventPicInfo* out = static_cast<ThirdEventPicInfo*>(picture);
    out->size = static_cast<int32_t>(snapshot_.size());
    out->data = &snapshot_[0];
    return 0;
}

void CFakeHost::Record(HostCall call) {
    std::function<void(const HostCall&)> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        listener = listener_;
    }
    if (listener) listener(call);
}

int CFakeHost::RelayAddress(const char* token, const char* deviceId, const char* stream,
                            int channel, const char* region, const char* strategy,
                            RelayAssignResult* out) {
    HostCall call = FakeCall("pfGetRelayServerIpCB", channel);
    call.args["cloudtoken"] = token ? token : "(null)";
    call.args["device_id"] = deviceId ? deviceId : "(null)";
    call.args["stream"] = stream ? stream : "(null)";
    call.args["region"] = region ? region : "(null)";
    call.args["strategy"] = strategy ? strategy : "(null)";
    int code = 1;  // no answer scripted: a host failure
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!relay_.empty()) {
            if (out) *out = relay_.front().first;
            code = relay_.front().second;
            if (relay_.size() > 1) relay_.pop_front();
        }
    }
    call.data = std::to_string(code);
    call.hasData = true;
    Record(call);
    return code;
}

int CFakeHost::SetConfig(int code, void* data) {
    HostCall call = FakeCall("pfSetConfigCB", code);
    FakeData kind = FakeNoteKind(code);
    if (data) {
        call.hasData = true;
        switch (kind) {
            case FakeData::kInt:
                call.data = std::to_string(*static_cast<int*>(data));
                break;
            case FakeData::kInt64:
                call.data = std::to_string(*static_cast<int64_t*>(data));
                break;
            case FakeData::kText:
                call.data = static_cast<const char*>(data);
                break;
            case FakeData::kNone:
            case FakeData::kRecord:
                call.data = "record";
                // A command result: its number and code.
                // A partner down message: its session and text.
                if (code == 82) {
                    const auto* m = static_cast<const ThirdpartyMessage*>(data);
                    call.data = std::string(m->session, strnlen(m->session, sizeof m->session)) + "|" +
                                (m->msg ? std::string(m->msg, static_cast<size_t>(std::max(0, m->length))) : "") +
                                "|" + std::to_string(m->code);
                }
                // A sleep notice: tips id and seconds.
                if (code == 35) {
                    int32_t notice[2] = {0, 0};
                    std::memcpy(notice, data, sizeof notice);
                    call.data = std::to_string(notice[0]) + "," + std::to_string(notice[1]);
                }
                // The QoS record (seven ints) and the bit-rate change (five).
                if (code == 41 || code == 55) {
                    const auto* v = static_cast<const int32_t*>(data);
                    call.data.clear();
                    for (int i = 0; i < (code == 41 ? 7 : 5); ++i) {
                        call.data += (i ? "," : "") + std::to_string(v[i]);
                    }
                }
                if (code == 67) {
                    int64_t value = 0;
                    int32_t result = 0;
                    std::memcpy(&value, data, 8);
                    std::memcpy(&result, static_cast<const uint8_t*>(data) + 8, 4);
                    call.data = std::to_string(value) + "," + std::to_string(result);
                }
                break;
        }
    }
    if (code == 55 && data) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bitrateSet_) bitrate_[0] = static_cast<const int32_t*>(data)[2];
    }
    if (code == 84 && data) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (correctTime_) *static_cast<int64_t*>(data) = correctedTime_;
    }
    Record(call);
    return 0;
}

void CFakeHost::SetPartitions(const std::vector<std::pair<uint64_t, uint64_t>>& totalAndFree, bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    partitions_ = totalAndFree;
    partitionsFail_ = fail;
}

int CFakeHost::StorageInfo(void* partitions, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (partitionsFail_) return -1;
    if (!partitions) return static_cast<int>(partitions_.size());
    // 64-byte records: 48 bytes of partition data, then total and free.
    uint8_t* out = static_cast<uint8_t*>(partitions);
    const int n = std::min(count, static_cast<int>(partitions_.size()));
    for (int i = 0; i < n; ++i) {
        std::memcpy(out + i * 64 + 48, &partitions_[i].first, 8);
        std::memcpy(out + i * 64 + 56, &partitions_[i].second, 8);
    }
    return n;
}

int CFakeHost::GetConfig(int code, void* out) {
    HostCall call = FakeCall("pfGetConfigCB", code);
    bool filled = false;
    // Query 88 hands the host the usage a picture is asked for.
    if (code == 88 && out) {
        call.data = static_cast<const char*>(out);
        call.hasData = true;
        Record(call);
        return 0;
    }
    // Query 54: the record's stream and channel stay, the host fills the
    // current, minimum and maximum bit rate.
    if (code == 54 && out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bitrateSet_) {
            std::memcpy(static_cast<int32_t*>(out) + 2, bitrate_, sizeof bitrate_);
            filled = true;
        }
    }
    if (out && !filled) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto text = texts_.find(code);
        auto number = numbers_.find(code);
        auto record = records_.find(code);
        if (record != records_.end()) {
            std::memcpy(out, record->second.data(), record->second.size() * sizeof(int32_t));
            filled = true;
        } else if (text != texts_.end()) {
            // The login's query buffers hold 1024 bytes.
            std::snprintf(static_cast<char*>(out), 1024, "%s", text->second.c_str());
            filled = true;
        } else if (number != numbers_.end()) {
            if (code == 76) {
                *static_cast<int64_t*>(out) = number->second;
            } else {
                *static_cast<int*>(out) = static_cast<int>(number->second);
            }
            filled = true;
        }
    }
    Record(call);
    return filled ? 1 : 0;
}

}  // namespace TestSupport
