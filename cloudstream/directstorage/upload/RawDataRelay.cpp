#include "cloudstream/directstorage/upload/RawDataRelay.h"

#include <cstring>
#include <new>

#include "bases/common/sdk_log.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_file.h"

namespace {

enum { kRelayMsgFile = 15 };
constexpr uint32_t kRelayQueueError = 0xC0000001u;

// The upload-finished answer: message command 2 with a property of key 6.
bool RelayIsFinish(const RelayMessage& message) {
    if (!message.has_msg_cmd || message.msg_cmd.cmd != 2) return false;
    for (pb_size_t i = 0; i < message.msg_cmd.infos_count; ++i) {
        const MsgInfo& info = message.msg_cmd.infos[i];
        for (pb_size_t j = 0; j < info.properties_count; ++j) {
            const char* key = info.properties[j].key;
            if (key && std::strcmp(key, "6") == 0) return true;
        }
    }
    return false;
}

// Closes the file and shuts the connection down however an attempt ends.
struct RelaySendCleanup {
    ConnectMgr& connection;
    cg_file* file = nullptr;
    ~RelaySendCleanup() {
        if (file) cg_file_close(file);
        connection.ShutdownConnection();
    }
};

}  // namespace

CRawDataRelay::CRawDataRelay()
    : CRawDataRelay([] { return new (std::nothrow) ConnectMgr(); }, BrookStream::GetWorkLogManager(1)) {}

CRawDataRelay::CRawDataRelay(ConnectionMaker make, BrookStream::IWorkLogManager* workLog)
    : m_make(std::move(make)), m_workLog(workLog) {
    MsgQueueThread_Init(&m_queue, "RawDataRelay");
}

CRawDataRelay::~CRawDataRelay() {
    Stop();
    MsgQueueThread_Uninit(&m_queue);
}

void CRawDataRelay::SetCallback(RawDataCallback callback, void* user) {
    m_user = user;
    m_callback = callback;
}

bool CRawDataRelay::Start() {
    std::lock_guard<std::mutex> hold(m_connLock);
    if (m_started) {
        SDK_LOG(2, "has been started.\n");
        return true;
    }
    if (!m_connection) {
        m_connection.reset(m_make ? m_make() : nullptr);
        if (!m_connection) return false;
        m_connection->m_connType = ConnectMgr::kConnFileUpload;
        m_connection->m_channel = 0;
        m_connection->m_bTokenSupported = 1;
    }
    m_stop = false;
    m_started = true;
    MsgQueueThread_Start(&m_queue, QueueMain, this);
    SDK_LOG(2, "tracepoint\n");
    return true;
}

bool CRawDataRelay::Stop() {
    std::lock_guard<std::mutex> hold(m_connLock);
    if (!m_started) {
        SDK_LOG(2, "has been stopped.\n");
        return true;
    }
    m_started = false;
    if (m_connection) m_connection->RequestStop();
    m_stop = true;
    {
        std::lock_guard<std::mutex> rest(m_restLock);
        m_restWake.notify_all();
    }
    MsgQueueThread_Stop(&m_queue);
    {
        std::lock_guard<std::mutex> files(m_queueLock);
        m_files.clear();
    }
    m_connection.reset();
    SDK_LOG(2, "tracepoint\n");
    return true;
}

bool CRawDataRelay::OnFile(const RawFileInfo* file) {
    if (!file) return false;
    SDK_LOG(2, "filepath=%.*s\n", static_cast<int>(sizeof file->path), file->path);
    if (!m_started) return false;
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_files.push_back(*file);
        m_files.back().path[sizeof file->path - 1] = '\0';
    }
    if (MsgQueueThread_SetMsgToQueue(&m_queue, kRelayMsgFile, 0, 0) != 0) {
        std::lock_guard<std::mutex> hold(m_queueLock);
        if (!m_files.empty()) m_files.pop_back();
        return false;
    }
    ++m_fileCount;
    return true;
}

bool CRawDataRelay::Rest(int64_t ms) {
    std::unique_lock<std::mutex> lock(m_restLock);
    Board::Clock::WaitFor(m_restWake, lock, ms * 1000, [&] { return m_stop.load(); });
    return !m_stop;
}

void CRawDataRelay::Raise(int code, const RawFileInfo& file) {
    RawDataCallback callback = m_callback.load();
    RawFileInfo copy = file;
    if (callback) callback(code, &copy, m_user.load());
}

