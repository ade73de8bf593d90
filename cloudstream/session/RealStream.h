// The cloud session: one object per (stream index, channel). It owns the
// session's frame store and relay read list, the GOP bookkeeping, the
// talk-back FIFO and the events side's objects, and two threads: the write
// thread "REAL_WRITPROC" (renamed "STREAMMGR"), which keeps one relay
// connection alive, logs in, runs the server rounds and sends, and the
// event thread "CHECK_EVENT".
//
// The relay connection belongs to one write-thread run: the thread creates
// it and deletes it when it leaves, under the link's lock (SessionLink),
// and other threads reach it (to stop it) only under that lock. Flags that
// other threads set are atomics. Every wait runs on the clock seam and ends
// as soon as a stop is asked for, so a stop returns with the seam held
// still.
//
// Results: the library's codes (brook_stream.h) where an operation returns
// one; 0 or -1 for the loop steps, as their callers test them.
//
// Threads. host: the core's callers through Brook_Stream_* and the encoder
// thread through SetStreaming. intake: "av_packet_process", the AV packet
// queue's thread (OnStreaming), or the encoder's thread in SetStreaming
// when its hand-in finds the queue idle (the queue hands on inline; never
// both at once, so the intake's state has one owner at a time). write:
// "REAL_WRITPROC". event:
// "CHECK_EVENT". uploader: the raw-data and direct uploaders' threads
// (RawDataCallback).
//
// Lock order: a thread takes these locks top to bottom only. The first two
// are ranked (SessionLock.h), the next four plain.
//   1 m_releaseLock            host: the release of the uploaders, P2P
//                              buffer, history upload, frame lists and AV
//                              queue (ReleaseResources and the destructor;
//                              nothing under it takes it again)
//   2 m_directLock             host: the direct modules on and off; the
//                              saver's thread, which a stop joins under it,
//                              never takes it
//   m_sdAttachLock             host: the SD-card buffer attached, detached
//   m_queueWriteLock           host: the hand-in to the AV queue, the queue
//                              pointer (the release takes it out under this
//                              lock), the injected frame loss and the face
//                              unit buffer (the partner-face queue's own
//                              leaf lock is taken under it); an inline
//                              intake runs under it, so every lock below
//                              may be taken under it
//   frame store (StreamBufLock) intake, write, host: the relay list, the
//                              consumer lists, m_sdBufferListener and the
//                              P2P buffer pointer
//   m_stateLock                host, write: the server's action setting,
//                              the batch pictures, the partner faces, the
//                              last door-bell status (whose packet is
//                              queued in m_commands under it); held over
//                              them only
// then the member objects' locks, each a RankedMutex (SessionLock.h) whose
// rank a debug or ThreadSanitizer build checks on every take:
//    5 m_direct       SessionDirect       owner write (the host lets go on
//                     release): the direct uploader and its provider type,
//                     the card's history upload; every call into them under
//                     the lock (the intake's per-frame state, the saver's
//                     closed files)
//   10 m_talk         SessionTalk         owner write: the talk-back switch
//                     and FIFO, the relay talk and its ends (the store's
//                     and the player's buffer locks under it)
//   20 m_mediaConfig  SessionMediaConfig  owner intake: the video and audio
//                     configurations and the video version
//   30 m_pictures     SessionPictures     owner write: the live thumbnail
//                     and the picture answer (server command 43)
//   40 m_rate         SessionRateWatch    owner intake: the video rate
//                     minutes, the limits, the limited state and its notice
//   -- m_quality      SessionQuality      owner intake, lock-free: the
//                     bitrate controller and the audio-first manager; the
//                     write thread reads the mode (atomic) and keeps its
//                     own copy of it
//   -- m_stats        SessionStatistics   owner intake: the rate counters
//                     and frame interval; the event thread reads and
//                     resets them under its leaf lock; m_online likewise
//                     for the write thread's online statistics
//   50 m_events       SessionEvents       owner host (starts and stops;
//                     the write thread marks them sent, the event thread
//                     ends pulses): the event slots, their record
//                     durations and intervals, the action images, the
//                     resend times of motion and sound; lock-free beside
//                     them the call and its answer watch, the events'
//                     and live's finish time, and the event thread's own
//                     state (P2P viewers and mark, idle notice, media watch)
//   60 m_records      SessionRecords      owner write: the record window
//                     (moved by the events under their lock), the
//                     recording flag, the static tracking of the SD-card
//                     recorder's queries (the GOP record's lock under it)
//   70 m_intake       SessionIntake       owner intake: the hand-in's drop
//                     to the next key frame and injected loss window
//                     (taken under m_queueWriteLock), the arrival times,
//                     the configuration flags, GOP count and a/v sync
//                     watch, the upload path of the last group sent
//   80 m_commands     SessionCommands     owner write: the queued
//                     message-command packets, the profile commands'
//                     websocket flag and ids, the daylight-saving query
//                     and the event URL, the web-interface request ids,
//                     the host's device record, the restore's relay
//   90 m_settings     SessionSettings     owner host: the host's stream
//                     parameters (SetStreamParam replaces the record whole,
//                     the mute and face-in-stream keys change one field);
//                     the intake, write and event threads read a copy or
//                     the switches' atomic word, never the record itself;
//                     lock-free beside them the server's values (keep-alive
//                     spans, upload delay, relay token expiry: write)
//   95 m_link        SessionLink         owner write (others only to stop
//                     it, cut its next connect short, ask whether it is
//                     connected, or wait and wake): the connection, made
//                     and deleted under the lock; the lock and wake-up all
//                     the session's waits share (the write thread's pause,
//                     the event thread's rounds, the message senders' and
//                     a stop's waits); the send loop's own state (frame
//                     pending, in-send mark, network retries, the last GOP
//                     and frame sent, the pause's end, the connection
//                     count, the last upload-mode notice). Nothing ranked
//                     is taken under it.
//   m_usageImage     UsageImage          owner write (the host queues):
//                     the usage images waiting; a plain mutex held over
//                     the queue only, nothing taken under it
// m_relayQos (StreamQos, owner write) keeps a plain leaf lock over the
// record its timer thread and the write thread share.
// shared_ (SessionShared) holds what the process's sessions share, all
// atomics: the a/v sync watch's run and report time, the audio frame
// span, the last video frame's time, the pacing of card thumbnails and AI
// data steps, and the request ids' counter.
// A member object calls nothing of the session under its lock; the host's
// snapshot for an event's action image is taken before the slots' lock.
//
// Still to become member objects, by owner: the send loop's flags that
// other threads set (online, quick upload and reconnect, network change,
// record-end flag; atomics beside the link); the rest of commands and messages
// (message lists, profile commands, query fields: write); and the places
// the remaining features fill: the rest of QoS and bitrate, the raw-data
// saver and relay, P2P. The face and AI data's kept items (a send that
// failed) are the write thread's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "cloudstream/session/EventsSide.h"
#include "cloudstream/buffers/MsgLists.h"
#include "cloudstream/buffers/PacketListManager.h"
#include "cloudstream/buffers/ScratchBytes.h"
#include "cloudstream/connection/ProxyServerManager.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/buffers/StreamBufMgr.h"
#include "cloudstream/config/StreamConfig.h"
#include "cloudstream/buffers/StreamGopInfo.h"
#include "cloudstream/buffers/StreamSendGap.h"
#include "cloudstream/buffers/TalkBuffers.h"
#include "cloudstream/session/SessionCommands.h"
#include "cloudstream/session/SessionDirect.h"
#include "cloudstream/session/SessionEvents.h"
#include "cloudstream/session/SessionIntake.h"
#include "cloudstream/session/SessionLink.h"
#include "cloudstream/session/SessionMediaConfig.h"
#include "cloudstream/session/SessionPictures.h"
#include "cloudstream/quality/QosCollector.h"
#include "cloudstream/session/SessionQuality.h"
#include "cloudstream/session/SessionStatistics.h"
#include "cloudstream/session/SessionRateWatch.h"
#include "cloudstream/session/SessionRecords.h"
#include "cloudstream/session/SessionSettings.h"
#include "cloudstream/session/SessionShared.h"
#include "cloudstream/session/SessionTalk.h"
#include "cloudstream/session/UsageImage.h"
#include "cloudstream/session/UploadState.h"
#include "cloudstream/include/brook_stream.h"
#include "cloudstream/sdcard/HistroyMediaUpload.h"

