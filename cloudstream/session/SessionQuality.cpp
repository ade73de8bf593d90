#include "cloudstream/session/SessionQuality.h"

void SessionQuality::NotifyFrameDropped(bool audioFirstOn, bool bitrateOn) {
    if (audioFirstOn) m_audioFirst.OnFrameDropped();
    if (bitrateOn) m_bitrate.OnFrameDropped();
}

void SessionQuality::UpdateAudioFirstDetect(bool audioFirstOn, bool sending, int spanMs) {
    if (!audioFirstOn) return;
    if (!sending) {
        m_audioFirst.StopDetect();
        return;
    }
    m_audioFirst.StartDetect();
    m_audioFirst.Detect(spanMs);
}

void SessionQuality::UpdateBitrateDetect(bool bitrateOn, bool sending, int spanMs) {
    if (!bitrateOn) return;
    if (!sending) {
        m_bitrate.StopDetect();
        return;
    }
    m_bitrate.StartDetect();
    m_bitrate.Detect(spanMs);
}

void SessionQuality::StopAll() {
    m_audioFirst.StopDetect();
    m_bitrate.StopDetect();
}

bool SessionQuality::LeaveOut(bool audioFirstOn, bool isKey, bool isVideo) {
    if (!audioFirstOn) return false;
    if (isKey || m_sendMode == AudioFirstManager::kModeNormal) m_sendMode = m_audioFirst.GetMode();
    return m_sendMode == AudioFirstManager::kModeAudioFirst && isVideo && !isKey;
}
