// MP4 recording through the recorder's interface and the recording
// manager: file names and rotation, sound tracks, failure counting, pts
// wrap, durable checkpoints and their recovery, the interleaving caches.
// ffprobe and ffmpeg read every file written.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mp4/Mp4Cache.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_mp4_folders.h"
#include "private/mainprocess/sdcard/sdcard_mp4_manager.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/sdcard/sdcard_test_card.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/peer_command.h"
#include "tests/support/test_board.h"

namespace {

// 2024-03-02 10:07:30 UTC.
constexpr int64_t kMp4T0 = 1709374050000LL;
const std::string kMp4Hour = "/mnt/sdcard/dev1/mp4/2024-03-02/10";

struct Mp4Clip {
    std::string bytes;
    std::vector<TestSupport::MediaUnit> units;
};

const Mp4Clip& Mp4Source() {
    static Mp4Clip clip{TestSupport::MediaFixtureData("h264_640x360.h264"),
                        TestSupport::MediaIndex("h264_640x360.h264.index")};
    return clip;
}

std::string Mp4Probe(const std::string& boardPath, const std::vector<std::string>& what) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    argv.insert(argv.end(), what.begin(), what.end());
    argv.push_back(TestSupport::BoardFile(boardPath));
    return TestSupport::RunPeer(argv).output;
}

