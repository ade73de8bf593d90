#include "device/setup/QrcodeThread.h"

#include <zbar.h>

#include <algorithm>
#include <cstring>

#include "src/base/src/Log.h"
#include "src/common/src/qrcode_text.h"
#include "src/common/src/text_scramble.h"
#include "bases/bus/Notices.h"

namespace Device {

namespace {

bool QrcodeOptionOn(const CQrcodeThread::Links& links, const char* section, const char* key) {
    std::string value;
    return links.config && links.config(section, key, &value) && value == "On";
}

bool QrcodeBeginsWith(const std::string& text, size_t at, const std::string& key) {
    return text.size() >= at + key.size() && text.compare(at, key.size(), key) == 0;
}

// A frame's rows packed one after another.
void QrcodePack(const QrLumaFrame& frame, int left, int top, int width, int height,
                std::vector<uint8_t>* out) {
    out->resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = frame.data + static_cast<size_t>(top + y) * frame.stride + left;
        std::memcpy(out->data() + static_cast<size_t>(y) * width, row, static_cast<size_t>(width));
    }
}

}  // namespace

void QrEnlargeTwice(const uint8_t* in, int width, int height, std::vector<uint8_t>* out) {
    QrEnlargeTwice(in, width, height, width, out);
}

void QrEnlargeTwice(const uint8_t* in, int width, int height, int stride,
                    std::vector<uint8_t>* out) {
    const int newWidth = width * 2;
    const int newHeight = height * 2;
    out->resize(static_cast<size_t>(newWidth) * newHeight);
    const uint32_t stepX = static_cast<uint32_t>(width) * 65536u / newWidth + 1;
    const uint32_t stepY = static_cast<uint32_t>(height) * 65536u / newHeight + 1;
    // Whole groups of eight rows and columns, as the chip's routine does;
    // what lies beyond them stays black.
    const int rows = newHeight & ~7;
    const int cols = newWidth & ~7;
    uint8_t* base = out->data();
    if (cols < newWidth) {
        for (int y = 0; y < rows; ++y) {
            std::memset(base + static_cast<size_t>(y) * newWidth + cols, 0,
                        static_cast<size_t>(newWidth - cols));
        }
    }
    std::memset(base + static_cast<size_t>(rows) * newWidth, 0,
                static_cast<size_t>(newHeight - rows) * newWidth);
    // Below 2^15 columns and rows the sampled position is exactly half the
    // target position: each source byte lands twice in a row, and each
    // target row is repeated once.
    if (newWidth <= 32768 && newHeight <= 32768) {
        for (int y = 0; y < rows; y += 2) {
            const uint8_t* src = in + static_cast<size_t>(y / 2) * stride;
            uint8_t* dst = base + static_cast<size_t>(y) * newWidth;
            for (int x = 0; x < cols; x += 2) {
                const uint16_t pair = static_cast<uint16_t>(src[x / 2] * 0x0101u);
                std::memcpy(dst + x, &pair, sizeof pair);
            }
            std::memcpy(dst + newWidth, dst, static_cast<size_t>(cols));
        }
        return;
    }
    // Past that the "+ 1" of the step would walk off the last row or column.
    for (int y = 0; y < rows; ++y) {
        const uint64_t row = std::min<uint64_t>((static_cast<uint64_t>(y) * stepY) >> 16, height - 1);
        const uint8_t* src = in + static_cast<size_t>(row) * stride;
        uint8_t* dst = base + static_cast<size_t>(y) * newWidth;
        for (int x = 0; x < cols; ++x) {
            dst[x] = src[std::min<uint64_t>((static_cast<uint64_t>(x) * stepX) >> 16, width - 1)];
        }
    }
}

CQrcodeThread::CQrcodeThread(Links links)
    : Base::CLoopThread("QrcodeThread"), m_links(std::move(links)) {
    BASE_LOG(2, "tracepoint\n");
    QrcodeCollector::Create(&m_collector);
}