class CAudioTalk;
class ConfigData;
class ConnectMgr;
class RelayPlaybackMgr;
class RelayIpMgr;
class StaticTagManager;
class StreamBufListener;
class StreamFaultInjector;
struct AvPacketQueue;
struct cg_thread;
namespace BrookStream {
class IWorkLogManager;
}

class RealStream {
   public:
    // The product's store, relay cache, work logs 1 and 0, fault injector
    // and shared marks.
    RealStream();
    // deviceLog: work log 0, whose lines the rounds send beside work log 1's;
    // talkPlayer: the talk-back player (the product's when null);
    // staticEngine: the static engine, kept by the caller (an own one when null);
    // shared: what the process's sessions share (the product's when null).
    RealStream(ConfigData& config, RelayIpMgr& cache, BrookStream::IWorkLogManager* workLog,
               StreamFaultInjector& faults, BrookStream::IWorkLogManager* deviceLog = nullptr,
               CAudioTalk* talkPlayer = nullptr, StaticTagManager* staticEngine = nullptr,
               SessionShared* shared = nullptr);
    virtual ~RealStream();
    RealStream(const RealStream&) = delete;
    RealStream& operator=(const RealStream&) = delete;

    // --- lifecycle ------------------------------------------------------
    void Init(int streamIndex, int channel);
    void Start();
    void StartRelay(const StreamAppConfig& app);
    void StartProxy(const StreamAppConfig& app);
    void StartWriteProc();
    void CheckStartLiveThread();
    void StopWriteProc();
    void StopCommon(bool releaseP2p);
    void ReleaseStreamResource();
    void SwitchDirectModules(bool on);
    void NetworkStatusChange();
    void PrintDiffParams(const StreamParam& next, const StreamParam& current);

    // --- live media intake -------------------------------------------------
    // Hands one frame to the session's AV packet queue (pieces: the payload
    // is a MediaFramePieces list); 0, -5997 without queue or listener,
    // -5984 on entering a drop to the next key frame, -1 while dropping.
    int SetStreaming(const MediaFrameHeader* frame, int pieces);
    // The queue's callback: configuration capture and intake; 0 taken, -1 not.
    int OnStreaming(MediaFrameHeader* frame);
    int SetStreamConfig(const MediaFrameHeader& frame);
    // Writes the frame once into the frame store and offers it to the
    // consumer lists; 0, or -1 when refused.
    int SetExternalStreamData(MediaFrameHeader* frame);
    // Frees queue space: drops the oldest group of the fullest lists; the
    // largest frame count found (0: nothing to free).
    int ResetCurrentBufferList();
    void ClearAllConsumerLists();
    void StartStreamListener();
    void StopStreamListener();
    // Host code 69 with the sub-code, from stream 0 on channel 0 only.
    void ReportStreamException(int code);
    // What GetBufferedFrame produced.
    struct BufferedFrame {
        bool produced;
        bool isKey;
        bool isVideo;
        uint32_t startTime;
        uint32_t seq;
        int64_t cameraTime;
        bool savemodeChanged;  // the groups read went from the relay path to the direct one
        bool audioConfig;      // a key frame: its configuration went out with the audio one
    };
    // The next frame of the relay list (from the newest key frame when
    // asked), encoded into out at *length (a key frame behind its AV
    // configuration); keyWait skips frames up to the next key frame.
    // 1, or 0 when encoding failed.
    // recordStart: the event recording's start; older video is dropped.
    int GetBufferedFrame(bool newestKey, bool* keyWait, BufferedFrame* frame, uint8_t* out,
                         int* length, int capacity, int64_t recordStart = 0);
    UploadStatus GetUploadFlags();
    // The SD-card recorder's buffer (created once; a second call returns
    // it); -5996 for any handle that is not the attached one.
    void* AttachStreamBufferCb(const char* name, StreamBufferFrameCb callback, bool staticFlag);
    int DetachStreamBufferCb(void* handle);
    int SetStreamBufferCB(void* handle, bool on);
    bool IsStreamBufferHandle(const void* handle);
    // With a video configuration: the marker word 0xF8FF0000 into out (4
    // bytes) and 4, the P2P live buffers emptied unless keep; else 0.
    int GetLiveStreamInfo(void* out, bool keep);
    // The next P2P live packet of a play handle: -5968 while rate-limited,
    // 0 without a P2P buffer.
    int GetP2PLiveData(void* handle, uint8_t* buffer, int length);
    enum : uint32_t { kLiveStreamMarker = 0xF8FF0000u };
    bool DroppingToKeyFrame() const { return m_intake.DroppingToKeyFrame(); }
    int LargeFrameCount() const { return m_intake.LargeFrameCount(); }
    int UnsyncCount() const { return m_intake.UnsyncCount(); }
    bool RateLimited() const { return m_rate.Limited(); }
    // The rate limit that applies at a wall time: static once motion has
    // been over for the limit's window, else dynamic.
    int RateLimitNow(int64_t wallMs);
    int VideoConfigVersion();

    enum { kStreamExceptionClock = 11, kStreamExceptionLargeFrame = 15, kStreamExceptionUnsync = 16, kStreamExceptionSaver = 19 };

    // --- stream statistics and status reports -------------------------------
    // Intake: a frame's rates, frame interval (code 8 below 5 fps) and, with
    // the host's diagnostic callback, its timing (codes 2 to 5).
    void HandleStatistics(const MediaFrameHeader& frame);
    void CheckStreamTiming(const MediaFrameHeader& frame);
    // "CHECK_EVENT": the status report (work log "dsts"/"status"), the
    // stream report ("srel"/"stream") and the connection report (codes 13,
    // 14). Without write they only clear their counters.
    void ReportStatus(bool videoMissing, bool audioMissing, bool write);
    void ReportStreamRates(int64_t elapsedMs, bool write);
    void ReportConnectionState();
    // "recqos": the direct-upload path's counters of the period, written
    // only when it spent time writing; the counters are reset either way.
    void ReportDirectUploadQos(bool write);
    int VideoFrameSpan() const { return m_intake.VideoFrameSpan(); }

