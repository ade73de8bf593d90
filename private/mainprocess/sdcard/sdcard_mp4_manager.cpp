#include "private/mainprocess/sdcard/sdcard_mp4_manager.h"

#include <ctime>
#include <vector>

#include "bases/common/sdk_log.h"
#include "mp4/Mp4Cache.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_mp4_folders.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_file.h"

namespace {

constexpr uint8_t kMp4MuxCodecH264 = 1;
constexpr uint8_t kMp4MuxCodecH265 = 8;
constexpr uint8_t kMp4MuxCodecAac = 4;
constexpr uint8_t kMp4MuxCodecAlaw = 6;
// Packer codec ids.
constexpr int kMp4MuxPackerH264 = 2;
constexpr int kMp4MuxPackerH265 = 20;
constexpr int kMp4MuxPackerAac = 4;
constexpr int kMp4MuxPackerAlaw = 19;
// Key frames closer than this share one checkpoint.
constexpr int64_t kMp4MuxCheckpointGapMs = 1000;

struct tm Mp4MuxLocal(int64_t ms) {
    const time_t t = static_cast<time_t>(ms / 1000);
    struct tm out {};
    localtime_r(&t, &out);
    return out;
}

// "MM.mp4.tmp", or "MM_n.mp4.tmp" when the minute already has a file: a
// second recording of the minute must not truncate the first.
std::string Mp4MuxFreeName(CMp4Folders* folders, const std::string& folder, int minute) {
    for (int n = 0;; ++n) {
        char base[32];
        if (n == 0)
            std::snprintf(base, sizeof base, "/%02d", minute);
        else
            std::snprintf(base, sizeof base, "/%02d_%d", minute, n);
        const std::string done = folder + base + ".mp4";
        const std::string open = done + ".tmp";
        if (!cg_file_exists(done.c_str()) && !cg_file_exists(open.c_str()) && !(folders && folders->IsOpen(open)))
            return open;
    }
}

}  // namespace

Mp4MuxManager::Mp4MuxManager(Mp4MuxLinks links) : m_links(std::move(links)) {}

Mp4MuxManager::~Mp4MuxManager() { CloseAll(); }

int Mp4MuxManager::StartWrite() {
    SDK_LOG(2, "__start\n");
    if (!IsValidUtcUs(Board::Clock::WallUs())) {
        SDK_LOG(8, "time is not synchronized.\n");
        return 0;
    }
    return 1;
}

int Mp4MuxManager::StopWrite() {
    SDK_LOG(2, "tracepoint\n");
    return 1;
}

void Mp4MuxManager::SetDuration(int32_t mp4Dur) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mp4Dur = mp4Dur;
}

int Mp4MuxManager::SetVideoParam(const Mp4MuxVideoParam* p) {
    if (!p || p->valid <= 0) {
        SDK_LOG(8, "Mp4MuxManager:%p: video config param err!!!\n", static_cast<void*>(this));
        return 0;
    }
    int codec = 0;
    if (p->codecWord == SDCardCodecTagWord(kMp4MuxCodecH264)) codec = kMp4MuxPackerH264;
    else if (p->codecWord == SDCardCodecTagWord(kMp4MuxCodecH265)) codec = kMp4MuxPackerH265;
    if (codec == 0) {
        SDK_LOG(8, "not supported video codec:%d.\n", static_cast<int>(p->codecWord));
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_video = Mp4::VideoParamRecord{};
    m_video.codecId = codec;
    m_video.height = p->height;
    m_video.width = p->width;
    m_video.unused3 = 1000;
    m_videoMode = codec == kMp4MuxPackerH265 ? 1 : 0;
    m_hasVideo = 1;
    m_defaultDuration = 400000;
    return 1;
}

int Mp4MuxManager::SetAudioParam(const Mp4MuxAudioParam* p) {
    if (!p || p->valid <= 0) return 1;
    int codec = 0;
    if (p->codecWord == SDCardCodecTagWord(kMp4MuxCodecAlaw)) codec = kMp4MuxPackerAlaw;
    else if (p->codecWord == SDCardCodecTagWord(kMp4MuxCodecAac)) codec = kMp4MuxPackerAac;
    if (codec == 0) {
        SDK_LOG(8, "not supported audio code type:%d.\n", static_cast<int>(p->codecWord));
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_audio = Mp4::AudioParamRecord{};
    m_audio.codecId = codec;
    m_audio.channels = p->channels;
    m_audio.sampleRate = p->sampleRate;
    m_audio.bitsPerSample = p->bitsPerSample;
    m_hasAudio = 1;
    return 1;
}

bool Mp4MuxManager::HasAudio() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hasAudio != 0;
}

bool Mp4MuxManager::HasVideo() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hasVideo != 0;
}

