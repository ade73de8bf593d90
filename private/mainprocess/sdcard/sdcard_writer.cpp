#include "private/mainprocess/sdcard/sdcard_writer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "private/mainprocess/sdcard/sdcard_scramble.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_thread.h"

namespace {

int64_t WriterNowMs() { return cg_time_now_us() / 1000; }

bool WriterMakeFolder(const std::string& path) {
    const int made = SDCardMakeFolder(path);
    if (made > 0) SDK_LOG(2, "create new folder:%s.\n", path.c_str());
    return made >= 0;
}

}  // namespace

SDCardWriter::SDCardWriter(SDCardManager& manager, SDCardStaticCheck check, SDCardWriterPointHook point)
    : m_manager(manager), m_staticCheck(check), m_point(point) {}

SDCardWriter::~SDCardWriter() {
    if (m_raw) cg_file_close(m_raw);
    if (m_index) cg_file_close(m_index);
}

int SDCardWriter::StartWrite() {
    m_started = false;
    m_lastFrame = 0;
    m_fileStart = 0;
    if (!IsValidUtcUs(cg_time_now_us())) {
        SDK_LOG(8, "time is not synchronized.\n");
        return 0;
    }
    const int created = m_manager.CreateRawFolder();
    if (!created) return created;
    m_sectionPath = m_manager.GetSectionListPath();
    m_syncPath = m_manager.GetSyncListPath();
    if (m_work.empty()) m_work.resize(kSDCardScramblePiece + 1);
    m_staticMode = info_check_product_define(6) != 0;
    return 1;
}

void SDCardWriter::SetDuration(int seconds) { m_duration = seconds < 60 ? 60 : seconds; }

int SDCardWriter::StopWrite() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_raw) CloseRecord();
    std::vector<uint8_t>().swap(m_work);
    SDK_LOG(2, "tracepoint\n");
    return 1;
}

int SDCardWriter::WriteFailed(const char* message, int length) {
    SDK_LOG(8, message, length);
    m_writeError = true;
    m_manager.OnSDCardException(kSDCardWriteFailure);
    BreakRecord();
    return 0;
}

// After a failed write the tail of the file and of the stdio buffer is
// unknown (a full card takes part of a block): the file is cut back to the
// groups of pictures that reached the kernel whole, the index to their
// lines, and the next key frame opens a new file and a new section.
void SDCardWriter::BreakRecord() {
    if (!m_raw) return;
    cg_file_close(m_raw);
    m_raw = nullptr;
    CutBack();
}

// The open file (already closed) back to its good groups of pictures; the
// section ends at their last frame.
void SDCardWriter::CutBack() {
    const std::string indexPath = m_rawPath.substr(0, m_rawPath.size() - 4) + ".txt";
    if (m_index) {
        cg_file_close(m_index);
        m_index = nullptr;
    }
    if (m_goodOffset == 0) {
        cg_file_remove(m_rawPath.c_str());
        cg_file_remove(indexPath.c_str());
        SDK_LOG(8, "record file dropped after a failed write:%s\n", m_rawPath.c_str());
    } else {
        bool whole = true;
        for (const auto& cut : {std::make_pair(m_rawPath, int64_t{m_goodOffset}), std::make_pair(indexPath, m_goodIndex)}) {
            // A file shorter than its good part lost some of it on the card:
            // the recovery keeps what is whole.
            cg_file* file = nullptr;
            const bool done = cg_file_open(&file, cut.first.c_str(), CG_FILE_MODE_READ_WRITE) == CG_OK && file &&
                              cg_file_size(file) >= cut.second && cg_file_truncate(file, cut.second) == CG_OK &&
                              cg_file_sync(file) == CG_OK;
            if (file && cg_file_close(file) != CG_OK) whole = false;
            whole = whole && done;
        }
        const std::string finalPath = m_rawPath.substr(0, m_rawPath.size() - 4);
        if (whole && cg_file_rename(m_rawPath.c_str(), finalPath.c_str()) == CG_OK) {
            SDK_LOG(8, "record file cut to %u bytes after a failed write:%s\n", m_goodOffset, finalPath.c_str());
        } else {
            // The recovery of the next start cuts it to its whole blocks.
            SDK_LOG(8, "record file left for recovery after a failed write:%s\n", m_rawPath.c_str());
        }
    }
    if (m_section != 0 && m_goodSection == m_section && m_goodSectionLast > 0)
        UpdateLastSectionEndtime(m_goodSectionLast);
    m_section = 0;
    m_fileStart = 0;
}

