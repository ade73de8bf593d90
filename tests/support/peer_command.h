// Runs a peer program (ffprobe, ffmpeg, python3 ...) for a test, without a
// shell and without the board's command runner, so nothing reaches the
// board journal.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

struct PeerResult {
    int status = -1;     // exit status; -1 when it could not start or was killed
    std::string output;  // standard output and standard error together
};

// argv[0] is looked up on PATH.
PeerResult RunPeer(const std::vector<std::string>& argv);

}  // namespace TestSupport
