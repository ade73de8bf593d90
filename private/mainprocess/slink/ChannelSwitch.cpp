#include "private/mainprocess/slink/ChannelSwitch.h"

#include "bases/common/sdk_log.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"

namespace SmartLink {

CChannelHopper::CChannelHopper(const char* threadName) : m_threadName(threadName) {
    for (int k = 0; k < kEntries; ++k) m_entries[k] = Entry{false, k + 1, 0, kDefaultDwellMs, 0};
}

CChannelHopper::~CChannelHopper() { StopThread(); }

int CChannelHopper::SetChannelInfo(const ChannelInfo* list, int count) {
    if (list == nullptr || count < 1) {
        SDK_LOG(7, "param error!\n");
        return -1;
    }
    if (count > kEntries) {
        SDK_LOG(7, "channel list of %d entries cut to %d\n", count, kEntries);
        count = kEntries;
    }
    std::lock_guard<std::mutex> hold(m_switchLock);
    for (int k = 0; k < count; ++k) {
        m_entries[k] = Entry{false, list[k].channel, list[k].count, list[k].dwellMs, 0};
        SDK_LOG(3, "custom set channel: %d, count: %d, duration: %d\n", list[k].channel,
                list[k].count, list[k].dwellMs);
    }
    m_entryCount = count;
    if (m_currentEntry >= m_entryCount) m_currentEntry = -1;
    SDK_LOG(3, "only to switch channel count: %d\n", count);
    return 0;
}

int CChannelHopper::TickIntervalMs() {
    std::lock_guard<std::mutex> hold(m_switchLock);
    if (m_entryCount <= 0) return 900;
    int64_t sum = 0;
    for (int k = 0; k < m_entryCount; ++k) sum += m_entries[k].dwellMs;
    int64_t mean = sum / m_entryCount;
    return mean < 201 ? 900 : static_cast<int>(mean);
}

int CChannelHopper::CurrentChannel() {
    std::lock_guard<std::mutex> hold(m_switchLock);
    return m_currentChannel;
}

int CChannelHopper::AdvanceLocked(int64_t nowMs) {
    if (m_entryCount <= 0) return -1;
    // Before the first switch the radio waits one dwell of the first entry.
    int dwell = m_entries[m_currentEntry < 0 ? 0 : m_currentEntry].dwellMs;
    // An exact clock lands on the dwell itself; that counts as passed.
    if (nowMs - m_lastSwitchMs < dwell) return -1;
    m_currentEntry = (m_currentEntry + 1) % m_entryCount;
    SetRadioLocked(m_entries[m_currentEntry].channel, nowMs);
    return m_currentEntry;
}

void CChannelHopper::SetRadioLocked(int channel, int64_t nowMs) {
    m_currentChannel = static_cast<uint8_t>(channel);
    {
        std::lock_guard<std::mutex> hold(m_callbackLock);
        if (m_setChannel != nullptr) m_setChannel(m_context, channel);
    }
    m_lastSwitchMs = nowMs;
}

bool CChannelHopper::StartThread(void* context, SetChannelCallback setChannel) {
    if (m_running.load()) {
        SDK_LOG(7, "%s is running\n", m_threadName);
        return false;
    }
    m_intervalMs = TickIntervalMs();
    {
        std::lock_guard<std::mutex> hold(m_switchLock);
        m_context = context;
        {
            std::lock_guard<std::mutex> callbacks(m_callbackLock);
            m_setChannel = setChannel;
        }
        m_firstTickUs = Board::Clock::MonotonicUs();
        m_lastSwitchMs = m_firstTickUs / 1000;
    }
    m_ticks.store(0);
    m_running.store(true);
    if (cg_thread_create(&m_thread, kStackBytes, ThreadMain, this, m_threadName) != 0) {
        SDK_LOG(8, "cannot create thread %s\n", m_threadName);
        m_running.store(false);
        m_thread = nullptr;
        return false;
    }
    return true;
}

void CChannelHopper::StopThread() {
    {
        std::lock_guard<std::mutex> hold(m_waitLock);
        m_running.store(false);
    }
    m_wake.notify_all();
    if (m_thread != nullptr) {
        cg_thread_join(m_thread);
        cg_thread_destroy(m_thread);
        m_thread = nullptr;
    }
    std::lock_guard<std::mutex> hold(m_switchLock);
    m_currentChannel = 255;
    m_currentEntry = -1;
    {
        std::lock_guard<std::mutex> callbacks(m_callbackLock);
        m_setChannel = nullptr;
    }
    m_context = nullptr;
}

void CChannelHopper::ThreadMain(cg_thread* /*self*/, void* arg) {
    static_cast<CChannelHopper*>(arg)->Run();
}

void CChannelHopper::Run() {
    SDK_LOG(3, "Begin__, interval(%d)\n", m_intervalMs);
    // Ticks keep to a schedule from Start, so a late wake-up does not push
    // every later tick back.
    int64_t next = m_firstTickUs;
    while (m_running.load()) {
        Tick();
        m_ticks.fetch_add(1);
        next += static_cast<int64_t>(m_intervalMs) * 1000;
        int64_t now = Board::Clock::MonotonicUs();
        if (next < now - static_cast<int64_t>(m_intervalMs) * 1000) next = now;
        std::unique_lock<std::mutex> hold(m_waitLock);
        Board::Clock::WaitUntil(m_wake, hold, next, [this] { return !m_running.load(); });
    }
    SDK_LOG(3, "End__\n");
}

CChannelSwitch::CChannelSwitch() : CChannelHopper("CHA_SWITCH") {}

CChannelSwitch::~CChannelSwitch() { Stop(); }

bool CChannelSwitch::Start(void* context, SetChannelCallback setChannel,
                           GetChannelCallback getChannel) {
    SDK_LOG(2, "trace\n");
    {
        std::lock_guard<std::mutex> hold(m_switchLock);
        m_getChannel = getChannel;
    }
    return StartThread(context, setChannel);
}

void CChannelSwitch::Stop() {
    SDK_LOG(2, "trace\n");
    StopThread();
    std::lock_guard<std::mutex> hold(m_switchLock);
    m_fixed = false;
    m_dataChannel = -1;
    m_getChannel = nullptr;
    for (int k = 0; k < kEntries; ++k) m_entries[k].commands = 0;
}

void CChannelSwitch::Tick() {
    std::lock_guard<std::mutex> hold(m_switchLock);
    if (m_fixed) return;
    AdvanceLocked(Board::Clock::MonotonicMs());
}

int CChannelSwitch::SenderChannel(const uint8_t* bssid) {
    GetChannelCallback getChannel;
    void* context;
    {
        std::lock_guard<std::mutex> hold(m_switchLock);
        if (m_fixed || m_getChannel == nullptr || bssid == nullptr) return -1;
        getChannel = m_getChannel;
        context = m_context;
    }
    std::string text = BssidText(bssid);
    int channel = 0;
    if (getChannel(context, text.c_str(), &channel) != 0) return -1;
    return channel >= 1 && channel <= 13 ? channel : -1;
}

void CChannelSwitch::IncreaseChannelQueryTime(const uint8_t destination[6], const uint8_t* bssid) {
    int sender = SenderChannel(bssid);
    if (sender < 0) return;
    uint8_t command = destination[3];
    std::lock_guard<std::mutex> hold(m_switchLock);
    if (m_fixed) return;
    for (int k = 0; k < m_entryCount; ++k) {
        Entry& entry = m_entries[k];
        if (command < 32) entry.commands |= 1u << command;
        int distinct = __builtin_popcount(entry.commands);
        if (entry.channel != sender) continue;
        if (distinct <= 1) continue;
        if (!entry.extended) {
            entry.extended = true;
            entry.dwellMs += kExtensionMs;
            SDK_LOG(3, "increase channel(%d) query time to %d ms.\n", entry.channel, entry.dwellMs);
        }
        if (distinct > 2 && sender != m_currentChannel && m_setChannel != nullptr) {
            // The dwell counted from here is this entry's, lengthened above.
            m_currentEntry = k;
            SetRadioLocked(sender, Board::Clock::MonotonicMs());
            entry.commands = 0;
            SDK_LOG(3, "catch alike data, switch to channel(%d)\n", sender);
        }
    }
}

void CChannelSwitch::FixedChannel(const uint8_t* bssid) {
    int sender = SenderChannel(bssid);
    if (sender < 0) return;
    std::lock_guard<std::mutex> hold(m_switchLock);
    if (m_fixed) return;
    m_dataChannel = sender;
    m_fixed = true;
    SDK_LOG(3, "bssid: %s, data channel: %d, fixed: %d\n", BssidText(bssid).c_str(), sender, 1);
    if (sender != m_currentChannel) {
        SetRadioLocked(sender, Board::Clock::MonotonicMs());
        SDK_LOG(3, "switch to data channel: %d\n", sender);
    }
}

bool CChannelSwitch::Fixed() {
    std::lock_guard<std::mutex> hold(m_switchLock);
    return m_fixed;
}

int CChannelSwitch::DataChannel() {
    std::lock_guard<std::mutex> hold(m_switchLock);
    return m_dataChannel;
}

int CChannelSwitch::EntryDwellMs(int index) {
    std::lock_guard<std::mutex> hold(m_switchLock);
    return index >= 0 && index < kEntries ? m_entries[index].dwellMs : -1;
}

CChannelSwitchForWps::CChannelSwitchForWps() : CChannelHopper("CHA_SW_WPS") {}

CChannelSwitchForWps::~CChannelSwitchForWps() { Stop(); }

bool CChannelSwitchForWps::Start(void* context, SetChannelCallback setChannel) {
    SDK_LOG(2, "trace\n");
    return StartThread(context, setChannel);
}

void CChannelSwitchForWps::Stop() {
    SDK_LOG(2, "trace\n");
    StopThread();
}

void CChannelSwitchForWps::SwitchChannel() {
    std::lock_guard<std::mutex> hold(m_switchLock);
    int entry = AdvanceLocked(Board::Clock::MonotonicMs());
    if (entry >= 0) {
        SDK_LOG(3, "switch to channel: %d, duration: %d ms.\n", m_entries[entry].channel,
                m_entries[entry].dwellMs);
    }
}

}  // namespace SmartLink
