#include "cloudstream/events/ThirdFaceData.h"

#include <cstring>
#include <new>

#include "bases/common/sdk_log.h"
#include "src/cg/board/clock.h"

int ThirdFaceData::OnThirdFaceEvent(const ThirdFaceInfo* info, int64_t timeMs) {
    if (!info) {
        SDK_LOG(2, "invalid input param\n");
        return kErrNoInput;
    }
    ThirdFaceRecord record;
    record.time = timeMs > 0 ? timeMs : Board::Clock::WallMs();
    try {
        if (const ThirdFacePicture* bg = info->background) {
            record.hasBackground = true;
            SDK_LOG(2, "background size: %d[%d:%d]\n", bg->size, bg->width, bg->height);
            if (bg->data && bg->size > 0) record.background.data.assign(bg->data, bg->data + bg->size);
            record.background.value = bg->value;
            record.background.width = bg->width;
            record.background.height = bg->height;
        }
        if (info->faces && info->faceCount > 0) {
            record.faces.resize(static_cast<size_t>(info->faceCount));
            for (int i = 0; i < info->faceCount; ++i) {
                const ThirdFace& in = info->faces[i];
                ThirdFaceCopy& face = record.faces[static_cast<size_t>(i)];
                if (in.data && in.size > 0) face.data.assign(in.data, in.data + in.size);
                face.value = in.value;
                face.width = in.width;
                face.height = in.height;
                memcpy(face.pos, in.pos, sizeof face.pos);
                if (in.attribute && *in.attribute) face.attribute = in.attribute;
                SDK_LOG(2, "third face[%d] size: %d[%d:%d], pos: [%d:%d:%d:%d], face_attr %d\n", i,
                        in.size, in.width, in.height, in.pos[0], in.pos[1], in.pos[2], in.pos[3],
                        static_cast<int>(face.attribute.size()));
            }
        } else {
            SDK_LOG(2, "null face list\n");
        }
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "out of memory to malloc face list!\n");
        return kErrNoMemory;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    while (records_.size() >= kMaxRecords) {
        SDK_LOG(7, "face recog event queue full(%d)!!!\n", static_cast<int>(records_.size()));
        records_.pop_front();
    }
    records_.push_back(std::move(record));
    return 0;
}

int ThirdFaceData::PopFront(ThirdFaceRecord* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (records_.empty() || !out) return -1;
    *out = std::move(records_.front());
    records_.pop_front();
    return 0;
}

void ThirdFaceData::FreeRecord(ThirdFaceRecord* record) {
    if (record) *record = ThirdFaceRecord();
}

void ThirdFaceData::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

bool ThirdFaceData::IsEmpty() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.empty();
}

bool ThirdFaceData::IsEnabled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
}

void ThirdFaceData::SetMaxDataNum(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    maxSends_ = count;
}

int ThirdFaceData::GetMaxDataNum() {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxSends_;
}
