// The road of one frame into a cloud session: the hand-in into the AV
// packet queue, the queue's callback, the capture of the stream
// configurations, and the intake that writes the frame once into the frame
// store and offers it to the relay list.
#include "cloudstream/session/RealStream.h"
#include "cloudstream/relay/StreamFaultInjector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/buffers/StreamBufListener.h"
#include "cloudstream/buffers/StreamConfigBuild.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/avpacket/av_packet.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kIntakeLargeFrameMargin = 1023;
constexpr int kIntakeQueueAttempts = 20;
constexpr int kIntakeVideoSpanDefault = 33;
constexpr int64_t kIntakeSlowMs = 40;
constexpr int kIntakeHostTimeSynced = 34;
constexpr int kIntakeQueryFisheye = 0;
constexpr int kIntakeHostException = 69;
constexpr int kIntakeReportUnsync = 1;
constexpr int kIntakeReportNoParamSets = 9;
constexpr uint8_t kIntakeAlawSilence = 0xD5;
// The most bytes of a frame's face unit.
constexpr int kIntakeFacePacketBytes = 10240;
// While video frames come (one handed in within this span, the send loop's
// own idle round), an audio frame's wake of the send loop waits for the
// next video frame.
constexpr int64_t kIntakeAudioWakeWaitMs = 100;

unsigned IntakeId(const void* self) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(self)); }

bool IntakeIsKeyType(uint8_t type) { return type == 'I' || type == 'R'; }

}  // namespace

int RealStream::OnStreamingEntry(void* user, MediaFrameHeader* frame) {
    RealStream* self = static_cast<RealStream*>(user);
    const int r = self->OnStreaming(frame);
    // A refused frame may end a run whose earlier frames owe the wake.
    self->m_streamBuf.SettleWakeups();
    self->SettleSendWake();
    return r;
}

void RealStream::StartStreamListener() {
    if (!m_intake.StartListener()) return;
    SDK_LOG(2, "%p[%d:%d]: start__\n", static_cast<void*>(this), m_channel, m_streamIndex);
}

void RealStream::StopStreamListener() {
    if (!m_intake.StopListener()) return;
    SDK_LOG(2, "%p[%d:%d]: stop__\n", static_cast<void*>(this), m_channel, m_streamIndex);
}

void RealStream::ReportStreamException(int code) {
    if (m_streamIndex != 0 || m_channel != 0) return;
    const StreamCallbackParam& host = config_.CallbackParam();
    if (host.pfSetConfigCB) host.pfSetConfigCB(kIntakeHostException, &code);
}

int RealStream::SetStreaming(const MediaFrameHeader* frame, int pieces) {
    if (!frame) return BROOK_ERR_BAD_ARG;
    MediaFrameHeader record = *frame;
    const int64_t now = Board::Clock::MonotonicMs();
    m_intake.NoteArrival(record.mediaType == kMediaFrameVideo, now);
    if (record.timeMs == 0) record.timeMs = static_cast<uint64_t>(Board::Clock::WallMs());
    if (!AvQueue() || !m_intake.ListenerOn()) return BROOK_ERR_NOT_STARTED;

    const bool keyI = record.mediaType == kMediaFrameVideo && record.frameType == 'I';
    bool large = false;
    const bool admitted = m_intake.Admit(keyI, static_cast<int64_t>(record.length),
                                         config_.MaxFrameLen() - kIntakeLargeFrameMargin, &large);
    if (large) {
        m_stats.InvalidateSpan();
        ReportStreamException(kStreamExceptionLargeFrame);
    }
    if (!admitted) return BROOK_ERR_FAIL;

    std::lock_guard<std::mutex> lock(m_queueWriteLock);
    // Let go meanwhile: the release holds this lock to take the queue out.
    if (!m_avQueue) return BROOK_ERR_NOT_STARTED;
    if (InjectedFrameLoss(record)) return 0;
    // With faces in the stream, a video frame carries the unit of the face
    // boxes kept for it in front of its own bytes.
    AvExtraBlock face{nullptr, 0};
    if (record.mediaType == kMediaFrameVideo && m_settings.On(SessionSettings::kFaceInStream)) {
        if (m_facePacketBuffer.empty()) m_facePacketBuffer.resize(kIntakeFacePacketBytes);
        int length = kIntakeFacePacketBytes;
        if (m_mixedThirdFace.GetFrameFacePacketBuffer(m_facePacketBuffer.data(), &length, record.timeStamp,
                                                      static_cast<int8_t>(record.codec)) == 0) {
            face = {m_facePacketBuffer.data(), static_cast<uint32_t>(length)};
        }
    }
    for (int attempt = 1; attempt <= kIntakeQueueAttempts; ++attempt) {
        const int r = av_packet_put(m_avQueue, &record, pieces, face.data ? &face : nullptr);
        if (r == 0) return 0;
        if (attempt == kIntakeQueueAttempts) {
            SDK_LOG(2, "reach max retry times, result is %d, payload %x, length %d, leave loop!\n", r,
                    IntakeId(record.data), static_cast<int>(record.length));
            break;
        }
        const int freed = ResetCurrentBufferList();
        if (freed < 1) {
            SDK_LOG(2, "all data released and result is %d, payload %x, length %d\n", freed,
                    IntakeId(record.data), static_cast<int>(record.length));
            break;
        }
    }
    SDK_LOG(2, "start to drop to next key frame!\n");
    m_intake.DropToKeyFrame();
    return BROOK_ERR_RING_FULL;
}