bool SDCardWriter::WriteBytes(const void* data, size_t length) {
    return cg_file_write(m_raw, data, length) == static_cast<int64_t>(length);
}

bool SDCardWriter::FlushGroups() {
    Point("key flush");
    if (std::fflush(m_raw->stream) != 0) return false;
    m_goodOffset = m_offset;
    m_goodIndex = cg_file_size(m_index);
    m_goodSection = m_section;
    m_goodSectionLast = m_sectionLast;
    return true;
}

int SDCardWriter::WriteData(const SDCardFrameHeader& in, const uint8_t* payload, int channel) {
    const int64_t t = in.utcMs;
    const bool key = in.mediaType == kSDCardMediaVideo && in.kind == kSDCardKindKey;
    if (key) m_started = true;
    if (!m_started) return 1;

    std::lock_guard<std::mutex> lock(m_mutex);
    const int64_t prev = m_lastFrame;
    m_lastFrame = t;
    const int64_t lastVideo = m_lastVideo;
    if (in.mediaType == kSDCardMediaVideo) m_lastVideo = t;
    // The frames after a pause belong to no section until a key frame
    // starts one: the section ends at its last frame before the pause.
    if (t - prev > kSDCardSectionGapMs) m_sectionPaused = true;
    if (key) {
        // Earlier groups of pictures reach the kernel before anything points
        // past them; the payload itself is not synced.
        if (m_raw && (!m_index || !FlushGroups()))
            return WriteFailed("write av data to sdcard failed, len=%d\n", static_cast<int>(in.length));
        if (lastVideo >= 1 && t < lastVideo) {
            // The clock went back: the file and its section end before the
            // step, and this key frame opens the next with its group.
            SDK_LOG(8, "sdcard rawfile time error, current ipcamtime=%lld, current record time=%lld.\n",
                    static_cast<long long>(t), static_cast<long long>(m_fileStart));
            if (m_raw) CloseRecord();
            m_section = 0;
            m_fileStart = 0;
        }
        if (!m_raw || t - m_fileStart > static_cast<int64_t>(m_duration) * 1000) {
            const bool rotating = m_raw != nullptr;
            if (m_raw) CloseRecord();
            if (rotating) Point("rotation");
            bool newSection = m_section == 0 || m_sectionPaused;
            if (m_section != 0 && m_sectionEnd - m_section > kSDCardSectionMaxMs) {
                SDK_LOG(2, "tracepoint\n");
                newSection = true;
            }
            if (!CreateRecord(t)) {
                SDK_LOG(8, "create record failed.\n");
                // Frames lost here are on no section: the next file starts one.
                m_section = 0;
                return 0;
            }
            m_fileStart = t;
            if (newSection) StartSection(t);
        } else if (m_sectionPaused || m_section == 0) {
            StartSection(t);
        }
    }
    if (!m_raw || !m_index) return 0;

    SDCardFrameHeader header = in;
    if (key) {
        if (cg_file_puts(m_index, SDCardIndexLine({t, static_cast<int32_t>(m_offset),
                                                    static_cast<int32_t>(header.pts)})
                                       .c_str()) != CG_OK ||
            cg_file_sync(m_index) != CG_OK) {
            SDK_LOG(8, "write IFrame offset info to sdcard failed!!!\n");
            m_writeError = true;
            m_manager.OnSDCardException(kSDCardWriteFailure);
            BreakRecord();
            return 0;
        }
        Point("index line");
    }
    const bool scramble = info_check_product_define(3) != 0 &&
                          (key || header.mediaType == kSDCardMediaAudio);
    header.scrambled = scramble ? 1 : 0;

    if (key) {
        m_static = SDCardStaticAnswer{};
        if (m_staticMode && m_staticCheck) {
            SDCardStaticAnswer answer{};
            if (m_staticCheck(channel, t, m_new ? 1 : 0, &answer) == 0) {
                m_new = false;
                m_static = answer;
            } else {
                m_new = true;
            }
        } else {
            m_new = true;
        }
    }
    const bool staticScene = m_static.videoWriteType == 1 || m_static.videoWriteType == 2;
    if (staticScene && header.mediaType == kSDCardMediaVideo && !key) return 1;
    if (key && m_static.videoWriteType == 2) {
        ++m_tagSequence;
        return Written(t, WriteStaticTag(header));
    }
    if (key) m_lastKeyOffset = m_offset;

    const int blockLength = static_cast<int>(header.length + kSDCardHeaderSize);
    uint8_t prefix[kSDCardBlockPrefixSize];
    SDCardEncodeBlockPrefix(header, prefix);
    if (!WriteBytes(prefix, sizeof prefix)) return WriteFailed("write av data to sdcard failed, len=%d\n", blockLength);
    m_offset += kSDCardBlockPrefixSize;
    Point("block prefix");

    if (scramble && !m_work.empty()) {
        const char* keyText = info_get_device_mac();
        size_t index = 0;
        for (size_t at = 0; at < header.length; at += kSDCardScramblePiece) {
            const size_t n = std::min<size_t>(kSDCardScramblePiece, header.length - at);
            std::memcpy(m_work.data(), payload + at, n);
            SDCardScramble(m_work.data(), n, keyText, &index);
            if (!WriteBytes(m_work.data(), n))
                return WriteFailed("write av data to sdcard failed, len=%d\n", blockLength);
            if (at + n < header.length) Point("scrambled piece");
        }
    } else if (header.length > 0 && !WriteBytes(payload, header.length)) {
        return WriteFailed("write av data to sdcard failed, len=%d\n", blockLength);
    }
    m_offset += header.length;
    if (key) {
        m_tagSequence = header.sequence;
        if (m_static.videoWriteType == 1) return Written(t, WriteStaticTag(header));
    }
    return Written(t, 1);
}

