#include "src/manager/detect/DetectManager.h"

#include <memory>

#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"
#include "src/manager/detect/EventFilter.h"

namespace Manager {

namespace {

// Detectors report 1 for a start and anything else for a stop; the filter
// counts 0 start, 1 stop.
int DetectManagerAction(int reported) { return reported == 1 ? 0 : 1; }

}  // namespace

CDetectManager::CDetectManager()
    : CDetectManager(EventFilter::Instance(), Device::IVideoDetect::Instance(nullptr),
                     Device::IAudioDetect::Instance(), Device::IDeviceBox::Instance()) {}

CDetectManager::CDetectManager(EventFilter& filter, Device::IVideoDetect* video,
                               Device::IAudioDetect* audio, Device::IDeviceBox* box)
    : m_filter(filter), m_video(video), m_audio(audio), m_box(box) {
    BASE_LOG(2, "tracepoint\n");
}

CDetectManager::~CDetectManager() {
    BASE_LOG(2, "tracepoint\n");
    // The product's manager outlives the filter and detectors at exit; the
    // run loop has stopped it by then, so only a started one is stopped.
    bool started;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        started = m_started;
    }
    if (started) Stop();
}

void CDetectManager::ApplyFilterState() {
    if (m_started && m_enabled.load()) {
        m_filter.Start();
    } else {
        m_filter.Stop();
    }
}

bool CDetectManager::Start() {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_audio) m_audio->SetDetectCallback(Base::Bind(&CDetectManager::OnAudioDetect, this));
    if (m_video) m_video->SetDetectCallback(Base::Bind(&CDetectManager::OnVideoDetect, this));
    if (m_box) m_box->SetDetectCallback(Base::Bind(&CDetectManager::OnDeviceDetect, this));
    m_started = true;
    ApplyFilterState();
    return true;
}

bool CDetectManager::Stop() {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = false;
    m_filter.Stop();
    if (m_audio) m_audio->ClearDetectCallback(Device::IAudioDetect::Callback());
    if (m_video) m_video->ClearDetectCallback(Device::IVideoDetect::DetectCallback());
    if (m_box) m_box->ClearDetectCallback();
    return true;
}

bool CDetectManager::Enable(int on) {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enabled.store(on != 0);
    ApplyFilterState();
    return true;
}

bool CDetectManager::SetCombineInterval(int milliseconds) {
    BASE_LOG(2, "tracepoint\n");
    m_filter.SetCombineSpan(milliseconds / 1000);
    return true;
}

bool CDetectManager::PutDetectEvent(uint64_t timeMs, int type, int action) {
    if (!m_enabled.load()) return false;
    EventFilter::DetectRecord record;
    record.timeMs = timeMs;
    record.type = type;
    record.action = action;
    record.value = ((type == 0 || type == 23) && action == 0) ? 1 : 0;
    return m_filter.AddEvent(type, record);
}

void CDetectManager::Filter(int type, int action, uint64_t timeMs, int value) {
    EventFilter::DetectRecord record;
    record.timeMs = timeMs;
    record.type = type;
    record.action = action;
    record.value = value;
    m_filter.AddEvent(type, record);
}

void CDetectManager::OnVideoDetect(Device::IVideoDetect::DetectType type,
                                   Device::IVideoDetect::ActionType action, uint64_t timeMs,
                                   int value, void* detail) {
    const int converted = DetectManagerAction(action);
    switch (static_cast<int>(type)) {
        case 0: Filter(0, -1, timeMs, value); return;
        case 1: Filter(4, converted, timeMs, value); return;
        case 2: m_filter.NotifyBodyDetect(23, converted, timeMs, detail); return;
        case 3: m_filter.NotifyPanoPicture(24, converted, timeMs, detail); return;
        case 4: m_filter.NotifyBodyDetect(26, converted, timeMs, detail); return;
        case 5: m_filter.NotifyBodyDetect(27, converted, timeMs, detail); return;
        case 6: Filter(28, converted, timeMs, value); return;
        case 7: m_filter.NotifyBodyDetect(2, converted, timeMs, detail); return;
        case 8: m_filter.NotifyBodyDetect(7, converted, timeMs, detail); return;
        case 9:
        case 10:
        case 11:
        case 12:
            m_filter.NotifyBodyDetect(5000 + (type - 9), converted, timeMs, detail);
            return;
        case 13: Filter(30, -1, timeMs, value); return;
        default: BASE_LOG(7, "unsupport video detect type(%d)\n", static_cast<int>(type));
    }
}

void CDetectManager::OnAudioDetect(Device::IAudioDetect::DetectType type,
                                   Device::IAudioDetect::ActionType, uint64_t timeMs, int value) {
    switch (static_cast<int>(type)) {
        case 1: Filter(1, -1, timeMs, value); return;
        case 2: Filter(29, -1, timeMs, value); return;
        default: BASE_LOG(7, "unsupport audio detect type(%d)\n", static_cast<int>(type));
    }
}

void CDetectManager::OnDeviceDetect(int code, int action, uint64_t timeMs, int, void* detail) {
    switch (code) {
        case 271: m_filter.NotifyPtzDetect(25, DetectManagerAction(action), timeMs, detail); return;
        case 272: m_filter.NotifyGetDst(timeMs); return;
        case 273: m_filter.NotifyDetect(22, 0, timeMs); return;
        default: return;
    }
}

class CDetectManagerFactory : public IDetectManager::IFactory {
public:
    CDetectManagerFactory() : IFactory(kDetectManagerKey) {}
    std::shared_ptr<IDetectManager> GetInstance() override {
        return m_cell.Get([] { return std::make_shared<CDetectManager>(); });
    }

private:
    Base::Detail::TInstanceCell<IDetectManager> m_cell;
};

int InitDetectManagerLibrary(int previous) {
    static const bool registered = [] {
        static CDetectManagerFactory factory;
        factory.Register();
        return true;
    }();
    (void)registered;
    return previous;
}

}  // namespace Manager
