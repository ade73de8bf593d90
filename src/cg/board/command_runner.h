// The command runner: the only way the product starts another program.
//
// On a simulated board (PELUX_ROOT set) commands run with the board's
// stand-in programs ("<root>/sim/bin") first on PATH, absolute program and
// device paths resolved under the board root, default signal dispositions
// and no inherited descriptors, and every command is journaled. The
// stand-ins of host-changing programs (reboot, mount, ifconfig, date ...)
// only journal. A host build with no board root runs nothing at all.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace Board {

struct CommandResult {
    int status = -1;       // exit status; -1 when it could not run; 128+N after signal N
    std::string output;    // standard output, up to the limit
    bool truncated = false;
};

constexpr size_t kDefaultOutputLimit = 1 << 20;

// Runs "/bin/sh -c command". Outside input must be quoted with ShellQuote.
CommandResult RunShell(const std::string& command,
                       size_t outputLimit = kDefaultOutputLimit);

// Runs a program with arguments and no shell. argv[0] is a program name
// (looked up on PATH) or an absolute device path.
CommandResult RunArgv(const std::vector<std::string>& argv,
                      size_t outputLimit = kDefaultOutputLimit);

// Held while the process environment is changed (putenv) and while a child's
// environment is copied from it, so a copy never reads a changing entry.
std::mutex& EnvironmentLock();

// One shell word that stands for exactly the given text.
std::string ShellQuote(const std::string& text);

// A started command with its standard output (mode "r") or standard input
// (mode "w") as a stream: the popen of this system.
class CommandPipe {
public:
    CommandPipe() = default;
    ~CommandPipe();
    CommandPipe(const CommandPipe&) = delete;
    CommandPipe& operator=(const CommandPipe&) = delete;

    bool OpenShell(const std::string& command, const char* mode);
    bool OpenArgv(const std::vector<std::string>& argv, const char* mode);
    FILE* Stream() const { return stream_; }
    // Closes the stream and waits; returns the exit status (as RunShell).
    int Close();

private:
    bool Start(const std::vector<std::string>& argv, const char* journalKind,
               const std::string& journalText, const char* mode);
    FILE* stream_ = nullptr;
    int pid_ = -1;
};

// Exposed for tests: the shell text and program path as they will run.
std::string ResolveShellText(const std::string& command);
std::string ResolveProgram(const std::string& program);

}  // namespace Board
