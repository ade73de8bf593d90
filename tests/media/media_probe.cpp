// The media probe the peer tests drive, on the board named by PELUX_ROOT.
//
//   media_probe stream h264|h265 FRAMES INPUT OUTPUT LOGDIR
//       FRAMES lists the access units of the raw stream INPUT, one per
//       line: "offset size key". They go through stream source 0 and the
//       device stream to a sink that writes the video payloads, in
//       arrival order, to OUTPUT. One frame every 40 ms on the manual
//       clock; the component log (statistics lines) goes to LOGDIR (a
//       device path, on the board).
//       Prints "packets N" and "keys i j ...".
//   media_probe remote INFO
//       Declares one remote channel, sets channel 1 to the JSON INFO and
//       stops the configuration manager (which saves "config.json").
//       Prints "result 0|1".
#include <json/reader.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceBox.h"
#include "device/video/StreamSource.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/manager/ConfigManager.h"
#include "src/manager/ManagerLibrary.h"
#include "src/media/Media.h"
#include "src/media/MediaComponent.h"
#include "src/media/MediaLibrary.h"
#include "src/stream/MediaPacket.h"
#include "tests/support/board_device_box.h"

int InitComponentLibrary(Base::Detail::CFactoryManager* fm) {
    Base::Detail::CFactoryManagerHolder::Instance().SetFactoryManager(fm);
    return InitMediaLibrary(InitManagerLibrary(0));
}

namespace {

struct ProbeFrame {
    long offset;
    int size;
    bool key;
};

bool ProbeWait(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class ProbeSink {
public:
    explicit ProbeSink(const char* path) : m_out(std::fopen(path, "wb")) {}
    ~ProbeSink() {
        if (m_out) std::fclose(m_out);
    }
    void operator()(const Base::CPacket& packet) {
        const Stream::StreamInfo* info = Stream::GetStreamInfo(packet);
        if (info && info->format == Stream::kMediaVideo) {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::fwrite(packet.Data(), 1, static_cast<size_t>(packet.Size()), m_out);
            if (info->flags & Stream::kFlagKeyFrame) m_keys.push_back(m_videos);
            ++m_videos;
        }
        ++m_all;
    }
    bool ok() const { return m_out != nullptr; }
    int all() const { return m_all.load(); }
    int videos() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_videos;
    }
    std::vector<int> keys() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_keys;
    }

private:
    FILE* m_out;
    std::mutex m_mutex;
    int m_videos = 0;
    std::vector<int> m_keys;
    std::atomic<int> m_all{0};
};

int ProbeStream(const char* codec, const char* framesPath, const char* inputPath,
                const char* outputPath, const char* logDir) {
    Base::LogSetFileOutput(true);
    Base::LogInit(logDir, "media.log");
    Base::LogSetLevel(0);
    Base::LogSetMaxLines(1 << 30);
    const uint8_t codecCode = std::strcmp(codec, "h265") == 0 ? Stream::kCodecH265 : Stream::kCodecH264;

    std::vector<ProbeFrame> frames;
    {
        std::ifstream in(framesPath);
        ProbeFrame f{};
        int key = 0;
        while (in >> f.offset >> f.size >> key) {
            f.key = key != 0;
            frames.push_back(f);
        }
    }
    std::ifstream input(inputPath, std::ios::binary);
    ProbeSink sink(outputPath);
    if (frames.empty() || !input || !sink.ok()) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }

    Board::Clock::ManualScope clock;
    Media::CMedia media;
    auto handle = media.GetStream(0, 0);
    int sinkHandle = 0;
    handle->Attach([&sink](const Base::CPacket& p) { sink(p); }, &sinkHandle);
    handle->Start();
    Device::CStreamSource* source = Device::CStreamSource::Instance(0, 0u);
    auto idle = [source] { return source->Waiters() == 1; };
    if (!ProbeWait([source] { return source->IsOpen(); }) || !ProbeWait(idle)) return 3;

    auto put = [&](const Base::CPacket& packet) {
        const int before = sink.all();
        source->PutFrame(packet, 0);
        return ProbeWait([&] { return sink.all() > before; }) && ProbeWait(idle);
    };
    std::vector<char> data;
    uint32_t seq = 0;
    for (const ProbeFrame& f : frames) {
        // The clock moves while the loop waits; a filler packet ends that
        // turn so the frame is taken in a turn that began after the move.
        Board::Clock::Advance(40000);
        uint8_t silence[160] = {};
        if (!put(Stream::CreateAudioFrame(silence, sizeof silence, 0, Stream::kStreamMain,
                                          Stream::kCodecG711A, 0, 0))) {
            return 4;
        }
        data.resize(static_cast<size_t>(f.size));
        input.seekg(f.offset);
        input.read(data.data(), f.size);
        Base::CPacket packet = Stream::CreateVideoFrame(data.data(), f.size, 0, Stream::kStreamMain,
                                                        40ull * seq, f.key, seq, f.key ? 'I' : 'P');
        Stream::GetStreamInfo(packet)->codec = codecCode;
        ++seq;
        if (!put(packet)) return 4;
    }

    auto stopped = std::async(std::launch::async, [&] { handle->Stop(); });
    while (stopped.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        Board::Clock::Advance(5000000);
    }
    handle->Detach(sinkHandle);
    std::printf("packets %d\nkeys", sink.videos());
    for (int k : sink.keys()) std::printf(" %d", k);
    std::printf("\n");
    return 0;
}

int ProbeRemote(const char* infoText) {
    Base::LogSetFileOutput(true);
    Base::LogInit(Board::Path("/tmp").c_str(), "media-probe.log");
    Json::Value info;
    if (!Json::Reader().parse(infoText, info)) {
        std::fprintf(stderr, "bad JSON\n");
        return 2;
    }
    Base::InitFactoryManager();
    auto config = Base::Detail::GetComponent<Manager::IConfigManager>("Manager::IConfigManager");
    auto media = Base::Detail::GetComponent<Media::IMedia>("Media::IMedia");
    if (!config || !media) return 3;
    config->Start();
    media->Start();
    bool result = media->SetChannelInfo(1, info);
    media->Stop();
    config->Stop();
    std::printf("result %d\n", result ? 1 : 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The device box reads its identity from the board's product directory.
    TestSupport::UseBoardDeviceBox();
    if (argc == 7 && std::strcmp(argv[1], "stream") == 0) {
        return ProbeStream(argv[2], argv[3], argv[4], argv[5], argv[6]);
    }
    if (argc == 3 && std::strcmp(argv[1], "remote") == 0) return ProbeRemote(argv[2]);
    std::fprintf(stderr,
                 "usage: media_probe stream h264|h265 FRAMES INPUT OUTPUT LOGDIR\n"
                 "       media_probe remote INFO\n");
    return 2;
}
