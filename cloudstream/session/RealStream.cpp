// The cloud session's members, construction, start, stops and release, and
// the event thread "CHECK_EVENT".
#include "cloudstream/session/RealStream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

#include "bases/common/sdk_log.h"
#include "cloudstream/buffers/AudioTalk.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/buffers/StaticTagManager.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/avpacket/av_packet.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr uint32_t kSessionStoreBlock = 65536;
constexpr int kSessionFifoEntries = 120;
constexpr uint32_t kSessionFifoBlock = 4096;
constexpr size_t kSessionScratchBytes = 10240;
constexpr size_t kCheckEventStack = 131072;
constexpr int64_t kCheckEventRoundUs = 500000;
constexpr int64_t kProfileWaitMs = 30000;

void SessionConsumerName(char* out, size_t size, int channel, int streamIndex) {
    std::snprintf(out, size, "%d-%dL", channel, streamIndex);
}

}  // namespace

RealStream::RealStream()
    : RealStream(*ConfigData::Instance(), RelayIpMgr::Instance(),
                 BrookStream::GetWorkLogManager(1), StreamFaultInjector::Instance(),
                 BrookStream::GetWorkLogManager(0)) {}

RealStream::RealStream(ConfigData& config, RelayIpMgr& cache, BrookStream::IWorkLogManager* workLog,
                       StreamFaultInjector& faults, BrookStream::IWorkLogManager* deviceLog,
                       CAudioTalk* talkPlayer, StaticTagManager* staticEngine, SessionShared* shared)
    : config_(config),
      cache_(cache),
      workLog_(workLog),
      faults_(faults),
      shared_(shared ? *shared : SessionShared::Process()),
      talkPlayer_(talkPlayer ? *talkPlayer : CAudioTalk::Instance()),
      deviceLog_(deviceLog),
      m_quality(config.CallbackParam()),
      m_stats(shared_.LastVideoMs()),
      m_sendGap(faults),
      m_ownStaticEngine(staticEngine ? nullptr : new StaticTagManager),
      m_staticEngine(staticEngine ? staticEngine : m_ownStaticEngine),
      m_relayQos(workLog, &config),
      m_gopInfo(m_staticEngine),
      m_uploadState(workLog),
      m_rawDataSave(&config, workLog),
      m_commonThirdEvent(config) {
    m_frameWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void RealStream::Init(int streamIndex, int channel) {
    m_settings.Reset();
    m_mediaConfig.Reset();
    m_bRelayMode = 0;
    m_bProxyMode = 0;
    m_streamIndex = streamIndex;
    m_quality.SetIdentity(streamIndex, channel);
    m_channel = channel;
    m_streamBuf.Init(kSessionStoreBlock);
    m_relayList.Init(&m_streamBuf, "relay");
    m_relayList.SetIdentity(streamIndex, channel, -1);
    m_relayList.SetDuration(m_settings.Get().bufDuration * 1000);
    m_relayList.SetKeyTracking(true);
    if (streamIndex == 0 && channel == 0) {
        void* store = &m_streamBuf;
        config_.SetConfig(kCfgFrameStore, &store);
    }
    m_talk.Init(kSessionFifoEntries, kSessionFifoBlock);
    m_rawDataSave.SetCallback(RawDataCallback, this);
    m_rawDataRelay.SetCallback(RawDataCallback, this);
    if (streamIndex == 0 && channel == 0) {
        if (!m_frameScratch) m_frameScratch = new uint8_t[kSessionScratchBytes];
        if (!m_eventThumbMgr) m_eventThumbMgr = new EventThumbMgr;
    }
}

void RealStream::Start() {
    const StreamParam cfg = m_settings.Get();
    if (m_streamIndex == 0) {
        char version[8];
        std::snprintf(version, sizeof version, "%c.%c", config_.FwSupportDirect() ? '6' : '5',
                      cfg.flags.bClientId ? '8' : '2');
        config_.SetConfig(kCfgVersion, version);
    }
    if (cfg.bSupportStatic) m_rawDataSave.SetStaticSource(&m_gopInfo);

    // A second Start (after a disconnect that cleared only the started flag)
    // keeps the queue and P2P buffer it has: starting them again would leak
    // a running queue.
    AvPacketQueue* queue = AvQueue();
    if (!queue) {
        const int size = m_streamIndex == 0 ? cfg.bufferSize : config_.BufferSize();
        SDK_LOG(2, "Use streammgr internal buffer size %d\n", size);
        const int r = av_packet_start(&queue, static_cast<uint32_t>(size > 0 ? size : 0));
        if (r != 0) {
            SDK_LOG(8, "av_packet_start ret=%d\n", r);
            queue = nullptr;
        } else {
            AvConsumer consumer{};
            SessionConsumerName(consumer.name, sizeof consumer.name, m_channel, m_streamIndex);
            consumer.user = this;
            consumer.callback = OnStreamingEntry;
            m_intakeQueue = queue;
            SDK_LOG(2, "attach %s\n", consumer.name);
            av_packet_attach(queue, &consumer);
            // A frame handed in while the queue is idle is taken in by the
            // hand-in itself: one thread less between the encoder and the
            // send loop.
            av_packet_set_inline(queue, 1);
            std::lock_guard<std::mutex> lock(m_queueWriteLock);
            m_avQueue = queue;
        }
    }
    m_streamBuf.SetAVQueue(queue);

    if (!m_rawDataSave.Start(&m_streamBuf)) WorkLog("rawsave", "dir,0");
    m_rawDataRelay.Start();
    SwitchDirectModules(true);

    if (cfg.flags.bP2pLivePreview && !LiveBuffer()) {
        SDK_LOG(2, "support p2p live preview mode.\n");
        P2pBuffer* p2p = new P2pBuffer;
        p2p->Init(&m_streamBuf, m_streamIndex, m_channel);
        StreamBufLock lock(m_streamBuf);
        m_p2pBuffer = p2p;
    }

    m_bCheckEventStop = 0;
    if (!m_checkEventThread) {
        if (cg_thread_create(&m_checkEventThread, kCheckEventStack, CheckEventEntry, this,
                             "CHECK_EVENT") != 0) {
            m_checkEventThread = nullptr;
            SDK_LOG(8, "CHECK_EVENT cannot start\n");
        }
    }
    if (cfg.flags.bCommonThirdEvent) m_commonThirdEvent.Start();
    StartStreamListener();
    m_bStarted = 1;
}

void RealStream::StartRelay(const StreamAppConfig& app) {
    SDK_LOG(2, "enter___\n");
    config_.SetConfig(kCfgLoginRecord, &app);
    m_bRelayMode = 1;
    if (m_bRestored) {
        m_profileWaitUntil = 0;
        SDK_LOG(2, "ignore wait loading profile since restore\n");
    } else {
        m_profileWaitUntil = Board::Clock::MonotonicMs() + kProfileWaitMs;
        SDK_LOG(2, "wait 30s loading profile\n");
    }
    m_bRestored = 0;
    m_relayStartTick = Board::Clock::MonotonicMs();
    m_bNeedCheckOffline = 0;
    m_bRelayStarted = 1;
    StartWriteProc();
}

void RealStream::StartProxy(const StreamAppConfig& app) {
    SDK_LOG(2, "enter___\n");
    config_.SetConfig(kCfgCertPath, app.cert_path);
    m_bProxyMode = 1;
    StartWriteProc();
}

void RealStream::StartWriteProc() {
    SDK_LOG(2, "%x:enter into %s.\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
            "StartWriteProc");
    if (m_writeThread) return;
    m_bWrite = 1;
    CheckStartLiveThread();
}

void RealStream::CheckStartLiveThread() {
    // Marked inside the loop before the thread exists, so that a stop right
    // after the start waits for the thread instead of joining a running one.
    m_bQuit = 0;
    m_writeThread = rtsp_thread_create(WriteThreadEntry, this, "REAL_WRITPROC", 0);
    if (!m_writeThread) {
        m_bQuit = 1;
        return;
    }
    SDK_LOG(2, "create normal thread %x always\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_writeThread)));
}

void RealStream::WriteThreadEntry(cg_thread*, void* arg) {
    RealStream* self = static_cast<RealStream*>(arg);
    self->m_bQuit = 0;
    self->_LocalSendDataProc();
    self->m_link.EndRun(self->m_bQuit);
}

void RealStream::StopWriteProc() {
    const unsigned self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    m_link.RequestStop();
    if (!m_writeThread) return;
    if (m_bQuit == 0) {
        m_bWrite = 0;
        SDK_LOG(2, "%x: before check m_bQuit %d\n", self, m_bQuit.load());
        m_link.StopUntil([this] { return m_bQuit.load() == 1; });
        SDK_LOG(2, "%x: after check m_bQuit %d\n", self, m_bQuit.load());
    }
    rtsp_thread_destroy(m_writeThread);
    m_writeThread = nullptr;
}

void RealStream::DetachAvQueue() {
    // Taken out under the hand-in's lock: a hand-in either finished its put
    // or finds no queue.
    AvPacketQueue* queue = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_queueWriteLock);
        queue = m_avQueue;
        m_avQueue = nullptr;
    }
    if (!queue) return;
    char name[16];
    SessionConsumerName(name, sizeof name, m_channel, m_streamIndex);
    SDK_LOG(2, "detach %s\n", name);
    av_packet_detach(queue, name);
    // The detach waits for a frame being taken in, and none comes after it.
    // The lists' packets point into the queue's ring: they are let go
    // before the stop frees it.
    ClearAllConsumerLists();
    av_packet_stop(queue);
}

