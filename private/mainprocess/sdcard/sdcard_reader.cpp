#include "private/mainprocess/sdcard/sdcard_reader.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "private/mainprocess/sdcard/sdcard_scramble.h"
#include "src/cg/unix/cg_base.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int64_t kReaderHourMs = 3600000;
// A block whose utc moved this much more (or less) than its pts: the clock
// was set while the file was written.
constexpr int64_t kReaderClockStepMs = 4000;
// Read behind each payload: the next block's prefix and the audio blocks
// that follow it before the next video payload.
constexpr size_t kReaderAheadBytes = 4096;

int64_t ReaderNowMs() { return cg_time_now_us() / 1000; }

uint32_t ReaderLe32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void ReaderPutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool ReaderMinuteZero(int64_t t, bool utc) {
    const time_t seconds = static_cast<time_t>(t / 1000);
    struct tm tm {};
    if (utc)
        gmtime_r(&seconds, &tm);
    else
        localtime_r(&seconds, &tm);
    return tm.tm_min == 0;
}

}  // namespace

SDCardReader::SDCardReader(SDCardManager& manager) : m_manager(manager) {}

SDCardReader::~SDCardReader() { CloseRaw(); }

void SDCardReader::Reset() {
    CloseRaw();
    std::vector<uint8_t>().swap(m_buffer);
    m_needKey = false;
    m_firstOfFile = false;
}

void SDCardReader::CloseRaw() {
    if (m_file) cg_file_close(m_file);
    m_file = nullptr;
    m_aheadLength = 0;
}