// ffprobe's streams of a file, one line each: codec name, kind, for sound
// its rate and channels, and the packets read. Asked once for the bytes
// the file holds: the cases ask for its streams and for their packets.
std::string Mp4StreamLines(const std::string& path) {
    static std::map<std::string, std::string> seen;  // the file's bytes -> ffprobe's lines
    std::ifstream in(TestSupport::BoardFile(path), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto found = seen.find(bytes);
    if (found == seen.end()) {
        found = seen.emplace(bytes, Mp4Probe(path, {"-count_packets", "-show_entries",
                                                    "stream=codec_type,codec_name,sample_rate,channels,"
                                                    "nb_read_packets",
                                                    "-of", "csv=p=0"}))
                    .first;
    }
    return found->second;
}

// The packets of the file's first stream of a kind ("v", "a"); -1 without one.
int Mp4Frames(const std::string& path, const char* stream = "v") {
    const std::string kind = std::string(stream) == "a" ? ",audio," : ",video,";
    std::istringstream lines(Mp4StreamLines(path));
    for (std::string line; std::getline(lines, line);) {
        if (line.find(kind) != std::string::npos) return std::atoi(line.substr(line.rfind(',') + 1).c_str());
    }
    return -1;
}

// The streams as "codec,kind[,rate,channels]" lines.
std::string Mp4Streams(const std::string& path) {
    std::istringstream lines(Mp4StreamLines(path));
    std::string out;
    for (std::string line; std::getline(lines, line);) out += line.substr(0, line.rfind(',')) + "\n";
    return out;
}

// One decoding thread: more give the same frames and only cost processor
// time in waiting on each other.
bool Mp4DecodesClean(const std::string& path) {
    return TestSupport::RunPeer({"ffmpeg", "-v", "error", "-nostdin", "-xerror", "-threads", "1", "-i",
                                 TestSupport::BoardFile(path), "-f", "null", "-"})
               .status == 0;
}

bool Mp4FirstFrameKey(const std::string& path) {
    const std::string out = Mp4Probe(path, {"-select_streams", "v", "-read_intervals", "%+#1", "-show_entries",
                                            "frame=key_frame", "-of", "csv=p=0"});
    return out.compare(0, 1, "1") == 0;
}

std::vector<std::string> Mp4Names(const std::string& folder = kMp4Hour) {
    std::vector<std::string> names;
    SDCardListFolder(folder, &names);
    std::sort(names.begin(), names.end());
    return names;
}

class SDCardMp4Test : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    TestSupport::CRecordingCloudSession m_cloud;
    const CloudSessionFace m_cloudFace{m_cloud.Face()};
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;
    // The recorder the functions work on.
    CSDCardRecorder m_recorder{&m_cloudFace};

    void SetUp() override {
        ASSERT_FALSE(Mp4Source().units.empty()) << "no H.264 fixture";
        SDCardTest::FreshCardInUtc();
        SDCardSetRecordPath(&m_recorder, "/mnt/sdcard/dev1");
        m_recorder.Manager().SetRecordParams(4, 60, 50, 10);
        m_cloud.Reset();
        SDCardStart(&m_recorder, 0, 1);
    }
    void TearDown() override { SDCardStop(&m_recorder); }

    // One frame through the recorder's interface; the clock follows the video.
    int Video(SDCardWriterHandle* w, size_t i, uint32_t ptsBase = 1000) {
        const auto& u = Mp4Source().units[i % Mp4Source().units.size()];
        const int64_t at = static_cast<int64_t>(i) * frameMs_;
        const int64_t now = Board::Clock::WallMs() - kMp4T0 - shiftMs_;
        if (at > now) Board::Clock::Advance((at - now) * 1000);
        MediaFrameHeader f{};
        f.mediaType = kMediaFrameVideo;
        f.frameType = u.key ? 'I' : 'P';
        f.codec = 1;
        f.codecParam1 = 640;
        f.codecParam2 = 360;
        f.timeMs = static_cast<uint64_t>(kMp4T0 + shiftMs_ + at);
        f.timeStamp = ptsBase + static_cast<uint32_t>(at);
        f.data = reinterpret_cast<uint8_t*>(const_cast<char*>(Mp4Source().bytes.data() + u.offset));
        f.length = u.size;
        return SDCardWriteData(&m_recorder, w, &f);
    }

    int Audio(SDCardWriterHandle* w, size_t i, uint8_t codec = 6, uint32_t ptsBase = 1000) {
        audio_.assign(static_cast<size_t>(8 * frameMs_), 0x55);
        MediaFrameHeader f{};
        f.mediaType = kMediaFrameAudio;
        f.frameType = 1;
        f.codec = codec;
        f.codecParam1 = 8000;
        f.codecParam2 = 16;
        f.timeMs = static_cast<uint64_t>(kMp4T0 + shiftMs_ + static_cast<int64_t>(i) * frameMs_);
        f.timeStamp = ptsBase + static_cast<uint32_t>(i * frameMs_);
        f.data = audio_.data();
        f.length = static_cast<uint32_t>(audio_.size());
        return SDCardWriteData(&m_recorder, w, &f);
    }

    // n pictures and, with a codec, a sound frame of the same length beside each.
    void Record(SDCardWriterHandle* w, size_t from, size_t n, uint8_t audioCodec, uint32_t ptsBase = 1000) {
        for (size_t i = from; i < from + n; ++i) {
            if (audioCodec) { ASSERT_EQ(0, Audio(w, i, audioCodec, ptsBase)); }
            ASSERT_EQ(0, Video(w, i, ptsBase));
        }
    }

    Board::Clock::ManualScope clock_{1000000000LL, kMp4T0 * 1000};
    std::vector<uint8_t> audio_;
    // Picture interval; the clip has a key frame every 25 pictures.
    int frameMs_ = 40;
    // How far the wall clock was set from the pictures' own time line.
    int64_t shiftMs_ = 0;
};

// Descriptors the process holds.
size_t Mp4OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 0;
    size_t n = 0;
    while (::readdir(dir)) ++n;
    ::closedir(dir);
    return n;
}

