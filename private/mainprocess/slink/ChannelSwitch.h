// The channel hoppers: they move the radio across channels 1 to 13 until
// the sender's channel is found. `CChannelSwitch` serves smart link (it
// lengthens the dwell on a channel that carries the sender's commands and
// stays on the data channel once fixed); `CChannelSwitchForWps` serves the
// WPS capture. Dwell times are measured on the monotonic clock of the
// clock seam, so setting the wall clock neither stalls nor rushes them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "private/mainprocess/slink/SlinkTypes.h"

struct cg_thread;

namespace SmartLink {

// One entry of a product's channel list.
struct ChannelInfo {
    int channel;
    int count;
    int dwellMs;
};

// The thread and the table shared by both hoppers.
class CChannelHopper {
public:
    static constexpr int kEntries = 13;
    static constexpr int kDefaultDwellMs = 1800;
    static constexpr int kStackBytes = 128 * 1024;

    explicit CChannelHopper(const char* threadName);
    virtual ~CChannelHopper();
    CChannelHopper(const CChannelHopper&) = delete;
    CChannelHopper& operator=(const CChannelHopper&) = delete;

    // 0, or -1 for no list or a count below 1; at most 13 entries are taken.
    int SetChannelInfo(const ChannelInfo* list, int count);
    // The tick interval: the mean dwell, or 900 ms when that is below 201.
    int TickIntervalMs();
    int CurrentChannel();
    // Ticks the thread has run since Start.
    int TickCount() const { return m_ticks.load(); }

    // One step of the hopper's thread; public so the steps can be driven
    // one by one.
    virtual void Tick() = 0;

protected:
    struct Entry {
        bool extended;
        int channel;
        int count;
        int dwellMs;
        uint32_t commands;  // command values 0 to 31 seen
    };

    bool StartThread(void* context, SetChannelCallback setChannel);
    void StopThread();
    // Under the switch lock: moves to the next entry when the current
    // entry's dwell has passed; returns the entry switched to, or -1.
    int AdvanceLocked(int64_t nowMs);
    // Under the switch lock: tunes the radio (the callback lock is taken).
    void SetRadioLocked(int channel, int64_t nowMs);

    std::mutex m_callbackLock;
    std::mutex m_switchLock;
    uint8_t m_currentChannel = 255;
    int m_currentEntry = -1;
    int m_entryCount = kEntries;
    int64_t m_lastSwitchMs = 0;
    Entry m_entries[kEntries];
    void* m_context = nullptr;
    SetChannelCallback m_setChannel = nullptr;

private:
    static void ThreadMain(cg_thread* self, void* arg);
    void Run();

    const char* m_threadName;
    cg_thread* m_thread = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_ticks{0};
    int64_t m_firstTickUs = 0;
    int m_intervalMs = 0;
    std::mutex m_waitLock;
    std::condition_variable m_wake;
};

class CChannelSwitch : public CChannelHopper {
public:
    static constexpr int kExtensionMs = 1000;

    CChannelSwitch();
    ~CChannelSwitch() override;

    // Starts the "CHA_SWITCH" thread; false when it is running or cannot
    // be made.
    bool Start(void* context, SetChannelCallback setChannel, GetChannelCallback getChannel);
    void Stop();
    // A multicast-channel command byte (destination byte 3) from the sender
    // at the BSSID: counts it towards the sender's channel.
    void IncreaseChannelQueryTime(const uint8_t destination[6], const uint8_t* bssid);
    // Stays on the BSSID's channel for the rest of the run.
    void FixedChannel(const uint8_t* bssid);
    void Tick() override;

    bool Fixed();
    int DataChannel();
    int EntryDwellMs(int index);

private:
    // The sender's channel from the get-channel callback; -1 when unknown.
    int SenderChannel(const uint8_t* bssid);

    bool m_fixed = false;
    int32_t m_dataChannel = -1;
    GetChannelCallback m_getChannel = nullptr;
};

class CChannelSwitchForWps : public CChannelHopper {
public:
    CChannelSwitchForWps();
    ~CChannelSwitchForWps() override;

    // Starts the "CHA_SW_WPS" thread.
    bool Start(void* context, SetChannelCallback setChannel);
    void Stop();
    void SwitchChannel();
    void Tick() override { SwitchChannel(); }
};

}  // namespace SmartLink
