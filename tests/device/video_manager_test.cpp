// The video manager on the simulated chip with replaying encoders: what
// reaches the stream sources (checked frame by frame and by ffprobe), the
// compact hand-off, the settings that restart a channel or the pipeline,
// the codec file, the no-video cause on a manual clock, and repeated
// stop/start/restart against a slow consumer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/audio/AudioManager.h"
#include "device/DeviceBox.h"
#include "device/conf/DeviceConfig.h"
#include "device/reboot/ExceptionProc.h"
#include "device/detect/MotionDetect.h"
#include "device/detect/MotionDetectParam.h"
#include "device/video/StreamSource.h"
#include "device/video/VideoEncoder.h"
#include "device/video/VideoInput.h"
#include "device/ptz/IPtz.h"
#include "device/bodydetect/BodyDetect.h"
#include "device/video/VideoManager.h"
#include "plt/psdk_board.h"
#include "plt/psdk_config.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_venc.h"
#include "plt/psdk_video.h"
#include "sim/mi/mi_sys.h"
#include "sim/mi/sim_control.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "bases/bus/StreamNoticeManager.h"
#include "src/stream/MediaPacket.h"
#include "tests/device/device_services.h"
#include "tests/support/test_board.h"
#include "tests/support/clock_pumped.h"
#include "tests/support/eventually.h"
#include "tests/support/thread_count.h"

namespace {

namespace fs = std::filesystem;
using Device::CStreamSource;
using Device::CVideoManager;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

std::string RunText(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string LogText() { return ReadBoardFile("/tmp/device.log"); }

// Frames of one source: the records and the payloads, pulled as a media
// stream would.
struct Pulled {
    std::vector<Stream::StreamInfo> infos;
    std::string bytes;
    std::vector<std::string> payloads;
};

// The wait for each frame only stops a hang: a loaded two-core machine may
// take seconds to hand one over.
constexpr int kFrameWaitMs = 20000;

Pulled Pull(unsigned source, int count, int waitMs = kFrameWaitMs) {
    Pulled out;
    for (int i = 0; i < count; ++i) {
        Base::CPacket frame = CStreamSource::Instance(source)->GetFrame(waitMs);
        if (frame.Empty()) break;
        out.infos.push_back(*Stream::GetStreamInfo(frame));
        std::string payload(reinterpret_cast<const char*>(frame.Data()), static_cast<size_t>(frame.Size()));
        out.bytes += payload;
        out.payloads.push_back(payload);
    }
    return out;
}

// Whether an Annex B access unit holds an IDR slice of the codec.
bool HasIdr(const std::string& au, int codec) {
    for (size_t i = 0; i + 3 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            unsigned char h = static_cast<unsigned char>(au[i + 3]);
            if (codec == Stream::kCodecH264 && (h & 0x1f) == 5) return true;
            if (codec == Stream::kCodecH265) {
                int type = (h >> 1) & 0x3f;
                if (type == 19 || type == 20) return true;
            }
        }
    }
    return false;
}

constexpr uint64_t kBigPtsUs = 1000000000000ULL;

uint64_t CurrentPts() {
    MI_U64 pts = 0;
    MI_SYS_GetCurPts(&pts);
    return pts;
}

// NAL units of an Annex B byte string, start codes dropped.
std::vector<std::string> NalUnits(const std::string& data) {
    std::vector<std::string> units;
    size_t at = 0, begin = std::string::npos;
    while (at + 2 < data.size()) {
        if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
            if (begin != std::string::npos) {
                size_t end = at;
                while (end > begin && data[end - 1] == 0) --end;
                units.push_back(data.substr(begin, end - begin));
            }
            at += 3;
            begin = at;
        } else {
            ++at;
        }
    }
    if (begin != std::string::npos && begin < data.size()) units.push_back(data.substr(begin));
    return units;
}

// The parameter-set units ffmpeg finds at the start of an elementary
// stream file (its own parser, kept apart from ours).
std::vector<std::string> PeerParameterSets(const std::string& file, const char* format, const char* types) {
    std::string out = file + ".ps";
    std::string cmd = std::string("ffmpeg -v error -y -f ") + format + " -i " + file +
                      " -frames:v 1 -c copy -bsf:v filter_units=pass_types=" + types + " -f " + format + " " + out;
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(out, std::ios::binary);
    return NalUnits(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::string Specific(int index) {
    Base::CBuffer out;
    EXPECT_TRUE(Device::CVideoEncoder::Instance()->GetEncodeSpecific(index, out));
    return std::string(reinterpret_cast<const char*>(out.Data()), static_cast<size_t>(out.Size()));
}

class VideoManagerTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(DeviceTest::StartServices());
        // Small clips for the replaying encoders: a key frame every 10
        // pictures, no B pictures.
        fs::create_directories(BoardFile("/sim/media"));
        const std::string src = " -v error -y -f lavfi -i testsrc=size=320x180:rate=25 -t 2 ";
        ASSERT_EQ(0, std::system(("ffmpeg" + src + "-c:v libx264 -g 10 -bf 0 -x264-params scenecut=0:min-keyint=10 -f h264 " +
                                  BoardFile("/sim/media/vm.h264")).c_str()));
        ASSERT_EQ(0, std::system(("ffmpeg" + src + "-c:v libx265 -g 10 -bf 0 -x265-params open-gop=0:scenecut=0:min-keyint=10:log-level=error "
                                  "-f hevc " + BoardFile("/sim/media/vm.h265")).c_str()));
        ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=1 -t 3 -c:v mjpeg "
                                  "-f mjpeg " + BoardFile("/sim/media/vm.mjpeg")).c_str()));
    }

    void SetUp() override {
        SimMi::ClearFailures();
        // The packet road into the stream sources, which the board's product
        // configuration turns off; the hand-off road's tests turn it on.
        WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nCompactBuffer=Off\n");
        Device::CDeviceConfig::Instance().DeviceConfGetUser();
        TestSupport::ReplaceBoardFile("/sim/ctl/sensor", "");
        TestSupport::ReplaceBoardFile("/sim/ctl/encoder",
                     "backend = replay\nreplay.h264 = /sim/media/vm.h264\nreplay.h265 = /sim/media/vm.h265\n"
                     "replay.jpeg = /sim/media/vm.mjpeg\n");
        ::unlink(BoardFile(CVideoManager::kEncodeFile).c_str());
        psdk_params_reset();
        g_psdk_config->sensor_name = "gc2063";
        for (int e : {PSDK_ENTRY_MAIN_SUPER_HIGH, PSDK_ENTRY_MAIN_NORMAL, PSDK_ENTRY_MAIN_LOW, PSDK_ENTRY_SNAPSHOT,
                      PSDK_ENTRY_SECOND}) {
            g_psdk_config->streams[e].width = 320;
            g_psdk_config->streams[e].height = 180;
            if (e != PSDK_ENTRY_SNAPSHOT) g_psdk_config->streams[e].codec = "h264";
        }
        g_psdk_config->streams[PSDK_ENTRY_MAIN_LOW].width = 192;
        g_psdk_config->streams[PSDK_ENTRY_MAIN_LOW].height = 108;
        g_psdk_analysis_config->qr_width = 320;
        g_psdk_analysis_config->qr_height = 180;
        ASSERT_EQ(0, psdk_sys_start());
        for (unsigned s = 0; s < 4; ++s) {
            CStreamSource::Instance(s)->Open();
            while (!CStreamSource::Instance(s)->GetFrame(0).Empty()) {
            }
        }
    }

    void TearDown() override {
        manager_.reset();
        SimMi::ClearFailures();
        psdk_video_stop();
        psdk_sys_stop();
        for (unsigned s = 0; s < 4; ++s) {
            while (!CStreamSource::Instance(s)->GetFrame(0).Empty()) {
            }
        }
    }

    void Init() { ASSERT_EQ(0, psdk_init("/opt/pelux", "/etc/conf", "QN-C21")); }

    CVideoManager& Make(CVideoManager::ThreadMaker makeThread = nullptr) {
        manager_ = std::make_unique<CVideoManager>(makeThread);
        return *manager_;
    }

    std::unique_ptr<CVideoManager> manager_;
};

