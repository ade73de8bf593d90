// Prints the acceleration table of each speed given, one JSON object a
// line: {"speed": S, "count": N, "periods": [...]}.
#include <cstdio>
#include <cstdlib>

#include "plt/psdk_motor.h"

int main(int argc, char** argv) {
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