void RealStream::StopCommon(bool releaseP2p) {
    SDK_LOG(2, "begin__ %d\n", releaseP2p ? 1 : 0);
    m_bRelayMode = 0;
    m_bStarted = 0;
    cache_.Clear();
    if (releaseP2p) {
        P2PPlayback::Instance().StopP2P();
        P2PPlayback::Instance().Uninit();
    }
    StopWriteProc();
    ReleaseResources(true);
    StopEventThread();
    if (m_settings.On(SessionSettings::kCommonThirdEvent)) m_commonThirdEvent.Stop();
    SDK_LOG(2, "end__\n");
}

// The uploaders, direct modules, P2P buffer, history upload, buffered
// frames and the AV queue, under the release lock; stopDirect also stops
// the two direct modules before switching them off.
void RealStream::ReleaseResources(bool stopDirect) {
    std::lock_guard<RankedMutex> release(m_releaseLock);
    SDK_LOG(2, "tracepoint\n");
    m_direct.Drop();
    if (stopDirect) {
        m_rawDataSave.Stop();
        m_rawDataRelay.Stop();
    }
    SwitchDirectModules(false);
    ReleaseSdBuffer();
    m_bRelayStarted = 0;
    m_direct.StopHistory();
    m_streamBuf.SetAVQueue(nullptr);
    P2pBuffer* p2p = nullptr;
    {
        // The intake thread offers frames to the P2P buffer under this lock.
        StreamBufLock lock(m_streamBuf);
        m_relayList.ClearBuffer(true, nullptr);
        p2p = m_p2pBuffer;
        m_p2pBuffer = nullptr;
    }
    delete p2p;
    m_rawDataSave.ResetBuffer(true, nullptr);
    DetachAvQueue();
}

