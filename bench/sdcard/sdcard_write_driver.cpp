// Records the looped 1080p H.264 replay clip with AAC audio, unpaced,
// through the raw writer into a card folder, then flushes the card's file
// system. Prints "fs TYPE" and "total_us N" (recording and flush) beside
// "sync_us N", the time spent flushing the file before each key frame and
// writing and syncing its index line.
//
//   sdcard_write_driver FOLDER SECONDS SCRAMBLE(0|1) [VIDEO AUDIO]
// VIDEO and AUDIO are the clip's files, made beforehand by a caller that
// times this program; without them the fixtures are made here.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/annexb_frames.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_writer.h"
#include "tests/support/media_fixtures.h"

namespace {

// A frame of the clip: a stretch of the loaded file.
struct DriverFrame {
    const char* data;
    size_t size;
    bool key;
};

std::vector<DriverFrame> DriverH264(std::string_view es) {
    std::vector<DriverFrame> frames;
    for (const BenchSupport::AnnexBSpan& f : BenchSupport::H264FrameSpans(es))
        frames.push_back({es.data() + f.offset, f.size, f.key});
    return frames;
}

std::vector<DriverFrame> DriverAdts(std::string_view aac) {
    std::vector<DriverFrame> frames;
    size_t at = 0;
    while (at + 7 <= aac.size()) {
        const auto* b = reinterpret_cast<const uint8_t*>(aac.data() + at);
        if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) break;
        const size_t length = ((b[3] & 0x03) << 11) | (b[4] << 3) | (b[5] >> 5);
        if (length < 7 || at + length > aac.size()) break;
        frames.push_back({aac.data() + at, length, false});
        at += length;
    }
    return frames;
}

// The bytes of a file, mapped: the clip is read where the page cache holds it.
std::string_view DriverFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    void* map = ::fstat(fd, &st) == 0 && st.st_size > 0
                    ? ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                    : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED) return {};
    return {static_cast<const char*>(map), static_cast<size_t>(st.st_size)};
}

using DriverClock = std::chrono::steady_clock;
DriverClock::time_point g_flushStart;
bool g_flushing = false;
DriverClock::duration g_syncTime{};

// Between the writer's "key flush" and the "index line" that follows it.
// The first key frame of a recording writes its index line with nothing
// before it to flush: no flush began, so nothing is counted.
void DriverTimeSync(const char* point) {
    const std::string name = point;
    if (name == "key flush") {
        g_flushStart = DriverClock::now();
        g_flushing = true;
    }
    if (name == "index line" && g_flushing) {
        g_syncTime += DriverClock::now() - g_flushStart;
        g_flushing = false;
    }
}

long long DriverMicroseconds(DriverClock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

}  // namespace

int main(int argc, char** argv) {
    CDeviceInfo deviceInfo;
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: sdcard_write_driver FOLDER SECONDS SCRAMBLE [VIDEO AUDIO]\n");
        return 2;
    }
    const bool given = argc == 6;
    std::string made[2];
    if (!given) {
        made[0] = TestSupport::MediaFixtureData("main.h264");
        made[1] = TestSupport::MediaFixtureData("audio_16k.aac");
    }
    const std::string_view h264 = given ? DriverFile(argv[4]) : std::string_view(made[0]);
    const std::string_view aac = given ? DriverFile(argv[5]) : std::string_view(made[1]);
    const std::vector<DriverFrame> video = DriverH264(h264);
    const std::vector<DriverFrame> audio = DriverAdts(aac);
    if (video.empty() || audio.empty()) return 3;
    info_set_device_id("aabbcc0deeff");
    std::vector<int> defines{std::atoi(argv[3]) ? 3 : 0};
    info_set_device_product_define(defines.data(), 1);
    SDCardManager manager;
    manager.SetSDCardRecordPath(argv[1]);
    SDCardWriter writer(manager, nullptr, &DriverTimeSync);
    if (!writer.StartWrite()) return 4;
    const DriverClock::time_point began = DriverClock::now();
    const int64_t start = 1709335800000LL;
    const int64_t end = start + std::atoll(argv[2]) * 1000;
    uint32_t seq = 0;
    size_t v = 0, a = 0;
    int64_t tv = start, ta = start;  // 20 fps video, 64 ms AAC frames at 16 kHz
    while (tv < end) {
        const bool videoNext = tv <= ta;
        SDCardFrameHeader h{};
        const DriverFrame& f = videoNext ? video[v++ % video.size()] : audio[a++ % audio.size()];
        if (videoNext) {
            h = {2, static_cast<uint8_t>(f.key ? 1 : 0), 1, 0, static_cast<uint32_t>(f.size),
                 static_cast<uint32_t>(tv - start), seq++, tv};
            tv += 50;
        } else {
            h = {1, 0, 4, 0, static_cast<uint32_t>(f.size), static_cast<uint32_t>(ta - start), seq++, ta};
            ta += 64;
        }
        if (!writer.WriteData(h, reinterpret_cast<const uint8_t*>(f.data), 0)) return 5;
    }
    writer.StopWrite();
    manager.SyncCard();
    const DriverClock::duration total = DriverClock::now() - began;
    struct statfs st {};
    ::statfs(argv[1], &st);
    std::printf("fs 0x%lx\ntotal_us %lld\nsync_us %lld\n", static_cast<unsigned long>(st.f_type),
                DriverMicroseconds(total), DriverMicroseconds(g_syncTime));
    return 0;
}
