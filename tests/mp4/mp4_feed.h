// Feeds an MP4 packer the way the recording manager does, from files read
// piece by piece (never whole in memory): Annex B access units cut at their
// first NAL unit, ADTS frames or 40 ms of A-law, times in 100 ns units.
// Header-only: the tests, the probe and the write benchmark share it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mp4/Mp4Aac.h"
#include "mp4/Mp4Nal.h"
#include "mp4/Mp4Packer.h"
#include "mp4/Mp4Profile.h"

namespace Mp4Feed {

// Reads a file in pieces of kPiece bytes into one reused buffer (small: the
// writer's memory is measured with it); the bytes of interest are
// [m_pos, m_end).
class CFileWindow {
public:
    static constexpr size_t kPiece = 256 << 10;
    explicit CFileWindow(const std::string& path) : m_file(std::fopen(path.c_str(), "rb")) {}
    ~CFileWindow() {
        if (m_file) std::fclose(m_file);
    }
    CFileWindow(const CFileWindow&) = delete;
    CFileWindow& operator=(const CFileWindow&) = delete;
    bool ok() const { return m_file != nullptr; }
    // Makes at least n bytes from the read position available when the
    // file has them; false at the end.
    bool Have(size_t n) {
        while (m_end - m_pos < n) {
            if (!m_file) return false;
            if (m_buf.size() - m_end < kPiece) m_buf.resize(m_end + kPiece);
            size_t got = std::fread(m_buf.data() + m_end, 1, kPiece, m_file);
            if (got == 0) return false;
            m_end += got;
        }
        return true;
    }
    // Forgets everything before the read position.
    void Drop() {
        if (m_pos > kPiece) {
            std::memmove(m_buf.data(), m_buf.data() + m_pos, m_end - m_pos);
            m_end -= m_pos;
            m_pos = 0;
        }
    }
    std::vector<uint8_t> m_buf;
    size_t m_pos = 0, m_end = 0;

private:
    FILE* m_file;
};

// Access units of an H.264 or H.265 Annex B file: a new one starts at a
// parameter set, delimiter or SEI after a picture's slices, or at a slice
// that opens a picture.
class CAccessUnitReader {
public:
    CAccessUnitReader(const std::string& path, bool hevc) : m_in(path), m_hevc(hevc) {}
    bool ok() const { return m_in.ok(); }

