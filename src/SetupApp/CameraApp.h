// The application object of pelux: takes the application record at
// start-up, then holds the main thread in LoopRun, which starts the
// components in a fixed order, waits on its message queue until told to
// exit and stops the components again. It also reacts to the notices of
// provisioning and resets.
//
//   message 1  LoopExit (SIGINT, SIGTERM)         leave the loop, tear down
//   message 2  "QrcodeReset" without data         Reset of the component
#pragma once

#include <cstdint>

#include "src/adaptor/CameraAppConfig.h"

namespace Quennaris {

class CCameraApp {
public:
    static CCameraApp& Instance();

    // Hands the record to the camera application component (which copies
    // what it keeps) and keeps the identity and version for the factory
    // services.
    void Config(const CameraAppConfig& config);
    // Returns when message 1 was taken and every component stopped.
    void LoopRun();
    // Posts message 1. Safe from any thread.
    void LoopExit();
    // The component's LED change, or 1 when it is absent.
    int LedChangeByInsertSim();

    // Forwarders to the camera application component: its result, or 0
    // when it is absent.
    int SetupRegisterInfo(const char* info);
    int SetupById(const char* id);
    int Unsetup();
    int Suspend();
    int Restore();
    int Reserved3();
    int Reserved4();
    int Reserved5();
    int Reserved6();
    int FactoryReset(int flag);
    int Reserved7();
    int Reserved8();

    // Built for tests: the singleton is process-wide.
    CCameraApp();
    ~CCameraApp();
    CCameraApp(const CCameraApp&) = delete;
    CCameraApp& operator=(const CCameraApp&) = delete;

    class Impl;

private:
    Impl* m_impl;
};

}  // namespace Quennaris
