#include "cloudstream/directstorage/saver/RawDataSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int kRawSaveFolderMax = 259;
constexpr uint32_t kRawSaveReservedBytes = 1048576;
constexpr int64_t kRawSavePassRestUs = 200000;
constexpr int64_t kRawSaveIdleUs = 100000;
constexpr int kRawSaveCodecH264 = 1;
constexpr int kRawSaveCodecH265 = 8;
constexpr int kRawSaveGopTagDirect = 2;
constexpr int kRawSaveCheckBytes = 64;

// The device id becomes a folder name: only a plain name may.
bool RawSaveIdIsPlain(const std::string& id) {
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

unsigned RawSaveHandle(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

void RawSavePut32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t RawSaveFileSpan(const RawFileRecord& record) { return record.endtime - record.begintime; }

}  // namespace

// A frame as the writer writes it: its record header (kind, sync, span,
// length, time and seq still in stream terms), payload and, for key
// frames, the configurations in force.
struct CRawDataSave::Frame {
    RawDataRecordHeader header{};
    const uint8_t* payload = nullptr;
    int64_t utc = 0;
    int codec = 0;
    int extraStatic = 0;  // the span of the static flag written behind it, 0: none
    StreamVideoConfig video{};
    StreamAudioConfig audio{};
};

CRawDataSave::CRawDataSave(ConfigData* config, BrookStream::IWorkLogManager* workLog)
    : m_config(config), m_index(workLog) {
    MsgQueueThread_Init(&m_queue, "RawDataSave");
    m_index.Init();
}

CRawDataSave::~CRawDataSave() {
    Stop();
    MsgQueueThread_Uninit(&m_queue);
    m_index.Uninit();
    if (m_listBound) m_list.Uninit();
}

void CRawDataSave::SetCallback(RawDataCallback callback, void* user) {
    m_user = user;
    m_callback = callback;
}

void CRawDataSave::Notify(int code, void* data) {
    RawDataCallback callback = m_callback;
    if (callback) callback(code, data, m_user);
}

void CRawDataSave::SetFolder(const char* folder) {
    if (!folder || !*folder) return;
    std::lock_guard<std::mutex> lock(m_settingsLock);
    if (!m_baseFolder.empty()) return;
    ConfigData* config = m_config ? m_config : ConfigData::Instance();
    m_dir = folder;
    m_baseFolder = (m_dir + "/" + config->DeviceId()).substr(0, kRawSaveFolderMax);
    m_fileFolder = (m_baseFolder + "/stream_data").substr(0, kRawSaveFolderMax);
    SDK_LOG(3, "change folder to %s\n", m_baseFolder.c_str());
}

void CRawDataSave::SetDiskSpace(int bytes) {
    if (bytes < kDefaultSpace) return;
    m_space = bytes;
    SDK_LOG(3, "change space size to %d\n", bytes);
}

void CRawDataSave::SetFileCheck(bool on) {
    m_checkFile = on;
    SDK_LOG(3, "check file=%d\n", on ? 1 : 0);
}

void CRawDataSave::SetStaticKeySpan(int spanMs) {
    if (spanMs > 0) m_staticKeySpan = spanMs;
}

void CRawDataSave::SetStaticSource(StreamGopInfo* source) { m_gopInfo = source; }

std::string CRawDataSave::BaseFolder() {
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_baseFolder;
}

std::string CRawDataSave::FileFolder() {
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_fileFolder;
}

// ---- start and stop ----

bool CRawDataSave::Start(StreamBufMgr* store) {
    if (m_started) {
        SDK_LOG(3, "has been started.\n");
        return true;
    }
    if (!store) return false;
    {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        ConfigData* config = m_config ? m_config : ConfigData::Instance();
        const std::string id = config->DeviceId();
        if (m_baseFolder.empty()) {
            m_dir = "/tmp/";
            m_baseFolder = (m_dir + "/" + id).substr(0, kRawSaveFolderMax);
            m_fileFolder = (m_baseFolder + "/stream_data").substr(0, kRawSaveFolderMax);
        }
        // The base folder was made from the id in force then; a later id
        // change must not lead elsewhere.
        if (!RawSaveIdIsPlain(id) || m_baseFolder != (m_dir + "/" + id).substr(0, kRawSaveFolderMax)) {
            SDK_LOG(8, "device id is not a folder name, cannot save raw data\n");
            m_baseFolder.clear();
            m_fileFolder.clear();
            Notify(kRawSaveWriteFailed, nullptr);
            return false;
        }
    }
    m_started = true;
    if (!m_listBound) {
        m_list.Init(store, "rawsave");
        m_list.SetDuration(kListDurationMs);
        m_list.SetKeyTracking(true);
        m_listBound = true;
    }
    m_store = store;
    {
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        m_notified = false;
    }
    MsgQueueThread_Start(&m_queue, QueueMain, this);
    RemoveFolderFiles();
    if (!PrepareFolders()) {
        // A failed start leaves nothing running, so a later one can succeed.
        MsgQueueThread_Stop(&m_queue);
        m_started = false;
        Notify(kRawSaveWriteFailed, nullptr);
        return false;
    }
    m_running = true;
    if (!m_writer && cg_thread_create(&m_writer, 0, WriterMain, this, "RAW_DATASAVE") != 0) {
        m_writer = nullptr;
        m_running = false;
        MsgQueueThread_Stop(&m_queue);
        m_started = false;
        return false;
    }
    return true;
}

// The base folder and the file folder are walked with O_NOFOLLOW: a link
// planted in place of either must not send files elsewhere.
namespace {

int RawSaveOpenChild(int parent, const char* name, bool create, bool* created) {
    if (create) {
        if (::mkdirat(parent, name, 0775) == 0) {
            if (created) *created = true;
        } else if (errno != EEXIST) {
            return -1;
        }
    }
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int RawSaveOpenDir(const std::string& devicePath) {
    return ::open(Board::Path(devicePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

bool CRawDataSave::PrepareFolders() {
    std::string dir, base, files;
    {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        dir = m_dir;
        base = m_baseFolder;
        files = m_fileFolder;
    }
    const std::string id = base.substr(base.rfind('/') + 1);
    const int parent = RawSaveOpenDir(dir);
    bool created = false;
    const int baseFd = parent >= 0 ? RawSaveOpenChild(parent, id.c_str(), true, &created) : -1;
    if (parent >= 0) ::close(parent);
    if (baseFd < 0) {
        SDK_LOG(8, "create parent folder failed,path:%s.\n", base.c_str());
        return false;
    }
    if (created) SDK_LOG(3, "create parent folder:%s.\n", base.c_str());
    const int filesFd = RawSaveOpenChild(baseFd, "stream_data", true, nullptr);
    if (filesFd < 0) {
        SDK_LOG(8, "create folder failed,path:%s.\n", files.c_str());
        ::close(baseFd);
        return false;
    }
    ::close(filesFd);
    SDK_LOG(3, "create folder ok,path:%s.\n", files.c_str());
    const std::string check = base + "/check.fd";
    const int fd = ::openat(baseFd, "check.fd", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    ::close(baseFd);
    const uint8_t zeros[kRawSaveCheckBytes] = {};
    const bool written = fd >= 0 && ::write(fd, zeros, sizeof zeros) == static_cast<ssize_t>(sizeof zeros);
    if (fd >= 0) ::close(fd);
    if (!written) {
        SDK_LOG(8, "cannot create %s\n", check.c_str());
        return false;
    }
    ConfigData* config = m_config ? m_config : ConfigData::Instance();
    config->SetDirectCheckFile(check.c_str());
    return true;
}

void CRawDataSave::RemoveFolderFiles() {
    std::string dir, base;
    {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        dir = m_dir;
        base = m_baseFolder;
    }
    const int parent = RawSaveOpenDir(dir);
    if (parent < 0) return;
    const std::string id = base.substr(base.rfind('/') + 1);
    const int baseFd = RawSaveOpenChild(parent, id.c_str(), false, nullptr);
    ::close(parent);
    if (baseFd < 0) return;
    const int filesFd = RawSaveOpenChild(baseFd, "stream_data", false, nullptr);
    ::close(baseFd);
    if (filesFd < 0) return;
    DIR* folder = ::fdopendir(filesFd);
    if (!folder) {
        ::close(filesFd);
        return;
    }
    while (dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
    ::closedir(folder);
}

bool CRawDataSave::Stop() {
    if (!m_started) {
        SDK_LOG(3, "has been stopped.\n");
        return true;
    }
    m_started = false;
    MsgQueueThread_Stop(&m_queue);
    {
        std::lock_guard<std::mutex> lock(m_restLock);
        m_running = false;
    }
    m_restWake.notify_all();
    m_list.WakeReader();
    if (m_writer) {
        cg_thread_join(m_writer);
        cg_thread_destroy(m_writer);
        m_writer = nullptr;
    }
    DiscardOpenFile();
    {
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        while (!m_waiting.empty()) {
            const RawFileRecord& record = m_waiting.back();
            const int ret = ::unlink(Board::Path(record.path).c_str());
            SDK_LOG(3, "remove file %s since stop, ret=%d, count=%d\n", record.path, ret,
                    static_cast<int>(m_waiting.size()));
            m_waiting.pop_back();
        }
        m_waitingBytes = 0;
        m_notified = false;
    }
    RemoveFolderFiles();
    m_list.ClearBuffer(true, nullptr);
    m_index.ResetBuffer();
    return true;
}

// ---- the packet list and the index buffer ----

void CRawDataSave::RecallWriteBuffer(StreamPacket* packet, const StreamFrameDesc& desc) {
    // Frames are kept only while the writer writes: a list nobody reads
    // would hold the frame store's chunks for its whole 10 s.
    if (m_listBound && m_writeData) m_list.RecallWriteBuffer(packet, desc, nullptr);
}

void CRawDataSave::ResetBuffer(bool all, int* dropped) {
    if (dropped) *dropped = 0;
    if (m_listBound) m_list.ClearBuffer(all, dropped);
}

int CRawDataSave::GetBufferCount() { return m_listBound ? m_list.GetBufferCount() : 0; }

void CRawDataSave::TagNewestPacket(int tag) {
    if (m_listBound) m_list.SetKeyFrameMark(tag);
}

bool CRawDataSave::WriteIndexInfo(const uint8_t* message, int length, int64_t beginMs) {
    return m_index.WriteBuffer(message, length, beginMs);
}

int CRawDataSave::CopyHeadIndexInfo(uint8_t* out, int size) { return m_index.CopyHeadBuffer(out, size); }

void CRawDataSave::DropHeadIndexInfo() { m_index.DropHeadBuffer(); }

bool CRawDataSave::HeadIndexInfoSended(int, int64_t beginMs) { return m_index.HeadBufferSended(beginMs); }

int CRawDataSave::TakeIndexDropCount() { return m_index.TakeDropCount(); }

// ---- waiting files and offers ----

bool CRawDataSave::IsWriteData() { return m_writeData; }

bool CRawDataSave::CanQuickUpload() {
    bool fewWaiting;
    {
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        fewWaiting = m_waiting.size() < 2;
    }
    return (!m_checkFile || fewWaiting) && !m_index.IsFull();
}

int CRawDataSave::WaitingCount() {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    return static_cast<int>(m_waiting.size());
}

bool CRawDataSave::GetFileInfo(const char* path, RawFileInfo* out) {
    if (!path) return false;
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    bool found = false;
    for (const RawFileRecord& record : m_waiting) {
        if (std::strcmp(record.path, path) != 0) continue;
        if (out) RawFileInfoFromRecord(record, out);
        found = true;
        break;
    }
    SDK_LOG(2, "get info of file %s, res %d\n", path, found ? 1 : 0);
    return found;
}

void CRawDataSave::TakeStatistics(RawSaveStatistics* out) {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    if (out) *out = m_stats;
    m_stats = RawSaveStatistics{};
}

bool CRawDataSave::OnUpload(const RawFileInfo* file, bool success) {
    // The path field may fill its width: compare within it.
    char path[sizeof file->path + 1] = {};
    if (file) std::memcpy(path, file->path, sizeof file->path);
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    const bool wasEmpty = m_waiting.empty();
    bool found = false;
    for (auto it = m_waiting.begin(); file && it != m_waiting.end(); ++it) {
        if (std::strcmp(it->path, path) != 0) continue;
        const int64_t span = RawSaveFileSpan(*it);
        if (success) {
            ++m_stats.succnum;
            if (span >= 1) m_stats.succspan += span;
        } else {
            ++m_stats.upfailnum;
            if (span >= 1) m_stats.failspan += span;
        }
        m_waitingBytes -= it->size;
        ::unlink(Board::Path(it->path).c_str());
        m_waiting.erase(it);
        found = true;
        break;
    }
    m_notified = false;
    if (!(wasEmpty && !file)) {
        SDK_LOG(2, "rawdatapath=%s\n", path);
        MsgQueueThread_SetMsgToQueue(&m_queue, kMsgOffer, 0, 0);
    }
    SDK_LOG(3, "remove file %s after upload, res %d, can notify again\n", path, success ? 1 : 0);
    return found;
}

void CRawDataSave::OfferNext() {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    SDK_LOG(2, "check, list size %d\n", static_cast<int>(m_waiting.size()));
    if (m_notified || !m_callback || m_waiting.empty()) return;
    RawFileRecord record = m_waiting.front();
    SDK_LOG(3, "notify %s to upload\n", record.path);
    m_notified = true;
    Notify(kRawSaveFileReady, &record);
}

void CRawDataSave::QueueMain(cg_thread*, void* arg) {
    CRawDataSave* self = static_cast<CRawDataSave*>(arg);
    for (;;) {
        MsgQueueMessage message{};
        const cg_result ret = MsgQueueThread_GetMsgFromQueue(&self->m_queue, &message, sizeof message);
        if (ret != 0) continue;
        if (message.type == MSG_LOOP_QUIT) return;
        if (message.type == kMsgOffer) self->OfferNext();
    }
}

// ---- the writer ----

void CRawDataSave::Rest(int64_t us) {
    std::unique_lock<std::mutex> lock(m_restLock);
    Board::Clock::WaitFor(m_restWake, lock, us, [&] { return !m_running; });
}

void CRawDataSave::WriterMain(cg_thread*, void* arg) {
    CRawDataSave* self = static_cast<CRawDataSave*>(arg);
    cg_thread_set_name(nullptr, "RawDataSave");
    self->m_alive = true;
    while (self->m_running) {
        self->m_writeData = false;
        self->WriterPass();
        self->m_writeData = false;
        if (self->m_running) self->Rest(kRawSavePassRestUs);
    }
    self->m_alive = false;
}

void CRawDataSave::WriterPass() {
    m_needKey = true;
    m_static = StaticSendRecord{};
    m_gopTag = 0;
    m_streamId = 0;
    m_staticCounter = 0;
    m_sending = false;
    m_startPts = 0;
    m_firstRead = true;
    while (m_running) {
        RawGopQuery query{};
        {
            StreamBufLock lock(*m_store);
            StreamFrameInfo head{};
            query.gopTime = m_list.GetHeadFrameInfo(&head) == 1 ? head.cameraTime : 0;
        }
        if (m_callback) Notify(kRawSaveAskGop, &query);
        if (query.write != 0) {
            if (!m_sending) {
                SDK_LOG(3, "%p: start to send real stream data to cloud at %lld.\n", static_cast<void*>(this),
                        static_cast<long long>(query.gopTime));
            }
            if (query.startTime != m_startPts) {
                SDK_LOG(3, "%p: change start pts to %lld\n", static_cast<void*>(this),
                        static_cast<long long>(query.startTime));
            }
            m_sending = true;
            m_startPts = query.startTime;
            if (!m_writeData) {
                m_writeData = true;
                SDK_LOG(3, "start write data is switch to %d\n", 1);
            }
            if (WriterStep()) m_needKey = false;
            m_firstRead = false;
        } else {
            if (m_sending) SDK_LOG(3, "%p: stop to send real stream data to cloud.\n", static_cast<void*>(this));
            m_sending = false;
            if (m_writeData) {
                m_writeData = false;
                SDK_LOG(3, "start write data is switch to %d\n", 0);
                StreamBufLock lock(*m_store);
                m_list.ClearBuffer(true, nullptr);
            }
            if (m_file) CloseFileToUpload(m_endUtc, m_relativeEnd);
            Rest(kRawSaveIdleUs);
            m_startPts = 0;
            m_firstRead = false;
        }
    }
    if (m_file) DiscardOpenFile();
}

bool CRawDataSave::WriterStep() {
    StreamGopInfo* gop = m_gopInfo;
    const int64_t lastStatic = gop ? gop->GetLastStaticTime() : 0;
    RawGopQuery start{};
    if (m_callback) Notify(kRawSaveAskStart, &start);

    m_store->Lock();
    int status = 0;
    StreamPacket* packet = m_list.GetReadBuffer(&status, lastStatic, m_firstRead ? kReadStartAtNewestKey : 0, 0);
    if (!packet) {
        StreamFrameInfo head{};
        // A key frame held at the head (its tag or static record not come
        // yet) closes the file only by the time and size rules.
        if (m_file && m_list.GetHeadFrameInfo(&head) == 1 && head.isKey) CheckCloseFile(&head, false);
        m_store->Unlock();
        m_list.WaitReadable(status);
        return false;
    }
    bool wrote = false;
    StreamFrameInfo info{};
    Frame frame;
    int version = 0;
    do {
        if (!m_store->GetPktBufferPacket(packet, &info) || info.length <= 0) {
            m_needKey = true;
            break;
        }
        if (m_needKey && !info.isKey) break;
        int staticSpan = 0;
        if (info.isKey) {
            if (!m_store->GetPacketAVConfig(packet, &frame.video, &frame.audio, &version)) {
                m_needKey = true;
                break;
            }
            if (gop) staticSpan = gop->UpdateSendedStaticParam(lastStatic < 1 ? 0 : info.cameraTime, &m_static);
            m_gopTag = info.uploadMark;
        }
        bool tested = info.isVideo;
        if (gop && m_static.isStatic && info.isVideo) {
            if (!info.isKey) break;
        }
        if (tested && m_startPts != 0 && info.cameraTime < m_startPts) {
            SDK_LOG(2, "drop startPts %lld, utcms %lld.\n", static_cast<long long>(m_startPts),
                    static_cast<long long>(info.cameraTime));
            m_needKey = true;
            break;
        }
        if (m_gopTag != kRawSaveGopTagDirect) {
            CheckCloseFile(&info, true);
            break;
        }
        bool force = false;
        if (info.isKey) {
            if (m_streamId != 0 && m_streamId != version) {
                SDK_LOG(3, "stream restarted %d.\n", version);
                force = true;
            }
            m_streamId = version;
        }
        CheckCloseFile(&info, force);

        frame.header.kind = info.isVideo ? RAW_RECORD_VIDEO : RAW_RECORD_AUDIO;
        frame.header.sync = info.isKey ? kRawSyncKey : kRawSyncFrame;
        frame.header.span = kRawFrameSpan;
        frame.header.length = static_cast<uint32_t>(info.length);
        frame.header.time = info.startTime;
        frame.header.seq = info.seq;
        frame.payload = info.payload;
        frame.utc = info.cameraTime;
        frame.codec = info.record ? info.record->codec : 0;
        if (info.isKey && gop) {
            // A new file starts with a full key frame.
            if (!m_file) m_static.lastTime = 0;
            if (gop->CheckStaticSpan(&m_static, info.cameraTime, m_staticKeySpan)) {
                frame.header.sync = kRawSyncStatic;
                frame.header.span = static_cast<uint16_t>(staticSpan);
                frame.header.length = 0;
                frame.header.seq = ++m_staticCounter;
            } else {
                m_staticCounter = info.seq;
                frame.extraStatic = m_static.isStatic ? staticSpan : 0;
            }
        }
        WritePacketData(frame);
        wrote = true;
    } while (false);
    m_list.ReleaseReadBuffer(packet);
    m_store->Unlock();
    return wrote;
}

bool CRawDataSave::WriteOut(const void* data, size_t length) {
    if (length == 0) return true;
    return std::fwrite(data, 1, length, m_file) == length;
}

int CRawDataSave::WritePacketData(const Frame& frame) {
    RawDataRecordHeader header = frame.header;
    if (!m_file) {
        if (header.sync == kRawSyncFrame) return -1;
        if (!OpenFileToWrite(frame)) return -1;
    }
    uint8_t bytes[kRawHeaderBytes];
    if (m_fileSize == 0) {
        const RawDataRecordHeader index{RAW_RECORD_INDEX, 0, 0, kRawIndexBlockBytes, 0, 0};
        RawHeaderEncode(index, bytes);
        uint8_t block[kRawIndexBlockBytes] = {};
        WriteOut(bytes, sizeof bytes);
        WriteOut(block, sizeof block);
        m_fileSize = kRawFileHeadBytes;
    }
    const uint32_t relative = header.time - m_baseTime;
    if (header.sync != kRawSyncFrame) {
        if (m_block.count < kRawIndexEntriesMax) m_block.entries[m_block.count] = {m_fileSize, relative};
        ++m_block.count;
        const uint32_t videoTag = static_cast<uint32_t>(frame.video.codec);
        const uint32_t audioTag = static_cast<uint32_t>(frame.audio.codec);
        const uint32_t paramLen = static_cast<uint32_t>(
            std::min<int32_t>(std::max<int32_t>(frame.video.paramLen, 0), kStreamConfigBytes));
        uint8_t tags[8];
        RawSavePut32(tags, videoTag);
        RawSavePut32(tags + 4, audioTag);
        RawHeaderEncode({RAW_RECORD_VIDEO_CONFIG, 0, frame.video.extraLen, 8 + paramLen, relative, 0}, bytes);
        WriteOut(bytes, sizeof bytes);
        WriteOut(tags, sizeof tags);
        WriteOut(frame.video.paramSets, paramLen);
        m_fileSize += kRawHeaderBytes + 8 + paramLen;
        if (audioTag != 0) {
            const uint32_t configLen = static_cast<uint32_t>(
                std::min<int32_t>(std::max<int32_t>(frame.audio.configLen, 0), kStreamConfigBytes));
            RawHeaderEncode({RAW_RECORD_AUDIO_CONFIG, 0, 0, 8 + configLen, relative, 0}, bytes);
            WriteOut(bytes, sizeof bytes);
            WriteOut(tags, sizeof tags);
            WriteOut(frame.audio.config, configLen);
            m_fileSize += kRawHeaderBytes + 8 + configLen;
        }
        SDK_LOG(2, "write I, sync=%d, starttime=%d:%dms, span=%dms, datasize=%dB, seq=%d to %s\n", header.sync,
                static_cast<int>(header.time), static_cast<int>(relative), header.span,
                static_cast<int>(header.length), static_cast<int>(header.seq), m_record.path);
        ++m_record.gopnum;
        if (header.sync == kRawSyncStatic) ++m_record.staticgopnum;
    }
    header.kind = header.kind == RAW_RECORD_VIDEO ? RAW_RECORD_VIDEO : RAW_RECORD_AUDIO;
    header.time = relative;
    RawHeaderEncode(header, bytes);
    bool whole = WriteOut(bytes, sizeof bytes);
    if (header.sync != kRawSyncStatic && frame.payload) whole = WriteOut(frame.payload, header.length) && whole;
    if (!whole) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_listLock);
            ++m_stats.failio;
        }
        if (header.sync != kRawSyncFrame) {
            SDK_LOG(8, "io failed\n");
            Notify(kRawSaveWriteFailed, nullptr);
        }
    }
    m_fileSize += kRawHeaderBytes + header.length;
    if (frame.extraStatic >= 1 && header.sync != kRawSyncFrame) {
        RawDataRecordHeader flag = header;
        flag.sync = kRawSyncStatic;
        flag.span = static_cast<uint16_t>(frame.extraStatic);
        flag.length = 0;
        RawHeaderEncode(flag, bytes);
        WriteOut(bytes, sizeof bytes);
        m_fileSize += kRawHeaderBytes;
        SDK_LOG(2, "write static flag, sync=%d, starttime=%dms, span=%dms, datasize=%dB, seq=%d to %s\n", flag.sync,
                static_cast<int>(flag.time), flag.span, 0, static_cast<int>(flag.seq), m_record.path);
    }
    if (frame.utc >= 1) m_endUtc = std::max(m_endUtc, frame.utc + kRawFrameSpan);
    m_relativeEnd = relative + kRawFrameSpan;
    return whole ? 0 : -1;
}

bool CRawDataSave::OpenFileToWrite(const Frame& frame) {
    m_record = RawFileRecord{};
    const std::string folder = FileFolder();
    std::snprintf(m_record.path, sizeof m_record.path, "%s/%lld.tmp", folder.c_str(),
                  static_cast<long long>(frame.utc));
    std::snprintf(m_record.filetype, sizeof m_record.filetype, "%s",
                  frame.codec == kRawSaveCodecH264   ? "H264"
                  : frame.codec == kRawSaveCodecH265 ? "H265"
                                                     : "UNKNOWN");
    m_record.begintime = frame.utc;
    m_record.width = frame.video.width;
    m_record.height = frame.video.height;
    const int fd = ::open(Board::Path(m_record.path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    m_file = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!m_file && fd >= 0) ::close(fd);
    SDK_LOG(3, "open file %s to write, handle=%x\n", m_record.path, RawSaveHandle(m_file));
    if (!m_file) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_listLock);
            ++m_stats.failio;
        }
        Notify(kRawSaveWriteFailed, nullptr);
        return false;
    }
    m_fileSize = 0;
    m_block = RawDataIndexBlock{};
    m_baseTime = frame.header.time;
    m_endUtc = frame.utc + kRawFrameSpan;
    m_relativeEnd = 0;
    return true;
}

void CRawDataSave::CheckCloseFile(const StreamFrameInfo* frame, bool force) {
    if (!m_file || !frame) return;
    if (frame->isKey) {
        const uint32_t elapsed = frame->startTime - m_baseTime;
        bool close = elapsed > kFileMaxMs;
        if (!close) {
            const uint32_t half = static_cast<uint32_t>(m_space - kRawSaveReservedBytes) / 2;
            // The index table ends at 126 entries: a short GOP opens the
            // next file rather than overrun it.
            close = m_fileSize > half * 11 / 12 || m_fileSize + static_cast<uint32_t>(frame->length) > half ||
                    force || m_block.count >= kRawIndexEntriesMax;
        }
        if (close) {
            CloseFileToUpload(frame->cameraTime, elapsed);
            return;
        }
    }
    TrimForSpace();
}

void CRawDataSave::TrimForSpace() {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    if (m_waiting.size() < 2 || m_waitingBytes + m_fileSize <= m_space) return;
    SDK_LOG(7, "space might full, file size %dKB:%dKB\n", static_cast<int>(m_waitingBytes / 1024),
            static_cast<int>(m_fileSize / 1024));
    while (m_waiting.size() > 1) {
        const RawFileRecord& record = m_waiting.back();
        ++m_stats.failnum;
        const int64_t span = RawSaveFileSpan(record);
        if (span >= 1) m_stats.failspan += span;
        m_waitingBytes -= record.size;
        ::unlink(Board::Path(record.path).c_str());
        m_waiting.pop_back();
    }
}

void CRawDataSave::CloseFileToUpload(int64_t endUtc, uint32_t span) {
    if (!m_file) return;
    m_block.size = m_fileSize;
    m_block.span = span;
    uint8_t block[kRawIndexBlockBytes];
    m_block.Encode(block);
    bool whole = std::fflush(m_file) == 0 && std::fseek(m_file, kRawHeaderBytes, SEEK_SET) == 0 &&
                 WriteOut(block, sizeof block) && std::fflush(m_file) == 0;
    ::fsync(::fileno(m_file));
    whole = std::fclose(m_file) == 0 && whole;
    m_file = nullptr;
    if (!whole) {
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        ++m_stats.failio;
    }
    m_record.span = span;
    m_record.endtime = endUtc;
    m_record.size = static_cast<int32_t>(m_fileSize);
    m_fileSize = 0;
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    m_waiting.push_back(m_record);
    m_waitingBytes += m_record.size;
    SDK_LOG(3, "close file %s, span %dms, %lld-%lldms, size %dB, gop %d, static gop %d\n", m_record.path,
            static_cast<int>(span), static_cast<long long>(m_record.begintime), static_cast<long long>(endUtc),
            m_record.size, m_record.gopnum, m_record.staticgopnum);
    if (!m_notified && m_callback) {
        SDK_LOG(3, "notify %s to upload, list size %d\n", m_record.path, static_cast<int>(m_waiting.size()));
        m_notified = true;
        RawFileRecord record = m_record;
        Notify(kRawSaveFileReady, &record);
    }
}

void CRawDataSave::DiscardOpenFile() {
    if (!m_file) return;
    std::fclose(m_file);
    m_file = nullptr;
    m_fileSize = 0;
    ::unlink(Board::Path(m_record.path).c_str());
}