void CRawDataRelay::QueueMain(cg_thread*, void* arg) {
    CRawDataRelay* self = static_cast<CRawDataRelay*>(arg);
    cg_thread_set_name(nullptr, "CRawDataRelayProcess");
    SDK_LOG(2, "Begin_____\n");
    for (;;) {
        MsgQueueMessage message{};
        const cg_result ret = MsgQueueThread_GetMsgFromQueue(&self->m_queue, &message, sizeof message);
        if (static_cast<uint32_t>(ret) == kRelayQueueError) {
            self->Rest(3000);
            continue;
        }
        if (ret == 2) {
            SDK_LOG(2, "try to get message in queue immediately!\n");
            continue;
        }
        if (ret != 0) continue;
        if (message.type == MSG_LOOP_QUIT) break;
        if (message.type != kRelayMsgFile) continue;
        RawFileInfo file;
        {
            std::lock_guard<std::mutex> hold(self->m_queueLock);
            if (self->m_files.empty()) continue;
            file = self->m_files.front();
            self->m_files.pop_front();
        }
        self->Handle(file);
    }
    SDK_LOG(2, "End_____\n");
}

void CRawDataRelay::Handle(const RawFileInfo& file) {
    int failures = 0;
    int64_t firstFailure = 0;
    while (!m_stop) {
        if (Send(file)) {
            Raise(kRawRelaySent, file);
            return;
        }
        ++m_failCount;
        ++failures;
        const int64_t now = Board::Clock::MonotonicMs();
        if (failures == 1) firstFailure = now;
        if (failures > kGiveUpFailures && now - firstFailure > kGiveUpMs) {
            SDK_LOG(8, "failed loop %d, failed duration %lldms\n", failures,
                    static_cast<long long>(now - firstFailure));
            Raise(kRawRelayFailed, file);
            return;
        }
        if (!Rest(kRetryWaitMs)) return;
    }
}

bool CRawDataRelay::Send(const RawFileInfo& file) {
    SDK_LOG(2, "__start\n");
    SDK_LOG(2, "start send file:%s\n", file.path);
    ConnectMgr& connection = *m_connection;
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunkBytes]);
    std::unique_ptr<uint8_t[]> packet(new (std::nothrow) uint8_t[kPacketBytes]);
    RelaySendCleanup cleanup{connection};
    if (connection.ConnectRelayServer(0, false) < 0) return false;
    if (connection.SendRequest(true) < 0) return false;
    if (cg_file_open(&cleanup.file, file.path, CG_FILE_MODE_READ) != 0 || !cleanup.file) {
        cleanup.file = nullptr;
        SDK_LOG(8, "can not open raw data file:%s.\n", file.path);
        return true;
    }
    if (!chunk || !packet) return false;
    connection.StartQueryToken(true);
    uint32_t seq = 1;
    int64_t total = 0;
    int64_t finishTime = 0;
    for (;;) {
        if (m_stop) return false;
        RelayMessage message;
        std::memset(&message, 0, sizeof message);
        int received = 0;
        const int healthy = connection.CheckConnectStatus(&message, &received);
        bool finished = false;
        if (received) {
            finished = RelayIsFinish(message);
            if (finished) SDK_LOG(2, "get upload finished response\n");
            ReleaseRelayMessage(&message);
        }
        if (!healthy) return false;
        if (!connection.IsRelayTokenValid()) {
            Rest(kChunkPauseMs);
            continue;
        }
        if (finishTime == 0) {
            const int64_t got = cg_file_read(cleanup.file, chunk.get(), kChunkBytes);
            if (seq % 50 == 1) SDK_LOG(2, "size %d\n", static_cast<int>(total));
            if (got > 0) {
                int length = kPacketBytes;
                if (SerializeProtobuf(nullptr, chunk.get(), static_cast<int>(got), seq, packet.get(), &length) != 0) {
                    SDK_LOG(8, "serialize failed, size:%d\n", static_cast<int>(got));
                    return false;
                }
                // Sequence numbers skip 0 when they wrap.
                if (++seq == 0) seq = 1;
                if (!connection.NonBlockingSend(packet.get(), length, kSendLimitMs)) {
                    SDK_LOG(8, "send data failed, size:%d\n", static_cast<int>(got));
                    return false;
                }
                total += got;
                Rest(kChunkPauseMs);
                if (got == kChunkBytes) continue;
            }
            SDK_LOG(2, "size %d\n", static_cast<int>(total));
            int length = kPacketBytes;
            if (SerializeProtobuf(&file, nullptr, 0, 0, packet.get(), &length) != 0) {
                SDK_LOG(8, "SetMediaPackageCmd failed\n");
                return false;
            }
            if (!connection.NonBlockingSend(packet.get(), length, kSendLimitMs)) {
                SDK_LOG(8, "send data failed, size:%d\n", length);
                return false;
            }
            finishTime = Board::Clock::MonotonicMs();
            SDK_LOG(2, "finish upload, total size:%d\n", static_cast<int>(total));
            continue;
        }
        // Only an answer read after the description counts.
        if (finished) return true;
        if (Board::Clock::MonotonicMs() - finishTime > kFinishWaitMs) {
            SDK_LOG(8, "timeout to receive finish response\n");
            if (m_workLog) m_workLog->WriteWorkLog(BrookStream::kWorkLogLevelSession, "srel", "off", "reason,%d", 1);
            return false;
        }
        Rest(kChunkPauseMs);
    }
}