    // --- recording marks and live -------------------------------------------
    // 1 when a frame of wall time timeMs is to be recorded (continuous
    // recording, or inside an event's record window); the window's start
    // into *start when given.
    int StartRecord(int64_t timeMs, int64_t* start, bool force);
    int IsInEventWindow(int64_t timeMs, int64_t* start, bool force);
    // The frame's recording flag: 1 recorded, 0 not, 2 not recorded while
    // live viewing in event-only mode.
    int UpdateRecordStatus(bool key, int64_t timeMs);
    void SetEventRecordPts(bool start, int64_t timeMs);
    // The end-of-round record-end tag; 1, or 0 when it could not be sent.
    int SendEventEndTag(bool inSend);
    // The record-end flag of a GOP; 1, or 0 when it could not be sent.
    int SendRecordEndFlag(uint32_t gopStart, int64_t gopTime);
    // One type-0 marker with an event code; 1, or 0 when encoding failed.
    int SendSpecifiedEvent(int code, int64_t timeMs);
    // A frame about to be sent (encoded at out, *length bytes, capacity
    // bytes of room): a pending static-period change is put before it as a
    // marker (101 became static, 102 ended) and *length grows. 1, or 0 when
    // the marker could not be encoded or does not fit.
    int CheckStaticTag(const BufferedFrame& frame, uint8_t* out, int* length, int capacity);
    // The static state for the host and the SD-card recorder (0 without
    // static support).
    int IsStaticScene();
    int64_t GetLastStaticTime();
    void SetStaticStatus(int state);
    // Whether a key frame of timeMs starts (out[0] 1) or lies inside (2) a
    // static period, with its span in out[1]; reset restarts the tracking.
    // 0, or -5988 for time 0 or no out record (out left alone).
    int CheckStaticByKey(int64_t timeMs, bool reset, int32_t out[3]);
    // The round's storage-index step: the oldest pending entry is sent
    // every 20 s until the server confirms it, and dropped after 6 tries.
    // 0, or -1 when the send failed.
    int CheckSendIndexInfo(uint8_t* buffer, int size);
    // 1 when media may go to the relay now.
    int CanSendMedia();
    // --- direct storage -------------------------------------------------------
    // The one callback of the raw-data saver, the direct uploader and the
    // raw-data relay (codes of RawDataCode; user is the session).
    static void RawDataCallback(int code, void* data, void* user);
    // A direct upload's result: indexed and done, or handed to the relay.
    void OnRawFileUploaded(int code, const RawUploadResult* upload);
    // Keeps the storage index of an uploaded file for the server: 1 stored
    // (or left out by the send gap), 0 not.
    int StoreIndexInfo(const RawUploadResult* upload, const RawFileInfo* file, bool image);
    // A storage check waits to be told to the server (first: code 104's).
    bool StorageInfoPending(bool first) const;
    int RawRelayFileCount() const { return m_rawRelayFiles.load(); }
    void HandleLive(bool on);
    void UpdateEventAndLive(int64_t ms);
    bool LiveActive() const { return m_bLiveActive != 0; }
    bool Recording() const { return m_records.Recording(); }
    int64_t LiveCheckSpan() const { return m_liveCheckSpan; }
    int64_t LiveCombineSpan() const { return m_liveCombineSpan; }
    int DirectStorageEvent() const { return m_directStorageEvent; }
    using EventSlot = SessionEvents::Slot;
    // --- pictures -------------------------------------------------------------
    // The live thumbnail the server may ask for: 0, -5992 above 261632
    // bytes; a picture within 6 s of the stored one is kept out.
    int SetThumbnail(const void* picture, int size);
    // Copies the stored thumbnail when it fits; its length, else 0.
    int GetThumbnail(void* buffer, int size) { return m_pictures.GetThumbnail(buffer, size); }
    bool LiveThumbRequested() const { return m_pictures.LiveThumbRequested(); }
    // A batch picture of an AI event (queued until its start went out):
    // the queue's result, -5988 negative type, -5994 above 1000, -5955 the
    // event has not started (or has no slot).
    int PushEventBatchPicInfo(int type, const BatchPictureInfo* info);
    // The batch-picture queue; null until the first batch.
    EventBatchPicture* EventBatches();
    // The partner face packets and the current frame's face boxes.
    MixedThirdFace& MixedFaces() { return m_mixedThirdFace; }
    // A panorama picture to the client named in the JSON text ("deviceid")
    // as ipcam command 3: 0, -5988 no picture, -5990 not encoded, -5978 not
    // sent.
    int SetPanoPicture(const void* picture, int length, int value1, int value2, const char* client);
    // The ipcam command 3 packet of a panorama picture: the 16-byte header
    // (103, value1, value2, length; big-endian) and the picture; false when
    // it could not be encoded.
    static bool BuildPanoPacket(const void* picture, int length, int value1, int value2, const char* clientId,
                                std::vector<uint8_t>* packet);
    // A client's request for event thumbnails from the card (start 1) or
    // its end: the thumbnail queue's result, -1 without queue or request.
    int ReqEventThumb(const EventThumbRequest* request);
    // The round's step: the next requested thumbnail to its client, at
    // most one per 200 ms; 1, or 0 when the send failed.
    int CheckSendSDCardEventThumb();
    // The 104 packet of an event's thumbnail (its result -5953 when the
    // host cannot give it); false when no packet could be built.
    bool GetEventThumb(const std::string& client, int64_t eventId, std::vector<uint8_t>* packet);
    // Server command 43: the server's answer to a picture event.
    bool PictureResponse(int* errorCode, std::string* pictureId, int* cmdId) {
        return m_pictures.PictureResponse(errorCode, pictureId, cmdId);
    }
    // --- events -------------------------------------------------------------
    // An event of the camera or the session: actions 0 start, 2 pulse
    // start, 1 stop, 100 pause, 101 resume. 0, or -5988 negative type,
    // -5994 type above 1000, -5993 sending off, -1 call event offline,
    // -5956 a call already open.
    // The partner authorisation query of a server round: whether one is due
    // (3 pending: at once; else needed or 1..2 pending, at most once a
    // minute), and sending it; 0 sent, -1 failed.
    bool CommonThirdEventDue();
    int CommonThirdEventAuth();
    void HandleThirdEventAuth(const MsgInfo& info);
    // An AI detection result for the partner reporter (a start of its type);
    // the reporter's result, or -5993 while sending is off.
    int PushAiDetectInfo(int type, int64_t timeMs);
    int SetEvent(int type, int action, int64_t timeMs, int notify, int mode, const StreamEventInfo* trigger,
                 int value, const char* extra);
    int SetEvent(int type, int action, int64_t timeMs) {
        return SetEvent(type, action, timeMs, 0, 0, nullptr, 0, nullptr);
    }
    // The code a slot's start or end is sent with (0: not sent).
    uint32_t GetEventCode(int type, bool start);
    bool UsesActionSetting(int type);
    // 1 when the server's action setting asks for an image with the start
    // (or stop) of the event type; its purpose into *purpose.
    int ImageUploadByAction(int type, bool start, std::string* purpose);
    // The host's snapshot for the slot, taken with the event's own time,
    // into image (left empty when the host gives none).
    void TakeActionImage(int type, bool active, int64_t timeMs, std::vector<uint8_t>* image);
    void CreateAbnBuffer(int type, const ThirdEventPicInfo& picture);
    void DestroyAbnBuffer(int type);
    // The round's event messages into out (*length: room in, bytes out);
    // false when an encoding failed.
    bool ConstructEventData(uint8_t* out, int* length);
    void CheckPulseEvent();
    void CheckStopEvent();
    void ResetEventStatus();
    void StopAllEvent(bool freeImages);
    int CountLongEvents();
    int ActiveEventCount() const { return m_events.ActiveCount(); }
    // The host's call answer (running configuration 45): the open call
    // ends; value 1 arms the answer watch and queues message command 12.
    int OnCallAnswer(int value);
    // Message command 12 into the round's queued packets, while online and
    // while the queue has room; true when queued.
    bool QueueCallMessage();
    bool CallAnswerArmed() const { return m_events.CallAnswerArmed(); }
    // The wake-up notification's event id and type (1 ring, 2 PIR): the
    // first event message after it carries that id for a matching event.
    void SetWakeupNotice(int eventId, int type) {
        m_wakeupType = type;
        m_wakeupEventId = eventId;
    }
    void SetCanUseNewEvent(bool on) { m_bCanUseNewEvent = on ? 1 : 0; }
    // The partner event reporter and the authorisation queries still owed.
    CommonThirdEvent& PartnerEvents() { return m_commonThirdEvent; }
    int ThirdAuthPending() const { return m_thirdAuthNum.load(); }
    // The slot of an event type (0..49), for the events side and tests.
    EventSlot Slot(int type) const { return m_events.Get(type); }
    void SetSlot(int type, const EventSlot& slot) { m_events.Set(type, slot); }
    int64_t RecordStartPts() const { return m_records.WindowStart(); }
    int64_t RecordStopPts() const { return m_records.WindowStop(); }