TEST_F(VideoManagerTest, MainStreamFramesCarryTheirRecordAndDecode) {
    Init();
    CVideoManager& vm = Make();
    ASSERT_TRUE(vm.Start());
    ASSERT_TRUE(vm.IsStarted());
    Pulled got = Pull(0, 30);
    ASSERT_EQ(30u, got.infos.size());
    for (size_t i = 0; i < got.infos.size(); ++i) {
        const Stream::StreamInfo& info = got.infos[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(0, info.streamId);
        EXPECT_EQ(got.payloads[i].size(), info.length);
        EXPECT_EQ(i + 1, info.seq) << "sequence from 1 without gaps";
        EXPECT_EQ(Stream::kMediaVideo, info.format);
        EXPECT_EQ(i == 0 ? 7 : 6, info.flags) << "new-format bit only on the first frame";
        EXPECT_EQ(Stream::kCodecH264, info.codec);
        EXPECT_EQ(HasIdr(got.payloads[i], Stream::kCodecH264) ? 'I' : 'P', info.type);
        // Milliseconds: the replaying encoder paces 25 pictures a second
        // exactly, so every step is 40, or a multiple where a loaded
        // machine let the encoder drop one (microseconds shifted by 10 bits
        // would give 39).
        if (i) {
            const uint64_t step = info.pts - got.infos[i - 1].pts;
            EXPECT_TRUE(step > 0 && step % 40 == 0) << step;
        }
        EXPECT_EQ(0u, info.utcTime);
    }
    EXPECT_EQ('I', got.infos[0].type);

    std::string file = BoardFile("/tmp/vm_main.h264");
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << got.bytes; }
    EXPECT_EQ("h264,320,180\n",
              RunText("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + file));
    EXPECT_EQ("", RunText("ffmpeg -v error -i " + file + " -f null - 2>&1"));
    std::string keys;
    {
        std::istringstream in(RunText("ffprobe -v error -show_entries frame=key_frame -of csv=p=0 " + file));
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) keys += line.substr(0, 1) + "\n";  // side-data columns dropped
    }
    std::string expected;
    for (size_t i = 0; i < got.infos.size(); ++i) expected += got.infos[i].type == 'I' ? "1\n" : "0\n";
    EXPECT_EQ(expected, keys);
    // Key frames every 10 pictures, the first carrying its parameter sets.
    std::vector<size_t> at;
    for (size_t i = 0; i < got.infos.size(); ++i)
        if (got.infos[i].type == 'I') at.push_back(i);
    ASSERT_GE(at.size(), 2u);
    // (The first interval may be shorter: the channel start asks for an IDR.)
    for (size_t i = 2; i < at.size(); ++i) EXPECT_EQ(10u, at[i] - at[i - 1]);
    EXPECT_LE(at[1] - at[0], 10u);
    EXPECT_NE(std::string::npos, got.payloads[0].find(std::string("\0\0\1\x67", 4))) << "SPS in the first frame";
    EXPECT_NE(std::string::npos, got.payloads[0].find(std::string("\0\0\1\x68", 4))) << "PPS in the first frame";
    // The encoder service kept the same parameter sets as ffmpeg finds.
    std::vector<std::string> peer = PeerParameterSets(file, "h264", "7-8");
    ASSERT_EQ(2u, peer.size());
    EXPECT_EQ(peer, NalUnits(Specific(0)));

    // Kept frame: none without an option asking for it; kind 1 only.
    EXPECT_TRUE(vm.GetLastFrame(1).Empty());
    EXPECT_TRUE(vm.Stop());
    EXPECT_FALSE(vm.IsStarted());
}

TEST_F(VideoManagerTest, ChannelThreadsFollowTheConfiguredStreams) {
    struct Case {
        int second;
        bool sourceTwoFed;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE("second stream " + std::to_string(c.second));
        g_psdk_device_caps->second_stream = c.second;
        Init();
        CVideoManager& vm = Make();
        ASSERT_TRUE(vm.Start());
        int valid = -1, codec = -1, width = 0, height = 0;
        ASSERT_TRUE(vm.GetChannelInfo(2, &valid, &codec, &width, &height));
        EXPECT_EQ(c.sourceTwoFed ? 1 : 0, valid);
        EXPECT_FALSE(vm.GetChannelInfo(4, &valid, &codec, &width, &height));
        ASSERT_TRUE(vm.GetChannelInfo(1, &valid, &codec, &width, &height));
        EXPECT_EQ(Stream::kCodecJpeg, codec);

        Pulled two = Pull(2, 3, c.sourceTwoFed ? kFrameWaitMs : 1500);
        EXPECT_EQ(c.sourceTwoFed ? 3u : 0u, two.infos.size());
        for (const auto& info : two.infos) EXPECT_EQ(2, info.streamId);
        Pulled one = Pull(1, 1);
        ASSERT_EQ(1u, one.infos.size());
        EXPECT_EQ(Stream::kCodecJpeg, one.infos[0].codec);
        EXPECT_EQ('I', one.infos[0].type);
        EXPECT_EQ(1, one.infos[0].streamId);
        manager_.reset();
        psdk_video_stop();
        g_psdk_device_caps->second_stream = 0;
    }
}

TEST_F(VideoManagerTest, RichTextKeepsOneChannelOnePictureInFpsAndTheLastFrame) {
    g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].fps = 3;
    g_psdk_device_caps->rich_text = 1;
    TestSupport::ReplaceBoardFile("/sim/ctl/encoder", "backend = live\n");  // live JPEG paced at the channel's rate
    Init();
    CVideoManager& vm = Make();
    ASSERT_TRUE(vm.Start());
    Pulled one = Pull(1, 2);
    ASSERT_EQ(2u, one.infos.size());
    EXPECT_EQ(3u, one.infos[1].seq - one.infos[0].seq) << "one picture in 3 put";
    Base::CPacket kept = vm.GetLastFrame(1);
    ASSERT_FALSE(kept.Empty());
    EXPECT_TRUE(vm.GetLastFrame(0).Empty());
    EXPECT_TRUE(vm.GetLastFrame(2).Empty());
    g_psdk_device_caps->rich_text = 0;
}

std::mutex g_vmCompactLock;
std::vector<Stream::StreamInfo> g_vmCompactInfos;
std::vector<uint64_t> g_vmCompactPts;  // the presentation clock at the hand-off
int VmCompactListener(const Stream::StreamInfo* header, const void* payload, int length) {
    uint64_t now = CurrentPts();
    std::lock_guard<std::mutex> guard(g_vmCompactLock);
    if (header && payload && length > 0 && static_cast<uint32_t>(length) == header->length) {
        g_vmCompactInfos.push_back(*header);
        g_vmCompactPts.push_back(now);
    }
    return 0;
}

