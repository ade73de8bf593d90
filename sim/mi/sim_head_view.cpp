#include "sim/mi/sim_head_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include <json/json.h>

#include "bases/common/json/json_util.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/devnode/sim_board_nodes.h"
#include "src/cg/board/sim_state_file.h"

namespace SimMi {
namespace {

constexpr double kHeadRad = M_PI / 180.0;
// Past this angle off home the world is laid out linearly in angle, so
// that every direction has a place (tan runs off at 90°).
constexpr double kHeadFlatFrom = 60.0 * kHeadRad;
// Points this near the side of the lens or behind it are not seen.
constexpr double kHeadSeenUpTo = 89.0 * kHeadRad;

bool HeadPair(const Json::Value& geometry, const char* name, double out[2]) {
    const Json::Value& pair = geometry[name];
    if (!pair.isArray() || pair.size() != 2 || !pair[0].isNumeric() || !pair[1].isNumeric()) return false;
    out[0] = pair[0].asDouble();
    out[1] = pair[1].asDouble();
    return true;
}

double HeadWrap(double radians) {
    return std::remainder(radians, 2 * M_PI);
}

// The motor's node file as Board::LoadSimState reads it (no file: null;
// empty: an empty object; else the object it holds, null when it holds
// none). Every picture asks for the view: the file is read each time, but
// parsed again only when its text changed.
std::shared_ptr<const Json::Value> HeadMotorState() {
    static std::mutex* mu = new std::mutex;  // never destroyed: frame threads may run at exit
    static std::string* lastText = new std::string;
    static std::shared_ptr<const Json::Value>* last = new std::shared_ptr<const Json::Value>;
    int fd = ::open(Board::Path("/dev/mi_moter").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::string text;
    char chunk[4096];
    bool failed = false;
    while (text.size() <= kJsonMaxTextBytes) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (failed) return nullptr;
    std::lock_guard<std::mutex> lock(*mu);
    if (*last && text == *lastText) return (*last)->isObject() ? *last : nullptr;
    auto state = std::make_shared<Json::Value>(Json::objectValue);
    if (!text.empty() && (!JsonParseText(text, state.get()) || !state->isObject())) *state = Json::Value();
    *lastText = std::move(text);
    *last = std::move(state);
    return (*last)->isObject() ? *last : nullptr;
}

}  // namespace

HeadView CurrentHeadView(int64_t timeUs) {
    HeadView view;
    std::shared_ptr<const Json::Value> held = HeadMotorState();
    if (!held) return view;
    const Json::Value& state = *held;
    const Json::Value& geometry = state["geometry"];
    double home[2], steps[2], degrees[2], lens[2], flip[2];
    if (!geometry.isObject() || !HeadPair(geometry, "home", home) || !HeadPair(geometry, "travel_steps", steps) ||
        !HeadPair(geometry, "travel_degrees", degrees) || !HeadPair(geometry, "lens_degrees", lens) ||
        !HeadPair(geometry, "flip", flip)) {
        return view;
    }
    for (int a = 0; a < 2; ++a) {
        if (steps[a] <= 0 || lens[a] < 1 || lens[a] > 179 || !std::isfinite(degrees[a])) return view;
    }
    int position[2];
    Board::SimMotorPositionAt(state, timeUs, position);
    double turn[2];
    for (int a = 0; a < 2; ++a) {
        // A flipped axis counts the driver's steps the other way.
        turn[a] = (flip[a] != 0 ? -1 : 1) * (position[a] - home[a]) * degrees[a] / steps[a];
    }
    view.pan = turn[0];
    view.tilt = turn[1];
    view.lensH = lens[0];
    view.lensV = lens[1];
    return view;
}

HeadLens::HeadLens(const HeadView& view, int width, int height)
    : halfW_(width / 2.0),
      halfH_(height / 2.0),
      tanH_(std::tan(std::clamp(view.lensH, 1.0, 179.0) * kHeadRad / 2)),
      tanV_(std::tan(std::clamp(view.lensV, 1.0, 179.0) * kHeadRad / 2)),
      pan_(view.pan * kHeadRad),
      tilt_(view.tilt * kHeadRad) {}

// World pixel -> angle off home -> angle off the turned axis -> pixel.
double HeadLens::Project(double world, double half, double tanHalf, double turn) const {
    const double g = (world - half) / half * tanHalf;
    double angle;
    if (std::fabs(g) <= std::tan(kHeadFlatFrom)) {
        angle = std::atan(g);
    } else {
        const double slope = 1 + std::tan(kHeadFlatFrom) * std::tan(kHeadFlatFrom);
        angle = std::copysign(kHeadFlatFrom + (std::fabs(g) - std::tan(kHeadFlatFrom)) / slope, g);
    }
    const double off = HeadWrap(angle - turn);
    if (std::fabs(off) >= kHeadSeenUpTo) return std::copysign(1e6, off);
    return half + half * std::tan(off) / tanHalf;
}

double HeadLens::Unproject(double pixel, double half, double tanHalf, double turn) const {
    const double angle = HeadWrap(turn + std::atan((pixel - half) / half * tanHalf));
    double g;
    if (std::fabs(angle) <= kHeadFlatFrom) {
        g = std::tan(angle);
    } else {
        const double slope = 1 + std::tan(kHeadFlatFrom) * std::tan(kHeadFlatFrom);
        g = std::copysign(std::tan(kHeadFlatFrom) + (std::fabs(angle) - kHeadFlatFrom) * slope, angle);
    }
    return half + half * g / tanHalf;
}

double HeadLens::ColumnOf(double x) const { return Project(x, halfW_, tanH_, pan_); }
// Rows grow downwards, angles upwards.
double HeadLens::RowOf(double y) const { return 2 * halfH_ - Project(2 * halfH_ - y, halfH_, tanV_, tilt_); }
double HeadLens::WorldColumnAt(double u) const { return Unproject(u, halfW_, tanH_, pan_); }
double HeadLens::WorldRowAt(double v) const { return 2 * halfH_ - Unproject(2 * halfH_ - v, halfH_, tanV_, tilt_); }

}  // namespace SimMi