void RealStream::SettleSendWake() {
    if (!m_sendWakeOwed.load()) return;
    if (m_sendWakeForVideo) return;
    if (av_packet_more(m_intakeQueue.load())) return;  // the run's last frame wakes
    m_sendWakeOwed = false;
    WakeSendLoop();
}

void RealStream::WakeSendLoop() {
    if (m_frameWakeFd < 0) return;
    if (!m_sendLoopIdle.exchange(false)) return;
    const uint64_t one = 1;
    ssize_t written = ::write(m_frameWakeFd, &one, sizeof one);
    (void)written;  // a full counter already wakes
}

bool RealStream::InjectedFrameLoss(const MediaFrameHeader& frame) {
    const int64_t since = m_onlineSince;
    if (m_streamIndex != 0 || since == 0 || frame.mediaType != kMediaFrameVideo) return false;
    return m_intake.InjectedLoss(frame.frameType == 'I', (Board::Clock::WallMs() - since) / 1000);
}

int RealStream::ResetCurrentBufferList() {
    StreamBufLock lock(m_streamBuf);
    const int relay = m_relayList.GetBufferCount();
    const int p2p = m_p2pBuffer ? m_p2pBuffer->GetMaxBufferCount() : 0;
    const int save = m_rawDataSave.GetBufferCount();
    const int sd = m_sdBufferListener ? m_sdBufferListener->GetBufferCount() : 0;
    const int largest = std::max({relay, p2p, save, sd});
    SDK_LOG(2, "need reset relay %d, p2p %d,  save %d, max=%d!\n", relay, p2p, save, largest);
    if (largest < 1) return largest;
    // Every consumer holding that many frames gives some up, or a live
    // viewer's buffer (or the saver) would keep the queue full for good.
    int left = 0;
    if (relay >= largest) {
        m_relayList.ClearBuffer(false, &left);
        SDK_LOG(2, "relay %d\n", left);
    }
    if (p2p >= largest) {
        int dropped = 0;
        m_p2pBuffer->DropBuffers(largest, &dropped);
        SDK_LOG(2, "p2p %d\n", dropped);
    }
    if (save >= largest) {
        int dropped = 0;
        m_rawDataSave.ResetBuffer(false, &dropped);
        SDK_LOG(2, "save %d\n", dropped);
    }
    if (sd >= largest) {
        m_sdBufferListener->ClearBuffer(false, &left);
        SDK_LOG(2, "streambuf %d\n", left);
    }
    return largest;
}

void RealStream::ClearAllConsumerLists() {
    StreamBufLock lock(m_streamBuf);
    m_relayList.ClearBuffer(true, nullptr);
    if (m_p2pBuffer) m_p2pBuffer->ClearAllBuffers();
    m_rawDataSave.ResetBuffer(true, nullptr);
    if (m_sdBufferListener) m_sdBufferListener->ClearBuffer(true, nullptr);
}

