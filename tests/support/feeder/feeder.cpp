#include "tests/support/feeder/feeder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace TestSupport {

namespace {

constexpr uint8_t kFeederAac = 4;
constexpr int64_t kFeederG711FrameMs = 40;
constexpr uint32_t kFeederG711FrameBytes = 320;  // 40 ms at 8 kHz

bool FeederReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    *out = bytes.str();
    return true;
}

const int kFeederAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                16000, 12000, 11025, 8000,  7350};

}  // namespace

bool CMediaFeeder::Fail(const std::string& why) {
    error_ = why;
    return false;
}

bool CMediaFeeder::Load(const FeedTrack& video, const FeedTrack& audio) {
    videoUnits_.clear();
    audioUnits_.clear();
    videoCodec_ = video.codec;
    audioCodec_ = audio.codec;
    std::string index;
    if (!FeederReadFile(video.path, &video_)) return Fail("cannot read " + video.path);
    if (!FeederReadFile(video.indexPath, &index)) return Fail("cannot read " + video.indexPath);
    std::istringstream lines(index);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        unsigned long long offset = 0, size = 0;
        int key = 0;
        long long time = 0;
        if (std::sscanf(line.c_str(), "%llu %llu %d %lld", &offset, &size, &key, &time) != 4 ||
            offset + size > video_.size())
            return Fail("bad index line: " + line);
        videoUnits_.push_back({static_cast<uint32_t>(offset), static_cast<uint32_t>(size), key != 0, time});
    }
    if (videoUnits_.empty() || !videoUnits_.front().key) return Fail("the clip does not start with a key frame");
    const int64_t videoStep = videoUnits_.size() > 1 ? videoUnits_[1].timeMs - videoUnits_[0].timeMs : 40;
    videoSpanMs_ = videoUnits_.back().timeMs + videoStep;

    if (!FeederReadFile(audio.path, &audio_)) return Fail("cannot read " + audio.path);
    int64_t t = 0;
    if (audio.codec == kFeederAac) {
        size_t at = 0;
        while (at + 7 <= audio_.size()) {
            const auto* p = reinterpret_cast<const uint8_t*>(audio_.data() + at);
            if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return Fail("no ADTS header at " + std::to_string(at));
            const uint32_t length = (uint32_t(p[3] & 3) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
            const int rateIndex = (p[2] >> 2) & 15;
            if (length < 7 || at + length > audio_.size() || rateIndex > 12)
                return Fail("bad ADTS frame at " + std::to_string(at));
            audioUnits_.push_back({static_cast<uint32_t>(at), length, false, t});
            t += 1024 * 1000 / kFeederAdtsRates[rateIndex];
            at += length;
        }
    } else {
        for (size_t at = 0; at + kFeederG711FrameBytes <= audio_.size(); at += kFeederG711FrameBytes) {
            audioUnits_.push_back({static_cast<uint32_t>(at), kFeederG711FrameBytes, false, t});
            t += kFeederG711FrameMs;
        }
    }
    if (audioUnits_.empty()) return Fail("no audio frames in " + audio.path);
    audioSpanMs_ = t;
    return true;
}

std::vector<MediaFrameHeader> CMediaFeeder::Frames(int64_t startMs, int seconds) const {
    std::vector<MediaFrameHeader> out;
    const int64_t endMs = int64_t{seconds} * 1000;
    auto add = [&](const std::string& bytes, const Unit& u, int64_t t, uint8_t media, uint8_t codec) {
        MediaFrameHeader f{};
        f.timeMs = static_cast<uint64_t>(startMs + t);
        f.timeStamp = static_cast<uint32_t>(t);
        f.mediaType = media;
        f.flags = u.key ? 1 : 0;
        f.codec = codec;
        f.frameType = media == kMediaFrameVideo ? (u.key ? 'I' : 'P') : 1;
        f.data = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())) + u.offset;
        f.length = u.size;
        out.push_back(f);
    };
    if (videoSpanMs_ <= 0 || audioSpanMs_ <= 0) return out;
    for (int64_t loop = 0; loop * videoSpanMs_ < endMs; ++loop)
        for (const Unit& u : videoUnits_)
            if (loop * videoSpanMs_ + u.timeMs < endMs)
                add(video_, u, loop * videoSpanMs_ + u.timeMs, kMediaFrameVideo, videoCodec_);
    for (int64_t loop = 0; loop * audioSpanMs_ < endMs; ++loop)
        for (const Unit& u : audioUnits_)
            if (loop * audioSpanMs_ + u.timeMs < endMs)
                add(audio_, u, loop * audioSpanMs_ + u.timeMs, kMediaFrameAudio, audioCodec_);
    std::stable_sort(out.begin(), out.end(), [](const MediaFrameHeader& a, const MediaFrameHeader& b) {
        if (a.timeMs != b.timeMs) return a.timeMs < b.timeMs;
        return a.mediaType > b.mediaType;  // video first: a recording opens on its key frame
    });
    for (size_t i = 0; i < out.size(); ++i) out[i].packetValue = static_cast<uint32_t>(i);
    return out;
}

}  // namespace TestSupport
