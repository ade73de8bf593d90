// Audio orders from the cloud: the first byte chooses the reader, the rest
// is its input. 0 the HTTP broadcast order, 1 the sound-file order, 2 the
// RTMP start (players do nothing, no stream thread is made), 3 the
// announced download's message and the address built from it, 4 an
// announced file through the record walk. The walked audio must lie
// inside the file; built addresses are terminated within their 640 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/audio/AudioBroadcast.h"
#include "private/mainprocess/audio/RtmpAudio.h"
#include "private/mainprocess/http/AudioDownload.h"

namespace {

cg_result FuzzNoThread(cg_thread**, size_t, cg_thread_fn, void*, const char*) { return 0xC0000001; }

ServerAudioLinks FuzzPlayers() {
    ServerAudioLinks links;
    links.startPlay = [](UrlPlay*, const char*, int, int, int) { return -1; };
    links.stopPlay = [](UrlPlay*, int) {};
    links.setAlarmVolume = [](int) {};
    links.createThread = FuzzNoThread;
    return links;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0: {
            static CHttpBroadcast broadcast(FuzzPlayers());
            broadcast.Handle(text.c_str());
            break;
        }
        case 1: {
            static CSoundFilePlayer sound(FuzzPlayers());
            sound.Handle(text.c_str());
            break;
        }
        case 2: {
            static CRtmpBroadcast rtmp(RtmpAudioLinks{[](const char*, int, int) { return 0; }, [](int, int) {},
                                                      FuzzNoThread});
            if (rtmp.HandleStart(text.c_str()) == 0) FuzzSupport::Fail("a stream ran without its thread");
            break;
        }
        case 3: {
            const std::string address = AudioDownloadAddress(text.c_str());
            std::string url;
            if (AudioDownloadBuildUrl(address, "token-of-the-device", &url) != 0) break;
            if (url.size() >= kAudioDownloadUrlBytes || std::strlen(url.c_str()) != url.size())
                FuzzSupport::Fail("address not terminated within its buffer");
            if (url.compare(0, address.size(), address) != 0) FuzzSupport::Fail("address changed");
            // Only what is added to the address can carry the token: the
            // address may hold the same text of its own.
            if (address.compare(0, 8, "https://") != 0 && url.size() > address.size())
                FuzzSupport::Fail("token sent in the clear");
            break;
        }
        default: {
            std::string audio;
            const int ret = AudioDownloadWalk(text.data(), text.size(), &audio);
            if (audio.size() > text.size()) FuzzSupport::Fail("walked audio larger than the file");
            if (ret == 0 && !text.empty() && audio.size() + 12 > text.size())
                FuzzSupport::Fail("record headers not taken off");
            break;
        }
    }
    return 0;
}