int RealStream::OnStreaming(MediaFrameHeader* frame) {
    if (!frame || !frame->data || frame->length == 0) {
        SDK_LOG(8, "frame is empty!\n");
        ClearAllConsumerLists();
        return -1;
    }
    const bool video = frame->mediaType == kMediaFrameVideo;
    // The encoder hands in a tick's audio and video frames one after the
    // other: while video comes, the audio frame's wake is left to the video
    // frame's, and the send loop wakes once for both.
    const int64_t lastVideo = m_intake.LastArrival(true);
    m_sendWakeForVideo =
        !video && lastVideo != 0 && Board::Clock::MonotonicMs() - lastVideo <= kIntakeAudioWakeWaitMs;
    // The sub-type bits' bit 0: the encoder's configuration may have changed.
    if (frame->flags & 0x1) m_intake.SetConfigReady(video, false);
    if (video && !m_intake.ConfigReady(true) && IntakeIsKeyType(frame->frameType)) {
        SetStreamConfig(*frame);
        m_intake.SetConfigReady(true, true);
    } else if (!video && !m_intake.ConfigReady(false)) {
        SetStreamConfig(*frame);
        m_intake.SetConfigReady(false, true);
    }
    if (m_intake.ConfigReady(true) && SetExternalStreamData(frame) == 0) return 0;
    ClearAllConsumerLists();
    return -1;
}

int RealStream::SetStreamConfig(const MediaFrameHeader& frame) {
    if (frame.mediaType == kMediaFrameVideo) {
        StreamVideoConfig next{};
        BuildVideoConfig(frame, &next);
        if (frame.marker & 0x1) AddFisheyeCircle(&next);
        int version = 0;
        if (m_mediaConfig.UpdateVideo(next, &version)) {
            const StreamCallbackParam& host = config_.CallbackParam();
            if (next.paramLen == 0 && host.pfStatusReportCB) {
                host.pfStatusReportCB(kIntakeReportNoParamSets, nullptr);
            }
            SDK_LOG(2, "%x: stream restarted %d. video cfg: size=%d, type=%d, width=%d, height=%d, bitrate=%d, fps=%d.\n",
                    IntakeId(this), version, next.paramLen, next.codec, next.width,
                    next.height, next.bitrate, next.fps);
            m_stats.Restart(Board::Clock::MonotonicMs());
            m_intake.SetVideoFrameSpan(kIntakeVideoSpanDefault);
            if (next.paramLen > 0) {
                // A new stream: its rate minute and static span start afresh
                // (the queue thread owns both, as it does this call).
                m_rate.Restart();
                m_gopInfo.ResetGopState();
            }
        }
    } else {
        StreamAudioConfig audio{};
        BuildAudioConfig(frame, &audio);
        m_streamBuf.UpdateAudioConfig(audio);
        m_mediaConfig.SetAudio(audio);
        SDK_LOG(2, "%x: audio cfg: size=%d, type=%d,channel=%d, sample=%d, bitpersample=%d \n",
                IntakeId(this), audio.configLen, audio.codec, audio.channels, audio.sampleRateIndex,
                audio.bitsPerSample);
    }
    // A copy: the store is told outside the configurations' lock.
    SessionMediaConfig::Snapshot kept = m_mediaConfig.Get();
    if (frame.mediaType != kMediaFrameVideo || kept.video.paramLen > 0) {
        config_.SetStreamConfig(m_streamIndex, &kept.video, &kept.audio, m_channel);
    }
    return 1;
}

void RealStream::AddFisheyeCircle(StreamVideoConfig* video) {
    const StreamCallbackParam& host = config_.CallbackParam();
    if (!host.pfGetConfigCB) return;
    int32_t circle[4] = {0, 0, 0, 0};
    if (host.pfGetConfigCB(kIntakeQueryFisheye, circle) == 0) return;
    SDK_LOG(2, "get fisheye circle params: cx:%d, cy:%d, rx:%d, ry:%d.\n", circle[0], circle[1], circle[2],
            circle[3]);
    // The circle rides behind parameter sets, and only while it fits: alone
    // it would pass for a configuration.
    if (video->paramLen <= 0 || static_cast<size_t>(video->paramLen) + sizeof circle > sizeof video->paramSets) return;
    std::memcpy(video->paramSets + video->paramLen, circle, sizeof circle);
    video->paramLen += static_cast<int32_t>(sizeof circle);
    video->extraLen = static_cast<uint16_t>(sizeof circle);
}

