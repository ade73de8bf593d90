#include "cloudstream/sdcard/HistroyMediaUpload.h"

#include <cstdint>
#include <ctime>
#include <new>
#include <string>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/buffers/StreamConfigBuild.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/sdcard/Timeline.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int64_t kHistUpRetryMs = 3000;
constexpr int64_t kHistUpCheckMs = 1000;
constexpr int kHistUpOnlineChecks = 59;  // the upload starts on the check after these
constexpr int kHistUpOfflineSteps = 10;  // 1 s steps of the pause after offline and after a session
constexpr int64_t kHistUpTokenWaitMs = 50;
constexpr int64_t kHistUpStopStepMs = 50;
constexpr int64_t kHistUpStopAheadMs = 43200000LL;  // 12 h
constexpr int64_t kHistUpStopBackMs = 600000LL;     // 10 min
constexpr int kHistUpReadType = 1;  // the recorder's offline-upload reading
constexpr uint32_t kHistUpControlMedia = 1;
constexpr uint32_t kHistUpControlRecordEnd = 12;
constexpr uint32_t kHistUpSpan = 33;
constexpr uint64_t kHistUpPaceMinGapMs = 300;
constexpr uint64_t kHistUpPaceMaxGapMs = 1000;
constexpr int64_t kHistUpLongWaitMs = 5000;
constexpr int64_t kHistUpLongestEventMs = 59999;
constexpr int64_t kHistUpFaceStepMs = 100;
constexpr int64_t kHistUpFaceLongGapMs = 20000;  // faces this far apart are sent 25 s apart
constexpr int64_t kHistUpFaceLongWaitMs = 25000;
constexpr int kHistUpSmallPacket = 512;
// Room for a video configuration of full parameter sets and an audio one.
constexpr int kHistUpConfigPacket = 2 * (kStreamConfigBytes + 64);

unsigned HistUpId(const void* self) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(self)); }

// The time as local date text for the log.
std::string HistUpDate(int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm local {};
    if (!localtime_r(&seconds, &local)) return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

bool HistUpValidHandle(void* handle) { return handle && handle != reinterpret_cast<void*>(-1); }

// The host offers its recordings / the face events it keeps.
bool HistUpHasMedia(const StreamCallbackParam& host) {
    return host.pfMediaOpenCB && host.pfMediaReadCB && host.pfMediaCloseCB;
}
bool HistUpHasFaces(const StreamCallbackParam& host) {
    return host.pfEventDataOpenCB && host.pfEventDataRead && host.pfEventDataCloseCB;
}

}  // namespace

HistroyMediaUpload::HistroyMediaUpload(int channel, int days) : HistroyMediaUpload(channel, days, *ConfigData::Instance()) {}

HistroyMediaUpload::HistroyMediaUpload(int channel, int days, ConfigData& config, PlaybackLinkFactory link)
    : m_channel(channel), m_config(config), m_makeLink(std::move(link)) {
    m_uploadStartTime = Board::Clock::WallMs() - static_cast<int64_t>(days) * kDayMs;
}

HistroyMediaUpload::~HistroyMediaUpload() { Stop(); }

int HistroyMediaUpload::Start() {
    if (m_thread.Joinable()) return 1;
    SDK_LOG(2, "__start\n");
    m_link = m_makeLink ? m_makeLink() : MakeRelayUploadLink(m_config);
    m_stopRequested = false;
    if (!m_thread.Start("MEDIA_UPLOAD", 0, [this] { ThreadLoop(); })) {
        SDK_LOG(8, "create upload thread failed\n");
        m_link.reset();
    }
    return 1;
}

void HistroyMediaUpload::Stop() {
    if (!m_thread.Joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    SDK_LOG(2, "__stop\n");
    m_wake.notify_all();
    if (m_link) m_link->RequestStop();
    m_thread.Join();
    m_link.reset();
    SDK_LOG(2, "finished stop\n");
}

void HistroyMediaUpload::SlowDown() {
    int level = m_speedLevel;
    while (level > kMinSpeedLevel && !m_speedLevel.compare_exchange_weak(level, level - 1)) {
    }
}

void HistroyMediaUpload::SpeedUp() {
    int level = m_speedLevel;
    while (level < kMaxSpeedLevel && !m_speedLevel.compare_exchange_weak(level, level + 1)) {
    }
}

void HistroyMediaUpload::SetMaxSpeed() { m_speedLevel = kMaxSpeedLevel; }

int HistroyMediaUpload::SpeedFactor(int level) {
    switch (level) {
        case 0: return 16;
        case 1: return 8;
        case 2: return 4;
        case 3: return 2;
        default: return 1;
    }
}

int64_t HistroyMediaUpload::UploadStartTime() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uploadStartTime;
}

