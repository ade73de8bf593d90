// Helpers of the media tests: the component log in a file, packets for the
// stream sources, recording sinks, the "MediaStream" threads of this
// process, and turning the manual clock while a stream winds down.
#pragma once

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/DeviceBox.h"
#include "device/video/StreamSource.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/media/Media.h"
#include "src/stream/MediaPacket.h"
#include "tests/support/board_device_box.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace MediaTest {

constexpr auto kPatience = std::chrono::minutes(2);

// The component log goes to one file of the board for the whole program.
inline std::string LogFile() { return TestSupport::BoardFile("/tmp/media-test/media.log"); }

// The component log in a board file, every level; the device box reads
// its identity from the board's product directory.
inline void StartLog() {
    std::string dir = TestSupport::BoardFile("/tmp/media-test");
    std::filesystem::create_directories(dir);
    Base::LogSetFileOutput(true);
    Base::LogInit(dir.c_str(), "media.log");
    Base::LogSetLevel(0);
    Base::LogSetMaxLines(1 << 30);
    TestSupport::UseBoardDeviceBox();
}

inline std::string LogText() {
    std::ifstream in(LogFile(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

inline int CountLines(const std::string& text, const std::string& needle) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
    return n;
}

inline int CountLogLines(const std::string& needle) { return CountLines(LogText(), needle); }

// Polls a condition in real time; false when it never held.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = kPatience) {
    return TestSupport::Eventually(done, limit);
}

// Threads of this process named "MediaStream".
inline int MediaStreamThreads() {
    int n = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        n += name == "MediaStream";
    }
    ::closedir(dir);
    return n;
}

inline Base::CPacket VideoPacket(int size, char type, uint64_t pts, uint32_t seq = 0,
                                 Stream::StreamID id = Stream::kStreamMain) {
    std::vector<uint8_t> data(static_cast<size_t>(size), static_cast<uint8_t>(seq));
    return Stream::CreateVideoFrame(data.data(), size, 0, id, pts, type == 'I' || type == 'R',
                                    seq, type);
}

inline Base::CPacket AudioPacket(uint32_t seq = 0) {
    uint8_t data[160] = {};
    return Stream::CreateAudioFrame(data, sizeof data, 0, Stream::kStreamMain,
                                    Stream::kCodecG711A, 0, static_cast<int>(seq));
}

// Records what a sink receives.
class Recorder {
public:
    void operator()(const Base::CPacket& packet) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.push_back(packet);
        m_cond.notify_all();
    }
    Media::Sink Sink() {
        return [this](const Base::CPacket& packet) { (*this)(packet); };
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets.size();
    }
    bool WaitCount(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, kPatience, [&] { return m_packets.size() >= n; });
    }
    std::vector<Base::CPacket> Packets() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Base::CPacket> m_packets;
};

inline Device::CStreamSource* Source(int stream) {
    return Device::CStreamSource::Instance(0, static_cast<unsigned>(stream));
}

// Empties a source's queue (frames survive a stream's stop).
inline void Drain(int stream) {
    while (!Source(stream)->GetFrame(0).Empty()) {
    }
}

// Waits until the stream's loop has opened its source.
inline bool WaitOpen(int stream) {
    return WaitFor([stream] { return Source(stream)->IsOpen(); });
}

// Waits until the loop waits for the next packet.
inline bool WaitIdle(int stream) {
    return WaitFor([stream] { return Source(stream)->Waiters() == 1; });
}

// Runs action (a stop that may wait for the loop's current 5 s turn) on
// another thread and turns the manual clock until it returns.
inline void WithTurningClock(const std::function<void()>& action) {
    auto done = std::async(std::launch::async, action);
    auto end = std::chrono::steady_clock::now() + kPatience;
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the stream did not wind down";
        Board::Clock::Advance(5000000);
    }
    done.get();
}

}  // namespace MediaTest