UploadStatus RealStream::GetUploadFlags() {
    UploadStatus s{};
    s.onlyRecord = !IsLiveOrTail() && !m_bInQuickUpload ? 1 : 0;
    s.notify = m_uploadMode == 2 ? 1 : 0;
    int status = -1;
    int app0Valid = 0;
    m_direct.State(&status, &app0Valid);
    s.status = status == 0 ? 1 : 0;
    s.support = app0Valid ? 1 : 0;
    s.writable = m_rawDataSave.CanQuickUpload() ? 1 : 0;
    s.directData = config_.GetDirectionalMode() ? 1 : 0;
    return s;
}

void RealStream::SilenceAudio(MediaFrameHeader* frame) {
    const int32_t codec = m_mediaConfig.AudioCodec();
    if (codec == static_cast<int32_t>(av_packet_codec_fourcc(kAvCodecG726))) {
        std::memset(frame->data, 0, frame->length);
    } else if (codec == static_cast<int32_t>(av_packet_codec_fourcc(kAvCodecG711A))) {
        std::memset(frame->data, kIntakeAlawSilence, frame->length);
    }
}

void RealStream::WatchAvSync() {
    int delta = 0;
    int videoTs = 0;
    int audioTs = 0;
    if (!m_intake.WatchAvSync(m_mediaConfig.AudioCodec() != 0, &delta, &videoTs, &audioTs)) return;
    ReportStreamException(kStreamExceptionUnsync);
    const StreamCallbackParam& host = config_.CallbackParam();
    if (host.pfStatusReportCB) {
        int32_t times[2] = {videoTs, audioTs};
        host.pfStatusReportCB(kIntakeReportUnsync, times);
    }
    SDK_LOG(2, "video and audio might not be synced, delta is %dms v/a:%d/%d\n", delta, videoTs, audioTs);
}

void RealStream::AttachTag(const UploadTag& tag) {
    m_relayList.SetKeyFrameMark(tag.path);
    m_rawDataSave.TagNewestPacket(tag.path);
}

