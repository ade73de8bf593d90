// A camera application component that records what the shell asks of it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "src/adaptor/ICloudApp.h"
#include "src/cg/board/clock.h"

namespace ShellTest {

// The order in which components were started and stopped, shared by the
// fakes of one test program.
class Events {
public:
    static Events& Get() {
        static Events events;
        return events;
    }
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
        m_cv.notify_all();
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }
    int Count(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& x : m_events) n += x == e;
        return n;
    }
    // Waits until e was added at least n times.
    bool WaitCount(const std::string& e, int n, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return Board::Clock::WaitFor(m_cv, lock, timeoutMs * 1000LL, [&] {
            int c = 0;
            for (const auto& x : m_events) c += x == e;
            return c >= n;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_events;
};

class FakeCloudApp : public CloudApp::ICloudApp {
public:
    int Config(const CameraAppConfig& c) override {
        std::lock_guard<std::mutex> lock(mutex);
        name = c.name ? c.name : "";
        version = c.version ? c.version : "";
        moduleId = c.moduleId ? c.moduleId : "";
        Events::Get().Add("app.Config");
        return 1;
    }
    int Start() override { return Record("app.Start", 1); }
    int Stop() override { return Record("app.Stop", 1); }
    int Reserved1() override { return 1; }
    int Setup(const char*, const char*, const char*, const char*, const char*, int) override {
        return 1;
    }
    int SetupRegisterInfo(const char*) override { return 1; }
    int Reserved2() override { return 1; }
    int SetupById(const char*) override { return 1; }
    int RegisterByCode(const char*) override { return 1; }
    int Unsetup() override { return 1; }
    int Suspend() override { return 1; }
    int Restore() override { return 1; }
    int Reserved3() override { return 1; }
    int Reserved4() override { return 1; }
    int Reserved5() override { return 0; }
    int Reserved6() override { return 0; }
    int GetSpeechRecognitionStatus() override { return speechStatus; }
    int FactoryReset(int flag) override {
        return Record("app.FactoryReset(" + std::to_string(flag) + ")", 0);
    }
    int Reserved7() override { return 0; }
    int Reserved8() override { return 0; }
    int QrcodeReset() override { return Record("app.QrcodeReset", 0); }
    int QrcodeSet(const char* text) override {
        return Record(std::string("app.QrcodeSet(") + (text ? text : "") + ")", 0);
    }
    int Reset() override { return Record("app.Reset", 1); }
    int LedChangeByInsertSim() override { return Record("app.Led", 7); }

    std::mutex mutex;
    std::string name, version, moduleId;
    int speechStatus = 1;

private:
    int Record(const std::string& e, int result) {
        Events::Get().Add(e);
        return result;
    }
};

class FakeCloudAppFactory : public CloudApp::ICloudApp::IFactory {
public:
    FakeCloudAppFactory() : IFactory(CloudApp::kCloudAppKey) {}
    std::shared_ptr<CloudApp::ICloudApp> GetInstance() override { return instance; }
    std::shared_ptr<FakeCloudApp> instance = std::make_shared<FakeCloudApp>();
};

}  // namespace ShellTest
