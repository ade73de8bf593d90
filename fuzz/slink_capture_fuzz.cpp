// One captured packet per input through the smart-link capture's frame
// parser into the decoders and the WPS length set. The first byte chooses
// the link type (1, 105, 119, 127 or 163); the rest is the packet, held in
// a block of its exact size so a read past the captured length is seen.
// The decoders keep their state between inputs, as over a capture.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/slink/Capture.h"

namespace {

const int kSlinkCaptureLinks[5] = {1, 105, 119, 127, 163};

void SlinkCaptureInfo(void* /*context*/, const char* text, int length) {
    if (text == nullptr || length < 0 || text[length] != '\0') FuzzSupport::Fail("information text");
}

int SlinkCaptureRoute(void* /*context*/, const char* bssid, int /*bssidLength*/, const char* data, int length) {
    if (bssid == nullptr || data == nullptr || length < 0) FuzzSupport::Fail("route text");
    return -1;  // refused: the capture goes on, as with a text without newline
}

void SlinkCaptureFound(void* /*context*/, const char* /*text*/, int /*length*/) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SmartLink::Capture* capture = [] {
        SmartLink::Capture* c = new SmartLink::Capture();
        SmartLink::CaptureStart start{};
        start.info = SlinkCaptureInfo;
        start.route = SlinkCaptureRoute;
        c->Attach(start);
        return c;
    }();
    static SmartLink::CaptureForWps* wps = [] {
        SmartLink::CaptureForWps* w = new SmartLink::CaptureForWps();
        w->Attach(nullptr, SlinkCaptureFound);
        return w;
    }();
    if (size < 1) return 0;
    const int link = kSlinkCaptureLinks[data[0] % 5];
    const size_t length = size - 1;
    std::unique_ptr<uint8_t[]> packet(new uint8_t[length == 0 ? 1 : length]);
    if (length > 0) std::memcpy(packet.get(), data + 1, length);
    const uint32_t captured = static_cast<uint32_t>(length);
    // The packet's full length may claim more than was captured.
    const uint32_t whole = captured + (data[0] >> 4);
    SmartLink::DataFrame frame{};
    if (SmartLink::ParseFrame(link, packet.get(), captured, whole, &frame)) {
        if (frame.bodyLength < 0 || static_cast<uint32_t>(frame.bodyLength) > captured)
            FuzzSupport::Fail("body length past the packet");
    }
    capture->HandlePacket(link, packet.get(), captured, whole);
    capture->AnalysisNonFixedLength();
    wps->HandlePacket(link, packet.get(), captured, whole);
    if (capture->MulticastSenders() > 64 || capture->LengthSenders() > 64) FuzzSupport::Fail("sender map past its room");
    if (wps->LengthCount() >= SmartLink::CaptureForWps::kMaxLengths) FuzzSupport::Fail("WPS length set past 25");
    // A found preamble ends the WPS capture; start over so the search stays in play.
    if (wps->Done()) wps->Attach(nullptr, SlinkCaptureFound);
    return 0;
}