int RealStream::SetExternalStreamData(MediaFrameHeader* frame) {
    const int64_t started = Board::Clock::WallMs();
    const bool video = frame->mediaType == kMediaFrameVideo;
    m_intake.SetFisheye((frame->marker & 0x1) != 0);
    bool key = false;
    if (video) {
        m_intake.NoteVideoTs(static_cast<int>(frame->timeStamp));
        key = IntakeIsKeyType(frame->frameType);
    } else {
        m_intake.NoteAudioTs(static_cast<int>(frame->timeStamp));
    }
    WatchAvSync();

    if (static_cast<int64_t>(frame->timeMs) <= kStreamFirstValidWallMs) {
        if (key) SDK_LOG(2, "time[%lld] is invalid, drop the frame\n", static_cast<long long>(frame->timeMs));
        return -1;
    }
    if (m_intake.MarkTimeSynced() && m_streamIndex == 0 && m_channel == 0) {
        const StreamCallbackParam& host = config_.CallbackParam();
        if (host.pfSetConfigCB) host.pfSetConfigCB(kIntakeHostTimeSynced, nullptr);
        SDK_LOG(2, "%x: stream time synced...\n", IntakeId(this));
    }
    if (m_mediaConfig.ParamLen() <= 0) {
        SDK_LOG(8, "has no  video config data.\n");
        return -1;
    }

    StreamFrameDesc desc{};
    desc.mediaType = frame->mediaType;
    desc.isKey = key ? 1 : 0;
    desc.span = video ? m_intake.VideoFrameSpan() : m_intake.AudioFrameSpan();
    desc.length = static_cast<int>(frame->length);
    desc.startTime = frame->timeStamp;
    desc.seq = frame->packetValue;

    HandleStatistics(*frame);
    CheckStreamTiming(*frame);

    const int gopFrames = m_intake.CountFrame(key, video);

    if (m_settings.On(SessionSettings::kStatic)) m_gopInfo.UpdateStaticParam(desc, static_cast<int64_t>(frame->timeMs));

    const bool tokenOn = config_.GetTokenOnOff() != 0;
    const int64_t expiry = m_settings.RelayTokenExpiry();
    const bool mayReturn = !tokenOn || (expiry != 0 && expiry > Board::Clock::MonotonicMs());
    m_uploadState.UpdateUploadMode(key, GetUploadFlags(), m_settings.UploadDelaySpan(), mayReturn);
    m_uploadState.UpdateDirectWriting(m_rawDataSave.IsWriteData());
    UploadTag tag{};
    if (key && m_uploadState.TakeTagRequest(&tag)) {
        StreamBufLock lock(m_streamBuf);
        AttachTag(tag);
    }

    if (!video && m_settings.On(SessionSettings::kMute)) SilenceAudio(frame);

    if (video) CheckRateLimit(desc, started);

    if (key) {
        int width = 0;
        int height = 0;
        m_mediaConfig.VideoSize(&width, &height);
        SDK_LOG(2, "%x[%d:%d][%d*%d]: Get I external, size: %d, starttime: %u[lastaudio:%u:%d], seq: %d, frames: %d, at %lld, fisheye:%d, ipc status:%s, mute:%d\n",
                IntakeId(this), m_channel, m_streamIndex, width, height,
                static_cast<int>(frame->length), frame->timeStamp, static_cast<unsigned>(m_intake.LastAudioTs()),
                m_intake.AudioFrameSpan(), static_cast<int>(frame->packetValue), gopFrames,
                static_cast<long long>(frame->timeMs), m_intake.Fisheye() ? 1 : 0,
                m_bCanSendStream ? "on" : "off", m_settings.On(SessionSettings::kMute) ? 1 : 0);
        m_gopList.AddKeyTime(static_cast<int64_t>(frame->timeMs));
    }

    int result = -1;
    SessionMediaConfig::Snapshot kept = m_mediaConfig.Get();
    {
        StreamBufLock lock(m_streamBuf);
        StreamPacket* packet = m_streamBuf.GetWriteStreamBuffer(frame, desc, key ? &kept.video : nullptr,
                                                                key ? &kept.audio : nullptr, kept.version);
        if (packet) {
            int dropped = 0;
            m_relayList.RecallWriteBuffer(packet, desc, &dropped);
            if (dropped > 0) NotifyFrameDropped();
            m_sendWakeOwed = true;
            if (m_relayList.GetBufferCount() == 0) {
                m_relayList.ClearBuffer(true, nullptr);
                if (m_p2pBuffer) m_p2pBuffer->ClearAllBuffers();
                m_rawDataSave.ResetBuffer(true, nullptr);
                if (m_sdBufferListener) m_sdBufferListener->ClearBuffer(true, nullptr);
            } else {
                if (m_p2pBuffer) m_p2pBuffer->RecallWriteBuffer(packet, desc);
                if (m_sdBufferListener) m_sdBufferListener->RecallWriteBuffer(packet, desc, nullptr);
                m_rawDataSave.RecallWriteBuffer(packet, desc);
            }
            m_streamBuf.ReleaseIfUnused(packet);
            result = 0;
        }
        if (m_uploadState.UpdateTag(desc, static_cast<int64_t>(frame->timeMs), &tag)) AttachTag(tag);
    }
    // The send decision takes the store's lock itself, so the controllers
    // are fed after it is left.
    const bool watch = m_settings.On(SessionSettings::kAudioFirst) || m_bBitrateCtrl;
    const bool sending = watch && SendingLiveOverRelay();
    const int span = watch ? m_relayList.GetBufferedSpan() : 0;
    UpdateAudioFirstDetect(sending, span);
    UpdateBitrateDetect(sending, span);
    SettleSendWake();
    const int64_t spent = Board::Clock::WallMs() - started;
    if (spent > kIntakeSlowMs) {
        SDK_LOG(2, "%x: spend %lld(ms) to process streaming data, llipcamtime=%lld, frame size:%d\n",
                IntakeId(this), static_cast<long long>(spent), static_cast<long long>(frame->timeMs),
                static_cast<int>(frame->length));
    }
    return result;
}

void RealStream::NotifyFrameDropped() {
    m_quality.NotifyFrameDropped(m_settings.On(SessionSettings::kAudioFirst), m_bBitrateCtrl != 0);
}

bool RealStream::SendingLiveOverRelay() {
    const bool live = IsLiveOrTail() || !m_settings.On(SessionSettings::kStatic) || !m_gopInfo.IsStatic();
    return live && m_mediaConfig.ParamLen() > 0 && CanSendMedia() && m_bOnline &&
           m_uploadState.Path() == kUploadPathRelay;
}

void RealStream::UpdateAudioFirstDetect(bool sending, int spanMs) {
    m_quality.UpdateAudioFirstDetect(m_settings.On(SessionSettings::kAudioFirst), sending, spanMs);
}

