#include "device/detect/VideoDetect.h"

#include <utility>

#include "device/detect/InvadeDetect.h"
#include "device/detect/MotionDetect.h"
#include "device/bodydetect/BodyDetect.h"
#include "src/base/src/Log.h"

namespace Device {

IVideoDetect* IVideoDetect::Instance(void* reserved) {
    if (reserved) return nullptr;
    return CVideoDetect::Instance();
}

CVideoDetect* CVideoDetect::Instance() {
    static CVideoDetect hub;
    return &hub;
}

CVideoDetect::CVideoDetect()
    : CVideoDetect(Detectors{
          [] { return CMotionDetect::Instance(); },
          [](int ms) { CBodyDetect::Instance()->disableMoment(ms); },
          [](int a, int b, int c) { return CInvadeDetect::Instance()->SetInvadeParam(a, b, c); },
      }) {}

CVideoDetect::CVideoDetect(Detectors detectors) : m_detectors(std::move(detectors)) {}

int CVideoDetect::SetDetectCallback(const DetectCallback& callback) {
    DetectCallback copy(callback);
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        std::swap(copy, m_callback);
    }
    return 1;  // the old callback goes here, outside the lock
}

int CVideoDetect::ClearDetectCallback(const DetectCallback&) {
    DetectCallback old;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        std::swap(old, m_callback);
    }
    return 1;
}

void CVideoDetect::Raise(DetectType type, ActionType action, uint64_t timeMs, int value,
                         void* detail) {
    DetectCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        callback = m_callback;
    }
    if (callback.Empty()) return;
    callback(type, action, timeMs, value, detail);
}

template <class Fn>
void CVideoDetect::ListenerList<Fn>::Add(const Fn& fn, int* handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int given = 0;
    for (int i = 0; i < kListenerSlots; ++i) {
        if (m_handles[i] != 0) continue;
        m_fns[i] = fn;
        m_handles[i] = given = m_nextHandle++;
        ++m_count;
        break;
    }
    if (handle) *handle = given;
}

template <class Fn>
void CVideoDetect::ListenerList<Fn>::Remove(int handle) {
    if (handle == 0) return;
    Fn old;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < kListenerSlots; ++i) {
        if (m_handles[i] != handle) continue;
        std::swap(old, m_fns[i]);
        m_handles[i] = 0;
        --m_count;
        break;
    }
}

template <class Fn>
template <class... A>
void CVideoDetect::ListenerList<Fn>::Fire(A&&... args) {
    for (int i = 0; i < kListenerSlots; ++i) {
        Fn copy;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_handles[i] == 0 || m_fns[i].Empty()) continue;
            copy = m_fns[i];
        }
        copy(args...);
    }
}

int CVideoDetect::AddMotionGridListener(const MotionGridListener& listener, int* handle) {
    m_gridListeners.Add(listener, handle);
    return 1;
}

int CVideoDetect::RemoveMotionGridListener(int handle) {
    m_gridListeners.Remove(handle);
    return 1;
}

int CVideoDetect::AddStaticStatusListener(const StaticStatusListener& listener, int* handle) {
    m_staticListeners.Add(listener, handle);
    return 1;
}

int CVideoDetect::RemoveStaticStatusListener(int handle) {
    m_staticListeners.Remove(handle);
    return 1;
}

int CVideoDetect::Start() {
    BASE_LOG(2, "tracepoint\n");
    return 1;
}

int CVideoDetect::Stop() {
    BASE_LOG(2, "tracepoint\n");
    return 1;
}

void CVideoDetect::NotifyMotion(uint64_t timeMs, int value) {
    m_lastMotion.store(value);
    Raise(DT_MOTION, AT_STATE, timeMs, value, nullptr);
}

void CVideoDetect::NotifyHarkMotion(uint64_t timeMs, int value) {
    Raise(DT_REGION_HACK, AT_STATE, timeMs, value, nullptr);
}

void CVideoDetect::NotifyAiMotion(uint64_t timeMs, int value) {
    Raise(DT_AI_MOTION, AT_STATE, timeMs, value, nullptr);
}

void CVideoDetect::NotifyPanorama(void* detail) { Raise(DT_PANORAMA, AT_START, 0, 0, detail); }

int CVideoDetect::SetPeople(DetectType type, uint64_t timeMs, int people, ActionType action,
                            void* detail) {
    if (people < 0) {
        BASE_LOG(3, "people is %d do not send people detect\n", people);
        return 0;
    }
    Raise(type, action, timeMs, people, detail);
    return 1;
}

void CVideoDetect::SetBodyMotion(uint64_t, int flag) { m_bodyMotion.store(flag); }
int CVideoDetect::GetBodyMotion() const { return m_bodyMotion.load(); }
void CVideoDetect::SetPeopleCount(int count) { m_peopleCount.store(count); }
bool CVideoDetect::HasPeople() const { return m_peopleCount.load() > 0; }
int CVideoDetect::GetMotionStatus() const { return m_lastMotion.load(); }

int CVideoDetect::DisableMoment(int ms) {
    BASE_LOG(3, "disable moment(%dms)\n", ms);
    m_detectors.motion()->DisableMoment(ms);
    m_detectors.bodyDisableMoment(ms);
    return 1;
}

void CVideoDetect::FireMotionGrid(uint64_t timeMs, int cols, int rows, const int* cells) {
    const MotionGrid grid{cols, rows, cells};
    m_gridListeners.Fire(timeMs, grid);
}

void CVideoDetect::FireStaticStatus(IVideoDetect::StaticStatus status, uint64_t timeMs) {
    m_staticListeners.Fire(status, timeMs);
}

int CVideoDetect::SetMotionSensitivity(int sensitivity, int kind) {
    // People sensitivity (kind 2) belongs to the body detector, not here.
    if (kind != DT_MOTION) return 0;
    return m_detectors.motion()->SetSensitivity(sensitivity);
}

int CVideoDetect::SetMotionRegions(const Base::Rect* rects, int count) {
    return m_detectors.motion()->SetMotionRegions(rects, count);
}

int CVideoDetect::SetHarkMotionRegion(const MotionPoint* points, int count, int side) {
    return m_detectors.motion()->SetHarkMotionRegion(points, count, side);
}

int CVideoDetect::SetInvadeRegion(int a, int b, int c) {
    m_detectors.setInvadeParam(a, b, c);
    return 1;
}

int CVideoDetect::SetMotionPolygonRegion(const MotionPoint* points, int count, int side) {
    return m_detectors.motion()->SetMotionPolygonRegion(points, count, side);
}

int CVideoDetect::SetAiMotionRegion(const MotionPoint* points, int count, int side) {
    return m_detectors.motion()->SetAiMotionRegion(points, count, side);
}

}  // namespace Device