size_t SDCardReader::ReadUpTo(uint64_t offset, void* into, size_t n) {
    auto* to = static_cast<uint8_t*>(into);
    size_t done = 0;
    if (offset >= m_aheadAt && offset < m_aheadAt + m_aheadLength) {
        done = std::min(n, static_cast<size_t>(m_aheadAt + m_aheadLength - offset));
        std::memcpy(to, m_ahead.data() + (offset - m_aheadAt), done);
    }
    const int fd = m_file ? cg_file_fd(m_file) : -1;
    while (done < n && fd >= 0) {
        struct iovec parts[2] = {{to + done, n - done}, {m_ahead.data(), m_ahead.size()}};
        m_aheadLength = 0;
        const ssize_t got = ::preadv(fd, parts, 2, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (static_cast<size_t>(got) > n - done) {
            m_aheadAt = offset + n;
            m_aheadLength = static_cast<size_t>(got) - (n - done);
            done = n;
        } else {
            done += static_cast<size_t>(got);
        }
    }
    return done;
}

bool SDCardReader::ReadAt(uint64_t offset, void* into, size_t n) { return ReadUpTo(offset, into, n) == n; }

bool SDCardReader::ReadFailed() {
    m_manager.OnSDCardException(kSDCardReadFailure);
    return false;
}

bool SDCardReader::GetFileNameList(const std::string& folder, std::vector<int64_t>* starts) {
    starts->clear();
    SDK_LOG(2, "start to find rawfile list under folder: %s.\n", folder.c_str());
    if (!cg_dir_exists(folder.c_str())) {
        SDK_LOG(8, "the path is not dir: %s.\n", folder.c_str());
        return false;
    }
    std::vector<std::string> names;
    if (!SDCardListFolder(folder, &names)) {
        SDK_LOG(8, "read dir[%s] failed\n", folder.c_str());
        return false;
    }
    for (const std::string& name : names) {
        if (name.empty() || name.size() > 19 || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const long long value = std::strtoll(name.c_str(), nullptr, 10);
        if (value > kSDCardMinUtcMs - 1) starts->push_back(value);
    }
    std::sort(starts->begin(), starts->end());
    return true;
}

bool SDCardReader::CheckIsRightFolder(const std::string& folder, int64_t t) {
    std::vector<int64_t> starts;
    if (!GetFileNameList(folder, &starts) || starts.empty()) return false;
    SDK_LOG(2, "query time:%lld, first raw:%lld, last raw:%lld, raw count:%d\n", static_cast<long long>(t),
            static_cast<long long>(starts.front()), static_cast<long long>(starts.back()),
            static_cast<int>(starts.size()));
    if (t < starts.front() - 10000 || t > starts.back() + 70000) return false;
    for (size_t i = 1; i < starts.size(); ++i) {
        if (t > starts[i - 1] && t < starts[i] && starts[i] - starts[i - 1] > kReaderHourMs) {
            SDK_LOG(2, "might not right folder\n");
            return false;
        }
    }
    return true;
}

std::string SDCardReader::GetFolderPathByStartTime(int64_t t) {
    const std::string raw = m_manager.GetRawDataPath();
    if (raw.empty()) {
        SDK_LOG(8, "can not get raw path\n");
        return "";
    }
    const std::string utc = SDCardHourFolderIn(raw, t, true);
    const std::string local = SDCardHourFolderIn(raw, t, false);
    if (SDCardUseUtcFolders()) {
        if (CheckIsRightFolder(utc, t)) {
            SDK_LOG(2, "###try to search rawfile by utc time under folder[%s]\n", utc.c_str());
            return utc;
        }
        SDK_LOG(2, "###try to search rawfile by local time under folder[%s]\n", local.c_str());
        if (cg_dir_exists(local.c_str())) return local;
    } else {
        if (cg_dir_exists(local.c_str())) return local;
        if (cg_dir_exists(utc.c_str())) {
            SDK_LOG(2, "###try to search rawfile by utc time under folder[%s]\n", utc.c_str());
            return utc;
        }
    }
    SDK_LOG(8, "the LocalTime and UTCTime folder does not exist\n");
    return "";
}

bool SDCardReader::GetFilePathByStarttime(int64_t t, std::string* path, int64_t* start) {
    const std::string folder = GetFolderPathByStartTime(t);
    std::vector<int64_t> starts;
    if (folder.empty()) {
        SDK_LOG(8, "can not find folder by starttime:%lld\n", static_cast<long long>(t));
    } else if (!GetFileNameList(folder, &starts)) {
        SDK_LOG(8, "GetFileTimeList failed, path is %s.\n", folder.c_str());
    }
    for (int64_t s : starts) {
        if (s >= t + 5001) {
            SDK_LOG(8, "can not find match file by starttime:%lld.\n", static_cast<long long>(t));
            break;
        }
        if (s >= t - 60000 && s <= t + 4999) {
            *path = SDCardRawFileName(folder, s);
            *start = s;
            return true;
        }
    }
    if (ReaderMinuteZero(t, SDCardUseUtcFolders())) {
        const std::string before = GetFolderPathByStartTime(t - 60000);
        if (!before.empty() && GetFileNameList(before, &starts) && !starts.empty() && t - starts.back() <= 59999 &&
            t >= starts.back()) {
            *path = SDCardRawFileName(before, starts.back());
            *start = starts.back();
            return true;
        }
    }
    return false;
}

bool SDCardReader::KeyFrameAtOrBefore(const std::string& rawPath, int64_t t, int64_t* utc, uint32_t* offset) {
    const std::string index = rawPath + ".txt";
    SDK_LOG(2, "open the file to get IFrame offset:%s.\n", index.c_str());
    cg_file* file = nullptr;
    if (cg_file_open(&file, index.c_str(), CG_FILE_MODE_READ) != CG_OK || !file) {
        SDK_LOG(8, "can not open the file:%s.\n", index.c_str());
        return false;
    }
    std::vector<SDCardIndexEntry> entries;
    char line[100];
    bool usable = true;
    while (cg_file_gets(file, line, sizeof line)) {
        SDCardIndexEntry e{};
        if (!std::strchr(line, ' ') || !SDCardParseIndexLine(line, &e) || e.offset < 0) {
            SDK_LOG(8, "can not get I frame offset,buf string:%s.\n", line);
            usable = false;
            break;
        }
        entries.push_back(e);
    }
    cg_file_close(file);
    if (!usable || entries.empty()) return false;
    const SDCardIndexEntry* chosen = &entries.front();
    if (t >= entries.back().utcMs) {
        chosen = &entries.back();
    } else if (t > entries.front().utcMs) {
        for (const SDCardIndexEntry& e : entries)
            if (e.utcMs <= t) chosen = &e;
    }
    *utc = chosen->utcMs;
    *offset = static_cast<uint32_t>(chosen->offset);
    return true;
}

bool SDCardReader::OpenRaw(const std::string& path, uint32_t offset) {
    CloseRaw();
    if (cg_file_open(&m_file, path.c_str(), CG_FILE_MODE_READ) != CG_OK || !m_file) {
        m_file = nullptr;
        SDK_LOG(8, "open file failed, path is:%s", path.c_str());
        return false;
    }
    m_path = path;
    // A payload comes from the card straight into the frame, the prefixes
    // and small blocks behind it in the same call.
    if (m_ahead.empty()) m_ahead.resize(kReaderAheadBytes);
    m_aheadLength = 0;
    const int64_t size = cg_file_size(m_file);
    m_size = size > 0 && size < UINT32_MAX ? static_cast<uint32_t>(size) : 0;
    uint8_t first[kSDCardBlockPrefixSize] = {0};
    const size_t got = ReadUpTo(0, first, sizeof first);
    m_version = SDCardDetectVersion(first, got);
    if (m_version == 0) m_version = 2;
    SDK_LOG(2, "ntohl(len) === :%d\n", got >= 4 ? static_cast<int>(SDCardReadBigEndian32(first)) : 0);
    SDK_LOG(2, "open rawfile, ver:%d\n", m_version);
    m_v1Video = m_v1Audio = 0;
    if (offset > m_size) {
        SDK_LOG(8, "seek file failed, file size:%d, offset:%d, path is:%s", static_cast<int>(m_size),
                static_cast<int>(offset), path.c_str());
        CloseRaw();
        return false;
    }
    m_offset = offset;
    return true;
}

int SDCardReader::StartRead(int64_t t) {
    if (!IsValidUtcMs(t)) {
        SDK_LOG(8, "start read failed, starttime:%lld\n", static_cast<long long>(t));
        return 0;
    }
    std::string path;
    int64_t start = 0;
    int64_t keyUtc = 0;
    uint32_t keyOffset = 0;
    if (!GetFilePathByStarttime(t, &path, &start)) {
        SDK_LOG(8, "get file path failed, starttime=%lld,try again\n", static_cast<long long>(t));
        SDK_LOG(8, "GetRawInfoByStarttime failed. starttime:%lld\n", static_cast<long long>(t));
        return 0;
    }
    if (!KeyFrameAtOrBefore(path, t, &keyUtc, &keyOffset)) {
        SDK_LOG(8, "get IFrame time offset table failed,path:%s.\n", path.c_str());
        SDK_LOG(8, "GetRawInfoByStarttime failed. starttime:%lld\n", static_cast<long long>(t));
        return 0;
    }
    const int capacity = info_get_max_frame_len();
    if (capacity <= 0) {
        SDK_LOG(8, "m_framedata malloc failure\n");
        return 0;
    }
    m_buffer.assign(static_cast<size_t>(capacity), 0);
    SDK_LOG(2, "start read data, in starttime=%lld, file path:%s, offset=%d, the nearby IFrame starttime is:%lld\n",
            static_cast<long long>(t), path.c_str(), static_cast<int>(keyOffset), static_cast<long long>(keyUtc));
    if (!OpenRaw(path, keyOffset)) {
        SDK_LOG(8, "StartReadRawdataByTime failed. starttime:%lld\n", static_cast<long long>(t));
        return 0;
    }
    m_startKeyUtc = keyUtc;
    m_ptsBase = 0;
    m_utcOffset = 0;
    m_firstOfFile = true;
    m_haveLast = false;
    m_needKey = true;
    return 1;
}

bool SDCardReader::ReadBlockAt(uint32_t offset, size_t room, SDCardFrameHeader* header, uint8_t* into) {
    uint8_t prefix[kSDCardBlockPrefixSize];
    if (static_cast<uint64_t>(offset) + kSDCardBlockPrefixSize > m_size || !ReadAt(offset, prefix, sizeof prefix))
        return ReadFailed();
    const uint32_t length = ReaderLe32(prefix);
    *header = SDCardDecodeHeader(prefix + 4);
    if (length < kSDCardHeaderSize || header->length != length - kSDCardHeaderSize || header->length > room) {
        SDK_LOG(8, "invalid block, len:%u, room:%u\n", length, static_cast<unsigned>(room));
        return ReadFailed();
    }
    if (header->length > 0 && !ReadAt(static_cast<uint64_t>(offset) + sizeof prefix, into, header->length))
        return ReadFailed();
    return true;
}

bool SDCardReader::GetNextDataBlock(SDCardFrameHeader* header, bool* end) {
    *end = false;
    if (!m_file) {
        SDK_LOG(8, "file is not opened.\n");
        *end = true;
        return false;
    }
    while (true) {
        const uint32_t need = m_version == 2 ? kSDCardBlockPrefixSize : 4 + kSDCardV1HeaderSize;
        if (static_cast<uint64_t>(m_offset) + need >= m_size) {
            SDK_LOG(2, "reach to end of rawfile:%s.\n", m_path.c_str());
            CloseRaw();
            *end = true;
            return false;
        }
        if (m_version == 2) {
            if (!ReadBlockAt(m_offset, m_buffer.size(), header, m_buffer.data())) return false;
            m_offset += kSDCardBlockPrefixSize + header->length;
            return true;
        }
        uint8_t prefix[4 + kSDCardV1HeaderSize];
        if (!ReadAt(m_offset, prefix, sizeof prefix)) return ReadFailed();
        const uint32_t length = SDCardReadBigEndian32(prefix);
        const SDCardV1Header v1 = SDCardDecodeV1Header(prefix + 4);
        if (length < kSDCardV1HeaderSize || v1.length != length - kSDCardV1HeaderSize || v1.length > m_buffer.size())
            return ReadFailed();
        if (v1.length > 0 && !ReadAt(static_cast<uint64_t>(m_offset) + sizeof prefix, m_buffer.data(), v1.length))
            return ReadFailed();
        m_offset += 4 + length;
        if (v1.type == kSDCardV1Skipped) continue;
        if (v1.type == kSDCardV1CodecInfo) {
            if (!SDCardDecodeV1Codecs(m_buffer.data(), v1.length, &m_v1Video, &m_v1Audio)) return ReadFailed();
            SDK_LOG(2, "audio encode:%d, video encode:%d\n", m_v1Audio, m_v1Video);
            continue;
        }
        if (v1.type != kSDCardV1Audio && v1.type != kSDCardV1Video) {
            SDK_LOG(8, "invalid type:%d\n", v1.type);
            return false;
        }
        uint8_t utc[kSDCardTimeFileSize];
        if (!ReadAt(m_offset, utc, sizeof utc)) return ReadFailed();
        m_offset += sizeof utc;
        const bool video = v1.type == kSDCardV1Video;
        *header = SDCardFrameHeader{v1.type, static_cast<uint8_t>(video && v1.kind == 1 ? 1 : 0),
                                    video ? m_v1Video : m_v1Audio, 0, v1.length, v1.pts, v1.sequence,
                                    SDCardDecodeTime(utc)};
        return true;
    }
}

bool SDCardReader::GetNextFilePath(std::string* next) {
    SDK_LOG(2, "start to get next file path, curfilepath:%s.\n", m_path.c_str());
    const size_t slash = m_path.rfind('/');
    if (slash == std::string::npos) {
        SDK_LOG(8, "can not get parent folder,file path:%s\n", m_path.c_str());
        return false;
    }
    const std::string folder = m_path.substr(0, slash);
    const std::string name = m_path.substr(slash + 1);
    const long long current = std::strtoll(name.c_str(), nullptr, 10);
    if (!IsValidUtcMs(current)) {
        SDK_LOG(8, "invalid file path:%s.\n", m_path.c_str());
        return false;
    }
    const int64_t now = ReaderNowMs();
    if (now - current < 60000) {
        SDK_LOG(2, "next file is not generated now.\n");
        return false;
    }
    std::vector<int64_t> starts;
    if (!GetFileNameList(folder, &starts)) {
        SDK_LOG(8, "can not get file name list, folder path is:%s.\n", folder.c_str());
        return false;
    }
    auto it = std::find(starts.begin(), starts.end(), current);
    if (it == starts.end()) {
        SDK_LOG(8, "can not find current filename from the vector\n");
        return false;
    }
    if (++it != starts.end()) {
        *next = SDCardRawFileName(folder, *it);
        SDK_LOG(2, "find next file success, path is:%s\n", next->c_str());
        return true;
    }
    SDK_LOG(2, "current file is the last one under this folder.\n");
    for (int64_t t = current; t < now;) {
        t += kReaderHourMs;
        const std::string hour = GetFolderPathByStartTime(t);
        if (!hour.empty() && hour != folder && GetFileNameList(hour, &starts) && !starts.empty()) {
            *next = SDCardRawFileName(hour, starts.front());
            SDK_LOG(2, "find next file success, path is:%s\n", next->c_str());
            return true;
        }
    }
    return false;
}

int SDCardReader::HandleKeyDataForTag(SDCardReadFrame* out) {
    SDCardStaticTag tag{};
    if (!SDCardDecodeStaticTag(m_buffer.data(), out->length, &tag)) return ReadFailed();
    bool withKey = false;
    if (m_needKey) {
        if (tag.writeType == 1) {
            SDK_LOG(7, "first frame is static tag after key!!!\n");
            return 0;
        }
        SDCardFrameHeader key{};
        // The key frame must lie in this file, be a key frame block and fit
        // behind the tag's words.
        if (tag.keyInfo >= m_size || !ReadBlockAt(tag.keyInfo, m_buffer.size() - kSDCardStaticTagPayload, &key,
                                                  m_buffer.data() + kSDCardStaticTagPayload)) {
            SDK_LOG(8, "seek to read key failed, file size:%d, offset:%d\n", static_cast<int>(m_size),
                    static_cast<int>(tag.keyInfo));
            return 0;
        }
        if (key.mediaType != kSDCardMediaVideo || key.kind != kSDCardKindKey) {
            SDK_LOG(8, "GetNextDataBlock failed.\n");
            return ReadFailed();
        }
        m_needKey = false;
        out->keyInfo = 1;
        if (key.scrambled) SDCardScramblePayload(m_buffer.data() + kSDCardStaticTagPayload, key.length);
        ReaderPutLe32(m_buffer.data() + 8, key.length);
        out->length += key.length;
        withKey = true;
    } else {
        ReaderPutLe32(m_buffer.data() + 8, 0);
    }
    SDK_LOG(2, "read static tag, datasize %d, sequenceNum %d, utcms %lld, video_write_type %d, tag_span %d, "
               "key_info %d, new %d\n",
            static_cast<int>(out->length), static_cast<int>(out->sequence), static_cast<long long>(out->utcMs),
            static_cast<int>(tag.writeType), static_cast<int>(tag.span), static_cast<int>(tag.keyInfo),
            withKey ? 1 : 0);
    return 1;
}

int SDCardReader::ReadData(SDCardReadFrame* out) {
    if (!out || m_buffer.empty()) return 0;
    while (true) {
        SDCardFrameHeader h{};
        bool end = false;
        if (!GetNextDataBlock(&h, &end)) {
            if (!end) {
                SDK_LOG(8, "GetNextDataBlock failed.\n");
                return 0;
            }
            std::string next;
            if (!GetNextFilePath(&next) || !OpenRaw(next, 0)) {
                SDK_LOG(8, "StartReadRawdata failed, rawid:%lld\n",
                        static_cast<long long>(std::strtoll(m_path.substr(m_path.rfind('/') + 1).c_str(), nullptr, 10)));
                return 0;
            }
            m_firstOfFile = true;
            continue;
        }
        if (m_firstOfFile) {
            m_utcOffset = h.utcMs - m_startKeyUtc;
            m_ptsBase = h.pts;
            m_firstOfFile = false;
        }
        if (!IsValidUtcMs(h.utcMs)) {
            SDK_LOG(2, "header.utcms is invalid:%lld\n", static_cast<long long>(h.utcMs));
            continue;
        }
        if (m_haveLast) {
            // A clock step inside a file: pts follows utc from here, as it
            // does at each file start, so the step shows once, where it
            // happened, and not again at the next file.
            const int64_t drift = (h.utcMs - m_lastUtc) - (static_cast<int64_t>(h.pts) - m_lastPts);
            if (drift > kReaderClockStepMs || drift < -kReaderClockStepMs) {
                m_utcOffset = h.utcMs - m_startKeyUtc;
                m_ptsBase = h.pts;
            }
        }
        m_haveLast = true;
        m_lastUtc = h.utcMs;
        m_lastPts = h.pts;
        *out = SDCardReadFrame{};
        out->codec = h.codec;
        out->frameType = h.kind == kSDCardKindStaticTag ? 'S' : (h.kind == kSDCardKindKey ? 'I' : 'P');
        out->utcMs = h.utcMs;
        out->pts = static_cast<uint32_t>(static_cast<int64_t>(h.pts) - m_ptsBase + m_utcOffset);
        out->sequence = h.sequence;
        out->mediaType = h.mediaType;
        out->length = h.length;
        out->data = m_buffer.data();
        out->scrambled = h.scrambled;
        if (h.kind == kSDCardKindStaticTag) return HandleKeyDataForTag(out);
        if (h.kind == kSDCardKindKey) {
            m_needKey = false;
            out->keyInfo = 1;
            SDK_LOG(2, "header.encryption: %d  header.datasize: %d\n", h.scrambled, static_cast<int>(h.length));
            if (h.scrambled) SDCardScramblePayload(m_buffer.data(), h.length);
        } else if (h.mediaType == kSDCardMediaAudio && h.scrambled) {
            SDCardScramblePayload(m_buffer.data(), h.length);
        }
        return 1;
    }
}

int SDCardReader::GetSectionList(int pageSize, int64_t start, int64_t end, SDCardSectionList** out) {
    if (!out) return 0;
    const uint32_t page = pageSize <= 0 ? 1000u : static_cast<uint32_t>(pageSize);
    const std::string path = m_manager.GetSectionListPath();
    if (path.empty()) {
        SDK_LOG(8, "can not get section file path.\n");
        return 0;
    }
    cg_file* file = nullptr;
    if (cg_file_open(&file, path.c_str(), CG_FILE_MODE_READ) != CG_OK || !file) {
        SDK_LOG(8, "open section file failed, path is :%s.\n", path.c_str());
        return 0;
    }
    cg_file_lock(file, CG_FILE_LOCK_SHARED);
    auto* list = new SDCardSectionList{0, 0, new SDCardSectionInfo[page]()};
    for (int64_t i = SDCardListRecordCount(file) - 1; i >= 0; --i) {
        SDCardListRecord r{};
        if (!SDCardReadListRecord(file, i, &r)) break;
        if (!SDCardSectionShown(r)) {
            SDK_LOG(2, "skip invalid section:[%lld, %lld], valid flag:%d\n", static_cast<long long>(r.start),
                    static_cast<long long>(r.end), r.valid);
            continue;
        }
        if (r.end <= start) break;
        // A section covering the whole range is recorded time too.
        const bool overlaps = (start < r.start && r.start < end) || (r.start <= start && start < r.end);
        if (!overlaps) continue;
        list->sections[list->count++] = SDCardSectionInfo{r.start, r.end, 0};
        if (list->count >= page) {
            list->hasMore = 1;
            break;
        }
    }
    SDK_LOG(2, "read section finished,total num:%d, bHasMore:%d\n", static_cast<int>(list->count), list->hasMore);
    cg_file_unlock(file);
    cg_file_close(file);
    *out = list;
    return 1;
}

int64_t SDCardReader::GetEarliestRawfileTime() {
    const std::string path = m_manager.GetSectionListPath();
    cg_file* file = nullptr;
    if (path.empty() || cg_file_open(&file, path.c_str(), CG_FILE_MODE_READ) != CG_OK || !file) {
        SDK_LOG(8, "open section file failed, path is :%s.\n", path.c_str());
        return 0;
    }
    cg_file_lock(file, CG_FILE_LOCK_SHARED);
    uint8_t bytes[kSDCardListRecordSize];
    int64_t first = 0;
    while (cg_file_read(file, bytes, sizeof bytes) == static_cast<int64_t>(sizeof bytes)) {
        const SDCardListRecord r = SDCardDecodeListRecord(bytes);
        first = r.start;
        if (r.valid != 0) break;
    }
    SDK_LOG(2, "first rawfile time is %lld.\n", static_cast<long long>(first));
    cg_file_unlock(file);
    cg_file_close(file);
    return first;
}

namespace {

// Older recordings than this are not asked about.
constexpr int64_t kReaderGopEarliestMs = 1614165209190LL;
constexpr int kReaderGopFiles = 20;
constexpr int kReaderGopsPerFile = 30;

bool ReaderIndexEntries(const std::string& indexPath, std::vector<SDCardIndexEntry>* entries) {
    cg_file* file = nullptr;
    if (cg_file_open(&file, indexPath.c_str(), CG_FILE_MODE_READ) != CG_OK || !file) {
        SDK_LOG(8, "can not open path:%s\n", indexPath.c_str());
        return false;
    }
    char line[100];
    SDCardIndexEntry e{};
    while (cg_file_gets(file, line, sizeof line) && SDCardParseIndexLine(line, &e) && e.offset >= 0)
        entries->push_back(e);
    cg_file_close(file);
    return true;
}

void ReaderFreeGopFile(SDCardGopFile* file) {
    cg_free(file->path);
    cg_free(file->gops);
    *file = SDCardGopFile{};
}

}  // namespace

bool SDCardReader::CollectGops(const std::string& folder, int64_t start, int64_t end, int page,
                               SDCardGopList* out) {
    if (folder.empty() || !cg_dir_exists(folder.c_str())) {
        SDK_LOG(8, "parent folder not exist:%s.\n", folder.c_str());
        return false;
    }
    std::vector<std::string> names;
    if (!SDCardListFolder(folder, &names)) {
        SDK_LOG(8, "read dir[%s] failed\n", folder.c_str());
        return false;
    }
    std::vector<int64_t> starts;
    for (const std::string& name : names) {
        const size_t dot = name.find(".txt");
        if (dot == std::string::npos || dot == 0 || dot > 19) continue;
        const std::string digits = name.substr(0, dot);
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        starts.push_back(std::strtoll(digits.c_str(), nullptr, 10));
    }
    std::sort(starts.begin(), starts.end());
    std::vector<int64_t> selected;
    for (size_t i = 0; i < starts.size(); ++i) {
        const bool lastBefore = starts[i] <= start && (i + 1 == starts.size() || starts[i + 1] > start);
        if (lastBefore || (starts[i] > start && starts[i] <= end)) {
            selected.push_back(starts[i]);
            SDK_LOG(2, "file time %lld ,start time %lld,end time %lld\n", static_cast<long long>(starts[i]),
                    static_cast<long long>(start), static_cast<long long>(end));
        }
    }
    SDK_LOG(2, "need to parse file size %d\n", static_cast<int>(selected.size()));
    bool any = false;
    for (size_t i = 0; i < selected.size() && out->fileCount < page; ++i) {
        const std::string raw = SDCardRawFileName(folder, selected[i]);
        const std::string index = SDCardIndexName(folder, selected[i]);
        if (!cg_file_exists(index.c_str())) {
            SDK_LOG(8, "raw index file not exist:%s\n", index.c_str());
            continue;
        }
        std::vector<SDCardIndexEntry> entries;
        if (!ReaderIndexEntries(index, &entries)) continue;
        SDK_LOG(2, "read raw %s\n", raw.c_str());
        SDCardGopFile& entry = out->files[out->fileCount];
        entry.gops = static_cast<SDCardGopInfo*>(cg_calloc(kReaderGopsPerFile * sizeof(SDCardGopInfo)));
        if (!entry.gops) break;
        bool ended = false;
        for (const SDCardIndexEntry& e : entries) {
            if (e.utcMs < start) continue;
            if (entry.gopCount > 0) {
                SDCardGopInfo& previous = entry.gops[entry.gopCount - 1];
                previous.size = e.offset - previous.offset;
                SDK_LOG(2, "read gop size %d\n", previous.size);
            }
            if (e.utcMs > end || entry.gopCount == kReaderGopsPerFile) {
                entry.end = e.utcMs;
                ended = true;
                break;
            }
            if (entry.gopCount == 0) entry.start = e.utcMs;
            entry.gops[entry.gopCount++] = SDCardGopInfo{e.utcMs, e.offset, 0};
        }
        if (entry.gopCount == 0) {
            ReaderFreeGopFile(&entry);
            continue;
        }
        if (!ended) {
            struct stat* st = nullptr;
            int64_t size = 0;
            if (cg_stat(raw.c_str(), &st) == CG_OK && st) size = cg_stat_size(st);
            if (st) cg_stat_free(st);
            SDCardGopInfo& last = entry.gops[entry.gopCount - 1];
            last.size = size > last.offset ? static_cast<int32_t>(size - last.offset) : 0;
            entry.end = i + 1 < selected.size() ? selected[i + 1] : end;
        }
        const size_t length = raw.size() + 1;
        entry.path = static_cast<char*>(cg_malloc(length));
        if (entry.path) std::memcpy(entry.path, raw.c_str(), length);
        SDK_LOG(2, "read path %s,start time[%lld],end time[%lld],gop num [%d]\n", raw.c_str(),
                static_cast<long long>(entry.start), static_cast<long long>(entry.end), entry.gopCount);
        ++out->fileCount;
        any = true;
    }
    return any;
}

int SDCardReader::GetGopMateList(int pageSize, int64_t start, int64_t end, SDCardGopList* out) {
    SDK_LOG(2, "start to get [old dev] gop list in time range[%llu~%llu], page size:%d\n",
            static_cast<unsigned long long>(start), static_cast<unsigned long long>(end), pageSize);
    if (!out || !(start < end && start > kReaderGopEarliestMs && end > kReaderGopEarliestMs)) {
        SDK_LOG(8, "invalid time range [%lld~%lld]\n", static_cast<long long>(start), static_cast<long long>(end));
        return 0;
    }
    const int page = pageSize <= 0 || pageSize > kReaderGopFiles ? kReaderGopFiles : pageSize;
    const std::string first = GetFolderPathByStartTime(start);
    const std::string second = GetFolderPathByStartTime(end);
    if (first.empty() && second.empty()) return 0;
    *out = SDCardGopList{0, static_cast<SDCardGopFile*>(cg_calloc(page * sizeof(SDCardGopFile)))};
    if (!out->files) return 0;
    bool ok = false;
    if (first != second) {
        SDK_LOG(2, "[UTC]after hour, first file, point\n");
        ok = CollectGops(first, start, end, page, out);
        SDK_LOG(2, "[UTC]after hour, second file, point\n");
        ok = CollectGops(second, start, end, page, out) || ok;
    } else {
        SDK_LOG(2, "[UTC]time range is in one file,point\n");
        ok = CollectGops(first, start, end, page, out);
    }
    if (!ok) {
        cg_free(out->files);
        *out = SDCardGopList{};
    }
    return ok ? 1 : 0;
}