int SDCardWriter::Written(int64_t t, int result) {
    if (result == 1 && m_section != 0 && !m_sectionPaused && t > m_sectionLast) m_sectionLast = t;
    return result;
}

int SDCardWriter::WriteStaticTag(const SDCardFrameHeader& keyHeader) {
    uint8_t block[kSDCardStaticTagBlockSize];
    const SDCardStaticTag tag{m_static.videoWriteType, m_static.tagSpan, m_lastKeyOffset};
    SDCardEncodeStaticTagBlock(keyHeader, m_tagSequence, tag, block);
    if (!WriteBytes(block, 4)) return WriteFailed("write tag len to sdcard failed\n", 0);
    if (!WriteBytes(block + 4, kSDCardHeaderSize)) return WriteFailed("write tag header to sdcard failed\n", 0);
    if (!WriteBytes(block + kSDCardBlockPrefixSize, kSDCardStaticTagPayload))
        return WriteFailed("write tag data to sdcard failed\n", 0);
    m_offset += kSDCardStaticTagBlockSize;
    SDK_LOG(2, "write static tag, sequenceNum %d, utcms %lld, video_write_type %d, tag_span %d, key_info %d\n",
            static_cast<int>(m_tagSequence), static_cast<long long>(keyHeader.utcMs),
            static_cast<int>(tag.writeType), static_cast<int>(tag.span), static_cast<int>(tag.keyInfo));
    return 1;
}

bool SDCardWriter::CheckCreateFolder(int64_t t) {
    const std::string raw = m_manager.GetRawDataPath();
    const std::string day = SDCardDayFolder(raw, t);
    const std::string hour = SDCardHourFolder(raw, t);
    for (const std::string& folder : {raw, day, hour}) {
        if (raw.empty() || !WriterMakeFolder(folder)) {
            SDK_LOG(8, "create folder failed,path:%s.\n", folder.c_str());
            m_manager.OnSDCardException(kSDCardCreateFailure);
            return false;
        }
    }
    m_folder = hour;
    m_manager.SetWritingFolder(hour);
    return true;
}