    // --- face, AI and heat-map data ------------------------------------------
    // The round's face, recognised-face, partner-face, batch and heat-map
    // steps (the write thread's). Buffers: room of half the maximum frame
    // length or more. CheckFaceRecog and CheckSendAIData: 0, or -1 when a
    // send failed; the item being sent is then kept and goes first on the
    // next connection. The round's buffer is sized by the first step that
    // has something to send (FacesRoom): most rounds have nothing.
    void CheckFaceEvent(std::vector<uint8_t>* buffer);
    int CheckFaceRecog(std::vector<uint8_t>* buffer);
    int CheckSendAIData();
    void CheckHeatMapEvent(std::vector<uint8_t>* buffer);
    uint8_t* FacesRoom(std::vector<uint8_t>* buffer);
    // 1 sent (or nothing to send), 0 not; *refused when the packet could
    // not be built (the face is then dropped rather than kept).
    int SendFaceRecogEventData(const FaceRecogEvent& event, uint8_t* buffer, int size, const std::string& mode,
                               int uploadMode, bool* refused = nullptr);
    int SendHeatMapEventData(const std::string& text, uint8_t* buffer, int size);
    // A partner-face packet: its size when sent, 0 invalid, -1 not sent.
    int SendThirdFaceEventData(const MixedThirdFaceRecord& record);
    // Event 31's partner-face record (SetEvent, mode bit 8): 0, or -5988,
    // -5992, -5960, -5961, -5962, -5963, -5966.
    int CheckThirdFaceData(const ThirdFaceInfo* info, int value, int64_t timeMs);
    // 0, -5988 malformed, -5992 total size outside 1..2097152; *facesOnly
    // when there are faces and no background.
    static int ValidateThirdFaceData(const ThirdFaceInfo* info, bool* facesOnly);
    // Running configuration 8: the door-bell status (1..3) queued as
    // message command 3 for the next round.
    void DoorbellStatusChange(int status);
    FaceDetect& FaceQueue() { return m_faceDetect; }
    FaceRecog& FaceRecogQueue() { return m_faceRecog; }
    HeatMapDetect& HeatMaps() { return m_heatMap; }
    bool MotionEventSent() const { return m_events.MotionEventSent(); }
    int ThirdFaceSentCount() const { return m_thirdFaceSentCount.load(); }

    // --- the write thread's loops -----------------------------------------
    bool IsConnectable();
    bool IsLiveOrTail();
    int StartSendStreamData(int mode);
    int CheckSysTime(int64_t* reference);
    void CheckRelayConnected(int online);

    // --- server packets ---------------------------------------------------
    int NonBlockingReadRelayServer(int* loggedIn);
    int HandleServerCmd(ConnectMgr* connection, const RelayMessage& message);
    void OnPictureResponse(const ServerCmd& cmd) { m_pictures.OnPictureResponse(cmd); }
    void HandleClientCmd(const RelayMessage& message);
    // Server commands 33 (a client's message) and 34 (a client's reply) to
    // the host's message callback.
    void HandleXmppCommand(const ServerCmd& cmd);
    int HandleMessageCmd(const RelayMessage& message);
    void SetDeviceServiceStatus(int status, int days);

    // --- message commands and the host's small queries ----------------------
    // Command 4 is refused (logged, 0) unless the session plays the card
    // back over the relay; -1 when a refusal could not be sent.
    void ParseMessageCmd(const RelayMessage& message);
    int HandleDirectUpload(const RelayMessage& message);
    int HandleNVRControl(const RelayMessage& message);
    int HandleQueryInfo(const RelayMessage& message);
    // The storage-provider type named by a JSON text's
    // "storageProviderType": 1, 2, 4, 5, 6, or 7 for none.
    static int GetUploadType(const char* text);
    // Message command 4 refusing a viewer's playback: 1 sent or nothing to
    // send (empty id), 0 failed.
    int SendRejectPbCmd(const char* clientId);
    // Type 1 asks for daylight-saving information for the zone in input;
    // 2 the server environment into the int output; 3 the talk-back peer's
    // id into the text output (128 bytes) when one talks. 0.
    int QueryInfo(int type, const void* input, void* output);
    // --- usage images ----------------------------------------------------
    // The host's picture (or failure code) for a requested usage: queued;
    // -5988 without a record, -5969 while the relay session is offline.
    int SetUsageImage(const UsageImageRecord* record);
    // Server command 53's request text: the host is asked (query 88), or
    // the request is answered at once with a failure code. 0, or -1 when
    // that answer could not be written.
    int OnUsageImageReq(const char* text);
    // The round's step: one queued picture sent. 0, -1 when the write failed.
    int SendUsageImage(uint8_t* buffer, int size);
    int QueuedUsageImages() { return m_usageImage.Count(); }
    // A talk-back audio package of the relay (media type 1); its audio is
    // the first `size` of the `available` bytes the reader left. 0.
    int HandleAudioRelayPkg(const MediaPackage& package, const uint8_t* data, uint32_t available);
    // The viewer talking back over the relay; empty when none.
    std::string TalkingPeer() { return m_talk.Peer(); }
    // The round's daylight-saving query: 1 nothing to do or sent, 0 failed.
    int CheckDstInfoCmd(uint8_t* buffer, int size);
    // A new live P2P play handle; null without a P2P buffer.
    void* GetLivePlayHandle();
    // For the stream manager: the session's live P2P buffer (null: none).
    P2pBuffer* LiveBuffer();
    // The relay playback registry NVR entries go to (tests give their own).
    void SetPlaybackRegistry(RelayPlaybackMgr* registry) { m_playbackRegistry = registry; }
    // Server commands 108 and 110: an active third-face event (31) ends
    // without an end message.
    void StopThirdFaceEvent();
    int DirectUploaderType() const { return m_direct.Type(); }
    RawDataUploader* DirectUploader() const { return m_direct.Uploader(); }
    int ServerEnv() const { return m_serverEnv; }
    bool UrlInfo() const { return m_commands.UrlInfo(); }
    std::string PutEventUrl();
    bool DstQueryPending() const { return m_commands.DstPending(); }
    bool HasHistoryUpload() const { return m_direct.HasHistory(); }
    const HistroyMediaUpload* HistoryUpload() const { return m_direct.History(); }

