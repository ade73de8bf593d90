// Simulated drivers of the board's own nodes on a simulated board. Each
// node file holds the driver's state as a JSON object; state changes are
// journaled, reads and plain status requests are not.
//
//   "/dev/mi_buzzer"  {"on"}: request 1 switches on, 0 off (argument: two
//                     words, command and value); "buzzer on" / "buzzer off".
//   "/dev/sar"        {"value"}: 0x6100 starts the converter; 0x6101 fills
//                     the second word of {channel, value} with the value.
//   "/dev/mi_moter"   {"range": [h, v], "position": [x, y], "target": [x, y],
//                     "speed", "moving", "table": [periods]}: the head moves
//                     towards its target at `speed` steps per second of seam
//                     time, clamped to [0, range]. 0xF069 status {x, y,
//                     moving}; 0xF06A speed; 0xF06B move {dx, dy}; 0xF06C stop;
//                     0xF06D step data {mh, mv, ch, cv}: ranges given (a
//                     reset) set the range and travel to (0, 0), at 500
//                     steps per second when no speed was set; else the
//                     position is set without moving; written back; 0xF06F acceleration
//                     table {0, count, periods...}, count + 2 periods kept.
//                     Journal: "motor speed 300", "motor move 100 0",
//                     "motor stop", "motor step 3000 630 0 0", "motor table 80",
//                     and "motor arrived 1875 510" when a travel ends.
//                     "geometry" {"home": [x, y], "travel_steps": [h, v],
//                     "travel_degrees": [h, v], "lens_degrees": [h, v],
//                     "flip": [h, v]} describes the head for the simulated
//                     lens (home in the driver's steps; a flipped axis
//                     counts them the other way); the driver ignores it.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <memory>
#include <string>

#include <json/json.h>

#include "src/cg/board/devnode/dev_node.h"

namespace Board {

// Where a head in the motor node's state is at seam time `nowUs`, moving
// towards its target at its speed since the last update; true while it
// has not arrived.
bool SimMotorPositionAt(const Json::Value& state, int64_t nowUs, int position[2]);

class SimBoardNode : public DevNode::Model {
public:
    enum class Kind { kBuzzer, kAdc, kMotor };

    // The kind of a device path, false for other paths.
    static bool KindOf(const std::string& devicePath, Kind* kind);
    // Null with errno set when the node file is missing or not a state.
    static std::unique_ptr<SimBoardNode> Open(Kind kind, const std::string& hostPath);

    int Ioctl(unsigned long request, unsigned long arg) override;
    ssize_t Read(void* data, size_t length) override;
    ssize_t Write(const void* data, size_t length) override;

private:
    SimBoardNode(Kind kind, const std::string& hostPath) : kind_(kind), hostPath_(hostPath) {}

    int Buzzer(Json::Value& state, unsigned long request, unsigned long arg);
    int Adc(Json::Value& state, unsigned long request, unsigned long arg);
    int Motor(Json::Value& state, unsigned long request, unsigned long arg);

    Kind kind_;
    std::string hostPath_;
};

}  // namespace Board