bool HistroyMediaUpload::Pause(int64_t ms) {
    if (m_stopRequested) return false;
    if (m_sleeper) {
        m_sleeper(ms);
        return !m_stopRequested;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    Board::Clock::WaitFor(m_wake, lock, ms * 1000, [this] { return m_stopRequested.load(); });
    return !m_stopRequested;
}

int HistroyMediaUpload::PollLink() {
    RelayMessage message{};
    const int polled = m_link->Poll(&message);
    if (polled > 0) ReleaseRelayMessage(&message);
    return polled < 0 ? -1 : 0;
}

void HistroyMediaUpload::CloseMedia() {
    void* handle = m_mediaHandle.exchange(nullptr);
    const StreamCallbackParam& host = m_config.CallbackParam();
    if (HistUpValidHandle(handle) && host.pfMediaCloseCB) host.pfMediaCloseCB(handle);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake.notify_all();
}

void HistroyMediaUpload::ThreadLoop() {
    while (!m_stopRequested) {
        if (!Pause(kHistUpRetryMs)) break;
        ThreadProc();
    }
    m_uploading = false;
}

void HistroyMediaUpload::ThreadProc() {
    SDK_LOG(2, "__Enter into\n");
    m_mediaHandle = nullptr;
    const StreamCallbackParam& host = m_config.CallbackParam();
    if (!HistUpHasMedia(host) && !HistUpHasFaces(host)) {
        SDK_LOG(2, "not support sdcard data upload.\n");
        return;
    }
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(static_cast<size_t>(m_config.MaxFrameLen()));
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "allocate memory failed.\n");
        return;
    }
    int count = 0;
    while (!m_stopRequested) {
        m_pauseRequested = false;
        if (!m_config.PickByIndex(m_channel)) {
            for (int i = 0; i < kHistUpOfflineSteps && Pause(kHistUpCheckMs); ++i) {
            }
            count = 0;
            continue;
        }
        if (++count > kHistUpOnlineChecks) {
            count = 0;
            RunSession(buffer.data(), static_cast<int>(buffer.size()));
            continue;
        }
        Pause(kHistUpCheckMs);
    }
    m_uploading = false;
    SDK_LOG(2, "__exit\n");
}

bool HistroyMediaUpload::OpenMedia() {
    const StreamCallbackParam& host = m_config.CallbackParam();
    if (!HistUpHasMedia(host)) return false;
    void* handle = host.pfMediaOpenCB(m_channel, kHistUpReadType, UploadStartTime(), 0);
    if (!HistUpValidHandle(handle)) return false;
    m_mediaHandle = handle;
    return true;
}

void HistroyMediaUpload::CloseFaces(void* faceHandle) {
    SDK_LOG(2, "to close handle %d\n", HistUpId(faceHandle));
    m_config.CallbackParam().pfEventDataCloseCB(faceHandle);
    SDK_LOG(2, "face handle closed\n");
}

