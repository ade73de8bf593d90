#include "sim/mi/sim_controls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "src/cg/board/board_root.h"

namespace SimMi {
namespace {

std::string CtlTrim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

int CtlNumber(const std::string& s, int fallback, int lo, int hi) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str()) return fallback;
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return static_cast<int>(v);
}

std::vector<std::string> CtlWords(const std::string& s) {
    std::vector<std::string> out;
    std::string word;
    for (char ch : s) {
        if (ch == ' ' || ch == '\t' || ch == ',') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += ch;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

bool CtlOn(const std::string& s) { return s == "on" || s == "1" || s == "yes" || s == "true"; }

// Parses "key = value" lines ('#' starts a comment line).
std::vector<std::pair<std::string, std::string>> CtlPairs(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = CtlTrim(line);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        out.emplace_back(CtlTrim(line.substr(0, eq)), CtlTrim(line.substr(eq + 1)));
    }
    return out;
}

void CtlApply(SceneControl* c, const std::string& k, const std::string& v) {
    if (k == "image") {
        c->image = v;
    } else if (k == "light") {
        c->light = CtlNumber(v, 100, 0, 100);
    } else if (k == "motion") {
        std::vector<std::string> w = CtlWords(v);
        c->motion = w.size() == 4;
        if (c->motion) {
            c->motionX = CtlNumber(w[0], 0, 0, 10000);
            c->motionY = CtlNumber(w[1], 0, 0, 10000);
            c->motionW = CtlNumber(w[2], 0, 0, 10000);
            c->motionH = CtlNumber(w[3], 0, 0, 10000);
        }
    } else if (k == "people") {
        // Groups of four; an incomplete last group is dropped.
        std::vector<std::string> w = CtlWords(v);
        c->people.clear();
        for (size_t i = 0; i + 4 <= w.size() && c->people.size() < 16; i += 4) {
            c->people.push_back({CtlNumber(w[i], 0, 0, 10000), CtlNumber(w[i + 1], 0, 0, 10000),
                                 CtlNumber(w[i + 2], 0, 0, 10000), CtlNumber(w[i + 3], 0, 0, 10000)});
        }
    } else if (k == "people_walk") {
        std::vector<std::string> w = CtlWords(v);
        c->walkMs = 0;
        if (w.size() == 7) {
            c->walker = {CtlNumber(w[0], 0, 0, 10000), CtlNumber(w[1], 0, 0, 10000), CtlNumber(w[2], 0, 0, 10000),
                         CtlNumber(w[3], 0, 0, 10000)};
            c->walkToX = CtlNumber(w[4], 0, 0, 10000);
            c->walkToY = CtlNumber(w[5], 0, 0, 10000);
            c->walkMs = CtlNumber(w[6], 0, 0, 3600000);
        }
    } else if (k == "people_score") {
        c->peopleScore = CtlNumber(v, 90, 0, 100);
    } else if (k == "object") {
        c->object = CtlOn(v);
    } else if (k == "counter") {
        c->counter = CtlOn(v);
    }
}

void CtlApply(EncoderControl* c, const std::string& k, const std::string& v) {
    if (k == "backend") {
        c->backend = v;
    } else if (k.compare(0, 8, "backend.") == 0) {
        c->channelBackend[CtlNumber(k.substr(8), -1, -1, 1 << 20)] = v;
    } else if (k.compare(0, 7, "replay.") == 0) {
        c->replay[k.substr(7)] = v;
    } else if (k == "stall") {
        for (const std::string& w : CtlWords(v)) c->stalled.insert(CtlNumber(w, -1, -1, 1 << 20));
    }
}

void CtlApply(AudioControl* c, const std::string& k, const std::string& v) {
    if (k == "source") {
        std::vector<std::string> w = CtlWords(v);
        if (w.empty()) return;
        c->source = w[0];
        if (w[0] == "tone") {
            if (w.size() > 1) c->toneHz = CtlNumber(w[1], 1000, 1, 20000);
            if (w.size() > 2) c->toneLevel = CtlNumber(w[2], 30, 0, 100);
        } else if (w[0] == "wav" && w.size() > 1) {
            c->wav = w[1];
        }
    } else if (k == "event") {
        c->event = v;
    }
}

// "WxH" into its two numbers; false for anything else.
bool CtlSize(const std::string& s, int* w, int* h) {
    size_t x = s.find('x');
    if (x == std::string::npos) return false;
    *w = CtlNumber(s.substr(0, x), 0, 0, 8192);
    *h = CtlNumber(s.substr(x + 1), 0, 0, 8192);
    return *w > 0 && *h > 0;
}

void CtlApply(SensorControl* c, const std::string& k, const std::string& v) {
    if (k == "resolutions") {
        // "1920x1080@30 1280x720@25": sizes are even, rates 3 to 120.
        for (const std::string& w : CtlWords(v)) {
            size_t at = w.find('@');
            SensorResSetting r;
            if (at == std::string::npos || !CtlSize(w.substr(0, at), &r.width, &r.height)) continue;
            r.maxFps = CtlNumber(w.substr(at + 1), 0, 0, 120);
            r.width &= ~1;
            r.height &= ~1;
            if (r.width >= 16 && r.height >= 16 && r.maxFps >= 3) c->resolutions.push_back(r);
        }
    } else if (k == "capture") {
        int w = 0, h = 0;
        if (CtlSize(v, &w, &h)) {
            c->captureW = w & ~1;
            c->captureH = h & ~1;
        }
    }
}

// One control file, parsed again whenever its text changes. The files are
// a few lines long, so reading them at every use costs next to nothing and
// never misses a change, however quickly they are rewritten.
template <class T>
class CtlFile {
public:
    explicit CtlFile(const char* devicePath) : devicePath_(devicePath) {}

    std::shared_ptr<const T> Get() {
        // Read at every picture: plain reads, no stream objects.
        std::string text;
        int fd = ::open(Board::Path(devicePath_).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char chunk[4096];
            for (;;) {
                ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                text.append(chunk, static_cast<size_t>(n));
            }
            ::close(fd);
        }
        std::lock_guard<std::mutex> lock(mu_);
        if (!value_ || text != text_) {
            auto fresh = std::make_shared<T>();
            for (const auto& kv : CtlPairs(text)) CtlApply(fresh.get(), kv.first, kv.second);
            value_ = fresh;
            text_ = text;
        }
        return value_;
    }

private:
    const char* devicePath_;
    std::mutex mu_;
    std::string text_;
    std::shared_ptr<const T> value_;
};

}  // namespace

std::string ControlFilePath(const std::string& devicePath) {
    if (devicePath.empty() || devicePath[0] != '/') return "";
    return Board::Path(devicePath);
}

std::shared_ptr<const SceneControl> CurrentScene() {
    // Never destroyed: frame threads may read it while the process exits.
    static auto* file = new CtlFile<SceneControl>(kSceneControl);
    return file->Get();
}

std::shared_ptr<const EncoderControl> CurrentEncoderControl() {
    // Never destroyed: frame threads may read it while the process exits.
    static auto* file = new CtlFile<EncoderControl>(kEncoderControl);
    return file->Get();
}

std::shared_ptr<const AudioControl> CurrentAudioControl() {
    // Never destroyed: frame threads may read it while the process exits.
    static auto* file = new CtlFile<AudioControl>(kAudioControl);
    return file->Get();
}

std::shared_ptr<const SensorControl> CurrentSensorControl() {
    // Never destroyed: frame threads may read it while the process exits.
    static auto* file = new CtlFile<SensorControl>(kSensorControl);
    return file->Get();
}

}  // namespace SimMi