std::string Mp4MuxManager::CurrentPath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packerOpen ? m_filePath : std::string();
}

void Mp4MuxManager::Point(const char* name) {
    if (m_links.point) m_links.point(name, m_filePath);
}

// 32-bit ms pts wrap about every 49.7 days; the difference taken modulo
// 2^32 (as a signed value: sound may lead the picture a little) stays
// right across the wrap.
int64_t Mp4MuxManager::SampleTime(uint32_t pts) const {
    const int32_t delta = static_cast<int32_t>(pts - m_referencePts);
    return static_cast<int64_t>(static_cast<double>(delta) * 10000.0);
}

bool Mp4MuxManager::CheckCreateFolder(int64_t nowMs) {
    const std::string root =
        !m_links.root.empty() ? m_links.root : m_links.folders ? m_links.folders->Root() : std::string();
    if (root.empty()) {
        SDK_LOG(8, "create folder failed,path:%s.\n", root.c_str());
        return false;
    }
    // A time of 0 is the epoch here, not now.
    const struct tm local = Mp4MuxLocal(nowMs);
    const std::string day = root + SDCardDayName(local);
    const std::string hour = root + SDCardHourName(local);
    for (const std::string& folder : {day, hour}) {
        const int made = SDCardMakeFolder(folder);
        if (made < 0) {
            SDK_LOG(8, "create folder failed,path:%s.\n", folder.c_str());
            return false;
        }
        if (made > 0) SDK_LOG(2, "create new folder:%s.\n", folder.c_str());
    }
    m_hourFolder = hour;
    return true;
}

int Mp4MuxManager::CreateRecord() {
    const int64_t now = Board::Clock::WallMs();
    if (!CheckCreateFolder(now)) return 0;
    m_filePath = Mp4MuxFreeName(m_links.folders.get(), m_hourFolder, Mp4MuxLocal(now).tm_min);
    if (m_links.folders) m_links.folders->RegisterOpen(m_filePath);
    if (Mp4MuxOpenPacker() != 0) {
        Mp4MuxClosePacker();
        return 0;
    }
    SDK_LOG(2, "create new mp4 record: %s.\n", m_filePath.c_str());
    return 1;
}

int Mp4MuxManager::Mp4MuxOpenPacker() {
    m_packer.reset(new Mp4::CMP4MFPacker(0, nullptr, 0, 0, m_packerFlags));
    m_fileHasAudio = 0;
    if (m_packerFlags & 2) {
        m_packer->EstimateMovieSize(static_cast<int64_t>(m_mp4Dur) * 1000, m_hasVideo, &m_video, m_hasAudio,
                                    &m_audio);
        // Checkpoints take slots of the room in turn.
        if (m_links.checkpoints) m_packer->ReserveCheckpointRoom();
    }
    int rc = m_packer->Open(m_filePath.c_str());
    if (rc != 0) {
        SDK_LOG(8, "create file failed, path=%s.\n", m_filePath.c_str());
        Mp4MuxDropFile();
        return rc;
    }
    if (m_hasAudio) {
        rc = m_packer->SetAudioParam(&m_audio);
        if (rc != 0) {
            SDK_LOG(8, "SetAudioParam failed.\n");
            Mp4MuxDropFile();
            return rc;
        }
        m_fileHasAudio = 1;
    }
    if (m_hasVideo) {
        m_analyser.reset(new Mp4::AnalyserContext());
        rc = m_packer->SetVideoParam(&m_video);
        if (rc != 0) {
            Mp4MuxDropFile();
            m_analyser.reset();
            return rc;
        }
    }
    m_packer->AddMovieHeaderBoxes(0, 0, 0, 0, 0);
    SDK_LOG(2, "open mp4mux packer success.\n");
    m_packerOpen = 1;
    m_lastCheckpointMs = 0;
    return 0;
}