void HistroyMediaUpload::RunSession(uint8_t* buffer, int size) {
    const StreamCallbackParam& host = m_config.CallbackParam();
    SDK_LOG(2, "main stream keeps online more than 1 minute, start to upload sdcard data now, m_uploadStarttime:%lld\n",
            static_cast<long long>(UploadStartTime()));
    void* faces = nullptr;
    if (HistUpHasFaces(host)) {
        faces = host.pfEventDataOpenCB(m_channel, 0, 0);
        if (!HistUpValidHandle(faces)) faces = nullptr;
    }
    if (!faces && !OpenMedia()) {
        SDK_LOG(2, "no sdcard data to upload.\n");
        return;
    }
    SDK_LOG(2, "open new record media %d, face %d.\n", HistUpValidHandle(m_mediaHandle) ? 1 : 0, faces ? 1 : 0);
    m_uploading = true;
    bool finished = false;
    if (m_link->Open(m_channel, "")) {
        bool framesGo = true;
        if (faces) {
            framesGo = SendFaceData(faces, buffer, size) == 1;
            CloseFaces(faces);
            faces = nullptr;
            if (framesGo && !HistUpValidHandle(m_mediaHandle) && OpenMedia()) {
                SDK_LOG(2, "open new record media %d.\n", 1);
            }
        }
        if (framesGo && HistUpValidHandle(m_mediaHandle)) {
            m_link->QueryToken(true);
            finished = FrameLoop(buffer, size);
        }
    }
    if (faces) CloseFaces(faces);
    CloseMedia();
    if (finished) {
        SendEventMsg(m_lastKeyFrameTime);
        for (int i = 0; i < kHistUpOfflineSteps && Pause(kHistUpCheckMs); ++i) {
        }
    }
    m_link->Close();
}

int HistroyMediaUpload::SendFaceData(void* faceHandle, uint8_t* buffer, int size) {
    const StreamCallbackParam& host = m_config.CallbackParam();
    const std::string deviceId = m_config.DeviceId();
    // Events are encoded into the buffer's second half.
    uint8_t* out = buffer + size / 2;
    int64_t lastFaceTime = 0;  // of the face sent last
    while (!m_stopRequested) {
        if (PollLink() < 0) return 0;
        StreamFaceEvent event{};
        if (host.pfEventDataRead(faceHandle, &event) < 0) {
            SDK_LOG(2, "pfEventDataRead finished\n");
            return 1;
        }
        const StreamFaceRecord& face = event.face;
        if (!face.pictureOut || !face.picture.data || face.picture.length <= 0) {
            SDK_LOG(2, "no jpg, drop it\n");
            continue;
        }
        int length = size - size / 2;
        // A face read from the host stands alone: it is the first of its frame.
        if (!SerializeFaceEvent(face, event.timeMs, static_cast<int>(face.seq + 1), deviceId.c_str(), out, &length)) {
            SDK_LOG(8, "serialize face event failed\n");
            continue;
        }
        if (lastFaceTime != 0 && event.timeMs > lastFaceTime) {
            const int64_t diff = event.timeMs - lastFaceTime;
            const int64_t wait = diff >= kHistUpFaceLongGapMs ? kHistUpFaceLongWaitMs
                                 : diff < kHistUpFaceStepMs  ? kHistUpFaceStepMs
                                                             : diff;
            for (int64_t waited = 0; waited < wait; waited += kHistUpFaceStepMs) {
                if (!Pause(kHistUpFaceStepMs)) return 0;
                if (PollLink() < 0) {
                    SDK_LOG(2, "%x: sleep %lldms failed\n", HistUpId(this), static_cast<long long>(wait));
                    return 0;
                }
            }
        } else if (!Pause(kHistUpFaceStepMs)) {
            return 0;
        }
        SDK_LOG(2, "send face event, size:%d, utcms:%lld, ts:%lld\n", length, static_cast<long long>(event.timeMs),
                static_cast<long long>(face.seq));
        if (!m_link->Send(out, length)) {
            SDK_LOG(8, "send data failed\n");
            return 0;
        }
        lastFaceTime = event.timeMs;
    }
    return 0;
}

