// A stand-in for the camera core's flat interface in tests of the adaptor:
// it records each cc_api_* call it defines with copies of its records and
// answers scripted results. One per process (the adaptor calls plain
// functions). Later adaptor features add their functions here.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/api/cc_api.h"

namespace TestSupport {

// One cc_api_send_frame: the record as given, the mode and, in mode 1, the
// piece lengths of its list (the pieces themselves are not kept).
struct SentFrame {
    cc_media_frame frame;
    int mode;
    std::vector<uint32_t> pieceLengths;
    std::string payload;  // mode 0: the payload bytes
};

struct Thumbnail {
    int channel;
    std::string jpeg;
    bool null;  // given a null pointer
};

class CCcApiDouble {
public:
    static CCcApiDouble& Instance();

    std::vector<SentFrame> Frames();
    std::vector<Thumbnail> Thumbnails();
    // Results of the next calls of fn ("cc_api_send_frame"), in order; then 0.
    void ScriptResults(const std::string& fn, const std::vector<int>& results);
    void Reset();

    int RecordFrame(SentFrame frame);
    int RecordThumbnail(Thumbnail thumbnail);

private:
    int Next(const std::string& fn);

    std::mutex m_mutex;
    std::vector<SentFrame> m_frames;
    std::vector<Thumbnail> m_thumbnails;
    std::map<std::string, std::deque<int>> m_scripts;
};

}  // namespace TestSupport
