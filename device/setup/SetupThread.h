// The setup thread "SetupThread": one on-device provisioning attempt. It
// shows the setup state (LEDs, start prompt, the "QrcodeReset" notice),
// starts the sources the configuration enables (QR-code scanning, access
// point), waits for a result code and turns it into a notice the
// application and the adaptor act on ("QrcodeSet", "QrcodeSetData",
// "APModeSet").
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "src/base/src/LoopThread.h"

namespace Device {

class IFaceBoard;

class CSetupThread : public Base::CLoopThread {
public:
    // Result codes of SignalResult.
    enum Code {
        kQrcode = 1,
        kEzlink = 2,
        kTextlink = 4,
        kApMode = 7,
        kFinishedElsewhere = 100,
    };

    struct Links {
        // A product setting (section, key); false when absent.
        std::function<bool(const char* section, const char* key, std::string* value)> config;
        std::function<IFaceBoard*()> faceBoard;
        // The product directory, where the prompt files lie.
        std::function<std::string()> appPath;
        std::function<void(const char* path)> playFile;
        std::function<void(int id)> playTips;
        // The prompt language back to its default.
        std::function<void()> resetLocale;
        // Ends a Wi-Fi connect in progress.
        std::function<void()> abortConnect;
        std::function<void(const char* code)> factoryTestStart;
        std::function<void()> factoryTestStop;
        std::function<void(const char* name, const void* data, int size)> notify;
        // The QR-code scanning thread and the access-point provisioning.
        std::function<void()> qrStart;
        std::function<void()> qrStop;
        std::function<void(std::string* text)> qrResult;
        std::function<void(std::string* text)> qrScrambledResult;
        std::function<void()> apStart;
        std::function<void()> apStop;
        std::function<void(std::string* text)> apResult;
    };

    static constexpr int kPauseMs = 500;
    static constexpr const char* kStartPrompt = "/qrcode_ok.wav";
    static constexpr const char* kSuccessPrompt = "/qrcode_ok_II.wav";
    // Voice prompts: no network name heard; the code is for another device.
    static constexpr int kTipsNoSsid = 5;
    static constexpr int kTipsWrongDevice = 8;

    // The product's one, or the object of a living Base::TestSeam.
    static CSetupThread* Instance();
    explicit CSetupThread(Links links);
    ~CSetupThread() override;

    // One attempt; nothing while a thread is held (running, or ended and
    // not yet joined by Stop).
    bool Start();
    // Aborts a Wi-Fi connect, then stops and joins the thread.
    bool Stop();
    // Wakes the thread with a result code; negative codes are refused.
    bool SignalResult(int code);
    // Non-zero: the next attempts play no start prompt and their
    // "QrcodeReset" carries a non-null marker (cleared after each attempt).
    void SetSilent(int silent) { m_silent.store(silent); }
    // The next attempt skips its start prompt once.
    void SkipNextPrompt() { m_skipPrompt.store(1); }

protected:
    void ThreadProc() override;

private:
    bool OptionOn(const char* section, const char* key) const;
    void PlayPrompt(const char* name);
    void SetLed(int state);
    void LockLed(int flag);
    void Publish(const char* name, const void* data, int size);
    // A code that names another device's key is refused (with the
    // device-key option on): false.
    bool KeyAllows(const std::string& text);
    bool OnQrcode();
    bool OnEzlink();
    bool OnTextlink();
    bool OnAPMode();
    void OnFinishedElsewhere();

    Links m_links;
    std::atomic<int> m_silent{0};
    std::atomic<int> m_skipPrompt{0};
};

}  // namespace Device
