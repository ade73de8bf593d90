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

#include "private/mainprocess/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_writer.h"
#include "tests/support/media_fixtures.h"

namespace {

struct DriverFrame {
    std::string data;
    bool key;
};

// Access units of an Annex B stream: a frame ends with each slice.
std::vector<DriverFrame> DriverVideo(const std::string& es) {
    std::vector<DriverFrame> frames;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
    std::string pending;
    bool key = false;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : es.size();
        const std::string unit = es.substr(starts[n], end - starts[n]);
        const size_t header = unit.find('\x01') + 1;
        const int type = header < unit.size() ? (unit[header] & 0x1F) : 0;
        pending += unit;
        if (type == 5) key = true;
        if (type == 1 || type == 5) {
            frames.push_back({pending, key});
            pending.clear();
            key = false;
        }
    }
    return frames;
}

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
    const std::vector<DriverFrame> video = DriverVideo(TestSupport::MediaFixtureData("main.h264"));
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
