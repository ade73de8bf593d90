// Pictures of the lens as the QR-code scanning thread reads them
// (device/setup/QrcodeThread.h): the first byte picks the frame's width
// (320, 480 or 640, or a small one from the second byte) and cropping, the
// second its height, the third extra stride bytes; the rest is the luma
// plane, repeated to fill it. Each frame goes through ScanFrame (crop,
// doubling, zbar, unscrambling and the part collector), as in the thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/setup/QrcodeThread.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static const int kWidths[] = {320, 480, 640};
    const int pick = data[0] & 3;
    const bool cropping = (data[0] & 4) != 0;
    const int width = pick < 3 ? kWidths[pick] : 8 + data[1] % 120;
    const int height = 8 + (data[1] * 2) % 400;
    const int stride = width + data[2] % 16;
    const uint8_t* body = data + 3;
    const size_t bodySize = size - 3;
    std::vector<uint8_t> plane(static_cast<size_t>(stride) * height);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = body[i % bodySize];

    int signals = 0;
    Device::CQrcodeThread::Links links;
    links.config = [](const char* section, const char* key, std::string* value) {
        if (std::string(section) != "DEVINFO" || std::string(key) != "QRKey") return false;
        *value = "pl4x";
        return true;
    };
    links.signalSetup = [&signals](int code) {
        if (code != 1) FuzzSupport::Fail("the setup thread woken with another code");
        ++signals;
    };
    static void* scanner = Device::CQrcodeThread::CreateScanner();
    Device::CQrcodeThread thread(links);
    Device::QrLumaFrame frame;
    frame.data = plane.data();
    frame.width = width;
    frame.height = height;
    frame.stride = stride;
    const bool found = thread.ScanFrame(scanner, frame, cropping);
    if (found != (signals == 1)) FuzzSupport::Fail("a found code is signalled once");
    std::string result;
    thread.GetResult(&result);
    if (found && result.empty()) FuzzSupport::Fail("a found code is empty");
    return 0;
}
