// The QR-code scanning thread "QrcodeThread": while on-device setup waits it
// reads luma frames of the chip's QR channel, crops and doubles the centre
// of small pictures so small codes decode, reads QR codes with zbar,
// unscrambles the codes that come scrambled, joins codes split over two
// pictures and hands the complete setup text to the setup thread (code 1).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/base/src/LoopThread.h"

struct QrcodeCollector;

namespace Device {

// One 8-bit luma plane; rows `stride` bytes apart.
struct QrLumaFrame {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Where the frames come from: the chip's QR channel in the product.
class IQrFrameSource {
public:
    virtual ~IQrFrameSource() = default;
    // 0 or a failure.
    virtual int Start() = 0;
    virtual int Stop() = 0;
    // 0 and a frame (held until Release), else a failure.
    virtual int Get(QrLumaFrame* frame, int timeoutMs) = 0;
    virtual void Release() = 0;
};

class CQrcodeThread : public Base::CLoopThread {
public:
    struct Links {
        // A product setting (section, key); false when absent.
        std::function<bool(const char* section, const char* key, std::string* value)> config;
        // The privacy covers off (false) for the scan, back on (true) after.
        std::function<void(bool on)> privacy;
        // Day mode on the video input, so the code is seen in colour light.
        std::function<void()> dayMode;
        std::function<void(int code)> signalSetup;
        std::function<void(const char* name, const void* data, int size)> notify;
        std::shared_ptr<IQrFrameSource> frames;
    };

    static constexpr int kWakeMs = 50;
    static constexpr int kFrameWaitMs = 1000;
    // A doubled frame is scanned on every second line, which reads any code
    // whose modules were at least two pixels before the doubling; every
    // kFullScanEvery-th doubled frame is scanned on every line, for codes
    // of one-pixel modules.
    static constexpr int kFullScanEvery = 8;
    // Pictures 640 wide are cropped to their centre 320 x 240 from here.
    static constexpr int kCropWidth = 320;
    static constexpr int kCropHeight = 240;
    static constexpr int kCropTop = 60;
    static constexpr int kCropLeft = 160;

    static CQrcodeThread* Instance();
    explicit CQrcodeThread(Links links);
    ~CQrcodeThread() override;

    // Covers off, scanning on; a second Start while held does nothing.
    bool Start();
    // Covers on, scanning stopped and joined.
    bool Stop();
    // The last complete code; 1.
    int GetResult(std::string* text);
    // The last complete code scrambled with a fresh random step (kept as the
    // scrambled form); 1.
    int GetScrambledResult(std::string* text);
    // Scans one packed luma plane, every `lineStep`th row and column (2 for
    // a pixel-doubled plane, whose odd lines repeat the even ones); true
    // when a complete code was found and signalled. `scanner` is a zbar
    // image scanner.
    bool DoScanQrcode(void* scanner, int width, int height, const uint8_t* data, int lineStep);

    // One frame as the thread scans it: with cropping on, 640-wide frames
    // of at least 300 rows are cut to their centre 320 x 240 and 320-wide
    // ones taken whole, then doubled (see kFullScanEvery); other frames are
    // scanned as they are. True when a complete code was found and
    // signalled.
    bool ScanFrame(void* scanner, const QrLumaFrame& frame, bool cropping);

    // A zbar scanner that reads QR codes only (the thread's own); free
    // with DestroyScanner.
    static void* CreateScanner();
    static void DestroyScanner(void* scanner);

protected:
    void ThreadProc() override;

private:
    Links m_links;
    std::atomic<bool> m_uncovered{false};  // the privacy covers are off for a scan
    std::mutex m_lock;  // guards the texts and the collector
    QrcodeCollector* m_collector = nullptr;
    std::string m_result;
    std::string m_scrambled;
    std::vector<uint8_t> m_crop;      // a padded frame packed for zbar
    std::vector<uint8_t> m_enlarged;
    unsigned m_doubledScans = 0;  // doubled frames scanned (the scan thread's)
};

// The frame size twice as wide and high by nearest-neighbour sampling
// (16.16 fixed point); `out` gets 4 * width * height bytes.
void QrEnlargeTwice(const uint8_t* in, int width, int height, std::vector<uint8_t>* out);
// The same from rows `stride` bytes apart (a region of a larger frame).
void QrEnlargeTwice(const uint8_t* in, int width, int height, int stride,
                    std::vector<uint8_t>* out);

}  // namespace Device
