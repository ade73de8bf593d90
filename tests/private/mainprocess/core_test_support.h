// Shared pieces of the camera core's tests: the core log of a call, and a
// parameter store and profile kept in memory and installed as the core's
// settings port.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/Core.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/sdcard/sdcard_recorder_face.h"
#include "tests/support/filterless_core.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

namespace CoreTest {

// The core log lines written while fn runs (standard output is captured only
// around the call, so test failures still show).
template <class Fn>
std::string LogOf(Fn fn) {
    sdk_log_set_level(1);
    sdk_log_set_file_output(false);
    ::testing::internal::CaptureStdout();
    fn();
    return ::testing::internal::GetCapturedStdout();
}

// The device's feature list; an empty list leaves none.
inline void SetFeatures(const std::vector<int>& features) {
    const int none[1] = {0};
    ASSERT_EQ(0, info_set_device_features(features.empty() ? none : features.data(),
                                          static_cast<int>(features.size())));
}

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Typed views of the calls the core made into its cloud session.
struct CloudSetting {
    int type;
    long long value;
    int channel;
};
struct CloudEvent {
    int type;
    int action;
    long long timeMs;
    int channel;
};
struct CloudLogEntry {
    int log;
    int level;
    std::string actionId;
    std::string word;
    std::string message;
};
struct CloudMessage {
    std::string target;
    std::string text;
    int request;
    int reply;
    int type;
};

// The cloud session a test hands the core's modules: a recording session
// and its face, made before the modules the test drives and dropped after
// them, with typed views of the calls.
class CCoreCloud {
public:
    TestSupport::CRecordingCloudSession& Lib() { return m_lib; }
    // The session's face, for the modules handed it as a link.
    const CloudSessionFace& Face() const { return m_face; }
    // The same face for a module that shares the one it is handed; this
    // object owns it, so it lives as long as the test.
    std::shared_ptr<const CloudSessionFace> Shared() const { return {std::shared_ptr<void>(), &m_face}; }
    void Reset() { m_lib.Reset(); }
    void SetTalkPeer(const std::string& peer) { m_lib.SetTalkPeer(peer); }
    std::vector<CloudSetting> RunningSettings() {
        std::vector<CloudSetting> out;
        for (const auto& c : m_lib.CallsOf("Brook_Stream_SetRunningConfig"))
            out.push_back({Int(c.args[0]), std::atoll(c.args[1].c_str()), Int(c.args[2])});
        return out;
    }
    std::vector<CloudEvent> Events() {
        std::vector<CloudEvent> out;
        for (const auto& c : m_lib.CallsOf("Brook_Stream_SetEvent"))
            out.push_back({Int(c.args[0]), Int(c.args[1]), std::atoll(c.args[2].c_str()), Int(c.args[3])});
        return out;
    }
    std::vector<CloudLogEntry> WorkLog() {
        std::vector<CloudLogEntry> out;
        for (const auto& c : m_lib.CallsOf("Brook_Stream_WriteWorkLog"))
            out.push_back({Int(c.args[0]), Int(c.args[1]), c.args[2], c.args[3], c.args[4]});
        return out;
    }
    std::vector<CloudMessage> Messages() {
        std::vector<CloudMessage> out;
        for (const auto& c : m_lib.CallsOf("Brook_Stream_SendXMPPMessage"))
            out.push_back({c.args[0], c.args[1], Int(c.args[2]), Int(c.args[3]), Int(c.args[4])});
        return out;
    }

private:
    static int Int(const std::string& text) { return std::atoi(text.c_str()); }

    TestSupport::CRecordingCloudSession m_lib;
    const CloudSessionFace m_face{m_lib.Face()};
};

// A Core whose bridge reaches the product's modules and a case's faces (a
// recorder's face over none unless one is given), with no event filter, for
// cases that drive the bridge's table, the application table or the
// library's callbacks: without a Core they reach a library and a recorder
// that are not there. It makes the device record, so a case reads that one
// (the info_* functions) rather than making its own beside it.
class CCaseBridge {
public:
    // `schedule`: the event schedule's answers the application's event
    // entry asks (null: the Core's own, which no task claims).
    explicit CCaseBridge(const CloudSessionFace& cloud, const SDCardRecorderFace& recorder = SDCardRecorderFaceOf(nullptr),
                         std::shared_ptr<const CEventScheduleAnswers> schedule = nullptr)
        : m_core(Links(cloud, recorder, std::move(schedule))) {}

    Core& Get() { return m_core; }

private:
    static Core::Links Links(const CloudSessionFace& cloud, const SDCardRecorderFace& recorder,
                             std::shared_ptr<const CEventScheduleAnswers> schedule) {
        Core::Links links = TestSupport::FilterlessCoreLinks(cloud, recorder);
        links.bridge.schedule = std::move(schedule);
        return links;
    }

    Core m_core;
};

// Keys and items present in the maps can be read; writes are recorded in
// order (and stored). One lives at a time.
class MemorySettings {
public:
    MemorySettings() {
        Current() = this;
        core_settings_install(&kPort);
    }
    ~MemorySettings() {
        core_settings_install(nullptr);
        Current() = nullptr;
    }
    MemorySettings(const MemorySettings&) = delete;
    MemorySettings& operator=(const MemorySettings&) = delete;

    std::map<int, std::string> params;
    std::map<std::string, int> items;
    std::vector<std::pair<int, int>> paramWrites;
    std::vector<std::pair<std::string, int>> itemWrites;
    std::vector<std::pair<int, std::string>> textWrites;

private:
    static MemorySettings*& Current() {
        static MemorySettings* current = nullptr;
        return current;
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static int GetParam(int key, char* out, int size) {
        std::lock_guard<std::mutex> lock(Mutex());
        auto it = Current()->params.find(key);
        if (it == Current()->params.end()) return -1;
        std::snprintf(out, static_cast<size_t>(size), "%s", it->second.c_str());
        return 0;
    }
    static int SetParam(int key, int value) {
        std::lock_guard<std::mutex> lock(Mutex());
        Current()->paramWrites.emplace_back(key, value);
        Current()->params[key] = std::to_string(value);
        return 0;
    }
    static int SetText(int key, const char* text) {
        std::lock_guard<std::mutex> lock(Mutex());
        Current()->textWrites.emplace_back(key, text);
        Current()->params[key] = text;
        return 0;
    }
    static int GetItem(const char* item, int* value) {
        std::lock_guard<std::mutex> lock(Mutex());
        auto it = Current()->items.find(item);
        if (it == Current()->items.end()) return -1;
        *value = it->second;
        return 0;
    }
    static int SetItem(const char* item, int value) {
        std::lock_guard<std::mutex> lock(Mutex());
        Current()->itemWrites.emplace_back(item, value);
        Current()->items[item] = value;
        return 0;
    }
    static constexpr CoreSettingsPort kPort = {GetParam, SetParam, GetItem, SetItem, SetText};
};

}  // namespace CoreTest