// A file whose opening failed half way goes with its descriptor: nothing
// of it is a recording.
void Mp4MuxManager::Mp4MuxDropFile() {
    m_packer.reset();
    if (cg_file_exists(m_filePath.c_str())) cg_file_remove(m_filePath.c_str());
}

void Mp4MuxManager::Mp4MuxAbandonFile() {
    if (m_packer && m_packer->CheckpointCount() == 0) {
        // Nothing of it was ever kept.
        Mp4MuxDropFile();
    } else {
        SDK_LOG(8, "mp4 record:%s left for recovery\n", m_filePath.c_str());
    }
    m_packer.reset();
    m_analyser.reset();
    m_packerOpen = 0;
    if (!m_filePath.empty() && m_links.folders) m_links.folders->UnregisterOpen(m_filePath);
    m_filePath.clear();
    m_openTimeMs = 0;
}

void Mp4MuxManager::Mp4MuxClosePacker() {
    if (m_packer) {
        SDK_LOG(2, "stop write mp4 record:%s\n", m_filePath.c_str());
        Point("close");
        const int rc = m_packer->Close();
        const bool kept = m_packer->CheckpointCount() > 0;
        m_packer.reset();
        m_analyser.reset();
        if (rc != 0) {
            // Not named finished: the recovery of the next start cuts it
            // after its last checkpoint; without one nothing of it is kept.
            SDK_LOG(8, "close mp4 record:%s failed:%d\n", m_filePath.c_str(), rc);
            if (!kept) cg_file_remove(m_filePath.c_str());
        } else {
            const std::string done = m_filePath.substr(0, m_filePath.size() - 4);
            cg_file_rename(m_filePath.c_str(), done.c_str());
        }
    }
    if (!m_filePath.empty() && m_links.folders) m_links.folders->UnregisterOpen(m_filePath);
}

void Mp4MuxManager::DrainCaches() {
    if (!m_packer) return;
    struct Stream {
        Mp4::CCacheBuffer* cache;
        Mp4::CSampleIndex* index;
        bool video;
    } streams[] = {{m_links.videoCache, m_links.videoIndex, true},
                   {m_links.audioCache, m_links.audioIndex, false}};
    std::vector<uint8_t> bytes;
    for (const Stream& s : streams) {
        if (!s.cache || !s.index) continue;
        s.cache->CacheSetDrain();
        int length = 0, nonSync = 0;
        int64_t t1 = 0, t2 = 0;
        while (s.index->IndexPeek(&length, &nonSync, &t1, &t2) == 0) {
            bytes.resize(static_cast<size_t>(length > 0 ? length : 0));
            const uint32_t got = s.cache->CacheGet(bytes.data(), static_cast<uint32_t>(bytes.size()));
            s.index->IndexPop();
            if (got != bytes.size() || got == 0) continue;
            if (s.video)
                m_packer->WriteVideoSample(bytes.data(), length, nonSync, static_cast<double>(t1),
                                           static_cast<double>(t2));
            else if (m_fileHasAudio)
                m_packer->WriteAudioSample(bytes.data(), length, static_cast<double>(t1));
        }
    }
}

void Mp4MuxManager::CloseAllLocked() {
    m_packerOpen = 0;
    DrainCaches();
    Mp4MuxClosePacker();
    m_referencePts = 0;
    m_started = 0;
    m_packer.reset();
    m_analyser.reset();
    m_filePath.clear();
}

