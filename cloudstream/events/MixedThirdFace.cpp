#include "cloudstream/events/MixedThirdFace.h"

#include <cstring>
#include <new>

#include "bases/common/sdk_log.h"
#include "cloudstream/events/FacePackets.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "src/cg/board/clock.h"

namespace {

constexpr size_t kMixedFaceBaseRoom = 1024;
constexpr size_t kMixedFacePerPictureRoom = 100;
constexpr int kMixedFaceBackgroundOnly = 1;
constexpr int kMixedFaceFacesOnly = 2;
constexpr size_t kMixedFaceBoxBytes = 20;
constexpr uint8_t kMixedFaceUuid[16] = {0xC2, 0xE6, 0xEB, 0xF1, 0x08, 0xB6, 0x68, 0xBC,
                                        0xF0, 0xA1, 0x76, 0x7B, 0x46, 0x36, 0xAA, 0x20};

size_t MixedFaceBytes(const uint8_t* data, int32_t size) { return data && size > 0 ? static_cast<size_t>(size) : 0; }
size_t MixedFaceTextBytes(const char* text) { return text ? std::strlen(text) : 0; }

void MixedFacePutLe16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void MixedThirdFace::PushLocked(int64_t time, std::vector<uint8_t>&& packet) {
    MixedThirdFaceRecord record;
    record.time = time;
    record.packet = std::move(packet);
    m_records.push_back(std::move(record));
}

int MixedThirdFace::OnThirdFaceEvent(const ThirdFaceInfo* info, int64_t timeMs, const char* mode, int uploadMode) {
    if (!info) {
        SDK_LOG(2, "invalid input param\n");
        return kErrNoInput;
    }
    const int64_t time = timeMs > 0 ? timeMs : Board::Clock::WallMs();
    const int faceCount = info->faces && info->faceCount > 0 ? info->faceCount : 0;
    std::lock_guard<std::mutex> lock(m_lock);
    while (!m_records.empty() && static_cast<int>(m_records.size()) >= m_bufferMax) {
        SDK_LOG(7, "face recog event queue full(%d)!!!\n", static_cast<int>(m_records.size()));
        m_records.pop_front();
    }
    try {
        if (!info->perFacePackets) {
            size_t size = kMixedFaceBaseRoom;
            if (uploadMode != kMixedFaceFacesOnly && info->background) {
                const size_t bg = MixedFaceBytes(info->background->data, info->background->size);
                SDK_LOG(2, "scan background size %d\n", static_cast<int>(bg));
                size += bg + kMixedFacePerPictureRoom;
            }
            if (uploadMode != kMixedFaceBackgroundOnly) {
                for (int i = 0; i < faceCount; ++i) {
                    const ThirdFace& face = info->faces[i];
                    const size_t bytes = MixedFaceBytes(face.data, face.size);
                    if (bytes) {
                        SDK_LOG(2, "scan face[%d] size %d\n", i, static_cast<int>(bytes));
                    } else {
                        SDK_LOG(2, "scan face[%d] size %d(0)\n", i, 0);
                    }
                    // The attribute's face information travels in the description.
                    size += bytes + kMixedFacePerPictureRoom + MixedFaceTextBytes(face.attribute);
                }
            }
            if (size > static_cast<size_t>(INT32_MAX)) {
                SDK_LOG(8, "out of memory\n");
                return kErrNoMemory;
            }
            std::vector<uint8_t> blob(size);
            std::vector<uint8_t> packet(size);
            int length = static_cast<int>(size);
            if (!SerializeThirdFaceEvent(info, time, mode, uploadMode, blob.data(), static_cast<int>(size),
                                         packet.data(), &length)) {
                SDK_LOG(8, "serialize face event failed\n");
                return kErrNoMemory;
            }
            SDK_LOG(2, "buffersize %d->%d\n", static_cast<int>(size), length);
            packet.resize(static_cast<size_t>(length));
            PushLocked(time, std::move(packet));
            return 0;
        }
        int result = 0;
        for (int i = 0; i < faceCount; ++i) {
            const ThirdFace& face = info->faces[i];
            const size_t bytes = MixedFaceBytes(face.data, face.size);
            const size_t size = bytes + kMixedFaceBaseRoom + MixedFaceTextBytes(face.attribute);
            std::vector<uint8_t> packet(size);
            int length = static_cast<int>(size);
            if (size > static_cast<size_t>(INT32_MAX) ||
                !SerializeFaceRecogEvent(face.data, static_cast<int>(bytes), face.attribute, packet.data(), &length)) {
                SDK_LOG(8, "serialize face event failed\n");
                result = kErrNoMemory;
                continue;
            }
            packet.resize(static_cast<size_t>(length));
            PushLocked(time, std::move(packet));
        }
        return result;
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "out of memory\n");
        return kErrNoMemory;
    }
}