void RealStream::ReleaseSdBuffer() {
    void* handle = nullptr;
    {
        StreamBufLock lock(m_streamBuf);
        handle = m_sdBufferListener;
    }
    if (handle) DetachStreamBufferCb(handle);
}

void RealStream::StopEventThread() {
    m_bCheckEventStop = 1;
    WakeThreads();
    if (m_checkEventThread) {
        cg_thread_join(m_checkEventThread);
        cg_thread_destroy(m_checkEventThread);
        m_checkEventThread = nullptr;
    }
}

void RealStream::ReleaseStreamResource() {
    SDK_LOG(2, "begin__\n");
    P2PPlayback::Instance().StopP2P();
    ReleaseResources(false);
    StopEventThread();
    SDK_LOG(2, "end__\n");
}

void RealStream::SwitchDirectModules(bool on) {
    std::lock_guard<RankedMutex> lock(m_directLock);
    SDK_LOG(2, "begin %d\n", on ? 1 : 0);
    if (on) {
        if (!m_rawDataSave.Start(&m_streamBuf)) WorkLog("rawsave", "dir,0");
        m_rawDataRelay.Start();
    } else {
        m_rawDataSave.Stop();
        m_rawDataRelay.Stop();
    }
    SDK_LOG(2, "end\n");
}

void RealStream::NetworkStatusChange() {
    SDK_LOG(2, "%p:network status change, try to reconnect again\n", static_cast<void*>(this));
    // Only a connection that lives counts the change; it is marked before
    // the stop, so the thread that sees its connection fail sees it too.
    m_link.RequestStop([this] { m_bNetworkChanged = 1; });
}

void RealStream::SetQuickReconnect(int64_t deadlineMs) {
    m_quickReconnectDeadline = deadlineMs;
    m_bQuickReconnect = 1;
}

void RealStream::SetVideoConfig(const StreamVideoConfig& config) { m_mediaConfig.SetVideo(config); }

