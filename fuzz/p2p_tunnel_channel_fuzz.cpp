// What a peer sends on a connected tunnel channel's stream, through a
// stream double in read sizes the input chooses: frames cut and routed to
// sessions the input opens, answers written back. The first two bytes give
// the read size; a channel never holds more unread bytes than one frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "libjingle/base/thread.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/tunnel/tunnel_channel.h"

namespace {

class FuzzChannelStream : public RIVU2D::tunnelStream {
public:
    int read(char* buffer, size_t size, size_t* read, int*) override {
        if (at >= bytes.size() || budget == 0) return RESULT_BLOCK;
        size_t n = std::min({size, bytes.size() - at, chunk});
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + n), buffer);
        at += n;
        --budget;
        *read = n;
        return RESULT_SUCCESS;
    }
    int write(const char*, size_t size, size_t* written, int*) override {
        *written = size;
        return RESULT_SUCCESS;
    }
    std::vector<uint8_t> bytes;
    size_t at = 0;
    size_t chunk = 1;
    int budget = 0;
};

class FuzzChannelClient : public RIVU2D::tunnelClientSink {
public:
    void chanStatusHandler(const std::string&, int, int, bool) override {}
    void sessionStatus(const std::string&, uint32_t, int) override {}
    void sessionData(const std::string&, uint32_t, const uint8_t*, size_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (setP2PLogLevel(7), true);
    (void)quiet;
    static ZODBase::autoThread* own = ZODBase::thread::current() ? nullptr : new ZODBase::autoThread;
    (void)own;
    if (size < 2) return 0;
    FuzzChannelClient client;
    FuzzChannelStream stream;
    stream.chunk = 1 + ((static_cast<size_t>(data[0]) << 8 | data[1]) % 4096);
    stream.bytes.assign(data + 2, data + size);
    RIVU2D::tunnelChannel channel(&client, "fuzz", false);
    channel.setRemoteKey("fuzzChn2");
    channel.setStream(&stream);
    channel.onConnectState(2);
    while (stream.at < stream.bytes.size()) {
        stream.budget = 1;
        channel.onStreamEvent(RIVU2D::tunnelStream::STREAM_READ, 0);
        ZODBase::message m;
        while (ZODBase::thread::current()->get(&m, 0)) ZODBase::thread::current()->dispatch(&m);
        if (channel.state() != RIVU2D::tunnelChannel::CHAN_CONNECTED) abort();
    }
    return 0;
}