// 1 s GOP at 25 fps and 4 s files: each file closes at the key frame 5 s
// after it opened, so three files start in minute 07.
TEST_F(SDCardMp4Test, FilesRotateOnKeyFramesAndKeepTheirMinute) {
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    Record(w, 0, 26, 6);
    EXPECT_EQ((std::vector<std::string>{"07.mp4.tmp"}), Mp4Names());
    EXPECT_TRUE(m_recorder.Manager().Mp4Folders().IsOpen(kMp4Hour + "/07.mp4.tmp"));
    Record(w, 26, 274, 6);
    EXPECT_EQ(0, SDCardStopWriteData(&m_recorder, w, 0));
    const std::vector<std::string> names{"07.mp4", "07_1.mp4", "07_2.mp4"};
    ASSERT_EQ(names, Mp4Names());
    const int want[] = {125, 125, 50};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string path = kMp4Hour + "/" + names[i];
        EXPECT_EQ(want[i], Mp4Frames(path));
        EXPECT_TRUE(Mp4FirstFrameKey(path));
        EXPECT_EQ("h264,video\npcm_alaw,audio,8000,1\n", Mp4Streams(path));
        EXPECT_TRUE(Mp4DecodesClean(path));
        EXPECT_FALSE(m_recorder.Manager().Mp4Folders().IsOpen(path + ".tmp"));
    }
}

// mp4Dur 60 and a key frame every 2 s: the key frame exactly 60 s after the
// opening one stays in the file, the next one opens a file of its own minute.
TEST_F(SDCardMp4Test, AFileClosesAtTheFirstKeyFramePastItsDuration) {
    m_recorder.Manager().SetRecordParams(60, 0, 0, 0);
    frameMs_ = 80;
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    Record(w, 0, 800, 6);
    EXPECT_EQ(0, SDCardStopWriteData(&m_recorder, w, 0));
    ASSERT_EQ((std::vector<std::string>{"07.mp4", "08.mp4"}), Mp4Names());
    EXPECT_EQ(31 * 25, Mp4Frames(kMp4Hour + "/07.mp4"));
    EXPECT_EQ(25, Mp4Frames(kMp4Hour + "/08.mp4"));
    EXPECT_TRUE(Mp4FirstFrameKey(kMp4Hour + "/08.mp4"));
}