    // --- client messages, ipcam commands and device logs --------------------
    // Waits until the write thread wrote the message: 0, -1 the write thread
    // stopped, -5986 no XMPP or live control, -5987 timed out (0 means
    // 15000 ms, below 0 at once), -5988 bad message, -5989 not running.
    int SendXMPPMessage(const char* destination, const char* text, int timeoutMs, int request,
                        int hasCommandId, int commandId);
    // Waits until the packet was written and, with a key, until its reply
    // replaced it in buffer (replyCapacity bytes): 0, -1 or -5987.
    int SendBufferMessage(char* buffer, int timeoutMs, int length);
    int SendBufferMessage(char* buffer, int timeoutMs, int length, const char* key,
                          int replyCapacity = MsgBufListManager::kMaxReply);
    // A web-interface request (ipcam command 100) and its reply, written over
    // the request in buffer: 0, -5978, -5987 or -5990.
    int SendProxyRequest(const Internal::Json::Value& request, char* buffer, int size);
    // The round's pick and write of one queued message: 0 written or
    // nothing to write, -1 failed.
    int NonBlockingSendXmppMsgCmd();
    int NonBlockingSendBufMsgCmd();
    // Queues P2P signalling (never waited for): 0, or 1 refused.
    int SendP2PMsg(const char* from, const char* to, int value, const char* text);
    // One ipcam command: 1 written, 0 failed.
    int NonBlockingSendIPCamCmd(int type, const char* message, const char* deviceId, int commandId);
    // The round's ipcam commands and queued messages: 1, or 0 at the first
    // failed write.
    int CheckSendIPCmd();
    // The pending lines of both work logs as device-log packets: 1, or 0
    // when a write failed (the lines stay pending).
    int CheckSendDeviceLog();
    // A prepared work-log text, waiting: 0, -5978 not delivered, -5988.
    int SendDeviceLog(const char* text);
    // The queued message-command packets: 1 nothing pending or written, 0 failed.
    int CheckSendPBBufMsg();
    // Appends a message-command packet for the round (the partner messages fill it).
    bool QueuePBBufMsg(const uint8_t* packet, int length);
    // The cloud web interface: 0, the server's failure value, or a negative
    // code (-5976 reply form, -5969 wired calls without a connected relay,
    // and SendProxyRequest's).
    int DeviceListNew(const char* accessKey, const char* secret, const char* email, const char* deviceId,
                      int* count, DeviceListEntry** list);
    int GetNewCurrentSetting(const char* deviceId, int channel, char** reply);
    int SaveNewSettingByPaths(const char* deviceId, int channel, const char* settings);
    int GetWiredInfoV2(const char* deviceId, const char* serial, const char* addToken, WiredBindInfo* info);
    int GetWiredInfoV3(const char* deviceId, const char* imei, WiredBindInfo* info);
    int CameraAddV2(const char* accessKey, const char* secret, const char* parameters, const CameraAddOutputs& out);
    int GetCurrentSetting(const char* accessKey, const char* secret, const char* deviceId, const char* did,
                          const char* token, int type, int channel, char** content);
    int SaveSettingByPaths(const char* accessKey, const char* secret, const char* parameters);
    int SaveSettingAttrByPaths(const char* accessKey, const char* secret, const char* token, const char* deviceId,
                               const char* paths, int channel);
    int CheckMultiCameraV2(const char* language, int from, int count, const MultiCameraQuery* queries,
                           MultiCameraResult** results);
    int UpdateDeviceInfo(const char* productKey, const char* secret, const char* deviceId, const char* modelId,
                         const char* const services[4]);
    int UpdateDeviceUpdateStatus(const char* productKey, const char* secret, const char* deviceId, int serviceType,
                                 int totalSize, int status, char* updateId, const char* newVersion,
                                 const char* comment);
    int GetDeviceEntity(const char* entityId, const StreamIdList* ids, const char* imei, int64_t* lastUpdate,
                        char** attributes);
    int SetDeviceEntity(const char* entityId, const StreamIdList* ids, const StreamTextList* values,
                        char** attributes);
    int FaceDeviceSync(const char* clientId, const char* secret, const char* token, const char* unifiedId,
                       const char* deviceId, int personLimit, int featureLimit, int64_t deadline, char** data);
    // A web-interface request, waiting for its reply (as SendProxyRequest,
    // *length the buffer size) or not: then queued for the round's write;
    // 0, -5978 or -5990.
    int SendProxyIpcamCmd(const Internal::Json::Value& request, char* buffer, int* length, bool wait);
    MsgListManager& MsgList() { return m_msgList; }
    MsgBufListManager& BufMsgList() { return m_msgBufList; }
    int WebsocketReceivedId();
    void SetLiveCheckInterval(int64_t ms) { m_liveCheckInterval = ms; }
    int64_t LastDeviceLogTick() const { return m_lastDeviceLogTick; }
    int64_t LastKeepAliveMs() const { return m_lastKeepAliveMs; }

    // --- camera settings from the server ----------------------------------
    static void IPCameraSetting(int code, void* value, void* session);
    void ParseResponseInfo(const LoginResponse& response);
    void OnActionSetting(const char* text);
    void SetWorkLogLevel(uint32_t level);
    void CheckInternalMsg(const char* text);
    void SetStaticKeySpan(int span);

    // --- host settings: parameters and running configuration ----------------
    // Applies the host's parameters (changed fields logged and stored in
    // the configuration store); 0.
    int SetStreamParam(const StreamParam& param);
    // The live-viewer count, refreshed into the record, which is copied out
    // when one is given.
    int GetStreamParam(StreamParam* out);
    void SetCallbackParam(const StreamCallbackParam* callbacks);
    // Direct (2) or relay (1) upload mode, as the host chose it.
    void CheckUploadMode(bool direct);
    int UploadMode() const { return m_uploadMode.load(); }
    // One keyed running setting (RunningConfigType); 0, or the result of
    // the operation keys 41 and 42 call.
    int SetRunningConfig(int key, void* value);
    // The host applied its profile: no more waiting for it.
    void AfterApplySetting();
    // The host lost its cloud login: the next connection sends the buffered
    // media again.
    void SetRefreshFlags();

    // --- low-power sleep ------------------------------------------------------
    // The keep-alive spans to keep while asleep (30 for a span below 1);
    // 0, or -5988 without a record.
    int Suspend(StreamSuspendInfo* info);
    // After the sleep: reconnect to the last relay of the login record at
    // once, send the buffered media, and tell the relay why the device woke
    // up (notify: 0 none, 1 or 2). 0.
    int Restore(int type, int reason, const StreamAppConfig& app, int notify);
    // The signed wake-up datagram, sent three times to the relay host at
    // the record's notification port; 1, or 0 for an address that is not
    // an IPv4 literal with a port in 1..65535.
    int WakeupNotify(int type, int reason, const StreamAppConfig& app, int notify);

    // --- partner messages -----------------------------------------------------
    // Message command 11 from the server: each down message goes to the
    // host as notice 82. 0.
    int HandleThirdpartyDownMessage(const RelayMessage& message);
    // Keys 41 and 42: queue the acknowledgement or up message for the next
    // server round; 0, or -5957, -5969, -5959, -5958, -5990.
    int ConstructThirdpartyDownMessageAck(const ThirdpartyMessage* message);
    int ConstructThirdpartyUpMessage(const ThirdpartyMessage* message);
    // Sends the pending login message in the round; false when encoding or
    // sending failed (the message stays pending).
    bool CheckSendLoginMessageCmd(uint8_t* buffer, int length);