bool HistroyMediaUpload::FrameLoop(uint8_t* buffer, int size) {
    const StreamCallbackParam& host = m_config.CallbackParam();
    int64_t pacingRef = Board::Clock::WallMs();
    uint64_t lastPaced = 0;  // the first frame's gap is huge: never waited for
    bool foundKey = false;
    while (!m_stopRequested && HistUpValidHandle(m_mediaHandle) && !m_pauseRequested) {
        if (PollLink() < 0) return false;
        if (!m_link->TokenValid()) {
            Pause(kHistUpTokenWaitMs);
            continue;
        }
        MediaFrameHeader frame{};
        if (host.pfMediaReadCB(m_mediaHandle, &frame) < 0 || !frame.data || frame.length == 0) {
            SendRecordEndMsg();
            SDK_LOG(2, "upload finished.\n");
            m_link->QueryToken(false);
            return true;
        }
        const int64_t utc = static_cast<int64_t>(frame.timeMs);
        if (utc <= kStreamFirstValidWallMs || utc > pacingRef) {
            SendRecordEndMsg();
            SDK_LOG(2, "pkt utcms invalid:%lld, stop upload!!!\n", static_cast<long long>(utc));
            return false;
        }
        const bool video = frame.mediaType == kMediaFrameVideo;
        const bool key = video && (frame.frameType == 'I' || frame.frameType == 'R');
        if (key) {
            if (!SendConfigData(frame)) return false;
            SDK_LOG(2, "upload key frame, pts:%d, utcms:%lld(%s), size:%d, current speed:%d\n",
                    static_cast<int>(frame.timeStamp), static_cast<long long>(utc), HistUpDate(utc).c_str(),
                    static_cast<int>(frame.length), m_speedLevel.load());
            m_lastKeyFrameTime = utc;
            foundKey = true;
        } else if (!foundKey) {
            SDK_LOG(2, "still not found sync frame,type:%d,size:%d, continue\n", frame.mediaType,
                    static_cast<int>(frame.length));
            continue;
        }
        int length = size;
        if (SetMediaPackageCmd(frame.data, static_cast<int>(frame.length), buffer, &length, frame.mediaType,
                               kHistUpControlMedia, key ? 1 : 0, kHistUpSpan, frame.timeStamp, frame.packetValue, "",
                               utc, nullptr, 0) != 0) {
            SDK_LOG(8, "SetMediaPackageCmd failed...\n");
            return false;
        }
        if (!m_link->Send(buffer, length)) {
            SDK_LOG(8, "send frame data failed,length=%d\n", length);
            return false;
        }
        if (!video) continue;
        const uint64_t gap = static_cast<uint64_t>(utc) - lastPaced;
        if (gap <= kHistUpPaceMinGapMs) continue;
        if (gap < kHistUpPaceMaxGapMs) {
            const int64_t due = static_cast<int64_t>(gap) * SpeedFactor(m_speedLevel);
            const int64_t elapsed = Board::Clock::WallMs() - pacingRef;
            if (due > elapsed && !PaceWait(due - elapsed)) return false;
        }
        lastPaced = static_cast<uint64_t>(utc);
        pacingRef = Board::Clock::WallMs();
    }
    return false;
}

bool HistroyMediaUpload::PaceWait(int64_t waitMs) {
    if (waitMs <= kHistUpLongWaitMs) return Pause(waitMs);
    // Long waits keep the connection read.
    for (int64_t left = waitMs; left > 0; left -= kHistUpCheckMs) {
        if (!Pause(left < kHistUpCheckMs ? left : kHistUpCheckMs)) return false;
        if (PollLink() < 0) return false;
    }
    return true;
}

bool HistroyMediaUpload::SendConfigData(const MediaFrameHeader& key) {
    StreamVideoConfig video{};
    StreamAudioConfig audio{};
    if (!BuildVideoConfig(key, &video) || !m_config.GetStreamConfig(0, nullptr, &audio, m_channel)) return true;
    const int64_t utc = static_cast<int64_t>(key.timeMs);
    uint8_t packet[kHistUpConfigPacket];
    int length = sizeof packet;
    // An audio configuration that cannot be encoded leaves the video one alone.
    if (!ConstructAVCfgProtobuf(&audio, &video, key.timeStamp, utc, kHistUpControlMedia, false, packet, &length)) {
        length = sizeof packet;
        if (audio.codec == 0 ||
            !ConstructAVCfgProtobuf(nullptr, &video, key.timeStamp, utc, kHistUpControlMedia, false, packet, &length)) {
            return true;
        }
    }
    if (!m_link->Send(packet, length)) {
        SDK_LOG(8, "send config data failed,tcpbuflen=%d\n", length);
        return false;
    }
    return true;
}