// Each recording starts its parameters anew: a second one in the same
// minute gets its own file with both tracks, and the first stays whole.
TEST_F(SDCardMp4Test, ASecondRecordingOfTheMinuteKeepsTheFirst) {
    for (size_t from : {0, 50}) {
        SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
        ASSERT_NE(nullptr, w);
        Record(w, from, 50, 6);
        EXPECT_EQ(0, SDCardStopWriteData(&m_recorder, w, 0));
    }
    ASSERT_EQ((std::vector<std::string>{"07.mp4", "07_1.mp4"}), Mp4Names());
    for (const char* name : {"07.mp4", "07_1.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = kMp4Hour + "/" + name;
        EXPECT_EQ(50, Mp4Frames(path));
        EXPECT_EQ("h264,video\npcm_alaw,audio,8000,1\n", Mp4Streams(path));
        EXPECT_TRUE(Mp4DecodesClean(path));
    }
}

TEST_F(SDCardMp4Test, SoundTracksByCodec) {
    struct Row {
        const char* name;
        uint8_t codec;  // 0: no sound at all
        const char* streams;
    } rows[] = {
        {"A-law", 6, "h264,video\npcm_alaw,audio,8000,1\n"},
        {"mu-law refused", 7, "h264,video\n"},
        {"G.726 refused", 5, "h264,video\n"},
        {"no sound", 0, "h264,video\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SDCardTest::FreshCardInUtc();
        SDCardSetRecordPath(&m_recorder, "/mnt/sdcard/dev1");
        Board::Clock::SetWallUs(kMp4T0 * 1000);
        SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
        ASSERT_NE(nullptr, w);
        Record(w, 0, 60, row.codec);
        SDCardStopWriteData(&m_recorder, w, 0);
        ASSERT_EQ((std::vector<std::string>{"07.mp4"}), Mp4Names());
        const std::string path = kMp4Hour + "/07.mp4";
        EXPECT_EQ(row.streams, Mp4Streams(path));
        // Without sound the file waits for the second key frame.
        EXPECT_EQ(row.codec == 6 ? 60 : row.codec == 0 ? 35 : 60, Mp4Frames(path));
        EXPECT_TRUE(Mp4DecodesClean(path));
    }
}

// Sound that starts after a video-only file opened joins at the next file;
// until then its frames are dropped.
TEST_F(SDCardMp4Test, SoundSetLaterJoinsTheNextFile) {
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    Record(w, 0, 60, 0);
    Record(w, 60, 200, 6);
    SDCardStopWriteData(&m_recorder, w, 0);
    ASSERT_EQ((std::vector<std::string>{"07.mp4", "07_1.mp4"}), Mp4Names());
    EXPECT_EQ("h264,video\n", Mp4Streams(kMp4Hour + "/07.mp4"));
    EXPECT_EQ("h264,video\npcm_alaw,audio,8000,1\n", Mp4Streams(kMp4Hour + "/07_1.mp4"));
    EXPECT_TRUE(Mp4DecodesClean(kMp4Hour + "/07.mp4"));
    EXPECT_TRUE(Mp4DecodesClean(kMp4Hour + "/07_1.mp4"));
}

TEST_F(SDCardMp4Test, SoundBeforeTheFirstKeyFrameIsIgnored) {
    Mp4MuxManager manager(Mp4MuxLinks{});
    const Mp4MuxAudioParam audio{1, SDCardCodecTagWord(6), 1, 8000, 16};
    ASSERT_EQ(1, manager.SetAudioParam(&audio));
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(1, manager.WriteAudio(bytes, 4, 0, 33));
    EXPECT_EQ("", manager.CurrentPath());
    const Mp4MuxVideoParam mjpeg{1, 0x6A706567, 640, 360};
    EXPECT_EQ(0, manager.SetVideoParam(&mjpeg));
    const Mp4MuxAudioParam mulaw{1, SDCardCodecTagWord(7), 1, 8000, 16};
    EXPECT_EQ(0, manager.SetAudioParam(&mulaw));
    const Mp4MuxAudioParam unset{0, SDCardCodecTagWord(7), 1, 8000, 16};
    EXPECT_EQ(1, manager.SetAudioParam(&unset));
}

TEST_F(SDCardMp4Test, FailedKeyFramesCountUntilTheStatusTurns) {
    SDCardStop(&m_recorder);
    EXPECT_EQ(-1, Video(nullptr, 0));
    SDCardStart(&m_recorder, 0, 1);
    // The root cannot hold folders: every file open fails.
    std::ofstream(TestSupport::BoardFile("/mnt/sdcard/blocked")) << "x";
    Mp4MuxLinks links;
    links.root = "/mnt/sdcard/blocked/mp4";
    SDCardWriterHandle* w = SDCardStartWriteMp4(&m_recorder, links);
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(0, Audio(w, 0));
    // Pictures between key frames fail too, but do not count.
    for (int k = 0; k < 61; ++k) {
        ASSERT_EQ(0, Video(w, 25 * static_cast<size_t>(k))) << k;
        if (k < 60) { ASSERT_EQ(0, Video(w, 25 * static_cast<size_t>(k) + 1)) << k; }
    }
    EXPECT_EQ(kSDCardRunning, SDCardGetStatus(&m_recorder));
    EXPECT_EQ(-1, Video(w, 25 * 60 + 1));
    EXPECT_EQ(kSDCardFailed, SDCardGetStatus(&m_recorder));
    EXPECT_EQ(0, SDCardStopWriteData(&m_recorder, w, 0));
}

// A file that cannot be opened (here the hour folder's name is taken) is
// tried again at the next key frame.
TEST_F(SDCardMp4Test, AFailedOpenIsTriedAgainAtTheNextKeyFrame) {
    SDCardMakeFolder("/mnt/sdcard/dev1/mp4");
    SDCardMakeFolder("/mnt/sdcard/dev1/mp4/2024-03-02");
    std::ofstream(TestSupport::BoardFile(kMp4Hour)) << "x";
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    Record(w, 0, 25, 6);
    std::remove(TestSupport::BoardFile(kMp4Hour).c_str());
    Record(w, 25, 50, 6);
    EXPECT_EQ(0, SDCardStopWriteData(&m_recorder, w, 0));
    ASSERT_EQ((std::vector<std::string>{"07.mp4"}), Mp4Names());
    EXPECT_EQ(50, Mp4Frames(kMp4Hour + "/07.mp4"));
    EXPECT_TRUE(Mp4DecodesClean(kMp4Hour + "/07.mp4"));
}

// The wall clock set back an hour: files still close at their age on the
// monotonic clock, the open one keeps its checkpoints at every key frame,
// and those opened after the step go to the hour it shows.
TEST_F(SDCardMp4Test, AClockSetBackStillClosesFilesAtTheirAge) {
    std::map<std::string, int> checkpoints;
    Mp4MuxLinks links;
    links.point = [&](const char* point, const std::string& path) {
        if (std::string(point) == "checkpoint header") ++checkpoints[path];
    };
    SDCardWriterHandle* w = SDCardStartWriteMp4(&m_recorder, links);
    ASSERT_NE(nullptr, w);
    Record(w, 0, 50, 6);
    const int before = checkpoints[kMp4Hour + "/07.mp4.tmp"];
    shiftMs_ = -3600000;
    Board::Clock::SetWallUs(Board::Clock::WallUs() - 3600000000LL);
    Record(w, 50, 250, 6);
    EXPECT_EQ(0, SDCardStopWriteData(&m_recorder, w, 0));
    // Key frames 50, 75 and 100 came after the step.
    EXPECT_EQ(before + 3, checkpoints[kMp4Hour + "/07.mp4.tmp"]);
    ASSERT_EQ((std::vector<std::string>{"07.mp4"}), Mp4Names());
    EXPECT_EQ(125, Mp4Frames(kMp4Hour + "/07.mp4"));
    const std::string earlier = "/mnt/sdcard/dev1/mp4/2024-03-02/09";
    ASSERT_EQ((std::vector<std::string>{"07.mp4", "07_1.mp4"}), Mp4Names(earlier));
    EXPECT_EQ(125, Mp4Frames(earlier + "/07.mp4"));
    EXPECT_EQ(50, Mp4Frames(earlier + "/07_1.mp4"));
    for (const std::string& path : {kMp4Hour + "/07.mp4", earlier + "/07.mp4", earlier + "/07_1.mp4"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(Mp4FirstFrameKey(path));
        EXPECT_TRUE(Mp4DecodesClean(path));
    }
}

// A card that takes the file's first bytes but not its reserved room: each
// key frame's open fails half way, and leaves neither a file nor a
// descriptor behind.
TEST_F(SDCardMp4Test, AnOpenThatFailsHalfWayLeavesNoFileAndNoDescriptor) {
    const size_t descriptors = Mp4OpenDescriptors();
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    {
        SDCardTest::FileSizeLimit limit(1000);
        Record(w, 0, 100, 6);  // four key frames, four opens
        EXPECT_EQ(descriptors, Mp4OpenDescriptors());
        EXPECT_EQ(std::vector<std::string>{}, Mp4Names());
    }
    Record(w, 100, 50, 6);
    EXPECT_EQ(0, SDCardStopWriteData(&m_recorder, w, 0));
    ASSERT_EQ((std::vector<std::string>{"07.mp4"}), Mp4Names());
    EXPECT_EQ(50, Mp4Frames(kMp4Hour + "/07.mp4"));
    EXPECT_EQ(descriptors, Mp4OpenDescriptors());
}

// The movie box cannot be written at the close (the card took no more):
// the file is not named finished, and with no checkpoint in it nothing of it
// is kept.
TEST_F(SDCardMp4Test, AFileWhoseCloseFailsIsNotNamedFinished) {
    Mp4MuxLinks links;
    links.checkpoints = false;
    SDCardWriterHandle* w = SDCardStartWriteMp4(&m_recorder, links);
    ASSERT_NE(nullptr, w);
    Record(w, 0, 60, 6);
    const std::string open = kMp4Hour + "/07.mp4.tmp";
    struct stat st {};
    ASSERT_EQ(0, ::stat(TestSupport::BoardFile(open).c_str(), &st));
    {
        SDCardTest::FileSizeLimit limit(static_cast<rlim_t>(st.st_size));
        EXPECT_EQ(0, SDCardStopWriteData(&m_recorder, w, 0));
    }
    EXPECT_EQ(std::vector<std::string>{}, Mp4Names());
    EXPECT_FALSE(m_recorder.Manager().Mp4Folders().IsOpen(open));
}

TEST_F(SDCardMp4Test, MutedALawIsRecordedAsSilence) {
    StreamParam muted{};
    muted.bMute = 1;
    m_cloud.SetStreamParam(muted);
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    Record(w, 0, 30, 6);
    SDCardStopWriteData(&m_recorder, w, 0);
    const auto out = TestSupport::RunPeer({"ffmpeg", "-v", "error", "-nostdin", "-i",
                                           TestSupport::BoardFile(kMp4Hour + "/07.mp4"), "-map", "0:a",
                                           "-c", "copy", "-f", "alaw", "-"});
    ASSERT_EQ(0, out.status);
    ASSERT_FALSE(out.output.empty());
    EXPECT_EQ(std::string(out.output.size(), '\xD5'), out.output);
}

// The writer keeps its kind: a format change while it lives sends its
// frames and its stop where it began.
TEST_F(SDCardMp4Test, FormatChangeWithAWriterAlive) {
    SDCardStart(&m_recorder, 0, 2);
    SDCardWriterHandle* raw = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, raw);
    SDCardStart(&m_recorder, 0, 1);
    EXPECT_EQ(0, Video(raw, 0));
    EXPECT_EQ(0, SDCardStopWriteData(&m_recorder, raw, 0));
    SDCardWriterHandle* mp4 = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, mp4);
    Record(mp4, 0, 30, 6);
    SDCardStart(&m_recorder, 0, 2);
    EXPECT_EQ(0, Video(mp4, 30));
    EXPECT_EQ(0, SDCardStopWriteData(&m_recorder, mp4, 0));
    EXPECT_EQ((std::vector<std::string>{"07.mp4"}), Mp4Names());
    EXPECT_EQ(31, Mp4Frames(kMp4Hour + "/07.mp4"));
}

// Pts crossing 2^32 inside a file loses nothing and runs on.
TEST_F(SDCardMp4Test, PtsWrapInsideAFile) {
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    const uint32_t base = 0xFFFFFFFFu - 1500;
    Record(w, 0, 100, 6, base);
    SDCardStopWriteData(&m_recorder, w, 0);
    const std::string path = kMp4Hour + "/07.mp4";
    EXPECT_EQ(100, Mp4Frames(path));
    const std::string duration = Mp4Probe(path, {"-select_streams", "v", "-show_entries", "stream=duration",
                                                 "-of", "csv=p=0"});
    EXPECT_NEAR(4.0, std::atof(duration.c_str()), 0.041);
    // Every picture 40 ms after the one before, across the wrap too.
    std::istringstream times(Mp4Probe(path, {"-select_streams", "v", "-show_entries", "packet=pts_time", "-of",
                                             "csv=p=0"}));
    std::vector<double> pts;
    for (double t; times >> t;) pts.push_back(t);
    ASSERT_EQ(100u, pts.size());
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_NEAR(0.04, pts[i] - pts[i - 1], 0.0015) << i;
    EXPECT_TRUE(Mp4DecodesClean(path));
}

// What a kill leaves at each crash point: a copy of the file taken there
// plays to the last finished checkpoint, and recovery names it; without
// one it is removed.
TEST_F(SDCardMp4Test, CrashLeavesThePlayableLastCheckpoint) {
    struct Snapshot {
        std::string point;
        std::string copy;
        int frames;  // of the last finished checkpoint; 0: none
    };
    std::vector<Snapshot> snaps;
    int written = 0, pending = 0, done = 0;
    int sampleSnaps = 0;
    Mp4MuxLinks links;
    links.point = [&](const char* point, const std::string& path) {
        if (pending) {
            done = pending;
            pending = 0;
        }
        const std::string name = point;
        if (name == "sample" && (written % 13 != 0 || ++sampleSnaps > 6)) return;
        std::ifstream in(TestSupport::BoardFile(path), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        char copy[64];
        std::snprintf(copy, sizeof copy, "/mnt/sdcard/dev1/mp4/2000-01-01/00/%02d.mp4.tmp",
                      static_cast<int>(snaps.size()));
        std::ofstream(TestSupport::BoardFile(copy), std::ios::binary) << bytes;
        snaps.push_back({name, copy, done});
        if (name == "checkpoint header") pending = written;
    };
    SDCardMakeFolder("/mnt/sdcard/dev1/mp4/2000-01-01");
    SDCardMakeFolder("/mnt/sdcard/dev1/mp4/2000-01-01/00");
    SDCardWriterHandle* w = SDCardStartWriteMp4(&m_recorder, links);
    ASSERT_NE(nullptr, w);
    for (size_t i = 0; i < 110; ++i) {
        ASSERT_EQ(0, Audio(w, i));
        ASSERT_EQ(0, Video(w, i));
        ++written;
    }
    SDCardStopWriteData(&m_recorder, w, 0);
    ASSERT_GE(snaps.size(), 8u);
    std::set<int> kept;
    for (const Snapshot& s : snaps) kept.insert(s.frames);
    EXPECT_EQ((std::set<int>{0, 25, 50, 75, 100}), kept);
    EXPECT_EQ(static_cast<int>(snaps.size()), m_recorder.Manager().RecoverInterruptedRecords() +
                                                  static_cast<int>(std::count_if(snaps.begin(), snaps.end(),
                                                      [](const Snapshot& s) { return s.frames == 0; })));
    for (const Snapshot& s : snaps) {
        SCOPED_TRACE(s.point + " " + s.copy + " frames " + std::to_string(s.frames));
        const std::string named = s.copy.substr(0, s.copy.size() - 4);
        EXPECT_FALSE(cg_file_exists(s.copy.c_str()));
        if (s.frames == 0) {
            EXPECT_FALSE(cg_file_exists(named.c_str()));
            continue;
        }
        ASSERT_TRUE(cg_file_exists(named.c_str()));
        EXPECT_EQ(s.frames, Mp4Frames(named));
        EXPECT_TRUE(Mp4FirstFrameKey(named));
        EXPECT_TRUE(Mp4DecodesClean(named));
    }
    // The recording itself closed whole.
    EXPECT_EQ((std::vector<std::string>{"07.mp4"}), Mp4Names());
    EXPECT_EQ(110, Mp4Frames(kMp4Hour + "/07.mp4"));
}

TEST_F(SDCardMp4Test, RemovalTakesEveryFileOfAMinuteButNeverAnOpenOne) {
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    Record(w, 0, 140, 6);  // 07.mp4 closed, 07_1.mp4.tmp open
    ASSERT_EQ((std::vector<std::string>{"07.mp4", "07_1.mp4.tmp"}), Mp4Names());
    m_recorder.Manager().SetRecordParams(0, 0, 0, 1);
    Mp4RecordRemoveFiles(m_recorder.Manager(), kMp4Hour);
    EXPECT_EQ((std::vector<std::string>{"07.mp4", "07_1.mp4.tmp"}), Mp4Names());
    SDCardStopWriteData(&m_recorder, w, 0);
    std::ofstream(TestSupport::BoardFile(kMp4Hour + "/08.mp4.tmp")) << "x";
    Mp4RecordRemoveFiles(m_recorder.Manager(), kMp4Hour);
    EXPECT_EQ((std::vector<std::string>{"08.mp4.tmp"}), Mp4Names());
}

TEST_F(SDCardMp4Test, AManagerGivenCachesDrainsThemBeforeClosing) {
    Mp4::CCacheBuffer cache;
    Mp4::CSampleIndex index;
    Mp4MuxLinks links;
    links.audioCache = &cache;
    links.audioIndex = &index;
    SDCardWriterHandle* w = SDCardStartWriteMp4(&m_recorder, links);
    ASSERT_NE(nullptr, w);
    Record(w, 0, 50, 6);
    const std::vector<uint8_t> parked(320, 0x2A);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(1, cache.CachePut(parked.data(), 320));
        index.IndexPush(320, 1, (2000 + i * 40) * 10000LL, (2000 + i * 40 + 33) * 10000LL);
    }
    SDCardStopWriteData(&m_recorder, w, 0);
    EXPECT_EQ(0u, index.Count());
    EXPECT_EQ(0u, cache.CacheAvailable());
    const std::string path = kMp4Hour + "/07.mp4";
    // The first sound frame came before the first key frame.
    EXPECT_EQ(54, Mp4Frames(path, "a"));
    EXPECT_TRUE(Mp4DecodesClean(path));
}

TEST(Mp4CacheTest, FramesOverflowAndDrain) {
    std::vector<uint8_t> big(1500000, 1), more(1000000, 2), out(2500000);
    Mp4::CCacheBuffer cache;
    ASSERT_EQ(1, cache.CachePut(big.data(), 1500000));
    ASSERT_EQ(1, cache.CachePut(more.data(), 1000000));
    EXPECT_EQ(2500000u, cache.CacheGet(out.data(), 2500000));
    EXPECT_EQ(1, out[1499999]);
    EXPECT_EQ(2, out[1500000]);
    EXPECT_EQ(0u, cache.CacheAvailable());

    // Past both frames the chain takes the bytes, in order.
    for (uint8_t i = 0; i < 5; ++i) {
        std::vector<uint8_t> piece(1000000, static_cast<uint8_t>(10 + i));
        ASSERT_EQ(1, cache.CachePut(piece.data(), 1000000));
    }
    EXPECT_GE(cache.OverflowChunks(), 1u);
    std::vector<uint8_t> one(1000000);
    for (uint8_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(static_cast<int>(i));
        ASSERT_EQ(1000000u, cache.CacheGet(one.data(), 1000000));
        EXPECT_EQ(10 + i, one.front());
        EXPECT_EQ(10 + i, one.back());
    }
    EXPECT_EQ(0u, cache.OverflowChunks());

    uint8_t five[5] = {1, 2, 3, 4, 5}, ten[10] = {};
    cache.CachePut(five, 5);
    EXPECT_EQ(0u, cache.CacheGet(ten, 10));
    cache.CacheSetDrain();
    EXPECT_EQ(5u, cache.CacheGet(ten, 10));
    EXPECT_EQ(5, ten[4]);

    std::vector<uint8_t> tooBig(2000000, 3);
    EXPECT_EQ(0, cache.CachePut(tooBig.data(), 2000000));
    EXPECT_EQ(0u, cache.CacheAvailable());
    EXPECT_EQ(1, cache.CachePut(tooBig.data(), 1999999));
}

TEST(Mp4CacheTest, IndexList) {
    Mp4::CSampleIndex index;
    int length = 0, nonSync = 0;
    int64_t t1 = 0, t2 = 0;
    EXPECT_EQ(1, index.IndexPeek(&length, &nonSync, &t1, &t2));
    EXPECT_EQ(1u, index.IndexPush(10, 0, 100, 200));
    EXPECT_EQ(2u, index.IndexPush(20, 1, 300, 400));
    EXPECT_EQ(3u, index.IndexPush(30, 1, 500, 600));
    ASSERT_EQ(0, index.IndexPeek(&length, &nonSync, &t1, &t2));
    EXPECT_EQ(10, length);
    EXPECT_EQ(0, nonSync);
    EXPECT_EQ(200, t2);
    index.IndexPop();
    ASSERT_EQ(0, index.IndexPeek(&length, &nonSync, &t1, &t2));
    EXPECT_EQ(20, length);
    index.IndexKeepFirst();
    EXPECT_EQ(1u, index.Count());
    index.IndexClear();
    EXPECT_EQ(1, index.IndexPeek(&length, &nonSync, &t1, &t2));
}

}  // namespace
