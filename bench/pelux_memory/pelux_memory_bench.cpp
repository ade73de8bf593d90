// The whole pelux program's memory and threads while it streams two
// channels and records, beside the same program offline. The work is done
// by pelux_memory.py beside this file (it lays the board, runs the
// simulated cloud and reads /proc); this program runs it with its
// arguments, so the benchmark runner finds it among the others.
//
//   pelux_memory_bench [--frames N] [--smoke] [--no-breakdown]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const char* source = std::getenv("PELUX_SOURCE");
    const std::string script =
        std::string(source ? source : ".") + "/bench/pelux_memory/pelux_memory.py";
    std::vector<char*> args;
    std::string python = "/usr/bin/python3";
    args.push_back(&python[0]);
    std::string path = script;
    args.push_back(&path[0]);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    if (std::getenv("PELUX_BENCH_SMOKE")) {
        static char smoke[] = "--smoke";
        args.push_back(smoke);
    }
    args.push_back(nullptr);
    std::fflush(stdout);
    ::execv(args[0], args.data());
    std::perror("pelux_memory_bench: python3");
    return 1;
}
