// Cost of one QR scan pass of on-device setup (centre crop, doubling and
// zbar with QR codes only, on every second line but for each eighth frame)
// on 640 x 360 and 320 x 240 frames holding a small code (two-pixel
// modules), every scan of which must read it, beside a bare zbar scan (its default symbologies, every line) of the
// very picture the pass hands zbar: the frame's centre 320 x 240 (the whole
// 320 x 240 frame) doubled by plain pixel repetition, in the same run. A
// ratio, and the pass's share of the scanner's 50 ms wake period beside the
// bare scan's. A bare scan of the uncropped frame is printed beside them.
// qrencode draws the code, ImageMagick places it. A code the pass does not
// read fails the run.
//
//   qr_scan_bench [--rounds N]
#include <zbar.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/figure.h"
#include "device/setup/QrcodeThread.h"
#include "src/base/src/Log.h"
#include "tests/support/peer_command.h"

namespace {

std::vector<uint8_t> QrBenchFrame(const std::string& dir, int width, int height) {
    const std::string text = "pl4x\nalice\ntoken-1234\nHomeNet\npassword-5678\n0en_US";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    {
        std::ofstream out(dir + "/code.txt");
        out << text;
    }
    if (TestSupport::RunPeer({"qrencode", "-l", "M", "-m", "2", "-s", "2", "-o", dir + "/code.png", "-r",
                              dir + "/code.txt"})
            .status != 0 ||
        TestSupport::RunPeer({"convert", "-size", size, "xc:white", dir + "/code.png", "-gravity", "center",
                              "-composite", "-colorspace", "Gray", "-depth", "8", "gray:" + dir + "/frame.raw"})
                .status != 0) {
        return {};
    }
    std::ifstream in(dir + "/frame.raw", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Both sides are timed over runs of kFullScanEvery scans (the pass's
// sparse scans and its full one); a scan's cost is the best run's mean.
constexpr int kQrBenchRun = Device::CQrcodeThread::kFullScanEvery;

double QrBenchBareScanNs(const std::vector<uint8_t>& frame, int width, int height, int rounds) {
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const double start = BenchSupport::Now();
        for (int i = 0; i < kQrBenchRun; ++i) {
            zbar::zbar_image_t* image = zbar::zbar_image_create();
            zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
            zbar::zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
            zbar::zbar_image_set_data(image, frame.data(), frame.size(), nullptr);
            zbar::zbar_scan_image(scanner, image);
            zbar::zbar_image_destroy(image);
        }
        best = std::min(best, (BenchSupport::Now() - start) * 1e9 / kQrBenchRun);
    }
    zbar::zbar_image_scanner_destroy(scanner);
    return best;
}

// The region (left, top, width x height) of a frame `stride` bytes wide,
// each pixel four times (2 x 2), rows and columns.
std::vector<uint8_t> QrBenchDoubled(const std::vector<uint8_t>& frame, int stride, int left, int top, int width,
                                    int height) {
    std::vector<uint8_t> doubled(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height * 2; ++y) {
        const uint8_t* source = frame.data() + static_cast<size_t>(top + y / 2) * stride + left;
        uint8_t* row = doubled.data() + static_cast<size_t>(y) * width * 2;
        for (int x = 0; x < width * 2; ++x) row[x] = source[x / 2];
    }
    return doubled;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    if (rounds < 1) {
        std::fprintf(stderr, "usage: qr_scan_bench [--rounds N]\n");
        return 2;
    }
    Base::LogSetLevel(7);
    char dirTemplate[] = "/tmp/qr_scan_bench.XXXXXX";
    if (!::mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;

    Device::CQrcodeThread::Links links;
    links.config = [](const char* section, const char* key, std::string* value) {
        if (std::strcmp(section, "DEVINFO") != 0 || std::strcmp(key, "QRKey") != 0) return false;
        *value = "pl4x";
        return true;
    };
    Device::CQrcodeThread thread(links);
    void* scanner = Device::CQrcodeThread::CreateScanner();
    int status = 0;
    const struct {
        int width, height;
    } sizes[] = {{640, 360}, {320, 240}};
    for (const auto& size : sizes) {
        const std::vector<uint8_t> frame = QrBenchFrame(dir, size.width, size.height);
        if (frame.size() != static_cast<size_t>(size.width) * size.height) {
            std::fprintf(stderr, "no frame of %dx%d (qrencode, convert)\n", size.width, size.height);
            status = 1;
            continue;
        }
        Device::QrLumaFrame luma;
        luma.data = frame.data();
        luma.width = size.width;
        luma.height = size.height;
        luma.stride = size.width;
        double ours = 1e30;
        bool found = true;
        for (int r = 0; r < rounds; ++r) {
            const double start = BenchSupport::Now();
            for (int i = 0; i < kQrBenchRun; ++i) found = thread.ScanFrame(scanner, luma, true) && found;
            ours = std::min(ours, (BenchSupport::Now() - start) * 1e9 / kQrBenchRun);
        }
        // What the pass hands zbar: the centre crop of a 640-wide frame, a
        // 320-wide one whole, doubled.
        const bool crop = size.width == 640;
        const int left = crop ? Device::CQrcodeThread::kCropLeft : 0;
        const int top = crop ? Device::CQrcodeThread::kCropTop : 0;
        const int width = crop ? Device::CQrcodeThread::kCropWidth : size.width;
        const int height = crop ? Device::CQrcodeThread::kCropHeight : size.height;
        const double bareDoubled = QrBenchBareScanNs(QrBenchDoubled(frame, size.width, left, top, width, height),
                                                     width * 2, height * 2, rounds);
        const double bareUncropped = QrBenchBareScanNs(frame, size.width, size.height, rounds);
        const std::string name = std::to_string(size.width) + " x " + std::to_string(size.height);
        std::printf("%s: scan pass %.0f us (code %s), bare zbar of the same doubled %d x %d picture %.0f us, "
                    "bare zbar of the uncropped frame %.0f us\n",
                    name.c_str(), ours / 1000, found ? "read" : "not read", width * 2, height * 2,
                    bareDoubled / 1000, bareUncropped / 1000);
        if (!found) {
            std::fprintf(stderr, "qr_scan_bench: the pass did not read the code of the %s frame\n", name.c_str());
            status = 1;
        }
        const std::string reference = "bare zbar scan of the same doubled " + std::to_string(width * 2) + " x " +
                                      std::to_string(height * 2) + " picture";
        BenchSupport::PrintFigure("QR scan pass (crop, doubling, zbar) of a " + name + " frame", "ns",
                                  BenchSupport::Better::kLower, ours, reference, bareDoubled);
        constexpr double kWakeNs = Device::CQrcodeThread::kWakeMs * 1e6;
        BenchSupport::PrintFigure("QR scan pass of a " + name + " frame, share of the 50 ms wake", "%",
                                  BenchSupport::Better::kLower, ours / kWakeNs * 100, reference + ", same share",
                                  bareDoubled / kWakeNs * 100);
    }
    Device::CQrcodeThread::DestroyScanner(scanner);
    TestSupport::RunPeer({"rm", "-rf", dir});
    return status;
}