void Mp4MuxManager::CloseAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseAllLocked();
}

int Mp4MuxManager::Mp4MuxCheck(int key) {
    if (key) m_started = 1;
    if (!m_started) return 1;
    const int64_t now = Board::Clock::WallMs();
    const int64_t age = Board::Clock::MonotonicMs() - m_openMonotonicMs;
    // A file's length is its age on the monotonic clock; a wall clock that
    // jumped forward also starts a file named after the new time.
    const int64_t duration = static_cast<int64_t>(m_mp4Dur) * 1000;
    if (key && (m_openTimeMs == 0 || age > duration || now - m_openTimeMs > duration)) {
        SDK_LOG(2, "reftime:%lld, curvtime:%lld, dur:%d.\n", static_cast<long long>(m_referencePts),
                static_cast<long long>(m_currentPts), m_mp4Dur * 1000);
        CloseAllLocked();
        const int opened = CreateRecord();
        m_referencePts = m_currentPts;
        // A failed open is tried again at the next key frame, not after a
        // whole file's length of lost pictures.
        m_openTimeMs = opened ? now : 0;
        m_openMonotonicMs = Board::Clock::MonotonicMs();
        if (!opened) {
            SDK_LOG(8, "create mp4 record failed!!!!\n");
            return 0;
        }
        m_started = 1;
    }
    if (!m_packer) {
        SDK_LOG(8, "m_pMFPacker NULL\n");
        return 0;
    }
    return 1;
}

int Mp4MuxManager::WriteVideo(const uint8_t* data, int length, uint32_t pts, uint32_t endPts, int key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_currentPts = pts;
    const int checked = Mp4MuxCheck(key);
    if (checked == 0) return 0;
    if (!m_started) return 1;
    const int64_t start = SampleTime(pts);
    int64_t end = SampleTime(endPts);
    if (start < 0) return 1;
    if (end - start <= 10000) end = start + m_defaultDuration;
    if (!m_analyser) return 0;
    int n = length;
    const int type = Mp4::AnalyseAccessUnit(m_analyser.get(), data, &n, m_videoMode);
    if (type == -1) return 1;
    const bool sync = m_videoMode == 0 ? type == 5 : (type >= 16 && type <= 21);
    // A key frame makes the GOPs before it durable (paced on the monotonic
    // clock: a wall clock set back never holds them off).
    const int64_t now = Board::Clock::MonotonicMs();
    if (key && m_links.checkpoints &&
        (m_lastCheckpointMs == 0 || now - m_lastCheckpointMs >= kMp4MuxCheckpointGapMs)) {
        m_lastCheckpointMs = now;
        const int rc = m_packer->Checkpoint([this](const char* name) { Point(name); });
        if (rc != 0) SDK_LOG(7, "mp4 checkpoint of %s failed:%d\n", m_filePath.c_str(), rc);
        if (rc == Mp4::kMp4IoFailed || rc == Mp4::kMp4MediaDataFailed) {
            // The card kept no more than the last checkpoint: the file is left
            // to the recovery, which cuts it there, and the next key frame
            // opens a new one.
            Mp4MuxAbandonFile();
            return 0;
        }
    }
    if (WriteVideoSampleLocked(data, n, sync ? 0 : 1, start, end) != 0) return 0;
    return 1;
}

int Mp4MuxManager::WriteVideoSampleLocked(const uint8_t* data, int length, int nonSync, int64_t start,
                                          int64_t end) {
    Point("sample");
    return m_packer->WriteVideoSample(data, length, nonSync, static_cast<double>(start), static_cast<double>(end));
}

int Mp4MuxManager::WriteAudio(const uint8_t* data, int length, uint32_t pts, uint32_t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started) return 1;
    // A file opened without sound has no track for it.
    if (!m_packerOpen || !m_packer || !m_fileHasAudio) return 1;
    const int64_t at = SampleTime(pts);
    return m_packer->WriteAudioSample(data, length, static_cast<double>(at)) == 0 ? 1 : 0;
}
