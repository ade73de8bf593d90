#include "src/cg/board/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/cg/board/board_root.h"
#include "src/cg/board/journal.h"

extern char** environ;

namespace Board {
namespace {

// Top folders of the device tree: an absolute path under one of these names
// a file of the board.
const char* const kDeviceTops[] = {"opt", "etc", "tmp", "var", "dev", "sys", "proc",
                                   "mnt", "config", "customer", "data", "userdata",
                                   "root", "home", "media", "run", "appfs", "misc"};
// Folders of programs: a program found among the board's stand-ins or in
// the board's own tree runs from there, any other from the host.
const char* const kProgramDirs[] = {"/bin/", "/sbin/", "/usr/bin/", "/usr/sbin/",
                                    "/usr/local/bin/", "/usr/local/sbin/"};
// Host files every shell line may use as they are.
const char* const kHostFiles[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random",
                                  "/dev/urandom", "/dev/tty", "/dev/stdin",
                                  "/dev/stdout", "/dev/stderr"};
const char* const kHostPrefixes[] = {"/dev/fd/", "/proc/self", "/proc/thread-self"};

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string StandInDir() { return Path("/sim/bin"); }

std::string ResolveAbsolute(const std::string& path) {
    for (const char* f : kHostFiles) {
        if (path == f) return path;
    }
    for (const char* p : kHostPrefixes) {
        if (StartsWith(path, p)) return path;
    }
    for (const char* dir : kProgramDirs) {
        if (StartsWith(path, dir)) {
            std::string base = path.substr(path.rfind('/') + 1);
            std::string standIn = StandInDir() + "/" + base;
            if (!base.empty() && Exists(standIn)) return standIn;
            if (Exists(Path(path))) return Path(path);
            return path;
        }
    }
    size_t end = path.find('/', 1);
    std::string top = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    for (const char* t : kDeviceTops) {
        if (top == t) return Path(path);
    }
    return path;
}

bool IsWordBoundary(char c) {
    return std::strchr(" \t\n;|&()<>=`\"'", c) != nullptr;
}

bool IsPathEnd(char c) {
    return std::strchr(" \t\n;|&()<>`\"'$", c) != nullptr;
}

std::string ChildPath() {
    const char* host = std::getenv("PATH");
    std::string path = host && *host ? host : "/usr/sbin:/usr/bin:/sbin:/bin";
    if (IsSimulated()) path = StandInDir() + ":" + path;
    return path;
}

std::string FindOnPath(const std::string& name, const std::string& pathList) {
    size_t start = 0;
    while (start <= pathList.size()) {
        size_t colon = pathList.find(':', start);
        std::string dir = pathList.substr(start, colon == std::string::npos
                                                     ? std::string::npos
                                                     : colon - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return "";
}

std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    std::lock_guard<std::mutex> guard(EnvironmentLock());
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
    }
    env.push_back("PATH=" + ChildPath());
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> ptrs;
    for (auto& w : words) ptrs.push_back(&w[0]);
    ptrs.push_back(nullptr);
    return ptrs;
}

// A host build on no board must never run anything: it would act on the
// machine it was built on.
bool Refused() {
#if PELUX_SIM_BOARD
    if (!IsSimulated()) {
        static const char msg[] = "command refused: no board root (PELUX_ROOT is not set)\n";
        ssize_t n = ::write(2, msg, sizeof msg - 1);
        (void)n;
        return true;
    }
#endif
    return false;
}

// Shell functions put before every shell line on a simulated board:
// "kill" is a shell builtin, so PATH alone cannot replace it.
std::string ShellPrelude() {
    if (!IsSimulated()) return "";
    return "kill() { " + ShellQuote(StandInDir() + "/kill") + " \"$@\"; }; ";
}

int WaitStatus(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Starts argv with fd `childFd` (0 or 1) joined to the returned pipe end.
int Spawn(const std::vector<std::string>& argvIn, int childFd, int* parentEnd) {
    std::vector<std::string> argv = argvIn;
    if (argv.empty()) return -1;
    std::string program = argv[0];
    if (program.find('/') == std::string::npos) {
        program = FindOnPath(program, ChildPath());
        if (program.empty()) return -1;
    } else {
        program = ResolveProgram(program);
    }

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    int childEnd = childFd == 1 ? fds[1] : fds[0];
    *parentEnd = childFd == 1 ? fds[0] : fds[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, childFd);
    if (childFd == 1) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> argp = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(childEnd);
    if (rc != 0) {
        ::close(*parentEnd);
        *parentEnd = -1;
        return -1;
    }
    return pid;
}

std::string JoinQuoted(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& a : argv) {
        if (!text.empty()) text += ' ';
        text += ShellQuote(a);
    }
    return text;
}

CommandResult RunCaptured(const std::vector<std::string>& argv, size_t limit) {
    CommandResult result;
    int readEnd = -1;
    int pid = Spawn(argv, 1, &readEnd);
    if (pid < 0) return result;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(readEnd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size_t room = limit - result.output.size();
        if (static_cast<size_t>(n) > room) result.truncated = true;
        result.output.append(buf, std::min(room, static_cast<size_t>(n)));
    }
    ::close(readEnd);
    result.status = WaitStatus(pid);
    return result;
}

}  // namespace

std::mutex& EnvironmentLock() {
    static std::mutex lock;
    return lock;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return quoted;
}

std::string ResolveProgram(const std::string& program) {
    if (!IsSimulated() || program.empty() || program[0] != '/') return program;
    return ResolveAbsolute(program);
}

std::string ResolveShellText(const std::string& command) {
    if (!IsSimulated()) return command;
    std::string out;
    bool inSingle = false;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (inSingle) {
            if (c == '\'') inSingle = false;
            out += c;
            continue;
        }
        if (c == '\\' && i + 1 < command.size()) {
            out += c;
            out += command[++i];
            continue;
        }
        if (c == '\'') {
            inSingle = true;
            out += c;
            continue;
        }
        bool atWordStart = i == 0 || IsWordBoundary(command[i - 1]);
        if (c == '/' && atWordStart) {
            size_t end = i;
            while (end < command.size() && !IsPathEnd(command[end])) ++end;
            out += ResolveAbsolute(command.substr(i, end - i));
            i = end - 1;
            continue;
        }
        out += c;
    }
    return out;
}

