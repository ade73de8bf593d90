// The MP4 write benchmark's driver: links only the MP4 writer and streams
// its input through CMP4MFPacker as the recording manager does (flag 0x02
// with the estimate), never holding the input whole.
//
//   mp4_write_driver OUT VIDEO FPS SECONDS [AUDIO]
#include <cstdio>
#include <cstdlib>

#include "tests/mp4/mp4_feed.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: mp4_write_driver OUT VIDEO FPS SECONDS [AUDIO]\n");
        return 2;
    }
    Mp4Feed::Options o;
    o.video = argv[2];
    o.fps = std::atof(argv[3]);
    o.width = 1920;
    o.height = 1080;
    o.flags = 2;
    o.estimateMs = static_cast<int64_t>(std::atof(argv[4]) * 1000);
    if (argc > 5) {
        o.audio = argv[5];
        o.rate = 16000;
        o.channels = 1;
    }
    Mp4Feed::Result r = Mp4Feed::Write(o, argv[1]);
    std::printf("video %d audio %d, Close %.1f ms, code %d %s\n", r.videoSamples,
                r.audioSamples, r.closeSeconds * 1000, r.code, r.step.c_str());
    return r.code == 0 ? 0 : 1;
}