TEST_F(VideoManagerTest, CompactModeHandsChannelsZeroAndTwoToTheListener) {
    WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nCompactBuffer=On\n");
    Device::CDeviceConfig::Instance().DeviceConfGetUser();
    g_psdk_device_caps->second_stream = 1;
    Manager::IStreamNoticeManager::Instance()->SetStreamCallback(&VmCompactListener);
    Init();
    ASSERT_EQ(0, MI_SYS_SyncPts(kBigPtsUs));
    CVideoManager& vm = Make();
    ASSERT_TRUE(vm.Start());
    Pulled one = Pull(1, 1);  // channel 1 still takes packets
    EXPECT_EQ(1u, one.infos.size());
    ASSERT_TRUE(TestSupport::Eventually([] {
        std::lock_guard<std::mutex> guard(g_vmCompactLock);
        bool zero = false, two = false;
        for (const auto& i : g_vmCompactInfos) {
            zero = zero || i.streamId == 0;
            two = two || i.streamId == 2;
        }
        return zero && two;
    })) << "listener got no frames";
    vm.Stop();
    Manager::IStreamNoticeManager::Instance()->SetStreamCallback(nullptr);
    EXPECT_EQ(0u, CStreamSource::Instance(0)->QueuedFrames());
    EXPECT_EQ(0u, CStreamSource::Instance(2)->QueuedFrames());
    std::lock_guard<std::mutex> guard(g_vmCompactLock);
    bool firstOf[4] = {true, true, true, true};
    for (size_t n = 0; n < g_vmCompactInfos.size(); ++n) {
        const Stream::StreamInfo& i = g_vmCompactInfos[n];
        EXPECT_NE(1, i.streamId);
        // Microseconds shifted by 10 bits, not milliseconds: the frame was
        // taken at most a second before the hand-off.
        int64_t shifted = static_cast<int64_t>(g_vmCompactPts[n] >> 10);
        EXPECT_LE(static_cast<int64_t>(i.pts), shifted);
        EXPECT_GT(static_cast<int64_t>(i.pts), shifted - 1000);
        EXPECT_EQ(Stream::kCodecH264, i.codec);
        EXPECT_EQ(firstOf[i.streamId] ? 7 : 6, i.flags) << "new-format bit on each channel's first frame";
        firstOf[i.streamId] = false;
    }
    g_vmCompactInfos.clear();
    g_vmCompactPts.clear();
    WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nCompactBuffer=Off\n");
    Device::CDeviceConfig::Instance().DeviceConfGetUser();
    g_psdk_device_caps->second_stream = 0;
}

std::mutex g_vmAlignLock;
int g_vmAlignAudio = 0;
uint64_t g_vmAlignAudioPts = 0;
int g_vmAlignVideo = 0;
uint64_t g_vmAlignVideoPts = 0;  // the compact path's main channel
int VmAlignListener(const Stream::StreamInfo* header, const void*, int) {
    std::lock_guard<std::mutex> guard(g_vmAlignLock);
    if (header->streamId != 0) return 0;
    if (header->format == Stream::kMediaAudio) {
        ++g_vmAlignAudio;
        g_vmAlignAudioPts = header->pts;
    } else {
        ++g_vmAlignVideo;
        g_vmAlignVideoPts = header->pts;
    }
    return 0;
}

// The newest audio stamp after `more` further audio packets.
uint64_t VmNextAudioPts(int more) {
    int until = 0;
    {
        std::lock_guard<std::mutex> guard(g_vmAlignLock);
        until = g_vmAlignAudio + more;
    }
    const bool heard = TestSupport::Eventually([until] {
        std::lock_guard<std::mutex> guard(g_vmAlignLock);
        return g_vmAlignAudio >= until;
    });
    if (!heard) ADD_FAILURE() << "no audio";
    std::lock_guard<std::mutex> guard(g_vmAlignLock);
    return heard ? g_vmAlignAudioPts : 0;
}

TEST_F(VideoManagerTest, MainChannelOfBothPathsAlignsTheAudioStamps) {
    // Audio packets carry microseconds >> 10, packet-path video
    // milliseconds: far from 0 they differ by far more than the window.
    WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nSupportMicphone=On\nAudioEnPcm=On\n");
    Device::CDeviceConfig::Instance().DeviceConfGetUser();
    g_psdk_config->audio_payload = "pcm";
    Manager::IStreamNoticeManager::Instance()->SetStreamCallback(&VmAlignListener);
    Init();
    ASSERT_EQ(0, MI_SYS_SyncPts(kBigPtsUs));
    Device::CAudioManager* audio = Device::CAudioManager::Instance();
    ASSERT_TRUE(audio->Start());
    ASSERT_TRUE(audio->IsStarted());
    const uint64_t unaligned = VmNextAudioPts(1);

    CVideoManager* vm = &Make();
    ASSERT_TRUE(vm->Start());
    Pulled first = Pull(0, 10);
    ASSERT_EQ(10u, first.infos.size());
    uint64_t video = first.infos.back().pts;
    for (Base::CPacket f; !(f = CStreamSource::Instance(0)->GetFrame(0)).Empty();) video = Stream::GetStreamInfo(f)->pts;
    uint64_t aligned = VmNextAudioPts(2);
    EXPECT_GT(video - unaligned, 1000000u) << "the two units really differ here";
    EXPECT_LT(aligned > video ? aligned - video : video - aligned, 1000u) << aligned << " " << video;

    // The compact path's stamps are in the audio unit, which runs behind
    // the packet path's: its video lags the audio by far more than the
    // window. Audio is never pulled back behind what it published: the
    // offset holds and the stamps go on rising.
    const uint64_t offset = audio->Offset();
    manager_.reset();
    WriteBoardFile("/etc/conf/userconfig.ini",
                   "[USERINFO]\nSupportMicphone=On\nAudioEnPcm=On\nCompactBuffer=On\n");
    Device::CDeviceConfig::Instance().DeviceConfGetUser();
    vm = &Make();
    ASSERT_TRUE(vm->Start());
    int from = 0;
    {
        std::lock_guard<std::mutex> guard(g_vmAlignLock);
        from = g_vmAlignVideo;
    }
    EXPECT_TRUE(TestSupport::Eventually([from] {
        std::lock_guard<std::mutex> guard(g_vmAlignLock);
        return g_vmAlignVideo >= from + 10;
    })) << "no compact video";
    const uint64_t held = VmNextAudioPts(2);
    {
        std::lock_guard<std::mutex> guard(g_vmAlignLock);
        video = g_vmAlignVideoPts;
    }
    EXPECT_GT(held, video + 1000) << "the compact path's video lags";
    EXPECT_GT(held, aligned);
    EXPECT_EQ(offset, audio->Offset());
    manager_.reset();
    audio->Stop();
    Manager::IStreamNoticeManager::Instance()->SetStreamCallback(nullptr);
    WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\n");
    Device::CDeviceConfig::Instance().DeviceConfGetUser();
}