CQrcodeThread::~CQrcodeThread() {
    Stop();
    QrcodeCollector::Destroy(m_collector);
}

bool CQrcodeThread::Start() {
    BASE_LOG(2, "tracepoint\n");
    if (m_links.privacy && !m_uncovered.exchange(true)) m_links.privacy(false);
    return StartThread();
}

bool CQrcodeThread::Stop() {
    BASE_LOG(2, "tracepoint\n");
    // Only covers this thread removed go back: at exit the encoder may be
    // gone already.
    if (m_links.privacy && m_uncovered.exchange(false)) m_links.privacy(true);
    return StopThread();
}

int CQrcodeThread::GetResult(std::string* text) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (text) *text = m_result;
    return 1;
}

int CQrcodeThread::GetScrambledResult(std::string* text) {
    std::lock_guard<std::mutex> guard(m_lock);
    ScrambleText(m_result, ScrambleDrawStep(), &m_scrambled);
    if (text) *text = m_scrambled;
    return 1;
}

void* CQrcodeThread::CreateScanner() {
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    // QR codes only: a barcode in view is never a setup text.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    return scanner;
}

void CQrcodeThread::DestroyScanner(void* scanner) {
    if (scanner) zbar::zbar_image_scanner_destroy(static_cast<zbar::zbar_image_scanner_t*>(scanner));
}

bool CQrcodeThread::DoScanQrcode(void* scanner, int width, int height, const uint8_t* data,
                                 int lineStep) {
    if (!scanner || !data || width <= 0 || height <= 0 || lineStep < 1) return false;
    zbar::zbar_image_scanner_t* zbarScanner = static_cast<zbar::zbar_image_scanner_t*>(scanner);
    // Set on every scan: the same scanner reads doubled and plain planes.
    zbar::zbar_image_scanner_set_config(zbarScanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_X_DENSITY, lineStep);
    zbar::zbar_image_scanner_set_config(zbarScanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_Y_DENSITY, lineStep);
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
    zbar::zbar_image_set_data(image, data, static_cast<unsigned long>(width) * height, nullptr);
    const int found = zbar::zbar_scan_image(zbarScanner, image);
    if (found < 0) {
        BASE_LOG(3, "qrcode failed: Zbar scan error!\n");
        zbar::zbar_image_destroy(image);
        return false;
    }
    if (found == 0) {
        BASE_LOG(3, "qrcode failed: No symbold found!\n");
        zbar::zbar_image_destroy(image);
        return false;
    }
    BASE_LOG(3, "qrcode  retVal:%d \n", found);

    bool complete = false;
    std::string code;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image); symbol;
             symbol = zbar::zbar_symbol_next(symbol)) {
            const char* raw = zbar::zbar_symbol_get_data(symbol);
            if (!raw) continue;
            const std::string text(raw, zbar::zbar_symbol_get_data_length(symbol));
            std::string key;
            if (!m_links.config || !m_links.config("DEVINFO", "QRKey", &key)) continue;
            if (QrcodeOptionOn(m_links, "USERINFO", "3rdQRKey")) {
                // Another handler of the notice owns codes of this kind.
                if (m_links.notify) {
                    m_links.notify(Manager::Notice::QrcodeSet, text.c_str(),
                                   static_cast<int>(text.size() + 1));
                }
                zbar::zbar_image_destroy(image);
                return false;
            }
            // Setup texts are never logged: they carry the Wi-Fi password
            // and the account's token.
            if (QrcodeBeginsWith(text, 0, key) || QrcodeBeginsWith(text, 1, key)) {
                BASE_LOG(3, "qrcode_data(%zu characters)\n", text.size());
                QrcodeCollector::AddPart(m_collector, text.c_str());
            } else {
                std::string plain;
                if (!UnscrambleText(text, &plain)) {
                    BASE_LOG(7, "qrcode of %zu characters is no setup code\n", text.size());
                    continue;
                }
                BASE_LOG(3, "qrcode(%zu characters)\n", plain.size());
                QrcodeCollector::AddPart(m_collector, plain.c_str());
            }
        }
        if (QrcodeCollector::GetCode(m_collector, &code) && !code.empty()) {
            BASE_LOG(3, "qrcode full(%zu characters)\n", code.size());
            m_result = code;
            complete = true;
        }
    }
    zbar::zbar_image_destroy(image);
    if (!complete) return false;
    if (m_links.signalSetup) m_links.signalSetup(1);
    return true;
}

