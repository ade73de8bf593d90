// Drives the reboot-cause service on the board named by PELUX_ROOT, for
// checks of the files it leaves and of the reboot sequence's journal:
//
//   exception_probe write NAME    one occurrence of a fault
//   exception_probe delete NAME   the fault's service recovered
//   exception_probe reboot NAME   a reboot for that cause
//
// Prints the call's result (1 or 0). The reboot sequence's pause runs on a
// manual clock that a helper thread moves on, so a run takes no 2 s.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "device/DeviceBox.h"
#include "device/reboot/ExceptionProc.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "tests/support/board_device_box.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: exception_probe write|delete|reboot NAME\n");
        return 2;
    }
    if (!Board::IsSimulated()) {
        std::fprintf(stderr, "PELUX_ROOT is not set\n");
        return 2;
    }
    Base::LogInit("/tmp", "device.log");
    // The identity comes from the board's product directory.
    TestSupport::UseBoardDeviceBox();

    Board::Clock::UseManual();
    std::atomic<bool> done{false};
    std::thread pump([&done] {
        while (!done.load()) {
            Board::Clock::Advance(100000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    Device::CExceptionProc* proc = Device::CExceptionProc::Instance();
    proc->Start();
    int result = 0;
    if (std::strcmp(argv[1], "write") == 0) {
        result = proc->WriteException(argv[2]);
    } else if (std::strcmp(argv[1], "delete") == 0) {
        result = proc->DeleteException(argv[2]);
    } else if (std::strcmp(argv[1], "reboot") == 0) {
        proc->Reboot(argv[2]);
        result = 1;
    } else {
        result = -1;
    }
    proc->Stop();
    done.store(true);
    pump.join();
    std::printf("%d\n", result);
    return result < 0 ? 2 : 0;
}