    bool Next(std::vector<uint8_t>* unit) {
        m_in.Drop();
        const size_t start = m_in.m_pos;
        size_t scan = start;  // where the next start code may begin
        bool sawPicture = false;
        for (;;) {
            if (!m_in.Have(scan - m_in.m_pos + 6)) {
                if (m_in.m_end <= start) return false;
                unit->assign(m_in.m_buf.begin() + static_cast<std::ptrdiff_t>(start),
                             m_in.m_buf.begin() + static_cast<std::ptrdiff_t>(m_in.m_end));
                m_in.m_pos = m_in.m_end;
                return true;
            }
            const uint8_t* b = m_in.m_buf.data();
            const void* one = std::memchr(b + scan + 2, 1, m_in.m_end - scan - 2);
            if (!one) {
                // Keep the last bytes: a start code may straddle the piece.
                scan = m_in.m_end - 2;
                continue;
            }
            size_t at = static_cast<size_t>(static_cast<const uint8_t*>(one) - b) - 2;
            if (b[at] != 0 || b[at + 1] != 0) {
                scan = at + 1;
                continue;
            }
            scan = at;
            if (!m_in.Have(scan - m_in.m_pos + 6)) continue;
            b = m_in.m_buf.data();
            const uint8_t* h = b + scan + 3;
            size_t nalStart = (scan > start && b[scan - 1] == 0) ? scan - 1 : scan;
            bool picture, opens, starter;
            if (m_hevc) {
                int type = (h[0] >> 1) & 63;
                picture = type < 32;
                opens = picture && (h[2] & 0x80);
                starter = (type >= 32 && type <= 35) || type == 39;
            } else {
                int type = h[0] & 31;
                picture = type == 1 || type == 5;
                opens = picture && (h[1] & 0x80);
                starter = type == 6 || type == 7 || type == 8 || type == 9;
            }
            if (sawPicture && (starter || opens)) {
                unit->assign(m_in.m_buf.begin() + static_cast<std::ptrdiff_t>(start),
                             m_in.m_buf.begin() + static_cast<std::ptrdiff_t>(nalStart));
                m_in.m_pos = nalStart;
                return true;
            }
            sawPicture = sawPicture || picture;
            scan += 3;
        }
    }

private:
    CFileWindow m_in;
    bool m_hevc;
};

// ADTS frames of an AAC file, or fixed pieces of a G.711 file.
class CAudioReader {
public:
    CAudioReader(const std::string& path, bool adts, size_t piece)
        : m_in(path), m_adts(adts), m_piece(piece) {}
    bool ok() const { return m_in.ok(); }
    bool Next(std::vector<uint8_t>* frame) {
        m_in.Drop();
        size_t n = m_piece;
        if (m_adts) {
            if (!m_in.Have(7)) return false;
            Mp4::AdtsHeader h;
            if (Mp4::ParseAdtsHeader(&m_in.m_buf[m_in.m_pos], 7, &h) != 0 || h.aacFrameLength < 7)
                return false;
            n = h.aacFrameLength;
        }
        if (!m_in.Have(n)) {
            n = m_in.m_end - m_in.m_pos;
            if (n == 0 || m_adts) return false;
        }
        auto at = m_in.m_buf.begin() + static_cast<std::ptrdiff_t>(m_in.m_pos);
        frame->assign(at, at + static_cast<std::ptrdiff_t>(n));
        m_in.m_pos += n;
        return true;
    }

private:
    CFileWindow m_in;
    bool m_adts;
    size_t m_piece;
};

struct Options {
    std::string video, audio;  // paths; empty: no such track
    bool hevc = false;
    int width = 640, height = 360;
    double fps = 25;
    bool alaw = false;
    int rate = 16000, channels = 1;
    uint32_t flags = 2;
    int64_t estimateMs = 0;  // with flag 0x02: EstimateMovieSize (0: not called)
    bool cut = false;        // stop before Close, as a power loss would
    std::string userData;
    // Profile mode with this movie text (empty: off).
    std::string profileText;
    // The boxes other recorders put in the movie box: AIPEC and Kodak user
    // data, Sanyo user data (from userData) and the SD-video boxes.
    bool makers = false;
};

struct Result {
    int code = 0;  // first failing packer code, 0 when all went well
    std::string step;
    int videoSamples = 0, audioSamples = 0, skipped = 0;
    double closeSeconds = 0;  // wall time of Close
};

// Writes path through a fresh packer. The analyser sees every H.264 unit
// and its IDR answer is the sync flag, as in the recording manager.
inline Result Write(const Options& o, const std::string& path) {
    Result r;
    auto fail = [&r](int code, const char* step) {
        if (code != 0 && r.code == 0) {
            r.code = code;
            r.step = step;
        }
        return code != 0;
    };
    const bool profile = !o.profileText.empty();
    Mp4::CMP4MFPacker packer(profile ? 1 : 0, profile ? o.profileText.data() : nullptr,
                             static_cast<int>(o.profileText.size()), 0, o.flags);
    Mp4::VideoParamRecord video;
    video.codecId = o.hevc ? 20 : 2;
    video.width = o.width;
    video.height = o.height;
    video.unused3 = 1000;
    Mp4::AudioParamRecord audio;
    audio.codecId = o.alaw ? 19 : 4;
    audio.channels = o.channels;
    audio.sampleRate = o.rate;
    audio.bitsPerSample = 16;
    const bool hasVideo = !o.video.empty(), hasAudio = !o.audio.empty();
    if ((o.flags & 2) && o.estimateMs > 0)
        packer.EstimateMovieSize(o.estimateMs, hasVideo, &video, hasAudio, &audio);
    if (fail(packer.Open(path.c_str()), "Open")) return r;
    if (hasAudio && fail(packer.SetAudioParam(&audio), "SetAudioParam")) return r;
    if (hasVideo && fail(packer.SetVideoParam(&video), "SetVideoParam")) return r;
    if (o.makers) {
        // The maker boxes are laid out from the user data given before them.
        if (!o.userData.empty())
            packer.SetUserData(reinterpret_cast<const uint8_t*>(o.userData.data()),
                               static_cast<int>(o.userData.size()));
        const uint8_t model[] = {'D', 'S', 'C', '-', '1'};
        packer.SetUserData2(model, sizeof model);
        Mp4::SdVideoInformation info;
        info.first = "pelux";
        info.second = "cam";
        info.version = 2.0;
        // The movie header comes last: the movie box keeps the latest first.
        if (fail(packer.AddSdProfile(1, &info), "AddSdProfile") ||
            fail(packer.AddSanyoUserData(7, 0x11, 0x22, 6.9f), "AddSanyoUserData") ||
            fail(packer.AddMovieHeaderBoxes(1, o.width, o.height, static_cast<float>(o.fps), 1),
                 "AddMovieHeaderBoxes"))
            return r;
    } else if (fail(packer.AddMovieHeaderBoxes(0, 0, 0, 0, 0), "AddMovieHeaderBoxes")) {
        return r;
    }
    if (!o.makers && !o.userData.empty())
        packer.SetUserData(reinterpret_cast<const uint8_t*>(o.userData.data()),
                           static_cast<int>(o.userData.size()));
    if (profile && fail(packer.PatchProfile(), "PatchProfile")) return r;

    CAccessUnitReader units(o.video, o.hevc);
    CAudioReader frames(o.audio, !o.alaw, o.alaw ? static_cast<size_t>(o.rate / 25) : 0);
    Mp4::AnalyserContext analyser;
    std::vector<uint8_t> unit, frame;
    bool moreVideo = hasVideo && units.Next(&unit);
    bool moreAudio = hasAudio && frames.Next(&frame);
    const double frameMs = 1000.0 / o.fps;
    const double audioMs = o.alaw ? 40.0 : 1024.0 * 1000.0 / o.rate;
    while (moreVideo || moreAudio) {
        double videoAt = r.videoSamples * frameMs;
        double audioAt = r.audioSamples * audioMs;
        if (moreVideo && (!moreAudio || videoAt <= audioAt)) {
            int length = static_cast<int>(unit.size());
            int type = o.hevc ? 0 : Mp4::AnalyseAccessUnit(&analyser, unit.data(), &length, 0);
            double start = static_cast<double>(static_cast<int64_t>(videoAt * 10000));
            double end = static_cast<double>(static_cast<int64_t>((videoAt + 33) * 10000));
            if (type == -1) {
                ++r.skipped;
            } else if (fail(packer.WriteVideoSample(unit.data(), length, type != 5, start, end),
                            "WriteVideoSample")) {
                return r;
            }
            ++r.videoSamples;
            moreVideo = units.Next(&unit);
        } else {
            double at = static_cast<double>(static_cast<int64_t>(audioAt * 10000));
            if (fail(packer.WriteAudioSample(frame.data(), static_cast<int>(frame.size()), at),
                     "WriteAudioSample"))
                return r;
            ++r.audioSamples;
            moreAudio = frames.Next(&frame);
        }
    }
    if (o.cut) {
        packer.CloseFile();
        return r;
    }
    auto closing = std::chrono::steady_clock::now();
    fail(packer.Close(), "Close");
    r.closeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
    return r;
}

}  // namespace Mp4Feed