bool CQrcodeThread::ScanFrame(void* scanner, const QrLumaFrame& frame, bool cropping) {
    // Each frame's own size decides: a 640-wide frame too low for the
    // centre crop is scanned as it is.
    const bool crop640 = frame.width == 640 && frame.height >= kCropTop + kCropHeight;
    if (cropping && (crop640 || frame.width == 320)) {
        // The crop is read in place: the doubling is the only copy.
        const uint8_t* origin =
            crop640 ? frame.data + static_cast<size_t>(kCropTop) * frame.stride + kCropLeft : frame.data;
        const int width = crop640 ? kCropWidth : frame.width;
        const int height = crop640 ? kCropHeight : frame.height;
        QrEnlargeTwice(origin, width, height, frame.stride, &m_enlarged);
        BASE_LOG(3, "w is %d, h is %d\n", width * 2, height * 2);
        BASE_LOG(3, "qrcode image(%dx%d) data(%p) bytes(%d)\n", width * 2, height * 2,
                 static_cast<const void*>(m_enlarged.data()), static_cast<int>(m_enlarged.size()));
        // Every odd line of the doubled plane repeats the even one before
        // it; zbar still needs both to place a code of one-pixel modules.
        const int lineStep = m_doubledScans++ % kFullScanEvery == kFullScanEvery - 1 ? 1 : 2;
        return DoScanQrcode(scanner, width * 2, height * 2, m_enlarged.data(), lineStep);
    }
    // zbar reads packed rows: only a padded frame is packed first.
    const uint8_t* packed = frame.data;
    if (frame.stride != frame.width) {
        QrcodePack(frame, 0, 0, frame.width, frame.height, &m_crop);
        packed = m_crop.data();
    }
    BASE_LOG(3, "qrcode image(%dx%d) data(%p) bytes(%d)\n", frame.width, frame.height,
             static_cast<const void*>(packed), frame.width * frame.height);
    return DoScanQrcode(scanner, frame.width, frame.height, packed, 1);
}

void CQrcodeThread::ThreadProc() {
    BASE_LOG(3, "__begin\n");
    void* scanner = CreateScanner();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        QrcodeCollector::Reset(m_collector);
        m_result.clear();
        m_doubledScans = 0;
        m_scrambled.clear();
    }
    if (m_links.dayMode) m_links.dayMode();
    IQrFrameSource* frames = m_links.frames.get();
    if (!frames || frames->Start() != 0) BASE_LOG(8, "psdk_qrcode_recv_start() failed!\n");
    const bool cropping = QrcodeOptionOn(m_links, "USERINFO", "QrCropping");
    for (;;) {
        if (WaitSignal(kWakeMs) < 0) break;
        if (!frames) continue;
        QrLumaFrame frame;
        if (frames->Get(&frame, kFrameWaitMs) != 0) {
            BASE_LOG(3, "psdk_qrcode_get() failed!\n");
            continue;
        }
        bool done = false;
        if (frame.data && frame.width > 0 && frame.height > 0 && frame.stride >= frame.width) {
            done = ScanFrame(scanner, frame, cropping);
        } else {
            BASE_LOG(7, "qrcode frame %dx%d (stride %d) skipped\n", frame.width, frame.height,
                     frame.stride);
        }
        frames->Release();
        if (done) break;
    }
    m_crop.clear();
    m_enlarged.clear();
    DestroyScanner(scanner);
    if (frames && frames->Stop() != 0) BASE_LOG(8, "psdk_qrcode_recv_stop() failed!\n");
    BASE_LOG(3, "__end\n");
}

}  // namespace Device
