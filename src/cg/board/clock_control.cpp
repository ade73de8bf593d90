#include "src/cg/board/clock_control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/text_lines.h"

namespace Board {
namespace Clock {
namespace {

constexpr int64_t kControlCheckUs = 100000;
// A century: larger values are refused rather than overflow the clocks.
constexpr double kControlMaxSeconds = 100.0 * 366 * 24 * 3600;

std::atomic<int64_t> g_controlAdvanceUs{0};
std::atomic<int64_t> g_controlNextCheckUs{0};
std::atomic<uint64_t> g_controlGeneration{0};
std::atomic<uint64_t> g_controlReads{0};

// What tells one state of the control file from another without reading
// it: a rewrite or a replacement changes at least one of these.
struct ControlStamp {
    unsigned root = 0;
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};

    bool operator==(const ControlStamp& o) const {
        return root == o.root && present == o.present && device == o.device && inode == o.inode &&
               size == o.size && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

std::mutex g_controlStampLock;
bool g_controlStampKnown = false;  // guarded by g_controlStampLock
ControlStamp g_controlStampRead;   // of the file as last read, guarded by g_controlStampLock

ControlStamp ControlStampNow() {
    ControlStamp stamp;
    stamp.root = RootGeneration();
    struct stat st;
    if (::stat(Path(kClockControl).c_str(), &st) != 0) return stamp;
    stamp.present = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

int64_t ControlRealUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string ControlTrim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string ControlReadFile() {
    std::string text;
    int fd = ::open(Path(kClockControl).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    ssize_t n;
    // A control file is a few lines: the first 4 KiB are all it may hold.
    while (text.size() < sizeof buf && (n = ::read(fd, buf, sizeof buf - text.size())) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

int64_t ParseClockControl(const std::string& text) {
    int64_t advance = -1;
    for (std::string line : Detail::UncommentedLines(text)) {
        line = ControlTrim(line);
        size_t eq = line.find('=');
        if (eq == std::string::npos || ControlTrim(line.substr(0, eq)) != "advance") continue;
        std::string value = ControlTrim(line.substr(eq + 1));
        char* rest = nullptr;
        double seconds = std::strtod(value.c_str(), &rest);
        if (value.empty() || *rest != '\0' || !std::isfinite(seconds) || seconds < 0 ||
            seconds > kControlMaxSeconds) {
            continue;
        }
        advance = std::llround(seconds * 1e6);
    }
    return advance;
}

int64_t ControlAdvanceUs() { return g_controlAdvanceUs.load(std::memory_order_relaxed); }

void PollClockControl() {
    const int64_t now = ControlRealUs();
    int64_t due = g_controlNextCheckUs.load();
    if (now < due || !g_controlNextCheckUs.compare_exchange_strong(due, now + kControlCheckUs)) {
        return;
    }
    // The watcher reads every change of the file as it happens.
    if (ClockWatcherFollows()) return;
    const ControlStamp stamp = ControlStampNow();
    {
        std::lock_guard<std::mutex> hold(g_controlStampLock);
        if (g_controlStampKnown && stamp == g_controlStampRead) return;
    }
    ReadClockControl();
}

void ReadClockControl() {
    // Stamped before the read: a change during it shows as a change later.
    const ControlStamp stamp = ControlStampNow();
    const std::string text = ControlReadFile();
    g_controlReads.fetch_add(1);
    {
        std::lock_guard<std::mutex> hold(g_controlStampLock);
        g_controlStampRead = stamp;
        g_controlStampKnown = true;
    }
    TakeControlAdvance(ParseClockControl(text));
}

uint64_t ControlReads() { return g_controlReads.load(); }

void TakeControlAdvance(int64_t advanceUs) {
    int64_t current = g_controlAdvanceUs.load();
    while (advanceUs > current) {
        if (g_controlAdvanceUs.compare_exchange_weak(current, advanceUs)) {
            g_controlGeneration.fetch_add(1);
            NudgeClockWatcher();
            return;
        }
    }
}

uint64_t ControlGeneration() { return g_controlGeneration.load(std::memory_order_acquire); }

int OutOfTheWay(int fd) {
    constexpr int kLowest = 256;
    if (fd < 0 || fd >= kLowest) return fd;
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, kLowest);
    if (high < 0) return fd;
    ::close(fd);
    return high;
}

void ClockMoved() {
    g_controlGeneration.fetch_add(1);
    NudgeClockWatcher();
}

}  // namespace Clock
}  // namespace Board
