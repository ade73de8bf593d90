// Shared pieces of the device box tests: a product version script laid in
// a directory of the test's choice, the board's log and journal from a
// mark on, a manual clock moved on while an operation pauses, and a
// pan-tilt head that records what the box asks of it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/ptz/IPtz.h"
#include "device/DeviceBox.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "tests/support/test_board.h"

namespace BoxTest {

namespace fs = std::filesystem;

// The product's version script as a test product answers it. The module
// id comes from a file beside the script so a case can vary it; every
// other answer names the directory's tag.
inline const char kScript[] = R"SH(#!/bin/sh
here=$(dirname "$0")
tag=$(cat "$here/tag")
case "$1" in
  mac) echo 00:11:22:33:44:55 ;;
  did) echo "did-$tag" ;;
  moduleid) cat "$here/moduleid" 2>/dev/null ;;
  board) echo BOARD7 ;;
  boot) echo boot-1.2 ;;
  fw) echo fw-3.4 ;;
  product) echo "${tag}_product" ;;
  app) echo "app-$tag" ;;
  lv) echo "lv-$tag" ;;
  vkey) echo "vkey-secret-$tag" ;;
  key) echo "key-secret-$tag" ;;
  tid) echo "tid-$tag" ;;
esac
)SH";

inline void WriteHostFile(const std::string& path, const std::string& content,
                          mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

inline std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory holding the version script, tagged so answers show where
// they came from.
inline void LayScript(const std::string& dir, const std::string& tag) {
    WriteHostFile(dir + "/getver.sh", kScript, 0755);
    WriteHostFile(dir + "/tag", tag + "\n");
}

// The lines logged from here on.
class LogTail {
   public:
    LogTail() : from_(TestSupport::ReadBoardFile("/tmp/device.log").size()) {}
    std::string Text() const {
        std::string log = TestSupport::ReadBoardFile("/tmp/device.log");
        return from_ <= log.size() ? log.substr(from_) : log;
    }
    bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }
    // Whether the texts appear in this order.
    bool InOrder(const std::vector<std::string>& texts) const {
        std::string log = Text();
        size_t at = 0;
        for (const std::string& t : texts) {
            at = log.find(t, at);
            if (at == std::string::npos) {
                ADD_FAILURE() << "missing or out of order: " << t;
                return false;
            }
            at += t.size();
        }
        return true;
    }

   private:
    size_t from_;
};

// The journal lines written from here on.
class JournalTail {
   public:
    JournalTail() : from_(Board::ReadJournal().size()) {}
    std::vector<std::string> Lines() const {
        std::vector<std::string> all = Board::ReadJournal();
        return std::vector<std::string>(all.begin() + std::min(from_, all.size()), all.end());
    }
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& l : Lines()) n += l.find(text) != std::string::npos;
        return n;
    }

   private:
    size_t from_;
};

// The arguments of the last call a board script recorded in its file (the
// count, then each argument, every field ended by a NUL byte).
inline std::vector<std::string> LastCall(const std::string& devicePath) {
    const std::string all = TestSupport::ReadBoardFile(devicePath);
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < all.size()) {
        const size_t end = all.find('\0', at);
        if (end == std::string::npos) break;
        fields.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> last;
    for (size_t i = 0; i < fields.size();) {
        const size_t n = std::stoul(fields[i]);
        if (i + 1 + n > fields.size()) break;
        last.assign(fields.begin() + i + 1, fields.begin() + i + 1 + n);
        i += 1 + n;
    }
    return last;
}

// Runs op on a manual clock that this thread moves on in 100 ms steps
// while op runs; *advancedUs gets the time that passed.
template <class T>
T OnManualClock(const std::function<T()>& op, int64_t* advancedUs = nullptr) {
    Board::Clock::ManualScope clock;
    std::future<T> done = std::async(std::launch::async, op);
    int64_t advanced = 0;
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        Board::Clock::Advance(100000);
        advanced += 100000;
    }
    if (advancedUs) *advancedUs = advanced;
    return done.get();
}

// What the pan-tilt head was asked, in order.
class Calls {
   public:
    static Calls& Get() {
        static Calls calls;
        return calls;
    }
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> guard(mu_);
        calls_.push_back(call);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(mu_);
        return std::exchange(calls_, {});
    }

   private:
    std::mutex mu_;
    std::vector<std::string> calls_;
};

// A head that knows its angles and logs its start and stop.
class ProbePtz : public Device::IPtz {
   public:
    int Start() override {
        BASE_LOG(3, "probe ptz start\n");
        Calls::Get().Add("start");
        return 1;
    }
    int Stop() override {
        BASE_LOG(3, "probe ptz stop\n");
        Calls::Get().Add("stop");
        return 1;
    }
    int SetAutoCruise(int on, int remove) override {
        Calls::Get().Add("cruise " + std::to_string(on) + " " + std::to_string(remove));
        return 1;
    }
    int GetLensLevelAngle() override { return 96; }
    int GetLensVerticalAngle() override { return 69; }
    int GetLensElevationAngle() override { return 65; }
    int GetLensDepressionAngle() override { return 10; }
    int GetMaxLevelAngle() override { return 355; }
    int GetPanoOnceAngle() override { return 45; }
};

// The probe head as the box's platform hands it out.
inline std::shared_ptr<Device::IPtz> ProbeHead() { return std::make_shared<ProbePtz>(); }

// The product's platform with the probe head in place of the registry's.
inline Device::CDeviceBox::Platform ProbeHeadPlatform() {
    Device::CDeviceBox::Platform platform = Device::CDeviceBox::DefaultPlatform();
    platform.ptz = &ProbeHead;
    return platform;
}

}  // namespace BoxTest