void RealStream::UpdateBitrateDetect(bool sending, int spanMs) {
    m_quality.UpdateBitrateDetect(m_bBitrateCtrl != 0, sending, spanMs);
}

// The next frame of the relay list for the send loop, encoded into out at
// *length (which grows by what was written): a key frame behind its AV
// configuration. 1, or 0 when encoding failed.
int RealStream::GetBufferedFrame(bool newestKey, bool* keyWait, BufferedFrame* frame, uint8_t* out,
                                 int* length, int capacity, int64_t recordStart) {
    *frame = BufferedFrame{};
    StreamBufLock lock(m_streamBuf);
    int status = 0;
    StreamPacket* packet = m_relayList.GetReadBuffer(&status, 0, newestKey ? kReadStartAtNewestKey : 0, 0);
    // Under the store's lock: a frame written after this look finds the
    // loop idle and wakes it.
    m_sendLoopIdle = packet == nullptr;
    if (!packet) return 1;
    int result = 1;
    StreamFrameInfo info{};
    if (!m_streamBuf.GetPktBufferPacket(packet, &info) || !info.payload || info.length <= 0) {
        *keyWait = true;
    } else if (*keyWait && !info.isKey) {
        // Skipped until the next key frame.
    } else {
        StreamVideoConfig video{};
        StreamAudioConfig audio{};
        int version = 0;
        bool send = true;
        if (info.isKey) {
            if (!m_streamBuf.GetPacketAVConfig(packet, &video, &audio, &version)) {
                *keyWait = true;
                send = false;
            } else {
                *keyWait = false;
                frame->savemodeChanged = m_intake.NoteKeyUploadMark(info.uploadMark);
            }
        }
        const int64_t ipcamtime = info.cameraTime ? info.cameraTime : (info.record ? static_cast<int64_t>(info.record->timeMs) : 0);
        uint32_t event = 0;
        if (send) event = static_cast<uint32_t>(UpdateRecordStatus(info.isKey != 0, ipcamtime));
        if (send && m_events.SpecialStorage() && recordStart != 0 && info.isVideo && ipcamtime < recordStart) {
            SDK_LOG(2, "drop startPts %lld, utcms %lld.\n", static_cast<long long>(recordStart),
                    static_cast<long long>(ipcamtime));
            *keyWait = true;
            send = false;
        }
        // In audio-first mode only key frames and audio go out.
        if (send && m_quality.LeaveOut(m_settings.On(SessionSettings::kAudioFirst), info.isKey != 0,
                                       info.isVideo != 0)) {
            send = false;
        }
        // Only the groups the relay path holds are sent.
        if (send && m_intake.KeyUploadMark() == kUploadPathRelay) {
            if (info.isKey) {
                int cfgLength = capacity - *length;
                if (!ConstructAVCfgProtobuf(&audio, &video, info.startTime, ipcamtime, event,
                                            video.extraLen != 0, out + *length, &cfgLength)) {
                    SDK_LOG(8, "%x: serialize video config error!\n", IntakeId(this));
                    result = 0;
                } else {
                    *length += cfgLength;
                    frame->audioConfig = audio.codec != 0;
                }
            }
            std::string talk;
            if (info.isKey) talk = config_.GetAudioTalkSource();
            int frameLength = capacity - *length;
            const uint32_t span = info.endTime > info.startTime ? info.endTime - info.startTime : 0;
            if (SetMediaPackageCmd(info.payload, info.length, out + *length, &frameLength,
                                   info.isVideo ? 2 : 1, event, info.isKey ? 1 : 0, span, info.startTime,
                                   info.seq, talk.empty() ? nullptr : talk.c_str(), ipcamtime, nullptr,
                                   info.isKey ? 1 : 0) != 0) {
                SDK_LOG(8, "%x: serialize video/audio frame error.\n", IntakeId(this));
                result = 0;
            } else {
                *length += frameLength;
                frame->produced = true;
                frame->isKey = info.isKey != 0;
                frame->isVideo = info.isVideo != 0;
                frame->startTime = info.startTime;
                frame->seq = info.seq;
                frame->cameraTime = ipcamtime;
            }
        }
    }
    m_relayList.ReleaseReadBuffer(packet);
    m_link.Sending().framePending = 1;
    return result;
}