bool SDCardWriter::CreateRecord(int64_t t) {
    if (!CheckCreateFolder(t)) return false;
    m_rawPath = SDCardRawTempName(m_folder, t);
    if (cg_file_open(&m_raw, m_rawPath.c_str(), CG_FILE_MODE_WRITE_READ) != CG_OK || !m_raw) {
        m_raw = nullptr;
        m_writeError = true;
        SDK_LOG(8, "create record file failed, path:%s.\n", m_rawPath.c_str());
        m_manager.OnSDCardException(kSDCardCreateFailure);
        return false;
    }
    if (m_fileBuffer.empty()) m_fileBuffer.resize(kSDCardStreamBuffer);
    std::setvbuf(m_raw->stream, m_fileBuffer.data(), _IOFBF, m_fileBuffer.size());
    m_offset = 0;
    m_goodOffset = 0;
    m_goodIndex = 0;
    m_goodSection = 0;
    m_goodSectionLast = 0;
    m_lastKeyOffset = 0;
    m_new = true;
    SDK_LOG(2, "new record is created, path is:%s\n", m_rawPath.c_str());
    const std::string indexPath = SDCardIndexName(m_folder, t);
    if (cg_file_open(&m_index, indexPath.c_str(), CG_FILE_MODE_WRITE) != CG_OK || !m_index) {
        m_index = nullptr;
        SDK_LOG(8, "create record file failed, path:%s.\n", indexPath.c_str());
        m_manager.OnSDCardException(kSDCardCreateFailure);
        // Nothing of it is kept: the raw file goes with its empty index.
        cg_file_close(m_raw);
        m_raw = nullptr;
        cg_file_remove(m_rawPath.c_str());
        return false;
    }
    SDK_LOG(2, "new file is created, path is:%s\n", indexPath.c_str());
    return true;
}

void SDCardWriter::CloseRecord() {
    if (!m_raw) return;
    // The data reaches the card before the file is named finished.
    const bool synced = m_index != nullptr && cg_file_sync(m_raw) == CG_OK;
    const bool closed = cg_file_close(m_raw) == CG_OK;
    m_raw = nullptr;
    if (!synced || !closed) {
        SDK_LOG(8, "write av data to sdcard failed, len=%d\n", 0);
        m_writeError = true;
        m_manager.OnSDCardException(kSDCardWriteFailure);
        CutBack();
        return;
    }
    const std::string finalPath = m_rawPath.substr(0, m_rawPath.size() - 4);
    if (cg_file_rename(m_rawPath.c_str(), finalPath.c_str()) == CG_OK)
        SDK_LOG(2, "close record file:%s.\n", finalPath.c_str());
    else
        SDK_LOG(8, "record file left for recovery:%s\n", m_rawPath.c_str());
    cg_file_close(m_index);
    m_index = nullptr;
    // Its frames are on the card: the section reaches them.
    if (m_section != 0 && m_sectionLast > 0) UpdateLastSectionEndtime(m_sectionLast);
    m_fileStart = 0;
}

void SDCardWriter::StartSection(int64_t start) {
    if (m_section != 0 && m_sectionLast > m_sectionEnd) UpdateLastSectionEndtime(m_sectionLast);
    m_section = AddTimelineSection(start) ? start : 0;
    m_sectionLast = 0;
    m_sectionPaused = false;
    m_sectionEnd = start;
}

bool SDCardWriter::AddTimelineSection(int64_t start) {
    CheckRemoveInvalidSections(&m_lastSectionCompact, m_sectionPath);
    CheckRemoveInvalidSections(&m_lastSyncCompact, m_syncPath);
    cg_file* file = nullptr;
    if (m_sectionPath.empty() || cg_file_open(&file, m_sectionPath.c_str(), CG_FILE_MODE_APPEND_READ) != CG_OK ||
        !file) {
        SDK_LOG(8, "open section file failed, path:%s.\n", m_sectionPath.c_str());
        m_manager.OnSDCardException(kSDCardCreateFailure);
        return false;
    }
    cg_file_lock(file, 0);
    uint8_t record[kSDCardListRecordSize];
    SDCardEncodeListRecord({start, start, 1, 0, start}, record);
    // A torn record stays a torn tail: readers and the recovery take whole
    // records only.
    bool ok = cg_file_write(file, record, sizeof record) == static_cast<int64_t>(sizeof record);
    Point("section append");
    ok = std::fflush(file->stream) == 0 && ok;
    cg_file_unlock(file);
    ok = cg_file_close(file) == CG_OK && ok;
    if (!ok) {
        SDK_LOG(8, "write section error.\n");
        m_manager.OnSDCardException(kSDCardWriteFailure);
        return false;
    }
    SDK_LOG(2, " section[%lld] added, starttime=%lld, endtime=%lld\n", static_cast<long long>(start),
            static_cast<long long>(start), static_cast<long long>(start));
    return true;
}