int MixedThirdFace::PopEvent(MixedThirdFaceRecord* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_records.empty() || !out) return -1;
    *out = std::move(m_records.front());
    m_records.pop_front();
    return 0;
}

void MixedThirdFace::FreeEventData(MixedThirdFaceRecord* record) {
    if (record) std::vector<uint8_t>().swap(record->packet);
}

void MixedThirdFace::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_records.clear();
}

bool MixedThirdFace::IsEmpty() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records.empty();
}

void MixedThirdFace::SetSendEnabled(bool on) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sendEnabled = on;
}

bool MixedThirdFace::IsSendEnabled() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sendEnabled;
}

void MixedThirdFace::SetMaxDataNum(int count) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_maxSends = count;
}

int MixedThirdFace::GetMaxDataNum() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_maxSends;
}

void MixedThirdFace::SetBufferMax(int count) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bufferMax = count;
}

int MixedThirdFace::OnFrameFacePacket(const FrameFacePacket* packet, int32_t pts) {
    if (!packet) {
        SDK_LOG(2, "invalid input param\n");
        return -1;
    }
    if (!packet->faces || packet->faceCount <= 0) {
        SDK_LOG(8, "no face data\n");
        return -1;
    }
    const int n = packet->faceCount < kMaxFrameFaces ? packet->faceCount : kMaxFrameFaces;
    SDK_LOG(2, "frame face num %d, pts %d\n", n, pts);
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<uint8_t>().swap(m_boxes);
    m_faceCount = 0;
    try {
        m_boxes.assign(static_cast<size_t>(n) * kMixedFaceBoxBytes, 0);
    } catch (const std::bad_alloc&) {
        SDK_LOG(2, "not enough memory\n");
        return kErrNoMemory;
    }
    for (int i = 0; i < n; ++i) {
        const FrameFaceBox& box = packet->faces[i];
        uint8_t* entry = &m_boxes[static_cast<size_t>(i) * kMixedFaceBoxBytes];
        MixedFacePutLe16(entry, static_cast<uint32_t>(box.x1));
        MixedFacePutLe16(entry + 2, static_cast<uint32_t>(box.y1));
        MixedFacePutLe16(entry + 4, static_cast<uint32_t>(box.x2) - static_cast<uint32_t>(box.x1));
        MixedFacePutLe16(entry + 6, static_cast<uint32_t>(box.y2) - static_cast<uint32_t>(box.y1));
    }
    m_faceCount = n;
    m_facePts = pts;
    m_storedAt = Board::Clock::MonotonicMs();
    return 0;
}

int MixedThirdFace::GetFrameFacePacketBuffer(uint8_t* buffer, int* length, uint32_t videoPts, int8_t codec) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_faceCount > 0 && Board::Clock::MonotonicMs() - m_storedAt > kFaceKeepMs) {
        SDK_LOG(2, "release face more than 1s ago\n");
        std::vector<uint8_t>().swap(m_boxes);
        m_faceCount = 0;
    }
    if (!buffer || !length || *length <= 0 || (codec != kCodecH264 && codec != kCodecH265) || m_faceCount <= 0 ||
        static_cast<uint32_t>(m_facePts) + kFramePtsReach < videoPts) {
        return -1;
    }
    const int payload = 16 + 1 + static_cast<int>(kMixedFaceBoxBytes) * m_faceCount;
    const int ffs = payload / 255;
    const int size = payload + ffs + (codec == kCodecH264 ? 8 : 9);
    // Room for an emulation-prevention byte after every two box bytes.
    if (*length < size * 3 / 2) {
        SDK_LOG(2, "face packet required size %d is larger than %d\n", size, *length);
        return -1;
    }
    uint8_t* at = buffer;
    const uint8_t start[4] = {0, 0, 0, 1};
    std::memcpy(at, start, 4);
    at += 4;
    if (codec == kCodecH264) {
        *at++ = 0x06;
    } else {
        *at++ = 0x4E;
        *at++ = 0x01;
    }
    *at++ = 0x05;
    for (int i = 0; i < ffs; ++i) *at++ = 0xFF;
    *at++ = static_cast<uint8_t>(payload - 255 * ffs);
    std::memcpy(at, kMixedFaceUuid, sizeof kMixedFaceUuid);
    at += sizeof kMixedFaceUuid;
    *at++ = static_cast<uint8_t>(m_faceCount);
    int zeros = 0;
    for (uint8_t b : m_boxes) {
        if (zeros >= 2 && b <= 3) {
            *at++ = 0x03;
            zeros = 0;
        }
        *at++ = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    *at++ = 0x80;
    const int written = static_cast<int>(at - buffer);
    SDK_LOG(2, "get face_num %d, size %d->%d, vpts %d, fpts %d\n", m_faceCount, size, written,
            static_cast<int>(videoPts), m_facePts);
    std::vector<uint8_t>().swap(m_boxes);
    m_faceCount = 0;
    *length = written;
    return 0;
}