TEST_F(VideoManagerTest, QualityAndCodecRestartOnlyTheMainChannel) {
    Init();
    CVideoManager& vm = Make();
    ASSERT_TRUE(vm.Start());
    ASSERT_EQ(1, vm.Quality());
    ASSERT_EQ(1u, Pull(0, 1).infos.size());
    int before = g_psdk_config->main_quality;
    EXPECT_FALSE(vm.SetQualityEx(1)) << "the quality in use changes nothing";
    EXPECT_EQ(before, g_psdk_config->main_quality);

    EXPECT_TRUE(vm.SetQualityEx(0));
    EXPECT_EQ(1, g_psdk_config->main_quality) << "low is platform level 1";
    int width = 0;
    ASSERT_TRUE(vm.GetChannelInfo(0, nullptr, nullptr, &width, nullptr));
    EXPECT_EQ(192, width);
    // The restarted channel starts again with a new-format key frame and a
    // new sequence; channel 1 kept flowing.
    bool restarted = false;
    for (int i = 0; i < 60 && !restarted; ++i) {
        Pulled f = Pull(0, 1);
        ASSERT_EQ(1u, f.infos.size());
        restarted = f.infos[0].seq == 1;
        if (restarted) {
            EXPECT_EQ(7, f.infos[0].flags);
            EXPECT_EQ('I', f.infos[0].type);
        }
    }
    EXPECT_TRUE(restarted);
    EXPECT_EQ(1u, Pull(1, 1).infos.size());

    // A new codec through the stream parameters restarts channel 0 too; the
    // same parameters again change nothing.
    EXPECT_TRUE(vm.SetMainVideoParams(2, 0, 0, 0, 0, 0, 0, 0, 0));
    Pulled f;
    for (int i = 0; i < 60 && (f.infos.empty() || f.infos[0].codec != Stream::kCodecH265); ++i) f = Pull(0, 1);
    ASSERT_EQ(1u, f.infos.size());
    EXPECT_EQ(Stream::kCodecH265, f.infos[0].codec);
    EXPECT_EQ(1u, f.infos[0].seq);
    EXPECT_TRUE(HasIdr(f.payloads[0], Stream::kCodecH265));
    // The stored H.264 sets gave way to the H.265 ones of the new stream.
    std::string file = BoardFile("/tmp/vm_switch.h265");
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << f.bytes; }
    std::vector<std::string> peer = PeerParameterSets(file, "hevc", "32-34");
    ASSERT_EQ(3u, peer.size());
    EXPECT_EQ(peer, NalUnits(Specific(0)));
    size_t mark = LogText().size();
    EXPECT_TRUE(vm.SetMainVideoParams(2, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_NE(std::string::npos, LogText().find("SetMainVideoParams is same\n", mark));
}

TEST_F(VideoManagerTest, EncodeFileSelectsTheCodecAtConstruction) {
    struct Case {
        const char* text;
        int flag;
        const char* codec;
    };
    for (const Case& c : {Case{"H265", 1, "h265"}, Case{"h264\n", 0, "h264"}, Case{"Vp9", 0, "h264"}}) {
        SCOPED_TRACE(c.text);
        g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].codec = "h264";
        WriteBoardFile(CVideoManager::kEncodeFile, c.text);
        CVideoManager vm;
        EXPECT_EQ(c.flag, vm.CodecFlag());
        EXPECT_EQ(c.codec, g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].codec);
    }
}

TEST_F(VideoManagerTest, EncodeChangeWritesTheNameRebootsAndSwitchesTheMainCodec) {
    Init();
    CVideoManager& vm = Make();
    ASSERT_EQ(0, vm.CodecFlag());
    ASSERT_TRUE(vm.Start());
    size_t journal = ReadBoardFile("/sim/journal").size();
    EXPECT_TRUE(vm.SetEncodeChange(0));
    EXPECT_FALSE(fs::exists(BoardFile(CVideoManager::kEncodeFile))) << "the current codec writes nothing";

    // From here the encoders make only the pictures the test lets through,
    // so the source never has to drop a frame for a slow reader and the new
    // stream's first frame waits for the test however busy the machine is.
    SimMi::PicturesOnDemand(true);
    struct OnDemandOff {
        ~OnDemandOff() { SimMi::PicturesOnDemand(false); }
    } onDemandOff;
    EXPECT_TRUE(vm.SetEncodeChange(1));
    EXPECT_EQ("h265", ReadBoardFile(CVideoManager::kEncodeFile));
    std::string journalText = ReadBoardFile("/sim/journal").substr(journal);
    EXPECT_NE(std::string::npos, journalText.find("reboot")) << journalText;
    // The disks are synced (journaled on a board) before the reboot.
    EXPECT_LT(journalText.find("sys sync"), journalText.find("reboot")) << journalText;
    EXPECT_NE(std::string::npos, ReadBoardFile("/etc/conf/reboot_cause.log").find("reboot_by_video_change_encode"));
    EXPECT_EQ(1, vm.CodecFlag());
    EXPECT_TRUE(vm.IsStarted());
    int codec = 0;
    EXPECT_TRUE(vm.GetChannelInfo(0, nullptr, &codec, nullptr, nullptr));
    EXPECT_EQ(Stream::kCodecH265, codec);
    // Frames of the old run may still be queued; the first new one opens
    // the H.265 stream.
    SimMi::ReleasePictures(0, 1);
    Pulled f;
    for (int i = 0; i < 400 && (f.infos.empty() || f.infos[0].codec != Stream::kCodecH265); ++i) {
        f = Pull(0, 1);
        ASSERT_EQ(1u, f.infos.size()) << "no frame after " << i << " old ones";
    }
    EXPECT_EQ(Stream::kCodecH265, f.infos[0].codec);
    EXPECT_EQ(1u, f.infos[0].seq);
    EXPECT_EQ(7, f.infos[0].flags);
    EXPECT_EQ('I', f.infos[0].type);
    EXPECT_TRUE(HasIdr(f.payloads[0], Stream::kCodecH265));
}

