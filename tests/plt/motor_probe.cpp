// Prints the acceleration table of each speed given, one JSON object a
// line: {"speed": S, "rc": R, "count": N, "periods": [...]}. With "move"
// first it drives the board's motor node instead:
//   motor_probe move SPEED DX DY    opens the motors, moves relatively
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plt/psdk_motor.h"

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "move") == 0) {
        psdk_motor_open();
        const psdk_motor_pos steps = {std::atoi(argv[3]), std::atoi(argv[4])};
        psdk_motor_move_rel(std::atoi(argv[2]), PSDK_MOTOR_RIGHT | PSDK_MOTOR_UP, &steps);
        psdk_motor_close();
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const int speed = std::atoi(argv[i]);
        uint32_t table[256] = {};
        uint32_t count = 0;
        const int rc = psdk_motor_get_strategy(speed, &count, table);
        std::printf("{\"speed\": %d, \"rc\": %d, \"count\": %u, \"periods\": [", speed, rc, count);
        for (uint32_t j = 0; rc == 0 && j < count + 2; ++j) std::printf("%s%u", j ? ", " : "", table[j]);
        std::printf("]}\n");
    }
    return 0;
}
