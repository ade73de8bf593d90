#include "cloudstream/events/FaceDetect.h"

#include <cstring>
#include <new>

#include "bases/common/sdk_log.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "src/cg/board/clock.h"

namespace {

void FaceDetectCopyBlock(const StreamFaceBlock& from, std::vector<uint8_t>* copy, StreamFaceBlock* to) {
    copy->clear();
    if (from.data && from.length > 0) copy->assign(from.data, from.data + from.length);
    to->data = copy->empty() ? nullptr : copy->data();
    to->length = static_cast<int32_t>(copy->size());
}

// The payload's age byte: the real age truncated; a value that is not set
// (-10000) or out of a byte's range is 0.
uint8_t FaceDetectAge(float age) {
    return age >= 0.0f && age < 256.0f ? static_cast<uint8_t>(age) : 0;
}

}  // namespace

void FaceDetect::CopyFaceInfo(const StreamFaceRecord& face, FaceDetectEntry* out) {
    out->face = face;
    if (!face.pictureOut) {
        out->face.picture = {};
        for (StreamFaceBlock& b : out->face.blocks) b = {};
        out->picture.clear();
        for (std::vector<uint8_t>& b : out->blocks) b.clear();
        return;
    }
    FaceDetectCopyBlock(face.picture, &out->picture, &out->face.picture);
    for (int i = 0; i < 3; ++i) FaceDetectCopyBlock(face.blocks[i], &out->blocks[i], &out->face.blocks[i]);
}

void FaceDetect::FreeFaceInfo(FaceDetectEntry* entry) {
    if (!entry) return;
    std::vector<uint8_t>().swap(entry->picture);
    for (std::vector<uint8_t>& b : entry->blocks) std::vector<uint8_t>().swap(b);
    entry->face.picture = {};
    for (StreamFaceBlock& b : entry->face.blocks) b = {};
}

int FaceDetect::OnFaceEvent(const StreamFaceRecord* face, int64_t timeMs, int offset) {
    if (!face) return 0;
    FaceDetectEntry entry;
    try {
        CopyFaceInfo(*face, &entry);
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "out of memory\n");
        return 0;
    }
    entry.timeMs = timeMs > 0 ? timeMs : Board::Clock::WallMs();
    entry.offset = offset;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_haveSeq || face->seq != m_lastSeq) {
        m_haveSeq = true;
        m_lastSeq = face->seq;
        m_seqCount = 1;
    } else {
        ++m_seqCount;
    }
    entry.imgId = static_cast<int>(face->seq + static_cast<uint32_t>(m_seqCount));
    SDK_LOG(2, "push face event, pic size:%d, seq:%d, img id:%d, is_jpgOut:%d\n", entry.face.picture.length,
            static_cast<int>(face->seq), entry.imgId, face->pictureOut);
    m_entries.push_back(std::move(entry));
    if (m_entries.size() > kMaxEntries) {
        SDK_LOG(7, "face event queue full(%d)!!!\n", static_cast<int>(m_entries.size()));
        m_entries.pop_front();
    }
    return 0;
}

void FaceDetect::CheckGetFaceInfo(uint32_t pts, uint8_t* buffer, int* size) {
    if (!size) return;
    const int capacity = *size;
    *size = 0;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_entries.empty() || m_entries.front().face.seq > pts || !buffer) return;
    int count = 0;
    if (m_entries.front().face.seq == pts) {
        for (const FaceDetectEntry& e : m_entries) {
            if (e.face.seq != pts) break;
            ++count;
        }
    }
    SDK_LOG(2, "face count:%d, sizeof(StreamFaceInfo_t) = %d\n", count, static_cast<int>(sizeof(StreamFaceInfo_t)));
    const int payloadSize = 1 + static_cast<int>(sizeof(StreamFaceInfo_t)) * count;
    std::vector<uint8_t> payload;
    try {
        payload.assign(static_cast<size_t>(payloadSize), 0);
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "allocate face buf failed, size:%d\n", payloadSize);
        return;
    }
    payload[0] = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i) {
        const FaceDetectEntry& e = m_entries[static_cast<size_t>(i)];
        StreamFaceInfo_t info{};
        info.offset = static_cast<uint32_t>(e.offset);
        info.gender = e.face.gender;
        info.age = FaceDetectAge(e.face.age);
        info.height = static_cast<uint16_t>(e.face.height);
        info.width = static_cast<uint16_t>(e.face.width);
        info.x = static_cast<uint16_t>(e.face.x);
        info.y = static_cast<uint16_t>(e.face.y);
        SDK_LOG(2, "insert face info, offset:%d, pts:%d, age:%d, gender:%d, h:%d,w:%d,x:%d,y:%d\n", e.offset,
                static_cast<int>(pts), info.age, info.gender, info.height, info.width, info.x, info.y);
        std::memcpy(payload.data() + 1 + sizeof(StreamFaceInfo_t) * static_cast<size_t>(i), &info, sizeof info);
    }
    int length = capacity;
    if (SetMediaPackageCmd(payload.data(), payloadSize, buffer, &length, kFaceInfoMediaType, 0, 0, 0, pts, 0, "",
                           m_entries.front().timeMs, nullptr, 0) == 0) {
        *size = length;
    }
}

int FaceDetect::GetFaceEvent(FaceDetectEntry* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_entries.empty() || !out) return -1;
    const uint32_t sent = m_txVideoPts.load();
    if (m_insertFaceInfo && m_entries.front().face.seq > sent) {
        SDK_LOG(2, "waiting... cur face pts:%d, cur tx video pts:%d,buffer face count:%d\n",
                static_cast<int>(m_entries.front().face.seq), static_cast<int>(sent),
                static_cast<int>(m_entries.size()));
        return -1;
    }
    *out = std::move(m_entries.front());
    m_entries.pop_front();
    return 0;
}

void FaceDetect::SetInsertFaceInfoFlag(bool flag) {
    SDK_LOG(2, "flag:%d\n", flag ? 1 : 0);
    std::lock_guard<std::mutex> lock(m_lock);
    m_insertFaceInfo = flag;
}

void FaceDetect::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries.clear();
}

int FaceDetect::Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_entries.size());
}
