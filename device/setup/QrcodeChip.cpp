// The product's QR-code scanning thread: frames from the chip's QR channel,
// settings from the device configuration, results to the setup thread.
#include "device/setup/QrcodeThread.h"

#include <cstring>

#include "device/conf/DeviceConf.h"
#include "device/video/VideoEncoder.h"
#include "device/video/VideoInput.h"
#include "device/setup/SetupThread.h"
#include "plt/psdk_divp.h"
#include "plt/psdk_md.h"
#include "bases/bus/NoticeManager.h"

namespace Device {

namespace {

// The chip's QR channel.
class CQrcodeChipFrames : public IQrFrameSource {
public:
    int Start() override { return psdk_qrcode_recv_start(); }
    int Stop() override { return psdk_qrcode_recv_stop(); }
    int Get(QrLumaFrame* frame, int timeoutMs) override {
        std::memset(&m_frame, 0, sizeof m_frame);
        const int rc = psdk_qrcode_get(&m_frame, timeoutMs);
        if (rc != 0) return rc;
        const MI_SYS_FrameData_t& d = m_frame.info.stFrameData;
        frame->data = static_cast<const uint8_t*>(d.pVirAddr[0]);
        frame->width = d.u16Width;
        frame->height = d.u16Height;
        frame->stride = static_cast<int>(d.u32Stride[0]);
        return 0;
    }
    void Release() override { psdk_qrcode_release(&m_frame); }

private:
    psdk_video_frame_data m_frame;
};

CQrcodeThread::Links QrcodeProductLinks() {
    CQrcodeThread::Links links;
    links.config = DeviceConfGetProductText;
    links.privacy = [](bool on) {
        if (on) {
            CVideoEncoder::Instance()->PrivacyOn();
        } else {
            CVideoEncoder::Instance()->PrivacyOff();
        }
    };
    links.dayMode = [] { CVideoInput::Instance()->SetNightMode(0); };
    links.signalSetup = [](int code) { CSetupThread::Instance()->SignalResult(code); };
    links.notify = [](const char* name, const void* data, int size) {
        Manager::INoticeManager::Instance()->Notify(name, data, size);
    };
    links.frames = std::make_shared<CQrcodeChipFrames>();
    return links;
}

}  // namespace

CQrcodeThread* CQrcodeThread::Instance() {
    static CQrcodeThread thread(QrcodeProductLinks());
    return &thread;
}

}  // namespace Device