// The channel thread reads the clock only when it looks at a failure or
// starts a wait; the clock moves only where the test knows which reading
// the thread takes, so nothing hangs on how soon the thread ran.
TEST_F(VideoManagerTest, NoVideoCauseIsWrittenOnceAfterTwoMinutesOfTheMonotonicClock) {
    Board::Clock::ManualScope clock;
    ::unlink(BoardFile("/etc/conf/exception_record.cfg").c_str());
    // No picture but those the test lets through.
    SimMi::PicturesOnDemand(true);
    struct OnDemandOff {
        ~OnDemandOff() { SimMi::PicturesOnDemand(false); }
    } onDemandOff;
    Init();
    CVideoManager& vm = Make();
    ASSERT_TRUE(TestSupport::ClockPumped([&vm] { return vm.Start() ? 1 : 0; }, 2000, 200));
    const size_t mark = LogText().size();
    auto record = [] { return ReadBoardFile("/etc/conf/exception_record.cfg"); };
    auto failures = [mark] {
        std::string log = LogText();
        size_t n = 0;
        for (size_t at = mark; (at = log.find("psdk_stream_get chn:0 failed", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    // One more failure of the main channel, at the clock as it stands.
    auto failOnce = [&] {
        const size_t before = failures();
        psdk_stream_wake(CVideoManager::EncoderStream(0));
        return TestSupport::Eventually([&] { return failures() > before; });
    };
    // The thread counts a failure after logging it: once a second one is
    // logged, the first was counted at this clock reading.
    auto failHere = [&] { return failOnce() && failOnce(); };

    // One picture clears whatever the pumped start left; the clock stands
    // still from the moment it arrives (the next time-out is 1.2 s away).
    SimMi::ReleasePictures(0, 1);
    ASSERT_TRUE(TestSupport::Eventually([] {
        if (!CStreamSource::Instance(0)->GetFrame(0).Empty()) return true;
        Board::Clock::Advance(2000);
        return false;
    })) << "no picture";
    ASSERT_TRUE(failHere());  // the first failure: the count starts here
    // A wall-clock step does not count as time without video.
    Board::Clock::SetWallUs(Board::Clock::WallUs() + 3600LL * 1000000);
    Board::Clock::Advance(118000LL * 1000);
    ASSERT_TRUE(failHere());
    EXPECT_EQ(std::string::npos, record().find("reboot_by_no_video")) << record();

    // The wait in progress times out past the two minutes.
    const size_t journal = ReadBoardFile("/sim/journal").size();
    Board::Clock::Advance(12000LL * 1000);
    ASSERT_TRUE(TestSupport::Eventually([&] { return record().find("reboot_by_no_video") != std::string::npos; }));
    EXPECT_NE(std::string::npos, record().find("\"reboot_by_no_video\":1")) << record();
    // The reboot follows its pause of board time (begun once the disks were
    // synced, whenever that was): the clock moves on until it came.
    ASSERT_TRUE(TestSupport::Eventually([&] {
        if (ReadBoardFile("/sim/journal").find("reboot", journal) != std::string::npos) return true;
        Board::Clock::Advance(100000);
        return false;
    })) << "no reboot";
    // The failures after it count from zero again.
    EXPECT_TRUE(failHere());
    EXPECT_EQ(std::string::npos, record().find("\"reboot_by_no_video\":2")) << record();
    ASSERT_TRUE(TestSupport::ClockPumped([&vm] { return vm.Stop() ? 1 : 0; }, 2000, 200));
}

TEST_F(VideoManagerTest, FailedStartRecordsItsCauseAndALaterStartDeletesIt) {
    ::unlink(BoardFile("/etc/conf/exception_record.cfg").c_str());
    Init();
    CVideoManager& vm = Make();
    size_t journal = ReadBoardFile("/sim/journal").size();
    SimMi::FailCall("MI_VENC_CreateChn", -1, 1);
    EXPECT_TRUE(vm.Start());
    EXPECT_FALSE(vm.IsStarted());
    std::string record = ReadBoardFile("/etc/conf/exception_record.cfg");
    EXPECT_NE(std::string::npos, record.find("\"reboot_by_video_start_fail\":1")) << record;
    EXPECT_NE(std::string::npos, ReadBoardFile("/sim/journal").substr(journal).find("reboot"));
    EXPECT_NE(std::string::npos, LogText().find("psdk_video_start failed\n"));

    SimMi::ClearFailures();
    psdk_video_stop();  // what the failed start left up
    ASSERT_TRUE(vm.Start());
    EXPECT_TRUE(vm.IsStarted());
    record = ReadBoardFile("/etc/conf/exception_record.cfg");
    EXPECT_NE(std::string::npos, record.find("\"reboot_by_video_start_fail\":0")) << record;
    EXPECT_EQ(1u, Pull(0, 1).infos.size());
}

// Makes channel threads as the runtime does, except the second, which
// fails like a system out of threads.
std::atomic<int> g_vmThreadsMade{0};
cg_result VmSecondThreadFails(cg_thread** out, size_t stack, cg_thread_fn fn, void* arg, const char* name) {
    if (++g_vmThreadsMade == 2) return CG_ERR_FAIL;
    return cg_thread_create(out, stack, fn, arg, name);
}

TEST_F(VideoManagerTest, FailedChannelThreadStopsTheChannelsAlreadyRunning) {
    Init();
    CVideoManager& vm = Make(&VmSecondThreadFails);
    g_vmThreadsMade = 0;
    size_t mark = LogText().size();
    ASSERT_TRUE(vm.Start());
    // The stream loop gives up at once, with the main channel's thread
    // stopped and joined before it returns.
    TestSupport::Eventually([mark] { return LogText().find("__end!\n", mark) != std::string::npos; });
    std::string log = LogText().substr(mark);
    EXPECT_NE(std::string::npos, log.find("failed to create get_stream thread(1)\n")) << log;
    ASSERT_NE(std::string::npos, log.find("__end!\n")) << log;
    EXPECT_EQ(2, g_vmThreadsMade.load()) << "no channel after the failed one";
    while (!CStreamSource::Instance(0)->GetFrame(0).Empty()) {
    }
    EXPECT_TRUE(Pull(0, 1, 500).infos.empty()) << "the main channel still runs";
    EXPECT_TRUE(vm.Stop());
    EXPECT_FALSE(vm.IsStarted());
}

// The stop joins the loop thread and every channel thread, start after
// start: the process has as many threads after each stop as after the
// first.
TEST_F(VideoManagerTest, StartAndStopInALoopLeaveNoThread) {
    Init();
    CVideoManager& vm = Make();
    int after = -1;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(vm.Start());
        ASSERT_EQ(1u, Pull(0, 1).infos.size());
        EXPECT_TRUE(vm.Stop());
        while (!CStreamSource::Instance(0)->GetFrame(0).Empty()) {
        }
        if (after < 0) after = TestSupport::ThreadCount();
        EXPECT_TRUE(TestSupport::Eventually([&] { return TestSupport::ThreadCount() <= after; }))
            << TestSupport::ThreadCount() << " threads, " << after << " after the first stop";
    }
}

std::atomic<int> g_vmSwitchCalls{0};
void VmSwitchCallback(int, int) { ++g_vmSwitchCalls; }

// Frames of source 0 until one opens a new run (sequence 1); false when
// none came among `limit` frames.
bool NewRunOnMain(int limit) {
    for (int i = 0; i < limit; ++i) {
        Pulled f = Pull(0, 1);
        if (f.infos.empty()) return false;
        if (f.infos[0].seq == 1) return f.infos[0].flags == 7;
    }
    return false;
}

TEST_F(VideoManagerTest, DayNightRestartsThePipelineWhenThePlatformAsks) {
    g_vmSwitchCalls = 0;  // other cases' switches counted too
    g_psdk_device_caps->hdr_cap = 1;
    Init();
    CVideoManager& vm = Make();
    ASSERT_TRUE(vm.Start());
    ASSERT_TRUE(NewRunOnMain(1));
    // A board with HDR starts with it on; night turns it off in effect,
    // which the platform can only do with a pipeline restart.
    int hdr = 0;
    EXPECT_TRUE(vm.GetHdr(&hdr));
    EXPECT_EQ(1, hdr);
    size_t mark = LogText().size();
    EXPECT_TRUE(vm.SetDayNightEx(2, 0, nullptr));
    EXPECT_NE(std::string::npos, LogText().find("cb is NULL\n", mark));
    EXPECT_TRUE(vm.SetDayNightEx(2, 0, &VmSwitchCallback));
    EXPECT_TRUE(vm.IsStarted());
    EXPECT_TRUE(NewRunOnMain(40));
    EXPECT_EQ(0, g_vmSwitchCalls.load()) << "the callback is for full-colour night only";
    g_psdk_device_caps->hdr_cap = 0;
}

TEST_F(VideoManagerTest, MotionDetectionRunsInsideTheLoopAndFollowsDayAndNight) {
    Init();
    CVideoManager& vm = Make();
    size_t mark = LogText().size();
    ASSERT_TRUE(vm.Start());
    ASSERT_TRUE(NewRunOnMain(1));
    vm.Stop();
    std::string log = LogText().substr(mark);
    const size_t loop = log.find("__begin!"), begin = log.find("begin__, (40 x 30)"), end = log.find("end__\n"),
                 loopEnd = log.find("__end!");
    ASSERT_NE(std::string::npos, begin) << log;
    ASSERT_NE(std::string::npos, end) << log;
    EXPECT_LT(loop, begin);
    EXPECT_LT(begin, end);
    EXPECT_LT(end, loopEnd);

    // The detector's start filled the parameter table it reads its rows from.
    Device::CMotionDetectParam& table = Device::CMotionDetectParam::Instance();
    int blockA = 0, blockB = 0, blockC = 0, blockD = 0;
    table.GetDetectParam(&blockA, &blockB, &blockC, &blockD);
    EXPECT_EQ(std::vector<int>({128, 20, 12, 3}), std::vector<int>({blockA, blockB, blockC, blockD}));

    Device::CMotionDetect* md = Device::CMotionDetect::Instance();
    mark = LogText().size();
    EXPECT_TRUE(vm.SetDayNightEx(2, 3000, &VmSwitchCallback));
    EXPECT_EQ(2, md->ParamRow());
    EXPECT_EQ(2, table.Mode());
    EXPECT_NE(std::string::npos, LogText().find("disable moment(3000ms)", mark));
    EXPECT_TRUE(vm.SetDayNightEx(1, 3000, &VmSwitchCallback));
    EXPECT_EQ(1, md->ParamRow());
    EXPECT_EQ(1, table.Mode());
    // Full-colour night keeps the day row's picture.
    EXPECT_TRUE(vm.SetFullColorNightMode(1, &VmSwitchCallback));
    EXPECT_TRUE(vm.SetDayNightEx(2, 3000, &VmSwitchCallback));
    EXPECT_EQ(1, md->ParamRow());
    EXPECT_EQ(1, table.Mode());
    EXPECT_TRUE(vm.SetFullColorNightMode(0, &VmSwitchCallback));
    EXPECT_TRUE(vm.SetDayNightEx(0, 3000, &VmSwitchCallback));
    EXPECT_EQ(0, md->ParamRow());
    EXPECT_EQ(0, table.Mode());
}

TEST_F(VideoManagerTest, LoopedStopStartRestartWithASlowConsumer) {
    g_psdk_device_caps->second_stream = 1;
    Init();
    CVideoManager& vm = Make();
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (!done) {
            Base::CPacket f = CStreamSource::Instance(0)->GetFrame(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(vm.Start());
        vm.SetQualityEx(round % 2 == 0 ? 0 : 1);  // a channel restart racing the stop
        vm.Restart();
        EXPECT_TRUE(vm.IsStarted());
        vm.SetMainBitRateAndQp(300000 + round * 1000, 45, 25);
        EXPECT_TRUE(vm.Stop());
        EXPECT_FALSE(vm.IsStarted());
    }
    ASSERT_TRUE(vm.Start());
    EXPECT_EQ(1u, Pull(2, 1).infos.size()) << "the road still runs";
    done = true;
    consumer.join();
    vm.Stop();
    g_psdk_device_caps->second_stream = 0;
}

std::string Bytes(const Base::CPacket& p) {
    return std::string(reinterpret_cast<const char*>(p.Data()), static_cast<size_t>(p.Size()));
}

void DrainSources() {
    for (unsigned s = 0; s < 4; ++s) {
        while (!CStreamSource::Instance(s)->GetFrame(0).Empty()) {
        }
    }
}

// Pictures reach the consumer as the encoder's own buffers, a few at once.
// A consumer thread holds a dozen past the ones after them and then goes
// away: every picture kept its bytes, holding them never stalled the
// encoder (the pictures beyond the lent ones are copies), and the encoder
// has every picture back once the last holders are gone.
TEST_F(VideoManagerTest, HeldPicturesKeepTheirBytesAndComeBackWhenTheConsumerGoes) {
    Init();
    CVideoManager& vm = Make();
    ASSERT_TRUE(vm.Start());
    int mostLent = 0;
    std::thread consumer([&] {
        std::vector<Base::CPacket> held;
        std::vector<std::string> seen;
        for (int i = 0; i < 12; ++i) {
            Base::CPacket f = CStreamSource::Instance(0)->GetFrame(kFrameWaitMs);
            ASSERT_FALSE(f.Empty()) << "picture " << i << " with " << held.size() << " held";
            seen.push_back(Bytes(f));
            held.push_back(std::move(f));
            mostLent = std::max(mostLent, vm.LentPictures(0));
        }
        for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(seen[i], Bytes(held[i])) << "picture " << i;
        EXPECT_GE(vm.LentPictures(0), 1) << "held pictures are the encoder's, not copies";
    });
    consumer.join();
    EXPECT_LE(mostLent, 4);
    EXPECT_TRUE(vm.Stop());
    DrainSources();
    EXPECT_EQ(0, vm.LentPictures(0));
    EXPECT_EQ(0u, SimMi::PicturesOut());
}

// A picture held across a restart of its channel, and one held while its
// source closes, the manager goes and the platform is taken down: both
// keep their bytes and go back to the encoder when dropped last.
TEST_F(VideoManagerTest, PicturesHeldPastRestartStopAndPlatformDownStayValid) {
    Init();
    CVideoManager& vm = Make();
    ASSERT_TRUE(vm.Start());
    Base::CPacket beforeRestart = CStreamSource::Instance(0)->GetFrame(kFrameWaitMs);
    ASSERT_FALSE(beforeRestart.Empty());
    const std::string beforeBytes = Bytes(beforeRestart);
    ASSERT_TRUE(vm.SetQualityEx(0));
    Base::CPacket afterRestart;
    for (int i = 0; i < 60; ++i) {
        afterRestart = CStreamSource::Instance(0)->GetFrame(kFrameWaitMs);
        ASSERT_FALSE(afterRestart.Empty());
        if (Stream::GetStreamInfo(afterRestart)->seq == 1) break;  // the restarted channel's first
    }
    ASSERT_EQ(1u, Stream::GetStreamInfo(afterRestart)->seq);
    const std::string afterBytes = Bytes(afterRestart);

    CStreamSource::Instance(0)->Close();
    EXPECT_TRUE(vm.Stop());
    manager_.reset();
    psdk_video_stop();
    psdk_sys_stop();
    DrainSources();
    EXPECT_EQ(beforeBytes, Bytes(beforeRestart));
    EXPECT_EQ(afterBytes, Bytes(afterRestart));
    // The channel's first picture is lent for sure; the later one may have
    // been copied if the channel had lent its share meanwhile.
    EXPECT_GE(SimMi::PicturesOut(), 1u) << "the held pictures are still the consumer's";
    beforeRestart.Reset();
    afterRestart.Reset();
    EXPECT_EQ(0u, SimMi::PicturesOut());
}

// The encoder service takes the overlay font from the main picture (none
// without overlays configured) and keeps one 64-character time-text line
// per existing channel at that channel's own font.
TEST_F(VideoManagerTest, EncoderSizesOverlayFontAndTimeTextFromThePictures) {
    g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].width = 1920;
    g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].height = 1080;
    g_psdk_config->streams[PSDK_ENTRY_MAIN_LOW].width = 640;
    g_psdk_config->streams[PSDK_ENTRY_MAIN_LOW].height = 360;
    g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].width = 1280;
    g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].height = 720;
    g_psdk_device_caps->second_stream = 1;
    g_psdk_device_caps->third_stream = 0;
    Init();
    struct Case {
        int watermark;
        int normalFont;
        int lowFont;
    };
    for (const Case& c : {Case{0x06, 48, 16}, Case{0, 0, 0}}) {
        SCOPED_TRACE("WaterMarkSet " + std::to_string(c.watermark));
        g_psdk_device_caps->watermark = c.watermark;
        Device::CVideoEncoder encoder;
        ASSERT_TRUE(encoder.Start());
        EXPECT_EQ(c.normalFont, encoder.FontSize());
        // Font x 64 characters x advance, whatever the overlay setting:
        // 1920 -> 48/30, 1280 -> 32/20, 320 -> 16/10; no third stream.
        const size_t sizes[] = {48 * 64 * 30, 32 * 64 * 20, 16 * 64 * 10, 0, 0, 0, 0};
        for (int ch = 0; ch < 7; ++ch) {
            EXPECT_EQ(sizes[ch], encoder.TimeTextSize(ch)) << "channel " << ch;
            EXPECT_EQ(sizes[ch] != 0, encoder.TimeTextBuffer(ch) != nullptr) << "channel " << ch;
        }
        ASSERT_NE(nullptr, encoder.TimeTextBuffer(0));
        encoder.TimeTextBuffer(0)[sizes[0] - 1] = 1;  // the whole line is ours

        EXPECT_TRUE(encoder.SetQuality(0, 0));
        EXPECT_EQ(c.lowFont, encoder.FontSize()) << "follows the new main width";
        EXPECT_TRUE(encoder.SetQuality(0, 1));
        EXPECT_EQ(c.normalFont, encoder.FontSize());

        EXPECT_TRUE(encoder.Stop());
        EXPECT_EQ(0, encoder.FontSize());
        for (int ch = 0; ch < 7; ++ch) {
            EXPECT_EQ(nullptr, encoder.TimeTextBuffer(ch)) << "channel " << ch;
            EXPECT_EQ(0u, encoder.TimeTextSize(ch));
        }
    }
    g_psdk_device_caps->watermark = 0;
    g_psdk_device_caps->second_stream = 0;
}

}  // namespace

