// The process's local time zone: TZ set from the stored UTC offset at start,
// plus the daylight-saving span a downloaded table ("dst.cfg") gives for
// now, the result saved ("timezone.cfg") so the next start begins with it.
// The zone offset itself comes from the user's setting through the device
// box (SetOffset). Everything runs on the loop thread "TimeZone", whose
// waits are on the clock seam.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "device/time/DstTable.h"
#include "src/base/src/LoopThread.h"

namespace Device {

class CTimeZone : public Base::CLoopThread {
   public:
    // Wall-clock seconds at or below which the clock counts as never set.
    static constexpr int64_t kClockSetAfter = 946656000;

    static CTimeZone* Instance();
    // configPath: the device box's configuration directory.
    explicit CTimeZone(std::string configPath);
    ~CTimeZone() override;

    // 1 when started now, 0 when it was running.
    int Start();
    // Whether it was running.
    bool Stop();
    // The zone offset in seconds east of UTC; the thread applies it.
    bool SetOffset(int seconds);

    // "TZ=GMT-8:00" for 28800: the POSIX sign (west positive).
    static std::string TzText(int offset);
    // Applies an offset to the process (putenv, tzset).
    bool SetTimeZone(int offset);
    bool SetGMT(const char* text);
    // 0 when the name occurs in "/etc/conf/config.xml", else non-zero.
    int CheckTimeZone(const char* name);
    bool SaveTimeZoneOffset(int value);
    // The DST span in seconds for now, or -1 (no file, bad file, unknown
    // zone, expired table).
    int GetDstOffset();

    // The thread body in pieces, for tests that drive it on the manual
    // clock. A wait gets milliseconds and returns false when the thread is
    // asked to stop.
    using Wait = std::function<bool(int milliseconds)>;
    void Begin();
    // One pass of the loop, its one-second pause included; false on stop.
    bool Pass(const Wait& wait);
    int AppliedZone() const { return m_appliedZone; }

   protected:
    void ThreadProc() override;

   private:
    bool ReadSavedOffset(int* offset);

    const std::string m_configPath;
    std::string m_dstPath;
    std::string m_offsetPath;
    std::atomic<bool> m_started{false};
    std::atomic<int32_t> m_offset{0};
    std::mutex m_mutex;
    std::string m_zoneName;
    DstTable m_table;
    int64_t m_updateTime = 0;

    // Loop state (the thread's own).
    int m_appliedZone = 0;
    int m_appliedSpan = 0;
    int m_waitMs = 10000;
    int m_countdown = 600;
};

}  // namespace Device