void HistroyMediaUpload::SendRecordEndMsg() {
    uint8_t packet[kHistUpSmallPacket];
    int length = sizeof packet;
    if (SetMediaPackageCmd(nullptr, 0, packet, &length, 0, kHistUpControlRecordEnd, 0, 0, 0, 0, "", 0, nullptr, 0) != 0) {
        SDK_LOG(8, "%x: serialize 3m stop tag error!\n", HistUpId(this));
        return;
    }
    if (m_link->Send(packet, length)) {
        SDK_LOG(2, "Record end msg is sent.\n");
    } else {
        SDK_LOG(8, "%x: cannot send 3m record stop package!\n", HistUpId(this));
    }
}

void HistroyMediaUpload::SendEventMsg(int64_t lastKeyTime) {
    if (PollLink() < 0) return;
    const StreamCallbackParam& host = m_config.CallbackParam();
    if (!host.pfEventListCB) return;
    TimelineHostRecord* events = nullptr;
    int count = 0;
    const int got = host.pfEventListCB(m_channel, &events, &count);
    if (got < 0 || count <= 0 || !events) {
        SDK_LOG(2, "no event to upload\n");
    } else {
        for (int i = 0; i < count; ++i) {
            const TimelineHostRecord& e = events[i];
            if (e.start > lastKeyTime) {
                SDK_LOG(8, "EventInfo.llstarttime is error\n");
                break;
            }
            if (e.start <= 0 || e.end <= 0 || e.end <= e.start || e.end - e.start > kHistUpLongestEventMs) {
                SDK_LOG(2, "invalid event, skip it,[%lld~%lld]\n", static_cast<long long>(e.start),
                        static_cast<long long>(e.end));
                continue;
            }
            const uint32_t startCode = ConvertLocalEventToPbEvent(e.type, true);
            const uint32_t stopCode = ConvertLocalEventToPbEvent(e.type, false);
            if (startCode == 0 || stopCode == 0) continue;
            uint8_t packet[kHistUpSmallPacket];
            int first = sizeof packet;
            if (SetMediaPackageCmd(nullptr, 0, packet, &first, 0, startCode, 0, 0, 0, 0, "", e.start, nullptr, 0) != 0)
                continue;
            int second = static_cast<int>(sizeof packet) - first;
            if (SetMediaPackageCmd(nullptr, 0, packet + first, &second, 0, stopCode, 0, 0, 0, 0, "", e.end, nullptr, 0) !=
                0)
                continue;
            if (!m_link->Send(packet, first + second)) {
                SDK_LOG(8, "send frame data failed,length=%d\n", first + second);
                break;
            }
            SDK_LOG(2, "upload event,type:%d, [%lld~%lld], [%s~%s]\n", e.type, static_cast<long long>(e.start),
                    static_cast<long long>(e.end), HistUpDate(e.start).c_str(), HistUpDate(e.end).c_str());
        }
    }
    // The list is cleared even when the walk ended early.
    if (events) {
        if (host.pfBufferFreeCB) host.pfBufferFreeCB(events);
        if (host.pfEventListResetCB) host.pfEventListResetCB(m_channel);
    }
}

int HistroyMediaUpload::StopUploadingByTime(int64_t cameraTimeMs) {
    SDK_LOG(2, "begin__, handle:%d, ipcamtime:%lld, last key:%lld\n", HistUpValidHandle(m_mediaHandle) ? 1 : 0,
            static_cast<long long>(cameraTimeMs), static_cast<long long>(m_lastKeyFrameTime.load()));
    if (HistUpValidHandle(m_mediaHandle) && (cameraTimeMs == 0 || cameraTimeMs > m_lastKeyFrameTime)) {
        m_pauseRequested = true;
        std::unique_lock<std::mutex> lock(m_mutex);
        const int64_t now = Board::Clock::WallMs();
        m_uploadStartTime = cameraTimeMs + kHistUpStopAheadMs;
        if (m_uploadStartTime > now) m_uploadStartTime = now - kHistUpStopBackMs;
        while (HistUpValidHandle(m_mediaHandle)) {
            Board::Clock::WaitFor(m_wake, lock, kHistUpStopStepMs * 1000,
                                  [this] { return !HistUpValidHandle(m_mediaHandle); });
        }
        m_pauseRequested = false;
    }
    SDK_LOG(2, "end__\n");
    return 1;
}
