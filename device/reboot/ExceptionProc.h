// Reboot causes: named faults that only a restart can cure.
//
// Each name is counted in a small JSON file in the configuration directory
// ("exception_record.cfg"). The first three occurrences of a name reboot the
// device; from the fourth on the name is only counted (up to 50), so a fault
// that a reboot does not cure cannot make the device reboot forever. A
// service that recovers deletes its name, which resets the count. Before
// every reboot the cause goes with the local time into
// "/etc/conf/reboot_cause.log", which survives the reboot.
//
// The reboot sequence keeps the product's order: cause line, sync, a 2 s
// pause (clock seam), a watchdog kick (host-call seam) as the last resort,
// then "reboot" through the command runner.
#pragma once

#include <atomic>
#include <string>

#include "src/base/src/LoopThread.h"
#include "src/base/src/Mutex.h"

namespace Device {

class CExceptionProc : public Base::CLoopThread {
   public:
    static CExceptionProc* Instance();

    CExceptionProc();
    ~CExceptionProc() override;

    // Places the record file in the device box's configuration directory
    // and starts the (idle) loop thread. False when already running.
    bool Start();
    // False when it was not running.
    bool Stop();

    // One occurrence of `name`; reboots for the first three. True when the
    // record file was rewritten.
    bool WriteException(const char* name);
    // Resets the count of `name` to 0. True when the record file was
    // rewritten.
    bool DeleteException(const char* name);

    // Appends "<name>:<local time>" to the reboot-cause log, first cut to
    // its last 4 KiB when it grew above 32 KiB (the cut replaces the file
    // whole). False when the line could not be written and synced.
    bool write_reboot_cause(const char* name);
    // Cause line and reboot sequence, whatever the count.
    void Reboot(const char* name);
    // Replaces the record file by one holding these bytes (Board::ReplaceFile).
    bool WriteFile(const char* data, int size);

    // The record file (device path), empty before Start.
    std::string RecordPath();

    static constexpr const char* kRebootCauseLog = "/etc/conf/reboot_cause.log";
    static constexpr int kRebootLimit = 3;  // occurrences that still reboot
    static constexpr int kMaxCount = 50;

   protected:
    void ThreadProc() override;

   private:
    void RebootSequence();

    std::atomic<bool> m_running{false};
    char m_recordPath[128] = {};
    Base::CMutex m_lock;  // serialises WriteException and DeleteException
};

}  // namespace Device
