#include "src/cg/board/devnode/sim_board_nodes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "bases/common/json/json_util.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "src/cg/board/sim_state_file.h"

namespace Board {
namespace {

constexpr unsigned long kNodeAdcStart = 0x6100;
constexpr unsigned long kNodeAdcRead = 0x6101;
constexpr unsigned long kNodeMotorStatus = 0xF069;
constexpr unsigned long kNodeMotorSpeed = 0xF06A;
constexpr unsigned long kNodeMotorMove = 0xF06B;
constexpr unsigned long kNodeMotorStop = 0xF06C;
constexpr unsigned long kNodeMotorStep = 0xF06D;
constexpr unsigned long kNodeMotorTable = 0xF06F;
constexpr uint32_t kNodeMotorMaxPeriods = 256;
constexpr int kNodeMotorHomingSpeed = 500;  // steps per second

int NodeAxis(const Json::Value& state, const char* name, int axis) {
    const Json::Value& pair = JsonMember(state, name);
    int value = 0;
    return pair.isArray() && pair.size() == 2 && JsonReadNumber(pair[axis], &value) ? value : 0;
}

void NodeSetPair(Json::Value& state, const char* name, int x, int y) {
    Json::Value pair(Json::arrayValue);
    pair.append(x);
    pair.append(y);
    state[name] = pair;
}

// Moves the head towards its target for the seam time since the last
// update; a fraction of a step waits for the next call.
void NodeMotorAdvance(Json::Value& state) {
    const int64_t now = Clock::MonotonicUs();
    int pos[2];
    const bool moving = SimMotorPositionAt(state, now, pos);
    const int64_t since = SimStateInt64(state, "updated_us", now);
    const int64_t steps = (now - since) * std::max(0, SimStateInt(state, "speed", 0)) / 1000000;
    NodeSetPair(state, "position", pos[0], pos[1]);
    if (!moving && SimStateInt(state, "moving", 0) != 0) {
        Journal("motor", "arrived " + std::to_string(pos[0]) + " " + std::to_string(pos[1]));
    }
    state["moving"] = moving ? 1 : 0;
    if (steps > 0 || !moving) state["updated_us"] = Json::Int64(now);
}

}  // namespace

bool SimMotorPositionAt(const Json::Value& state, int64_t nowUs, int position[2]) {
    const int64_t since = SimStateInt64(state, "updated_us", nowUs);
    const int64_t speed = std::max(0, SimStateInt(state, "speed", 0));
    const int64_t steps = std::max<int64_t>(0, nowUs - since) * speed / 1000000;
    bool moving = false;
    for (int a = 0; a < 2; ++a) {
        const int pos = NodeAxis(state, "position", a);
        const int64_t gap = int64_t{NodeAxis(state, "target", a)} - pos;
        position[a] = pos + static_cast<int>(std::clamp<int64_t>(gap, -steps, steps));
        moving = moving || position[a] != NodeAxis(state, "target", a);
    }
    return moving;
}

bool SimBoardNode::KindOf(const std::string& devicePath, Kind* kind) {
    if (devicePath == "/dev/mi_buzzer") {
        *kind = Kind::kBuzzer;
    } else if (devicePath == "/dev/sar") {
        *kind = Kind::kAdc;
    } else if (devicePath == "/dev/mi_moter") {
        *kind = Kind::kMotor;
    } else {
        return false;
    }
    return true;
}

std::unique_ptr<SimBoardNode> SimBoardNode::Open(Kind kind, const std::string& hostPath) {
    Json::Value state;
    if (!LoadSimState(hostPath, &state)) return nullptr;
    return std::unique_ptr<SimBoardNode>(new SimBoardNode(kind, hostPath));
}

int SimBoardNode::Ioctl(unsigned long request, unsigned long arg) {
    Json::Value state;
    if (!LoadSimState(hostPath_, &state)) return -1;
    switch (kind_) {
        case Kind::kBuzzer:
            return Buzzer(state, request, arg);
        case Kind::kAdc:
            return Adc(state, request, arg);
        case Kind::kMotor:
            return Motor(state, request, arg);
    }
    errno = ENOTTY;
    return -1;
}

ssize_t SimBoardNode::Read(void*, size_t) {
    errno = EINVAL;
    return -1;
}

ssize_t SimBoardNode::Write(const void*, size_t) {
    errno = EINVAL;
    return -1;
}

int SimBoardNode::Buzzer(Json::Value& state, unsigned long request, unsigned long arg) {
    if ((request != 0 && request != 1) || arg == 0) {
        errno = request > 1 ? ENOTTY : EFAULT;
        return -1;
    }
    const bool on = request == 1;
    if (state.get("on", false).asBool() == on) return 0;
    state["on"] = on;
    Journal("buzzer", on ? "on" : "off");
    return SaveSimState(hostPath_, state) ? 0 : -1;
}

int SimBoardNode::Adc(Json::Value& state, unsigned long request, unsigned long arg) {
    if (request == kNodeAdcStart) return 0;
    if (request != kNodeAdcRead) {
        errno = ENOTTY;
        return -1;
    }
    int32_t value = 0;
    if (arg == 0 || !JsonReadNumber(JsonMember(state, "value"), &value)) {
        errno = arg == 0 ? EFAULT : EIO;
        return -1;
    }
    int32_t* record = reinterpret_cast<int32_t*>(arg);
    record[1] = value;
    return 0;
}

int SimBoardNode::Motor(Json::Value& state, unsigned long request, unsigned long arg) {
    int32_t* words = reinterpret_cast<int32_t*>(arg);
    if (request != kNodeMotorStop && arg == 0) {
        errno = EFAULT;
        return -1;
    }
    NodeMotorAdvance(state);
    const int rangeH = NodeAxis(state, "range", 0);
    const int rangeV = NodeAxis(state, "range", 1);
    switch (request) {
        case kNodeMotorStatus:
            words[0] = NodeAxis(state, "position", 0);
            words[1] = NodeAxis(state, "position", 1);
            words[2] = SimStateInt(state, "moving", 0);
            break;
        case kNodeMotorSpeed:
            if (SimStateInt(state, "speed", 0) != words[0]) {
                state["speed"] = words[0];
                Journal("motor", "speed " + std::to_string(words[0]));
            }
            break;
        case kNodeMotorMove: {
            const int64_t x = std::clamp<int64_t>(int64_t{NodeAxis(state, "position", 0)} + words[0], 0, rangeH);
            const int64_t y = std::clamp<int64_t>(int64_t{NodeAxis(state, "position", 1)} + words[1], 0, rangeV);
            NodeSetPair(state, "target", static_cast<int>(x), static_cast<int>(y));
            Journal("motor", "move " + std::to_string(words[0]) + " " + std::to_string(words[1]));
            NodeMotorAdvance(state);
            break;
        }
        case kNodeMotorStop:
            NodeSetPair(state, "target", NodeAxis(state, "position", 0), NodeAxis(state, "position", 1));
            state["moving"] = 0;
            Journal("motor", "stop");
            break;
        case kNodeMotorStep:
            Journal("motor", "step " + std::to_string(words[0]) + " " + std::to_string(words[1]) + " " +
                                 std::to_string(words[2]) + " " + std::to_string(words[3]));
            if (words[0] > 0 || words[1] > 0) {
                // A driver reset learns the range and runs to its zero stop,
                // at the last speed or the driver's own homing pace.
                NodeSetPair(state, "range", std::max(0, words[0]), std::max(0, words[1]));
                NodeSetPair(state, "target", 0, 0);
                if (SimStateInt(state, "speed", 0) <= 0) state["speed"] = kNodeMotorHomingSpeed;
                state["moving"] = 1;
            } else {
                const int x = std::clamp(words[2], 0, rangeH);
                const int y = std::clamp(words[3], 0, rangeV);
                NodeSetPair(state, "position", x, y);
                NodeSetPair(state, "target", x, y);
            }
            words[0] = NodeAxis(state, "range", 0);
            words[1] = NodeAxis(state, "range", 1);
            words[2] = NodeAxis(state, "position", 0);
            words[3] = NodeAxis(state, "position", 1);
            break;
        case kNodeMotorTable: {
            const uint32_t* table = reinterpret_cast<const uint32_t*>(arg);
            const uint32_t kept = std::min(table[1] + 2, kNodeMotorMaxPeriods);
            Json::Value periods(Json::arrayValue);
            for (uint32_t i = 0; i < kept; ++i) periods.append(Json::UInt(table[2 + i]));
            state["table"] = periods;
            Journal("motor", "table " + std::to_string(table[1]));
            break;
        }
        default:
            errno = ENOTTY;
            return -1;
    }
    return SaveSimState(hostPath_, state) ? 0 : -1;
}

}  // namespace Board
