#include "cloudstream/events/FaceRecog.h"

#include <cstring>
#include <new>

#include "bases/common/sdk_log.h"
#include "src/cg/board/clock.h"

namespace {

// A fixed-width text that need not end within its width.
void FaceRecogCopyText(char (&to)[64], const char (&from)[64]) {
    const size_t n = strnlen(from, sizeof from);
    std::memcpy(to, from, n < sizeof to ? n : sizeof to - 1);
    to[n < sizeof to ? n : sizeof to - 1] = '\0';
}

}  // namespace

int FaceRecog::OnFaceRecogEvent(const FaceRecogInfo* info, int64_t timeMs) {
    if (!info) {
        SDK_LOG(2, "invalid input param\n");
        return 0;
    }
    FaceRecogEvent event;
    FaceRecogCopyText(event.faceId, info->faceId);
    FaceRecogCopyText(event.person, info->person);
    SDK_LOG(2, "receive person:%s, face:%s, size:%d, status:%d\n", event.person, event.faceId, info->jpegLength,
            info->status);
    const bool picture = info->jpeg && info->jpegLength > 0;
    if (info->status != kStatusWithoutPicture && !picture) {
        SDK_LOG(2, "invalid jpg param\n");
        return 0;
    }
    event.time = timeMs > 0 ? timeMs : Board::Clock::WallMs();
    event.status = info->status;
    try {
        if (picture) event.jpeg.assign(info->jpeg, info->jpeg + info->jpegLength);
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "out of memory\n");
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back(std::move(event));
    if (m_events.size() > kMaxEvents) {
        SDK_LOG(7, "face recog event queue full(%d)!!!\n", static_cast<int>(m_events.size()));
        m_events.pop_front();
    }
    return 0;
}

int FaceRecog::PopEvent(FaceRecogEvent* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_events.empty() || !out) return -1;
    *out = std::move(m_events.front());
    m_events.pop_front();
    return 0;
}

bool FaceRecog::IsEmpty() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events.empty();
}

void FaceRecog::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.clear();
}

void FaceRecog::FreeEventPicture(FaceRecogEvent* event) {
    if (event) std::vector<uint8_t>().swap(event->jpeg);
}
