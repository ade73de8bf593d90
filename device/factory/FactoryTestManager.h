// The production-line tests an operator starts by showing the camera a QR
// code ("xxx4", then the test type, then its parameters, one a line): an
// ageing run that cycles sound, infrared, LEDs, white light and the
// pan-tilt head; a Wi-Fi RF coupling test and a Wi-Fi throughput server,
// both programs of the product image; and a console switch for exactly one
// device. The test runs on the loop thread "FactoryTest" until Stop.
//
// QR text reaches root programs only as checked words: the RF script and
// fw_setenv take arguments of their own, the throughput server only the
// server options it knows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/base/src/LoopThread.h"

namespace Device {

class CFactoryTestManager : public Base::CLoopThread {
   public:
    // What the tests drive; Instance() fills them with the face board, the
    // platform's pins, the prompts, the pan-tilt head and the network service.
    struct Links {
        std::function<bool(const char* key)> userInfoOn;
        std::function<bool()> ptzEnabled;
        std::function<void(bool hold)> holdLeds;
        std::function<void(const char* locale)> setLocale;  // null clears it
        std::function<void(int id)> playTips;
        std::function<void(const char* path)> playFile;
        std::function<void(int on, int mode)> buzzer;
        std::function<void(int night)> ircut;
        std::function<void(int red, int green, int blue)> led;
        std::function<void(int on)> whiteLight;
        std::function<void()> ptzHome;
        std::function<std::string()> mac;
        std::function<std::string()> exeDir;  // the program's own directory (host path)
    };

    static CFactoryTestManager* Instance();
    explicit CFactoryTestManager(Links links);
    ~CFactoryTestManager() override;

    // Parses the QR text and (re)starts the test it names; always true.
    bool start(const char* text);
    bool Stop();
    int PassCount() const { return m_passes.load(); }
    int execute_ft_cmd(const char* command);

    // Stores a command without running it (tests drive the pieces below).
    bool Configure(const char* text);
    // The ageing run in pieces, for tests on the manual clock: Begin false
    // means the parameters were refused; Step is one pass before its wait.
    bool AgeingBegin();
    void AgeingStep();

   protected:
    void ThreadProc() override;

   private:
    void RunAgeing();
    void RunCoupling();
    void RunThroughput();
    void RunConsoleSwitch();
    void WaitForStop();

    Links m_links;
    int m_type = 0;
    std::string m_params;
    std::atomic<int> m_passes{0};

    // Ageing state (the loop thread's own).
    int m_p[5] = {};
    int64_t m_soundMs = 0, m_irMs = 0, m_ledMs = 0, m_ptzMs = 0;
    bool m_night = false;
    int m_ledStep = 0;
    bool m_whiteFlag = false;
};

}  // namespace Device