CommandResult RunShell(const std::string& command, size_t outputLimit) {
    if (Refused()) return CommandResult();
    Journal("cmd", command);
    return RunCaptured({"/bin/sh", "-c", ShellPrelude() + ResolveShellText(command)},
                       outputLimit);
}

CommandResult RunArgv(const std::vector<std::string>& argv, size_t outputLimit) {
    if (argv.empty() || Refused()) return CommandResult();
    Journal("exec", JoinQuoted(argv));
    return RunCaptured(argv, outputLimit);
}

CommandPipe::~CommandPipe() { Close(); }

bool CommandPipe::OpenShell(const std::string& command, const char* mode) {
    if (Refused()) return false;
    return Start({"/bin/sh", "-c", ShellPrelude() + ResolveShellText(command)},
                 "cmd", command, mode);
}

bool CommandPipe::OpenArgv(const std::vector<std::string>& argv, const char* mode) {
    if (argv.empty() || Refused()) return false;
    return Start(argv, "exec", JoinQuoted(argv), mode);
}

bool CommandPipe::Start(const std::vector<std::string>& argv, const char* journalKind,
                        const std::string& journalText, const char* mode) {
    if (stream_ || !mode || (mode[0] != 'r' && mode[0] != 'w')) return false;
    Journal(journalKind, journalText);
    bool reading = mode[0] == 'r';
    int end = -1;
    int pid = Spawn(argv, reading ? 1 : 0, &end);
    if (pid < 0) return false;
    stream_ = ::fdopen(end, reading ? "r" : "w");
    if (!stream_) {
        ::close(end);
        WaitStatus(pid);
        return false;
    }
    pid_ = pid;
    return true;
}

int CommandPipe::Close() {
    if (!stream_) return -1;
    std::fclose(stream_);
    stream_ = nullptr;
    int status = WaitStatus(pid_);
    pid_ = -1;
    return status;
}

}  // namespace Board