namespace {

TEST(VideoEncoderTest, ParameterSetsAreEmptyBeforeAnyFrameAndRefusedAboveSix) {
    Device::CVideoEncoder encoder;
    Base::CBuffer out;
    out.Append("abc", 3);
    EXPECT_TRUE(encoder.GetEncodeSpecific(0, out));
    EXPECT_EQ(0, out.Size());
    out.Append("abc", 3);
    for (int index : {7, -1}) {
        EXPECT_FALSE(encoder.GetEncodeSpecific(index, out));
        ASSERT_EQ(3, out.Size()) << "output untouched";
    }
}

TEST(VideoEncoderTest, ParserKeepsTheSetsUntilANewFormatFrame) {
    Device::CVideoEncoder encoder;
    const std::string sps("\0\0\0\1\x67\x42\0\x1e", 8), pps("\0\0\0\1\x68\xce\x3c\x80", 8);
    const std::string idr("\0\0\0\1\x65\x88\x84", 7), sps2("\0\0\0\1\x67\x4d\0\x28", 8);
    Stream::StreamInfo info{};
    info.codec = Stream::kCodecH264;
    info.flags = 6;
    auto feed = [&](const std::string& au) {
        encoder.ParseEncodeSpecific(0, &info, reinterpret_cast<const uint8_t*>(au.data()),
                                    static_cast<int>(au.size()));
        Base::CBuffer out;
        encoder.GetEncodeSpecific(0, out);
        return std::string(reinterpret_cast<const char*>(out.Data()), static_cast<size_t>(out.Size()));
    };
    EXPECT_EQ(sps + pps, feed(sps + pps + idr)) << "an empty store takes any frame";
    EXPECT_EQ(sps + pps, feed(sps2 + pps + idr)) << "no new format: kept";
    info.flags = 7;
    EXPECT_EQ(sps2 + pps, feed(sps2 + pps + idr));
}

TEST(VideoEncoderTest, QualityFollowsThePlatformLevelWithoutOverlays) {
    g_psdk_device_caps->watermark = 0;
    Device::CVideoEncoder encoder;
    for (int quality : {2, 0, 1}) {
        EXPECT_TRUE(encoder.SetQuality(0, quality));
        EXPECT_EQ(quality + 1, g_psdk_config->main_quality);
        EXPECT_EQ(quality, encoder.GetQuality());
        EXPECT_EQ(0, encoder.FontSize());
    }
    Device::VideoInfo info{};
    EXPECT_FALSE(encoder.GetVideoInfo(4, info));
    EXPECT_TRUE(encoder.GetLastFrame(0).Empty());
    EXPECT_EQ(0, encoder.GetEncodeParam());
    EXPECT_EQ(-1, encoder.CopyLastPicture());
}

}  // namespace

