#include "device/detect/AudioDetect.h"

#include <algorithm>
#include <utility>

#include "device/conf/IDeviceBox.h"
#include "device/face/FaceBoard.h"
#include "plt/psdk_audio.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"

namespace Device {
namespace {

CAudioDetect::Links AudioDetectProductLinks() {
    CAudioDetect::Links links;
    links.config = [](const char* section, const char* key, std::string* value) {
        char text[64] = {};
        if (!IDeviceBox::Instance()->GetConfig(section, key, text, sizeof(text))) return false;
        *value = text;
        return true;
    };
    links.faceBoard = [] { return IFaceBoard::Instance(); };
    links.cryingResult = [] { return psdk_audio_get_aed_result(); };
    return links;
}

int AudioDetectMapSensitivity(int s) {
    if (s <= 0) return 1;
    if (s < 80) return s;
    if (s < 85) return 70;
    if (s < 90) return 80;
    if (s < 95) return 85;
    if (s < 100) return 93;
    return 99;
}

}  // namespace

IAudioDetect* IAudioDetect::Instance() { return CAudioDetect::Instance(); }

CAudioDetect* CAudioDetect::Instance() {
    static CAudioDetect detect(AudioDetectProductLinks());
    return &detect;
}

CAudioDetect::CAudioDetect(Links links) : m_links(std::move(links)) {
    m_block.reserve(static_cast<size_t>(m_blockSize));
    m_detector.SetSensitivity(m_sensitivity.load());
}

CAudioDetect::~CAudioDetect() {
    BASE_LOG(3, "~CAudioDetect\n");
    BASE_LOG(3, "Stop\n");
    m_stopped.store(true);
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = Callback();
}

bool CAudioDetect::SetDetectCallback(const Callback& callback) {
    Callback copy(callback);
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        std::swap(copy, m_callback);
    }
    return true;  // the old callback is released here, outside the lock
}

bool CAudioDetect::ClearDetectCallback(Callback callback) {
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        std::swap(callback, m_callback);
    }
    return true;
}

bool CAudioDetect::Start() {
    BASE_LOG(3, "Start\n");
    m_stopped.store(true);
    std::string value;
    const bool read = m_links.config && m_links.config("USERINFO", "DetecAudio", &value);
    if (!read || value != "Off") m_stopped.store(false);
    value.clear();
    if (m_links.config && m_links.config("USERINFO", "CryDetect", &value) && value == "On") {
        m_crying.store(true);
    }
    return true;
}

bool CAudioDetect::Stop() {
    BASE_LOG(3, "Stop\n");
    m_stopped.store(true);
    return true;
}

bool CAudioDetect::SetSensitivity(int s) {
    const int stored = AudioDetectMapSensitivity(s);
    m_sensitivity.store(stored);
    BASE_LOG(3, "SetSensitivity(%d) m_sensitivity(%d)>>> \n", s, stored);
    std::lock_guard<std::mutex> lock(m_detectorMutex);
    m_detector.SetSensitivity(stored);
    return true;
}

bool CAudioDetect::SetSensitivityReal(int s) {
    const int stored = std::clamp(s, 1, 99);
    m_sensitivity.store(stored);
    BASE_LOG(3, "SetSensitivityReal(%d) m_sensitivity(%d)>>> \n", s, stored);
    std::lock_guard<std::mutex> lock(m_detectorMutex);
    m_detector.SetSensitivity(stored);
    return true;
}

bool CAudioDetect::DisableMoment(int ms) {
    BASE_LOG(3, "disable moment(%dms)\n", ms);
    m_muteUntil.store(Board::Clock::MonotonicMs() + ms);
    return true;
}

// The callback is copied under the lock and called outside it: the
// detection manager may replace it while capture runs.
void CAudioDetect::Report(DetectType type) {
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        callback = m_callback;
    }
    if (callback.Empty()) return;
    if (type == kDetectSound && m_links.faceBoard) {
        if (IFaceBoard* board = m_links.faceBoard()) board->AddDetectTrigger(2);
    }
    const uint64_t nowMs = static_cast<uint64_t>(Board::Clock::WallMs() / 1000 * 1000);
    callback(type, kActionNone, nowMs, 1);
}

void CAudioDetect::OnAiFrame(int channel, const uint8_t* data, int length) {
    (void)channel;
    if (Board::Clock::MonotonicMs() < m_muteUntil.load()) {
        if (!m_stopped.load()) BASE_LOG(3, "In disable moment!\n");
        return;
    }
    if (m_stopped.load()) return;
    if (data && length > 0) m_block.insert(m_block.end(), data, data + length);
    if (static_cast<int>(m_block.size()) >= m_blockSize) {
        int rc;
        {
            std::lock_guard<std::mutex> lock(m_detectorMutex);
            rc = m_detector.Detect(m_block.data(), static_cast<int>(m_block.size()));
        }
        if (rc < 0) {
            BASE_LOG(8, "audio detect data failed! ret(%d)\n", rc);
        } else if (rc > 0) {
            Report(kDetectSound);
        }
        m_block.clear();
    }
    if (m_crying.load() && m_links.cryingResult && m_links.cryingResult() > 0) Report(kDetectCrying);
}

}  // namespace Device