    void SetConnectAllowed(bool allowed) { m_bConnectAllowed = allowed ? 1 : 0; }
    // Arms a quick reconnect: the connection is dropped once deadlineMs
    // (monotonic) has passed.
    void SetQuickReconnect(int64_t deadlineMs);
    void SetHighPriority(bool on) { m_bHighPrio = on; }
    // Keys 23, 30 and 40: a drop one second after a login that just came,
    // else at the next round once an earlier deadline (or 0) has passed.
    void ArmQuickReconnect();
    void SetVideoConfig(const StreamVideoConfig& config);
    void MarkRestored() { m_bRestored = 1; }
    // The host's event-duration table was given (running configuration 50).
    void SetEventDurTable(bool set) { m_bEventDurTableSet = set; }

    // --- state, for the stream manager and tests --------------------------
    int StreamIndex() const { return m_streamIndex; }
    int Channel() const { return m_channel; }
    bool Started() const { return m_bStarted != 0; }
    bool WriteThreadRunning() const { return m_writeThread != nullptr; }
    bool EventThreadRunning() const { return m_checkEventThread != nullptr; }
    // Rounds the event thread has finished; the next one is timed by then.
    int EventRounds() const { return m_eventRounds.load(); }
    // Seam time (monotonic ms) at which the write thread last began to wait
    // idle for the server in its round (0 never): from then on no round
    // goes on until the clock passes that wait or something wakes it.
    int64_t ServerWaitBeganMs() const { return m_serverWaitBeganMs.load(); }
    AvPacketQueue* AvQueue() const {
        std::lock_guard<std::mutex> lock(m_queueWriteLock);
        return m_avQueue;
    }
    int64_t ProfileWaitUntil() const { return m_profileWaitUntil; }
    bool Online() const { return m_bOnline != 0; }
    bool CameraRemoved() const { return m_bCameraRemoved != 0; }
    StreamParam Param() const { return m_settings.Get(); }
    int UdpPingSpan() const { return m_settings.UdpPingSpan(); }
    int TcpPingSpan() const { return m_settings.TcpPingSpan(); }
    int UploadDelaySpan() const { return m_settings.UploadDelaySpan(); }
    int SendDeviceLog() const { return m_bSendDeviceLog; }
    int64_t RelayTokenExpiry() const { return m_settings.RelayTokenExpiry(); }
    int StaticKeySpan() const { return m_staticKeySpan; }
    int LastStaticKeySpan() const { return m_lastStaticKeySpan; }
    bool StaticSaving() const { return m_bStaticSaving != 0; }
    bool HasActionSetting();
    int RecordDuration(int slot) const { return m_events.Duration(slot); }
    int RecordInterval(int slot) const { return m_events.Interval(slot); }
    bool SpecialAlarmStorage() const { return m_events.SpecialStorage(); }
    bool EventDurTableSet() const { return m_bEventDurTableSet; }
    bool ConnectAllowed() const { return m_bConnectAllowed != 0; }
    bool QuickReconnectArmed() const { return m_bQuickReconnect != 0; }
    int64_t QuickReconnectDeadline() const { return m_quickReconnectDeadline.load(); }
    bool LoginMessagePending() const { return m_bNeedSendLoginMsg != 0; }
    bool VideoRecord() const { return m_bVideoRecord != 0; }
    bool HighPriority() const { return m_bHighPrio != 0; }
    // The relay to reconnect to after a restore, the last restore's time
    // (wall ms; 0 once the wake-up notification ended) and the last
    // notification's event id and type.
    RelayIpEntry RestoreRelay();
    int64_t RestoreTick() const { return m_restoreTick.load(); }
    int WakeupEventId() const { return m_wakeupEventId.load(); }
    int WakeupType() const { return m_wakeupType.load(); }
    bool WakeupByEvent() const { return m_bWakeupByEvent != 0; }
    // Bytes of message-command packets waiting for the next server round.
    int PendingPacketBytes();
    // A copy of them, as the next round writes them.
    std::vector<uint8_t> PendingPackets() { return m_commands.Pending(); }
    bool RefreshFlagsSet() const {
        return m_bInQuickUpload && m_bRestored && m_bSendBacklog && m_bNetworkChanged;
    }
    int64_t QosLogSpan() const { return m_qosLogSpan; }
    int64_t ExceptionLogSpan() const { return m_excepLogSpan; }
    int64_t StreamLogSpan() const { return m_streamLogSpan; }
    // The websocket flag and command-id counter of the profile commands.
    int WebsocketFlag();
    int CommandIdCounter();
    int ConnectionCount() const { return m_link.ConnectionCount(); }
    // The relay connection waits for the pong of its ping.
    bool PingOutstanding() { return m_link.PingOutstanding(); }
    int LastUploadNotifyType() const { return m_link.LastUploadNotifyType(); }
    // Monotonic ms at which the pause between connections ends; 0 outside it.
    int64_t PauseUntil() const { return m_link.PauseUntil(); }
    // Wall ms of the last login (0: offline); fault injection counts from it.
    void SetOnlineSince(int64_t wallMs) { m_onlineSince = wallMs; }
    PacketListManager& RelayList() { return m_relayList; }
    StreamBufMgr& FrameStore() { return m_streamBuf; }
    CRawDataSave& RawDataSaver() { return m_rawDataSave; }

    enum { kEventSlots = 50 };

   protected:
    // Writes a packet on the write thread's connection: 1 written, 0 failed
    // or no connection. Tests put a recording sender in its place.
    virtual int Send(const void* data, int length);
    // Binary data to a viewer as ipcam command 3 on that connection; 1, 0.
    virtual int SendIpcamData(const void* data, int size, const char* viewerId);

