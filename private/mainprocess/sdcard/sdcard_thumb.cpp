#include "private/mainprocess/sdcard/sdcard_thumb.h"

#include <cstdlib>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_file.h"
#include "src/cg/unix/cg_thread.h"

namespace {

// A time of 0 stands for now.
int64_t ThumbTime(int64_t timeMs) { return timeMs != 0 ? timeMs : cg_time_now_us() / 1000; }

bool ThumbMakeFolder(const std::string& path) {
    const int made = SDCardMakeFolder(path);
    if (made > 0) SDK_LOG(2, "create new folder:%s.\n", path.c_str());
    return made >= 0;
}

}  // namespace

SDCardThumb::SDCardThumb(SDCardManager& manager) : m_manager(manager) {}

int SDCardThumb::StartWrite() {
    SDK_LOG(2, "__start\n");
    if (!IsValidUtcUs(cg_time_now_us())) {
        SDK_LOG(8, "time is not synchronized.\n");
        return 0;
    }
    if (!m_manager.CreateRawFolder()) {
        SDK_LOG(8, "create raw folder failed.\n");
        return 0;
    }
    SDK_LOG(2, "__end\n");
    return 1;
}

int SDCardThumb::StopWrite() {
    SDK_LOG(2, "tracepoint\n");
    return 1;
}

std::string SDCardThumb::PicturePath(int64_t timeMs) {
    const std::string raw = m_manager.GetRawDataPath();
    if (raw.empty()) return "";
    return SDCardThumbName(SDCardHourFolder(raw, ThumbTime(timeMs)), timeMs);
}

bool SDCardThumb::CheckCreateFolder(int64_t timeMs) {
    const std::string raw = m_manager.GetRawDataPath();
    const int64_t t = ThumbTime(timeMs);
    if (raw.empty() || !ThumbMakeFolder(raw) || !ThumbMakeFolder(SDCardDayFolder(raw, t)) ||
        !ThumbMakeFolder(SDCardHourFolder(raw, t))) {
        m_manager.OnSDCardException(kSDCardCreateFailure);
        return false;
    }
    m_folder = SDCardHourFolder(raw, t);
    return true;
}

int SDCardThumb::WriteThumb(const uint8_t* data, int length, int64_t timeMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!data || length <= 0 || !CheckCreateFolder(timeMs)) return 0;
    const std::string path = SDCardThumbName(m_folder, timeMs);
    // Replaced whole: a picture cut by a full or failing card never takes
    // the name, and one there before stays.
    const Board::ReplaceResult r = Board::ReplaceFile(path, data, static_cast<size_t>(length), 0644);
    if (r.failed == Board::ReplaceStep::kOpen) {
        SDK_LOG(8, "create record file failed, path:%s.\n", path.c_str());
        m_manager.OnSDCardException(kSDCardCreateFailure);
        return 0;
    }
    if (!r.ok()) {
        SDK_LOG(8, "write av data to sdcard failed, len=%d\n", length);
        m_manager.OnSDCardException(kSDCardWriteFailure);
        return 0;
    }
    SDK_LOG(2, "write thumb %d to file:%s.\n", length, path.c_str());
    return 1;
}

int SDCardThumb::GetEventThumb(SDCardThumbData* out, int64_t timeMs) {
    if (!out) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string path = PicturePath(timeMs);
    cg_file* file = nullptr;
    if (path.empty() || cg_file_open(&file, path.c_str(), CG_FILE_MODE_READ) != CG_OK || !file) {
        SDK_LOG(8, "create thumb file failed, path:%s.\n", path.c_str());
        return 0;
    }
    const int64_t size = cg_file_size(file);
    // A picture is small; a huge or empty file is no picture.
    if (size <= 0 || size > INT32_MAX) {
        SDK_LOG(8, "read thumb data to sdcard failed, len=%lld\n", static_cast<long long>(size));
        m_manager.OnSDCardException(kSDCardReadFailure);
        cg_file_close(file);
        return 0;
    }
    auto* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (!data || cg_file_read(file, data, static_cast<size_t>(size)) != size) {
        SDK_LOG(8, "read thumb data to sdcard failed, len=%d\n", static_cast<int>(size));
        m_manager.OnSDCardException(kSDCardReadFailure);
        std::free(data);
        cg_file_close(file);
        return 0;
    }
    cg_file_close(file);
    out->data = data;
    out->length = static_cast<int32_t>(size);
    SDK_LOG(2, "read thumb %d from file:%s.\n", out->length, path.c_str());
    return 1;
}

int SDCardThumb::DelEventThumb(const int64_t* times, int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; times && i < count; ++i) {
        const std::string path = PicturePath(times[i]);
        if (!path.empty() && cg_file_exists(path.c_str())) {
            cg_file_remove(path.c_str());
            SDK_LOG(2, "find picture %s and remove it\n", path.c_str());
        } else {
            SDK_LOG(2, "can't find picture %s\n", path.c_str());
        }
    }
    return 1;
}