int RealStream::VideoConfigVersion() { return m_mediaConfig.Version(); }

void RealStream::PrintDiffParams(const StreamParam& next, const StreamParam& current) {
    SDK_LOG(2, "start to print different parameters.\n");
    if (next.bSaveAsMp4 != current.bSaveAsMp4) SDK_LOG(2, "bSaveAsMp4:%d.\n", next.bSaveAsMp4);
    if (next.bSupportStatic != current.bSupportStatic) SDK_LOG(2, "bSupportStatic:%d.\n", next.bSupportStatic);
    if (next.bMute != current.bMute) SDK_LOG(2, "bMute:%d.\n", next.bMute);
    if (next.dwSamplingRate != current.dwSamplingRate) SDK_LOG(2, "dwSamplingRate:%d.\n", next.dwSamplingRate);
    if (next.bufDuration != current.bufDuration) SDK_LOG(2, "bufDuration:%d.\n", next.bufDuration);
    if (next.flags.bOnlyUploadEventStream != current.flags.bOnlyUploadEventStream) {
        SDK_LOG(2, "bOnlyUploadEventStream:%d.\n", next.flags.bOnlyUploadEventStream);
    }
    if (next.flags.bSupportLiveCtrl != current.flags.bSupportLiveCtrl) {
        SDK_LOG(2, "bSupportLiveCtrl:%d.\n", next.flags.bSupportLiveCtrl);
    }
    if (next.flags.bConfigDirect != current.flags.bConfigDirect) {
        SDK_LOG(2, "bConfigDirect:%d.\n", next.flags.bConfigDirect);
    }
}

RealStream::~RealStream() {
    const unsigned self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    SDK_LOG(2, "%x: will release realstream...\n", self);
    StopWriteProc();
    StopEventThread();
    StopAllEvent(true);
    ReleaseSdBuffer();
    if (m_settings.On(SessionSettings::kCommonThirdEvent)) m_commonThirdEvent.Stop();
    {
        std::lock_guard<RankedMutex> release(m_releaseLock);
        m_streamBuf.SetAVQueue(nullptr);
        {
            StreamBufLock lock(m_streamBuf);
            m_relayList.ClearBuffer(true, nullptr);
        }
        DetachAvQueue();
    }
    m_direct.Drop();
    m_direct.StopHistory();
    delete[] m_frameScratch;
    delete m_eventThumbMgr;
    delete m_eventBatchPic;
    delete m_p2pBuffer;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        delete m_actionSetting;
        m_actionSetting = nullptr;
    }
    SDK_LOG(2, "%x: release realstream end\n", self);
    // The relay list lets go of its packets before the store goes.
    m_relayList.Uninit();
    delete m_ownStaticEngine;
    if (m_frameWakeFd >= 0) ::close(m_frameWakeFd);
}

void RealStream::WakeThreads() {
    m_link.WakeAll();
}

void RealStream::WorkLog(const char* key, const char* format, ...) {
    va_list args;
    va_start(args, format);
    BrookStream::WriteSessionWorkLog(workLog_, key, format, args);
    va_end(args);
}

void RealStream::WorkLogOff(int reason) { WorkLog("off", "reason,%d", reason); }

bool RealStream::LowPower() { return config_.IsLowPowerDevice(); }

// The event thread: every 500 ms until asked to stop. The live, event and
// stream-quality steps come with their features; what follows the relay
// gate runs only while the relay is started.
void RealStream::CheckEventEntry(cg_thread*, void* arg) {
    static_cast<RealStream*>(arg)->CheckEventAndLive();
}

void RealStream::CheckEventAndLive() {
    SDK_LOG(2, "__start\n");
    // The next round's time is set before the round is counted, so whoever
    // watches the count knows the round it waits for is already timed.
    int64_t next = Board::Clock::MonotonicUs() + kCheckEventRoundUs;
    for (;;) {
        m_link.WaitUntil(next, [this] { return m_bCheckEventStop.load() != 0; });
        if (m_bCheckEventStop) break;
        const int64_t now = Board::Clock::MonotonicMs();
        CheckMediaFlow(now);
        CheckPeriodicReports(now);
        CheckP2pViewers();
        if (m_bRelayStarted) {
            CheckLiveFeedback();
            CheckPulseEvent();
            CheckIdle();
        }
        next = Board::Clock::MonotonicUs() + kCheckEventRoundUs;
        ++m_eventRounds;
    }
    SDK_LOG(2, "__end\n");
}
