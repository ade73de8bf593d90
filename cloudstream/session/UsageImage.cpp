#include "cloudstream/session/UsageImage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/StreamLimits.h"
#include "src/cg/board/clock.h"

UsageImage::~UsageImage() { Clear(); }

int UsageImage::OnUsageImage(const UsageImageRecord* record, bool sendingEnabled) {
    if (!record) return BROOK_ERR_BAD_ARG;
    const size_t nameLength = strnlen(record->usage, sizeof record->usage);
    const std::string name(record->usage, nameLength < sizeof record->usage ? nameLength : sizeof record->usage - 1);
    SDK_LOG(2, "receive usage image:%s:%x:%d, code:%d, at:%lld\n", name.c_str(),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(record->picture)), record->length, record->code,
            static_cast<long long>(record->timeMs));
    int64_t timeMs = record->timeMs;
    if (timeMs <= kStreamFirstValidWallMs) {
        timeMs = Board::Clock::WallMs();
        SDK_LOG(2, "usage image time invalid, change to current utc time:%lld\n", static_cast<long long>(timeMs));
    }
    int code = record->code;
    if (code == kAttached) {
        if (!sendingEnabled) {
            code = kTurnedOff;
            SDK_LOG(2, "receive usage image but turn off\n");
        } else if (!record->picture || record->length < 1) {
            code = kNoPicture;
            SDK_LOG(2, "receive usage image but no data\n");
        } else if (name.empty()) {
            code = kBadRequest;
            SDK_LOG(2, "receive usage image but no usage\n");
        }
    }
    UsageImageRecord copy{};
    std::memcpy(copy.usage, name.data(), name.size());
    copy.timeMs = timeMs;
    copy.code = code;
    std::lock_guard<std::mutex> lock(m_lock);
    if (code == kAttached) {
        copy.picture = std::malloc(static_cast<size_t>(record->length));
        if (copy.picture) {
            std::memcpy(copy.picture, record->picture, static_cast<size_t>(record->length));
            copy.length = record->length;
        } else {
            copy.code = kNoCopy;
        }
    }
    m_queue.push_back(copy);
    if (m_queue.size() > kMaxQueued) {
        SDK_LOG(2, "usage image queue full(%d)!!!\n", static_cast<int>(m_queue.size()));
        FreeImage(&m_queue.front());
        m_queue.pop_front();
    }
    return 0;
}

int UsageImage::PopImage(UsageImageRecord* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!out || m_queue.empty()) return -1;
    *out = m_queue.front();
    m_queue.pop_front();
    return 0;
}

void UsageImage::FreeImage(UsageImageRecord* record) {
    if (!record) return;
    std::free(record->picture);
    record->picture = nullptr;
    record->length = 0;
}

void UsageImage::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (UsageImageRecord& record : m_queue) FreeImage(&record);
    m_queue.clear();
}

int UsageImage::Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_queue.size());
}