   private:
    // Fault injection's frame loss: true for a video frame inside this
    // GOP's drop window. Caller holds m_queueWriteLock.
    bool InjectedFrameLoss(const MediaFrameHeader& frame);
    // One web-interface call: send, wait, log the reply without secrets,
    // parse; wired calls use a 512-byte reply buffer.
    int ProxyCall(const Internal::Json::Value& request, bool wired, const std::function<int(const char*)>& parse);
    bool RelayConnected();
    // Writes a picked message (the write thread's); true when sent.
    bool WritePicked(const uint8_t* packet, int length, const void* record, const char* kind);
    // The request as an ipcam command 100 packet with a new request id
    // (copied to id when given); *length: capacity in, packet length out.
    bool EncodeProxyRequest(const Internal::Json::Value& request, char* buffer, int* length, char* id,
                            size_t idSize);
    // Encodes a partner entry into the room left and queues it; 0 or -5990.
    int QueuePartnerPacket(uint32_t entryType, const std::map<std::string, std::string>& properties, int room,
                           const ThirdpartyMessage& message, const std::string& session);
    // The send loop: the face-information package of a video frame (pts),
    // when there is one; a failed send is only logged.
    void SendStreamFaceInfo(uint32_t pts);
    // Ends the send loop's idle server read: a frame is waiting. Only a
    // loop that found the relay list empty (or does not read it this
    // round) is woken; a busy one reads the list again before it waits.
    void WakeSendLoop();
    // The intake's wake of the send loop, once for a run of frames the AV
    // queue hands on together: at the run's last frame.
    void SettleSendWake();
    static void WriteThreadEntry(cg_thread* self, void* arg);
    static void CheckEventEntry(cg_thread* self, void* arg);
    void _LocalSendDataProc();
    void CloseConnection();
    int NonBlockingSendDataProc();
    int InteractWithServer(bool* loginSent, int* loggedIn);
    // recordStart: the event recording's start, when one runs.
    void CheckInSendDataProc(bool* inSend, int64_t* recordStart = nullptr);
    int SendUploadNotify(bool inSend);
    // The round's storage-check notice: 0 sent or nothing to send, -1.
    int CheckSendStorageInfo();
    // Fault injection's send gap: 1 send the frame, 0 hold it back, -1 the
    // record-end flag that opens a gap could not be sent.
    int SendGapRule(const BufferedFrame& frame);
    // The send loop's open GOP for the QoS counts.
    struct RelayQosGop {
        bool open;
        int64_t sendStart;  // monotonic ms the GOP's key frame went out
        int64_t videoBytes;
        int64_t bytes;
        int64_t periodStart;  // monotonic ms the QoS span began
    };
    // One frame of the relay list through the send loop's steps and onto
    // the connection: sent; read and left out (kSkipped); none waiting
    // (kListEmpty); the write thread is to end (kLeave); or a step failed
    // and the connection ends.
    enum class LoopFrameStep { kSent, kSkipped, kListEmpty, kLeave, kFailed };
    LoopFrameStep SendBufferedFrame(bool* keyWait, bool* firstReadDone, bool* wasSending, bool* audioConfigSent,
                                    RelayQosGop* gop, ScratchBytes& sendBuf, int frameRoom,
                                    int64_t recordStart);
    void StartRelayQos(RelayQosGop* gop);
    // Ends the sending phase's QoS: report (when asked), stop, unregister.
    void StopRelayQos(bool report);
    void CountSentForQos(const BufferedFrame& frame, int length, RelayQosGop* gop);
    void CheckEventAndLive();
    void DetachAvQueue();
    void ReleaseResources(bool stopDirect);
    void StopEventThread();
    void WorkLogOff(int reason);
    void WorkLog(const char* key, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Waits ms of seam time; false at once when the write thread is to end.
    bool WriteWait(int64_t ms);
    void WakeThreads();
    bool LowPower();
    static int OnStreamingEntry(void* user, MediaFrameHeader* frame);
    void SilenceAudio(MediaFrameHeader* frame);
    // A fisheye key frame: the host's lens circle behind the parameter sets.
    void AddFisheyeCircle(StreamVideoConfig* video);
    void ReleaseSdBuffer();
    void CheckRateLimit(const StreamFrameDesc& desc, int64_t wallMs);
    // Sends a pending rate-limit notice (write thread); 0, or -1.
    int SendRateNotice();
    void WatchAvSync();
    // The relay list dropped frames on a write: the controllers react.
    void NotifyFrameDropped();
    // After each write: the controllers watch the relay list while the
    // session sends live over the relay.
    bool SendingLiveOverRelay();
    void UpdateAudioFirstDetect(bool sending, int spanMs);
    void UpdateBitrateDetect(bool sending, int spanMs);
    void AttachTag(const UploadTag& tag);
    int SetPartnerFaceSetting(int key, void* value);
    void SetEventDurations(const StreamEventDurations* table);
    void SetLogSpan(int key, int seconds);
    // Server commands 0, 16 and 17.
    int HandleLiveCmd(const RelayMessage& message);
    // The oldest frame of the relay list: its wall time and upload mark.
    bool OldestFrame(int64_t* timeMs, int* uploadMark);
    // The send round's live thumbnail step; 0, or -1.
    int SendLiveThumb(uint8_t* buffer, int capacity);
    // The round's event step: build and send; 0, or -1.
    int CheckSendEvent();
    // "CHECK_EVENT": the minute's media watch and the live feedback rule.
    void CheckMediaFlow(int64_t nowTick);
    void CheckLiveFeedback();
    // "CHECK_EVENT": the connection report every 600 s and, on stream 0,
    // the status and stream reports at their spans.
    void CheckPeriodicReports(int64_t nowTick);
    // "CHECK_EVENT": P2P live viewers, and the idle notice to a low-power
    // host (query 45, code 40).
    void CheckP2pViewers();
    void CheckIdle();

    ConfigData& config_;
    RelayIpMgr& cache_;
    BrookStream::IWorkLogManager* workLog_;
    StreamFaultInjector& faults_;
    SessionShared& shared_;
    CAudioTalk& talkPlayer_;

    // Identity and lifecycle.
    int m_streamIndex = 0;
    int m_channel = 0;
    std::atomic<int> m_bStarted{0};
    std::atomic<int> m_bRelayMode{0};
    std::atomic<int> m_bProxyMode{0};
    std::atomic<uint8_t> m_bRelayStarted{0};
    std::atomic<int64_t> m_relayStartTick{0};
    std::atomic<int64_t> m_profileWaitUntil{0};
    std::atomic<uint8_t> m_bRestored{0};
    std::atomic<int> m_bConnectAllowed{1};
    cg_thread* m_writeThread = nullptr;
    std::atomic<int> m_bWrite{0};
    std::atomic<int> m_bQuit{1};
    cg_thread* m_checkEventThread = nullptr;
    std::atomic<uint8_t> m_bCheckEventStop{0};
    std::atomic<int> m_eventRounds{0};
    std::atomic<int64_t> m_serverWaitBeganMs{0};
    // The write thread's connection, the waits and the send loop's state.
    SessionLink m_link;

    // Configuration.
    SessionSettings m_settings;
    std::atomic<int64_t> m_qosLogSpan{1800000};
    std::atomic<int64_t> m_excepLogSpan{600000};
    std::atomic<int64_t> m_streamLogSpan{3600000};
    std::atomic<int> m_bCanSendStream{1};
    std::atomic<int> m_bSendDeviceLog{1};

    // Connection and send state.
    std::atomic<int> m_bOnline{0};
    std::atomic<int64_t> m_onlineSince{0};
    std::atomic<uint8_t> m_bInQuickUpload{0};
    std::atomic<uint8_t> m_bNeedCheckOffline{0};
    std::atomic<uint8_t> m_bNetworkChanged{0};
    std::atomic<uint8_t> m_bQuickReconnect{0};
    std::atomic<int64_t> m_quickReconnectDeadline{0};
    std::atomic<uint8_t> m_bSendBacklog{0};
    std::atomic<int> m_bSendRecordEndFlag{0};
    int64_t m_lastDeviceLogTick = 0;
    std::atomic<int64_t> m_llSendIframeTime{0};  // the write thread's, read by the event thread
    std::atomic<uint8_t> m_bHighPrio{0};
    std::atomic<uint8_t> m_bInWiredAddProc{0};
    std::atomic<uint8_t> m_bNeedSendLoginMsg{0};
    std::atomic<uint8_t> m_bCanUseNewEvent{0};
    std::atomic<uint8_t> m_bNotUseNewThumbMode{0};
    std::atomic<uint8_t> m_newEventOption{0};
    std::atomic<int> m_bVideoRecord{1};
    std::atomic<int> m_uploadMode{1};  // 1 relay, 2 direct: the host's choice
    std::atomic<uint8_t> m_bBitrateCtrl{0};
    std::atomic<uint8_t> m_bStopProxyQuery{0};
    std::atomic<int> m_heatMapTransferFreq{0};
    std::atomic<int> m_heatMapPackFreq{0};
    std::atomic<int> m_cloudFaceDetect{0};
    std::atomic<uint8_t> m_bFaceRecogAfterEvent{0};
    std::atomic<int> m_thirdAuthNum{0};
    int64_t m_lastThirdAuthTick = 0;  // write thread only: monotonic ms of the last authorisation query
    // Partner faces, under m_stateLock.
    std::string m_thirdFaceRecogMode;
    int m_thirdFaceUploadMode = -1;
    int m_thirdFaceUploadInterval = 1000;
    std::atomic<uint8_t> m_bLiveActive{0};
    std::atomic<int64_t> m_liveEndTick{0};

    // Server commands and settings.
    std::atomic<int> m_staticKeySpan{0};  // also read by host threads
    std::atomic<int> m_lastStaticKeySpan{0};
    int m_bStaticSaving = 0;
    std::atomic<int> m_bCameraRemoved{0};
    Internal::Json::Value m_recordDurList;
    std::atomic<bool> m_bEventDurTableSet{false};
    SessionOnlineStats m_online;  // written by the write thread, read by the reports
    Internal::Json::Value* m_actionSetting = nullptr;

    // Live media intake: the hand-in lock, the intake marks, the media
    // configurations and the rate watch.
    mutable std::mutex m_queueWriteLock;
    std::vector<uint8_t> m_facePacketBuffer;  // under m_queueWriteLock: a frame's face unit
    SessionIntake m_intake{this, faults_, shared_};
    SessionMediaConfig m_mediaConfig;
    SessionRateWatch m_rate;
    SessionQuality m_quality;
    SessionStatistics m_stats;
    StreamTimingWatch m_timing;  // the intake thread's
    // The event thread's report periods (monotonic ms); a period's first
    // run only starts it.
    struct ReportPeriod {
        bool started = false;
        int64_t last = 0;
    };
    ReportPeriod m_connectionPeriod;
    ReportPeriod m_statusPeriod;
    ReportPeriod m_streamPeriod;
    ReportPeriod m_recqosPeriod;
    int m_frameWakeFd = -1;         // eventfd: a frame entered the relay list
    // Set by the write thread when its round found the relay list empty or
    // does not read it (under the frame store's lock where it reads it);
    // taken by the wake that writes m_frameWakeFd.
    std::atomic<bool> m_sendLoopIdle{true};
    // The intake's: a frame entered the relay list and the wake is not done.
    std::atomic<bool> m_sendWakeOwed{false};
    // The intake's: the owed wake waits for the next video frame (the frame
    // in hand is audio, and video comes).
    bool m_sendWakeForVideo = false;
    // The queue the intake's consumer is attached to (asked whether more
    // frames follow); set before the consumer is attached.
    std::atomic<AvPacketQueue*> m_intakeQueue{nullptr};
    std::mutex m_sdAttachLock;      // attach and detach of the SD-card buffer
    StreamBufListener* m_sdBufferListener = nullptr;  // under the frame store's lock

    // Client messages and ipcam commands (the write thread's, apart from the
    // lists, which have their own locks).
    MsgListManager m_msgList;
    MsgBufListManager m_msgBufList;
    int64_t m_lastKeepAliveMs = 0;  // wall
    int m_lastSentWidth = 0;
    int m_lastSentHeight = 0;
    int64_t m_lastLiveCheckMs = 0;  // wall
    std::atomic<int64_t> m_liveCheckInterval{60000};
    // The queued message-command packets, profile commands and queries,
    // request ids, the device record and the restore's relay.
    SessionCommands m_commands{shared_};
    // Low-power restore (the relay record is the commands').
    std::atomic<int64_t> m_restoreTick{0};
    std::atomic<int> m_wakeupEventId{0};
    std::atomic<int> m_wakeupType{0};
    std::atomic<uint8_t> m_bWakeupByEvent{0};
    BrookStream::IWorkLogManager* deviceLog_ = nullptr;  // work log 0
    // Recording marks and live.
    ScratchBytes m_eventBuf;  // the write thread's event messages
    std::atomic<int64_t> m_liveStartTime{0};
    std::atomic<int64_t> m_liveFirstStart{0};
    std::atomic<int64_t> m_liveCombineSpan{0};
    std::atomic<int64_t> m_liveCheckSpan{0};
    std::atomic<int> m_timeSpan{0};
    int m_directStorageEvent = 0;  // the write thread's
    StreamSendGap m_sendGap;  // the write thread's

    // The live thumbnail and server command 43's answer.
    SessionPictures m_pictures{this};
    EventBatchPicture* m_eventBatchPic = nullptr;  // under m_stateLock, made on first use

    // Owned members.
    StaticTagManager* m_ownStaticEngine;
    StaticTagManager* m_staticEngine;
    StreamBufMgr m_streamBuf;
    PacketListManager m_relayList;
    StreamQos m_relayQos;  // the relay list's QoS (its own leaf lock); ends before the list
    StreamGopInfo m_gopInfo;
    UploadState m_uploadState;
    GopList m_gopList;
    // The record window and static tracking, and the event slots that move it.
    SessionRecords m_records{this, m_gopInfo};
    SessionEvents m_events{this, m_records};
    SessionTalk m_talk{config_, talkPlayer_};
    UsageImage m_usageImage;
    CRawDataSave m_rawDataSave;
    CRawDataRelay m_rawDataRelay;
    CommonThirdEvent m_commonThirdEvent;
    FaceRecog m_faceRecog;
    HeatMapDetect m_heatMap;
    MixedThirdFace m_mixedThirdFace;
    FaceDetect m_faceDetect;
    // Third-face records sent in the current event 31 (reset by its start)
    // and the monotonic ms of the last (0: none).
    std::atomic<int> m_thirdFaceSentCount{0};
    int64_t m_lastThirdFaceSend = 0;  // the write thread's
    // Items whose send failed: kept by the write thread and sent first on
    // the next connection.
    bool m_keptFaceRecog = false;
    FaceRecogEvent m_keptFaceRecogEvent;
    bool m_keptThirdFace = false;
    MixedThirdFaceRecord m_keptThirdFaceRecord;
    std::vector<uint8_t> m_keptBatch;
    int m_lastDoorbellStatus = -1;  // under m_stateLock
    EventThumbMgr* m_eventThumbMgr = nullptr;
    P2pBuffer* m_p2pBuffer = nullptr;  // under the frame store's lock
    // The direct uploader and the card's history upload.
    SessionDirect m_direct{RawDataCallback, this, config_, workLog_};
    // Set by the uploader's thread, cleared by the write thread once told.
    std::atomic<uint8_t> m_storageInfoFirst{0};
    std::atomic<uint8_t> m_storageInfoSecond{0};
    std::atomic<int> m_rawRelayFiles{0};  // uploads handed to the relay
    AvPacketQueue* m_avQueue = nullptr;  // under m_queueWriteLock

    // Message commands (the write thread's).
    std::atomic<int> m_serverEnv{0};
    std::string m_msgCmdResult;
    // CheckSendIndexInfo's retries, reset when the server confirms an entry.
    int64_t m_indexTryTime = 0;
    int m_indexTryCount = 0;
    RelayPlaybackMgr* m_playbackRegistry = nullptr;
    uint8_t* m_frameScratch = nullptr;

    // Locks of the session; m_stateLock is held over its fields only.
    std::mutex m_stateLock;
    RankedMutex m_directLock{SessionLockRank::kDirectModules, "direct modules"};
    RankedMutex m_releaseLock{SessionLockRank::kRelease, "release"};
};