namespace {

std::string SimState(const std::string& key) {
    const std::string dump = SimMi::StateDump();
    const size_t at = dump.find(key + " = ");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 3;
    return dump.substr(from, dump.find('\n', at) - from);
}

std::string IspFlicker() { return SimState("isp.flicker"); }

// A pan-tilt head that records the rotations it is told of, behind a
// factory that counts its lookups.
class RotationHead : public Device::IPtz {
public:
    int ImageRotation(int degrees) override {
        turnedOver = degrees % 360 == 180;
        last = degrees;
        return 1;
    }
    int last = -1;
    bool turnedOver = false;
};

class RotationHeadFactory : public Device::IPtz::IFactory {
public:
    RotationHeadFactory() : IFactory("Device::IPtz") {}
    std::shared_ptr<Device::IPtz> GetInstance(int index) override {
        ++lookups;
        return index == 0 ? head : nullptr;
    }
    std::shared_ptr<RotationHead> head = std::make_shared<RotationHead>();
    int lookups = 0;
};


TEST_F(VideoManagerTest, VideoInputForwardsImageSettings) {
    Init();
    ASSERT_EQ(0, psdk_video_start());  // the image settings need the pipeline, not the channels
    Device::IVideoInput* in = Device::IVideoInput::Instance(0);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(nullptr, Device::IVideoInput::Instance(1));
    {
        CVideoManager& vm = Make();
        Base::TestSeam<CVideoManager> seam(vm);
        EXPECT_EQ(1, in->SetAntiFlicker(60));
        const std::string at60 = IspFlicker();
        EXPECT_EQ(1, in->SetAntiFlicker(0));
        EXPECT_NE(at60, IspFlicker());
        EXPECT_EQ(1, in->SetAntiFlicker(60));
        EXPECT_EQ(1, in->SetAntiFlicker(-1));  // the last one again
        EXPECT_EQ(at60, IspFlicker());
        EXPECT_EQ(0, in->SetAntiFlicker(55));
        EXPECT_EQ(at60, IspFlicker());

        // Night mode through the face board to the image and the IR-cut filter.
        ASSERT_EQ(0, psdk_board_start());
        const std::string irCut = "/sys/class/gpio/gpio" + std::to_string(g_psdk_config->ircut_night_pin) + "/value";
        EXPECT_EQ(1, in->SetNightMode(1));
        EXPECT_EQ("1", ReadBoardFile(irCut).substr(0, 1));
        EXPECT_EQ(1, in->SetNightMode(0));
        EXPECT_EQ("0", ReadBoardFile(irCut).substr(0, 1));
        psdk_board_stop();

        // Rotation: the head is asked only when the board has one.
        Base::Detail::CFactoryManager own;
        auto& holder = Base::Detail::CFactoryManagerHolder::Instance();
        if (!holder.GetFactoryManager()) holder.SetFactoryManager(&own);
        RotationHeadFactory factory;
        ASSERT_TRUE(factory.Register());
        EXPECT_EQ(1, in->Rotate(180));
        EXPECT_EQ(0, factory.lookups);
        g_psdk_device_caps->ptz_support = 1;
        EXPECT_EQ(1, in->Rotate(540));
        EXPECT_EQ(1, factory.lookups);
        EXPECT_EQ(540, factory.head->last);
        EXPECT_TRUE(factory.head->turnedOver);
        EXPECT_EQ(1, in->Rotate(0));
        EXPECT_FALSE(factory.head->turnedOver);

        // Formats that change nothing.
        EXPECT_EQ(0, in->setVideoParam(nullptr));
        struct Row {
            const char* json;
            int result;
        } refused[] = {
            {"{\"format\": ", 1},      {"[1]", 1},  {"{}", 1}, {"{\"format\": -1}", 1}, {"{\"format\": \"-1\"}", 1},
            {"{\"format\": true}", 0}, {"{\"format\": 4294967296}", 0}, {"{\"format\": 18446744073709551615}", 0},
            {"{\"format\": 1.0}", 0},  {"{\"format\": null}", 0}, {"{\"format\": [1]}", 0},
        };
        for (const Row& row : refused) {
            SCOPED_TRACE(row.json);
            EXPECT_EQ(row.result, in->setVideoParam(row.json));
            EXPECT_EQ(0, vm.CodecFlag());
            EXPECT_FALSE(fs::exists(BoardFile(CVideoManager::kEncodeFile)));
        }
        manager_.reset();  // while the seam still names it
    }
    // A text or a number 1 switches from H.264 to H.265, for the next start.
    for (const char* json : {"{\"format\": \"1\"}", "{\"format\": 1}"}) {
        SCOPED_TRACE(json);
        ::unlink(BoardFile(CVideoManager::kEncodeFile).c_str());
        psdk_stream_set_codec(0);
        CVideoManager& vm = Make();
        Base::TestSeam<CVideoManager> seam(vm);
        ASSERT_EQ(0, vm.CodecFlag());
        const size_t journal = ReadBoardFile("/sim/journal").size();
        {
            // The reboot's and the restart's pauses pass on the manual clock.
            Board::Clock::ManualScope clock;
            std::atomic<bool> done{false};
            std::thread advancer([&done] {
                while (!done.load()) {
                    Board::Clock::Advance(100000);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            EXPECT_EQ(1, in->setVideoParam(json));
            done = true;
            advancer.join();
        }
        EXPECT_EQ(1, vm.CodecFlag());
        EXPECT_EQ("h265", ReadBoardFile(CVideoManager::kEncodeFile));
        EXPECT_NE(std::string::npos, ReadBoardFile("/sim/journal").substr(journal).find("reboot"));
        EXPECT_NE(std::string::npos, ReadBoardFile("/etc/conf/reboot_cause.log").find("reboot_by_video_change_encode"));
        manager_.reset();
    }
}


class BodyDetectDouble : public Device::CBodyDetect {
public:
    BodyDetectDouble() : Device::CBodyDetect(Links{}) {}
    int setPayMentStatus(int s) override { return Note("payment " + std::to_string(s)); }
    int setOffDutyStatus(int s) override { return Note("offduty " + std::to_string(s)); }
    int setBodyDetectStatus(int s) override { return Note("body " + std::to_string(s)); }
    int setBodyDetectPaymentRegion(const Device::BodyDetectRegion* r) override {
        return Note(std::string("payment region") + (r ? "" : " none"));
    }
    int setBodyDetectOffdutyRegion(const Device::BodyDetectRegion* r) override {
        return Note(std::string("offduty region") + (r ? "" : " none"));
    }
    int setBodyDetectRegion(const Device::BodyDetectRegion*, int n) override {
        return Note("regions " + std::to_string(n));
    }
    int setOffDutyTime(int s) override { return Note("offduty time " + std::to_string(s)); }
    int setPayMentTime(int s) override { return Note("payment time " + std::to_string(s)); }

    int Note(const std::string& call) {
        calls.push_back(call);
        return 7;
    }
    std::vector<std::string> calls;
};


TEST(VideoInputTest, PeopleDetectionGates) {
    psdk_params_reset();
    BodyDetectDouble detector;
    Base::TestSeam<Device::CBodyDetect> seam(detector);
    Device::IVideoInput* in = Device::IVideoInput::Instance(0);
    static const Device::BodyDetectRegion kRegions[2] = {};
    using Op = std::function<int()>;
    struct Row {
        int caps;
        const char* name;
        Op op;
        int result;
        const char* call;  // null: the detector is not reached
    } rows[] = {
        {4, "body status", [in] { return in->setBodyDetectStatus(1); }, 1, "body 1"},
        {4, "payment status", [in] { return in->setPayMentStatus(1); }, 0, nullptr},
        {1, "payment status", [in] { return in->setPayMentStatus(1); }, 1, "payment 1"},
        {2, "off-duty status", [in] { return in->setOffDutyStatus(0); }, 1, "offduty 0"},
        {2, "body status", [in] { return in->setBodyDetectStatus(1); }, 0, nullptr},
        {1, "body status", [in] { return in->setBodyDetectStatus(2); }, 1, "body 2"},
        {8, "off-duty time", [in] { return in->setOffDutyTime(60); }, 0, nullptr},
        {3, "off-duty time", [in] { return in->setOffDutyTime(60); }, 1, "offduty time 60"},
        {2, "payment time", [in] { return in->setPayMentTime(30); }, 1, "payment time 30"},
        {0, "regions 1", [in] { return in->SetBodyDetectRegions(1, kRegions, 2); }, 7, "payment region"},
        {0, "regions 2", [in] { return in->SetBodyDetectRegions(2, kRegions, 0); }, 7, "offduty region none"},
        {0, "regions 3", [in] { return in->SetBodyDetectRegions(3, kRegions, 2); }, 7, "regions 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.caps) + " " + row.name);
        g_psdk_device_caps->people_detection = row.caps;
        detector.calls.clear();
        EXPECT_EQ(row.result, row.op());
        EXPECT_EQ(row.call ? std::vector<std::string>{row.call} : std::vector<std::string>{}, detector.calls);
    }
    psdk_params_reset();
}

}  // namespace
