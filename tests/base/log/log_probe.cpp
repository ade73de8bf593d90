// A small program that drives both loggers and the back end from its
// command line, for the tests that need a fresh process, a terminal or the
// environment. Each command is a word followed by its arguments:
//   clock WALL_US            manual clock at that wall time
//   base-init DIR NAME       Base::LogInit ("-" passes null)
//   sdk-init DIR NAME        sdk_log_init
//   base|sdk|cg LEVEL TEXT   one line "TEXT\n" through that front end
//   lines N                  N component-logger lines at level 3
//   base-level|sdk-level|cg-level N, base-file|sdk-file on|off,
//   scramble on|off, max-lines N
//   show                     prints the loggers' settings
//   exit-log TEXT            logs TEXT at level 8 while the process exits
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_log.h"

namespace {

const char kProbeFile[] = "src/base/src/Probe";

const char* Arg(const char* text) { return std::strcmp(text, "-") == 0 ? nullptr : text; }

__attribute__((format(printf, 2, 3))) void CgPrint(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    cg_log_print(level, "[probe]", format, args);
    va_end(args);
}

// Logs from its destructor, which runs after the back end closed its files.
struct ExitLogger {
    std::string text;
    ~ExitLogger() { Base::LogPrint(8, kProbeFile, 9, "Exit", "%s\n", text.c_str()); }
};

bool On(const char* word) { return std::strcmp(word, "on") == 0; }

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string cmd = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "log_probe: %s needs an argument\n", cmd.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (cmd == "clock") {
            Board::Clock::UseManual(1000000000LL, std::atoll(next()));
        } else if (cmd == "base-init") {
            const char* dir = Arg(next());
            Base::LogInit(dir, Arg(next()));
        } else if (cmd == "sdk-init") {
            const char* dir = Arg(next());
            sdk_log_init(dir, Arg(next()));
        } else if (cmd == "base" || cmd == "sdk" || cmd == "cg") {
            int level = std::atoi(next());
            const char* text = next();
            if (cmd == "base") Base::LogPrint(level, kProbeFile, 7, "Main", "%s\n", text);
            if (cmd == "sdk") sdk_log_print(level, kProbeFile, 7, "Main", "%s\n", text);
            if (cmd == "cg") CgPrint(level, "%s\n", text);
        } else if (cmd == "lines") {
            int n = std::atoi(next());
            for (int k = 1; k <= n; ++k) BASE_LOG(3, "line %d\n", k);
        } else if (cmd == "base-level") {
            Base::LogSetLevel(std::atoi(next()));
        } else if (cmd == "sdk-level") {
            sdk_log_set_level(std::atoi(next()));
        } else if (cmd == "cg-level") {
            cg_log_set_level(std::atoi(next()));
        } else if (cmd == "base-file") {
            Base::LogSetFileOutput(On(next()));
        } else if (cmd == "sdk-file") {
            sdk_log_set_file_output(On(next()));
        } else if (cmd == "scramble") {
            sdk_log_set_scramble(On(next()));
        } else if (cmd == "max-lines") {
            Base::LogSetMaxLines(std::atoi(next()));
        } else if (cmd == "show") {
            char dir[1025], sdkDir[1025], sdkName[1027];
            Base::LogGetDir(dir);
            sdk_log_get_dir(sdkDir);
            sdk_log_get_name(sdkName);
            std::printf("show level=%d dir=%s sdklevel=%d sdkdir=%s sdkname=%s\n",
                        Base::LogGetLevel(), dir, sdk_log_get_level(), sdkDir, sdkName);
        } else if (cmd == "exit-log") {
            static ExitLogger logger;
            logger.text = next();
        } else {
            std::fprintf(stderr, "log_probe: unknown command %s\n", cmd.c_str());
            return 2;
        }
    }
    return 0;
}
