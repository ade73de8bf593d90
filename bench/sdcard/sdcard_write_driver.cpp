// Records the looped 1080p H.264 replay clip with AAC audio, unpaced,
// through the raw writer into a card folder, then flushes the card's file
// system. Prints "bytes N" (the recording's size) and "fs TYPE".
//
//   sdcard_write_driver FOLDER SECONDS SCRAMBLE(0|1)
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/annexb_frames.h"
#include "private/mainprocess/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_writer.h"
#include "tests/support/media_fixtures.h"

namespace {

using DriverFrame = BenchSupport::AnnexBFrame;

std::vector<std::string> DriverAdts(const std::string& aac) {
    std::vector<std::string> frames;
    size_t at = 0;
    while (at + 7 <= aac.size()) {
        const auto* b = reinterpret_cast<const uint8_t*>(aac.data() + at);
        if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) break;
        const size_t length = ((b[3] & 0x03) << 11) | (b[4] << 3) | (b[5] >> 5);
        if (length < 7 || at + length > aac.size()) break;
        frames.push_back(aac.substr(at, length));
        at += length;
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: sdcard_write_driver FOLDER SECONDS SCRAMBLE\n");
        return 2;
    }
    const std::vector<DriverFrame> video = BenchSupport::H264Frames(TestSupport::MediaFixtureData("main.h264"));
    const std::vector<std::string> audio = DriverAdts(TestSupport::MediaFixtureData("audio_16k.aac"));
    if (video.empty() || audio.empty()) return 3;
    info_set_device_id("aabbcc0deeff");
    std::vector<int> defines{std::atoi(argv[3]) ? 3 : 0};
    info_set_device_product_define(defines.data(), 1);
    SDCardManager& manager = SDCardManager::Instance();
    manager.SetSDCardRecordPath(argv[1]);
    SDCardWriter writer(manager);
    if (!writer.StartWrite()) return 4;
    const int64_t start = 1709335800000LL;
    const int64_t end = start + std::atoll(argv[2]) * 1000;
    uint32_t seq = 0;
    size_t v = 0, a = 0;
    int64_t tv = start, ta = start;  // 20 fps video, 64 ms AAC frames at 16 kHz
    while (tv < end) {
        const bool videoNext = tv <= ta;
        SDCardFrameHeader h{};
        const std::string* payload;
        if (videoNext) {
            const DriverFrame& f = video[v++ % video.size()];
            h = {2, static_cast<uint8_t>(f.key ? 1 : 0), 1, 0, static_cast<uint32_t>(f.data.size()),
                 static_cast<uint32_t>(tv - start), seq++, tv};
            payload = &f.data;
            tv += 50;
        } else {
            payload = &audio[a++ % audio.size()];
            h = {1, 0, 4, 0, static_cast<uint32_t>(payload->size()), static_cast<uint32_t>(ta - start), seq++, ta};
            ta += 64;
        }
        if (!writer.WriteData(h, reinterpret_cast<const uint8_t*>(payload->data()), 0)) return 5;
    }
    writer.StopWrite();
    manager.SyncCard();
    long long bytes = 0;
    const std::string cmd = "du -sb '" + manager.GetRawDataPath() + "'";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lld", &bytes) != 1) bytes = 0;
        ::pclose(p);
    }
    struct statfs st {};
    ::statfs(argv[1], &st);
    std::printf("bytes %lld\nfs 0x%lx\n", bytes, static_cast<unsigned long>(st.f_type));
    return 0;
}