// Stamps the end of this recording's section: the last record of the list,
// when it is that section's.
bool SDCardWriter::UpdateLastSectionEndtime(int64_t end) {
    cg_file* file = nullptr;
    if (m_sectionPath.empty() || cg_file_open(&file, m_sectionPath.c_str(), CG_FILE_MODE_READ_WRITE) != CG_OK ||
        !file) {
        SDK_LOG(8, "open file error, file path:%s\n", m_sectionPath.c_str());
        m_manager.OnSDCardException(kSDCardCreateFailure);
        return false;
    }
    // Only whole records count: a torn tail is never taken for the last one.
    const int64_t last = SDCardListRecordCount(file) - 1;
    SDCardListRecord r{};
    if (last < 0 || !SDCardReadListRecord(file, last, &r) ||
        cg_file_seek(file, last * static_cast<int64_t>(kSDCardListRecordSize), CG_SEEK_START) != CG_OK) {
        SDK_LOG(8, "seek error, file path:%s\n", m_sectionPath.c_str());
        cg_file_close(file);
        return false;
    }
    if (r.id != m_section || r.start != m_section) {
        // Another section came last (ours was never written whole): ours
        // keeps the end it has.
        SDK_LOG(8, "section[%lld] is not the last one, end %lld not stamped\n", static_cast<long long>(m_section),
                static_cast<long long>(end));
        cg_file_close(file);
        return false;
    }
    r.end = end;
    uint8_t bytes[kSDCardListRecordSize];
    SDCardEncodeListRecord(r, bytes);
    bool ok = cg_file_write(file, bytes, sizeof bytes) == static_cast<int64_t>(sizeof bytes);
    ok = cg_file_close(file) == CG_OK && ok;
    if (!ok) {
        SDK_LOG(8, "write section error.\n");
        m_manager.OnSDCardException(kSDCardWriteFailure);
        return false;
    }
    m_sectionEnd = end;
    SDK_LOG(2, "section[%lld] updated, starttime=%lld, endtime=%lld, timespan=%lld\n", static_cast<long long>(r.id),
            static_cast<long long>(r.start), static_cast<long long>(end), static_cast<long long>(end - r.start));
    return true;
}

void SDCardWriter::CheckRemoveInvalidSections(int64_t* lastTime, const std::string& path) {
    const int64_t now = WriterNowMs();
    if (now - *lastTime < kSDCardCompactEveryMs) return;
    *lastTime = now;
    SDK_LOG(2, "start to remove invalid sections from file:%s\n", path.c_str());
    cg_file* file = nullptr;
    if (path.empty() || cg_file_open(&file, path.c_str(), CG_FILE_MODE_READ_WRITE) != CG_OK || !file) {
        SDK_LOG(8, "can not open section file:%s.\n", path.c_str());
        m_manager.OnSDCardException(kSDCardCreateFailure);
        return;
    }
    cg_file_lock(file, 0);
    uint8_t bytes[kSDCardListRecordSize];
    int invalid = 0;
    while (cg_file_read(file, bytes, sizeof bytes) == static_cast<int64_t>(sizeof bytes) &&
           SDCardDecodeListRecord(bytes).valid == 0)
        ++invalid;
    SDK_LOG(2, "there are %d invalid section record\n", invalid);
    if (invalid > kSDCardCompactAfter) {
        // Replaces the old list whole: a power cut leaves one whole list.
        Board::FileReplacer fresh;
        if (!fresh.Open(path, 0644)) {
            SDK_LOG(8, "can not open file:%s.\n", Board::ReplaceTempPath(path).c_str());
            m_manager.OnSDCardException(kSDCardCreateFailure);
        } else {
            bool ok = cg_file_seek(file, static_cast<int64_t>(invalid) * 32, CG_SEEK_START) == CG_OK;
            while (ok) {
                const int64_t got = cg_file_read(file, bytes, sizeof bytes);
                if (got != static_cast<int64_t>(sizeof bytes)) break;  // a torn tail is dropped
                ok = fresh.Write(bytes, sizeof bytes);
            }
            if (ok) Point("compaction");
            if (!ok || !fresh.Commit().ok()) {
                SDK_LOG(8, "write section error.\n");
                m_manager.OnSDCardException(kSDCardWriteFailure);
            }
        }
    }
    cg_file_unlock(file);
    cg_file_close(file);
}
