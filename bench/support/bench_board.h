// The steps the package benchmarks share: a fresh board of their own, a
// package enciphered with the board's key by openssl, as the package tools
// make them, and our unpack of it measured beside openssl's.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/child_timing.h"
#include "bench/support/reference_aes.h"
#include "src/cg/board/board_root.h"
#include "tests/bases/httpc/peers/httpc_peers.h"

namespace BenchSupport {

// Lays a board at work/board with scripts/make-board and makes it the
// process's board root; false (said on standard error) when that fails.
inline bool MakeBenchBoard(const std::string& source, const std::string& build, const std::string& work,
                           std::string* board) {
    *board = work + "/board";
    if (HttpcPeers::RunProgram({source + "/scripts/make-board", *board, build + "/bin"},
                               work + "/make-board.log") != 0) {
        std::fprintf(stderr, "make-board failed\n");
        return false;
    }
    setenv("PELUX_ROOT", board->c_str(), 1);
    Board::ReloadRoot();
    return true;
}

// Enciphers the file plain into pkg with the key and IV in hexadecimal;
// false (said on standard error) when openssl fails.
inline bool EncipherPackage(const std::string& plain, const std::string& pkg, const std::string& keyHex,
                            const std::string& ivHex, const std::string& logPath) {
    if (HttpcPeers::RunProgram({"/usr/bin/openssl", "enc", "-aes-128-cbc", "-K", keyHex, "-iv", ivHex, "-in",
                                plain, "-out", pkg},
                               logPath) != 0) {
        std::fprintf(stderr, "openssl enc failed\n");
        return false;
    }
    return true;
}

// Before each timed unpack, ours or the reference: the package read
// through, so both find it in the page cache, and the run's output of an
// earlier run removed, so neither pays for dropping an old file.
inline void PrepareUnpackRun(const std::string& pkg, const std::string& output) {
    HttpcPeers::ReadFile(pkg);
    std::remove(output.c_str());
}

// Our unpack (ourArgv, writing ourOutput, log ourLog) and "openssl enc -d"
// of the same package in `form`, writing into work, in turns
// (MeasureInTurns).
inline TimingPair MeasureUnpackInTurns(const std::vector<std::string>& ourArgv, const std::string& ourOutput,
                                       const std::string& ourLog, const std::string& pkg, const std::string& keyHex,
                                       const std::string& ivHex, AesForm form, const std::string& work,
                                       int passes) {
    const std::string refOutput = work + "/ref.plain";
    return MeasureInTurns(
        passes, [&](bool oursNext) { PrepareUnpackRun(pkg, oursNext ? ourOutput : refOutput); },
        [&] { return HttpcPeers::RunProgram(ourArgv, ourLog); },
        [&] {
            return InForm(form, [&] {
                return HttpcPeers::RunProgram({"/usr/bin/openssl", "enc", "-d", "-aes-128-cbc", "-K", keyHex, "-iv",
                                               ivHex, "-in", pkg, "-out", refOutput},
                                              work + "/dec.log");
            });
        });
}

}  // namespace BenchSupport
