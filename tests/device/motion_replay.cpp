// A test tool: runs motion grids through a motion detector set up from its
// input and prints every raise, board trigger and body-detector call as a
// JSON line, for the Python model to recompute. Input lines (stdin):
//   set KEY VALUE            a device setting ("NoMotionDetect", "RegionHack",
//                            "AiMotion", "MotionRegionNum"); before make
//   caps N                   the board's people-detection bits; before make
//   make                     builds the detector (then "start": the settings
//                            of Start, without a running channel)
//   sens S | rects N L T R B ... | poly SIDE X Y ... | hark SIDE X Y ... |
//   ai SIDE X Y ...          the setters; their result as {"ret": ...}
//   disable MS | advance MS  the disable window ({"ret": 0} after it); the
//                            monotonic clock
//   grid W H T B...          ParseMotionData of a W x H grid at time T
//   match COLS ROWS SIDE X Y ...   MatchingMotionRegions alone
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device/detect/MotionDetect.h"
#include "plt/psdk_md.h"
#include "src/cg/board/clock.h"

namespace {

using Device::CMotionDetect;
using Device::MotionPoint;

class ReplayEvents : public Device::IMotionEvents {
public:
    void NotifyMotion(uint64_t t, int v) override { std::printf("{\"ev\": \"motion\", \"t\": %llu, \"v\": %d}\n", U(t), v); }
    void NotifyHarkMotion(uint64_t t, int v) override { std::printf("{\"ev\": \"hark\", \"t\": %llu, \"v\": %d}\n", U(t), v); }
    void NotifyAiMotion(uint64_t t, int v) override { std::printf("{\"ev\": \"ai\", \"t\": %llu, \"v\": %d}\n", U(t), v); }
    void SetBodyMotion(uint64_t t, int f) override { std::printf("{\"ev\": \"body\", \"t\": %llu, \"v\": %d}\n", U(t), f); }
    void FireMotionGrid(uint64_t t, int cols, int rows, const int* cells) override {
        std::printf("{\"ev\": \"grid\", \"t\": %llu, \"cols\": %d, \"rows\": %d, \"cells\": [", U(t), cols, rows);
        for (int i = 0; i < cols * rows; ++i) std::printf("%s%d", i ? ", " : "", cells[i]);
        std::printf("]}\n");
    }
    void FireStaticStatus(StaticStatus s, uint64_t t) override {
        std::printf("{\"ev\": \"status\", \"t\": %llu, \"v\": %d}\n", U(t), static_cast<int>(s));
    }

private:
    static unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }
};

std::vector<MotionPoint> ReplayPoints(std::istringstream& in) {
    std::vector<MotionPoint> points;
    MotionPoint p;
    while (in >> p.x >> p.y) points.push_back(p);
    return points;
}

}  // namespace

int main() {
    Board::Clock::ManualScope clock;
    std::map<std::string, std::string> settings;
    int caps = 0;
    ReplayEvents events;
    std::unique_ptr<CMotionDetect> detect;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "set") {
            std::string key, value;
            in >> key >> value;
            settings[key] = value;
        } else if (op == "caps") {
            in >> caps;
        } else if (op == "make") {
            CMotionDetect::Links links;
            links.config = [&settings](const char*, const char* key, std::string* value) {
                auto it = settings.find(key);
                if (it == settings.end()) return false;
                *value = it->second;
                return true;
            };
            links.events = [&events] { return static_cast<Device::IMotionEvents*>(&events); };
            links.addDetectTrigger = [](int bits) { std::printf("{\"ev\": \"trigger\", \"v\": %d}\n", bits); };
            links.setBodyDetectRegion = [](const Device::BodyDetectRegion* r, int n) {
                for (int i = 0; i < n; ++i)
                    std::printf("{\"ev\": \"bodyregion\", \"region\": [%d, %d, %d, %d, %d]}\n", r[i].id, r[i].x, r[i].y,
                                r[i].width, r[i].height);
                return 1;
            };
            links.peopleDetectionCaps = [&caps] { return caps; };
            links.paramFeedback = [](int in, int out) { std::printf("{\"ev\": \"energy\", \"in\": %d, \"out\": %d}\n", in, out); };
            links.recvStart = [] { return -1; };  // Start keeps its settings; no channel runs
            links.recvStop = [] { return 0; };
            links.getGrid = [](psdk_md_result**) { return -100; };
            links.releaseGrid = [](psdk_md_result*) { return 0; };
            links.setAttr = [](int) { return 0; };
            detect = std::make_unique<CMotionDetect>(links);
            detect->Start();
            detect->Stop();
        } else if (!detect && op != "match" && op != "advance") {
            std::fprintf(stderr, "motion_replay: make first\n");
            return 2;
        } else if (op == "sens") {
            int s = 0;
            in >> s;
            std::printf("{\"ret\": %d}\n", detect->SetSensitivity(s));
        } else if (op == "rects") {
            int n = 0;
            in >> n;
            std::vector<Base::Rect> rects(static_cast<size_t>(n > 0 ? n : 0));
            for (Base::Rect& r : rects) in >> r.left >> r.top >> r.right >> r.bottom;
            std::printf("{\"ret\": %d}\n", detect->SetMotionRegions(rects.data(), n));
        } else if (op == "poly" || op == "hark" || op == "ai") {
            int side = 0;
            in >> side;
            std::vector<MotionPoint> p = ReplayPoints(in);
            const int n = static_cast<int>(p.size());
            int ret = op == "poly"   ? detect->SetMotionPolygonRegion(p.data(), n, side)
                      : op == "hark" ? detect->SetHarkMotionRegion(p.data(), n, side)
                                     : detect->SetAiMotionRegion(p.data(), n, side);
            std::printf("{\"ret\": %d}\n", ret);
        } else if (op == "disable") {
            int ms = 0;
            in >> ms;
            detect->DisableMoment(ms);
            std::printf("{\"ret\": 0}\n");
        } else if (op == "advance") {
            long long ms = 0;
            in >> ms;
            Board::Clock::Advance(ms * 1000);
        } else if (op == "grid") {
            int w = 0, h = 0;
            unsigned long long t = 0;
            in >> w >> h >> t;
            std::vector<uint8_t> g;
            int v = 0;
            while (in >> v) g.push_back(static_cast<uint8_t>(v));
            if (w <= 0 || h <= 0 || g.size() != static_cast<size_t>(w) * h) {
                std::fprintf(stderr, "motion_replay: bad grid\n");
                return 2;
            }
            detect->ParseMotionData(g.data(), w, h, t);
        } else if (op == "match") {
            int cols = 0, rows = 0, side = 0;
            in >> cols >> rows >> side;
            std::vector<MotionPoint> p = ReplayPoints(in);
            std::vector<Base::Rect> cells;
            const bool ok = CMotionDetect::MatchingMotionRegions(p.data(), static_cast<int>(p.size()), side, cols, rows, &cells);
            std::printf("{\"ev\": \"match\", \"ok\": %s, \"cells\": [", ok ? "true" : "false");
            for (size_t i = 0; i < cells.size(); ++i)
                std::printf("%s[%d, %d, %d, %d]", i ? ", " : "", cells[i].left, cells[i].top, cells[i].right, cells[i].bottom);
            std::printf("]}\n");
        } else if (!op.empty()) {
            std::fprintf(stderr, "motion_replay: unknown %s\n", op.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