// The SD-card recorder's buffer: one listener over the frame store per
// session. The pointer is set and cleared under the store's lock, which
// the intake holds while it offers a frame; the listener's thread is
// stopped outside that lock.
void* RealStream::AttachStreamBufferCb(const char* name, StreamBufferFrameCb callback, bool staticFlag) {
    std::lock_guard<std::mutex> attach(m_sdAttachLock);
    StreamBufListener* listener = nullptr;
    {
        StreamBufLock lock(m_streamBuf);
        listener = m_sdBufferListener;
    }
    if (!listener) {
        listener = new StreamBufListener(m_settings.On(SessionSettings::kStatic) && staticFlag ? &m_gopInfo : nullptr, &faults_);
        listener->Start(&m_streamBuf, callback);
        StreamBufLock lock(m_streamBuf);
        m_sdBufferListener = listener;
    }
    SDK_LOG(2, "attach stream buffer for:[%s], handle:%p\n", name ? name : "", static_cast<void*>(listener));
    return listener;
}

bool RealStream::IsStreamBufferHandle(const void* handle) {
    StreamBufLock lock(m_streamBuf);
    return handle && handle == m_sdBufferListener;
}

int RealStream::DetachStreamBufferCb(void* handle) {
    std::lock_guard<std::mutex> attach(m_sdAttachLock);
    StreamBufListener* listener = nullptr;
    {
        StreamBufLock lock(m_streamBuf);
        if (!handle || handle != m_sdBufferListener) {
            SDK_LOG(8, "invalid handle:%p, local:%p\n", handle, static_cast<void*>(m_sdBufferListener));
            return BROOK_ERR_NO_SESSION;
        }
        listener = m_sdBufferListener;
        m_sdBufferListener = nullptr;
    }
    SDK_LOG(2, "detach stream buffer handle:%p\n", handle);
    listener->Stop();
    delete listener;
    return 0;
}

int RealStream::SetStreamBufferCB(void* handle, bool on) {
    StreamBufLock lock(m_streamBuf);
    if (!handle || handle != m_sdBufferListener) {
        SDK_LOG(8, "invalid handle:%p, local:%p\n", handle, static_cast<void*>(m_sdBufferListener));
        return BROOK_ERR_NO_SESSION;
    }
    m_sdBufferListener->SetStreamBufferCB(on);
    return 0;
}

int RealStream::GetLiveStreamInfo(void* out, bool keep) {
    if (m_mediaConfig.ParamLen() <= 0) {
        SDK_LOG(2, "%x: videohdrsize is 0\n", IntakeId(this));
        return 0;
    }
    if (!keep) {
        StreamBufLock lock(m_streamBuf);
        if (m_p2pBuffer) m_p2pBuffer->ClearAllBuffers();
    }
    const uint32_t marker = kLiveStreamMarker;
    std::memcpy(out, &marker, sizeof marker);
    return static_cast<int>(sizeof marker);
}

int RealStream::GetP2PLiveData(void* handle, uint8_t* buffer, int length) {
    if (m_rate.Limited()) return BROOK_ERR_RATE_LIMIT;
    P2pBuffer* p2p = LiveBuffer();
    return p2p ? p2p->GetP2PData(handle, buffer, length, nullptr, 0) : 0;
}

// The video rate of closed minutes against the host's limit (running
// setting 9). Rates are kbit/s of 1024 bits over a nominal minute.
void RealStream::CheckRateLimit(const StreamFrameDesc& desc, int64_t wallMs) {
    int rate = 0;
    if (!m_rate.AddVideo(static_cast<int>(desc.length), desc.isKey != 0, wallMs, &rate)) return;
    // The limit is read outside the watch's lock: it looks at the events.
    const int limit = RateLimitNow(wallMs);
    SDK_LOG(2, "current video rate:%d kbps, limit max:[dynamic:%d][static:%d], memory:%lld\n", rate,
            limit, m_rate.GetLimits().staticBps, 0LL);
    m_rate.Judge(limit, m_bOnline != 0);
}

int RealStream::RateLimitNow(int64_t wallMs) {
    // A motion event that ended longer than the window ago: the static
    // limit; one that is on or never ended keeps the dynamic one.
    const SessionRateWatch::Limits limits = m_rate.GetLimits();
    const int64_t window = static_cast<int64_t>(limits.windowSeconds) * 1000;
    if (m_events.EndedBefore(0, wallMs, window)) return limits.staticBps;
    return limits.dynamicBps;
}
