// Frames for recording tests: a video clip cut at its access-unit index and
// an audio track cut into frames (AAC by its ADTS headers, G.711 in 40 ms
// pieces), merged by time into `MediaFrameHeader` records stamped with
// wall-clock times from a start, encoder time stamps from 0 and sequence
// numbers from 0. The clip loops until the wanted length is reached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bases/common/media_frame.h"

namespace TestSupport {

struct FeedTrack {
    std::string path;        // host path of the clip or audio track
    std::string indexPath;   // video: "offset size key time_ms" per line
    uint8_t codec = 0;       // 1 H.264, 8 H.265; 4 AAC, 6 A-law, 7 mu-law
};

class CMediaFeeder {
public:
    // False with the reason in Error() when a file is missing or malformed.
    bool Load(const FeedTrack& video, const FeedTrack& audio);
    const std::string& Error() const { return error_; }

    // The frames of `seconds` from `startMs`, in time order (video before
    // audio at equal times). Payload pointers stay valid while the feeder
    // lives.
    std::vector<MediaFrameHeader> Frames(int64_t startMs, int seconds) const;

private:
    struct Unit {
        uint32_t offset;
        uint32_t size;
        bool key;
        int64_t timeMs;
    };
    bool Fail(const std::string& why);

    std::string video_;
    std::string audio_;
    std::vector<Unit> videoUnits_;
    std::vector<Unit> audioUnits_;
    int64_t videoSpanMs_ = 0;
    int64_t audioSpanMs_ = 0;
    uint8_t videoCodec_ = 0;
    uint8_t audioCodec_ = 0;
    std::string error_;
};

}  // namespace TestSupport
