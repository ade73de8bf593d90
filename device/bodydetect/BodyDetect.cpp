#include "device/bodydetect/BodyDetect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device/conf/IDeviceBox.h"
#include "device/video/VideoEncoder.h"
#include "device/video/VideoManager.h"
#include "plt/psdk_config.h"
#include "plt/psdk_md.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/clock.h"

namespace Device {
namespace {

constexpr int kBodyMotionWaitMs = 200;
constexpr int kBodyRegionWaitMs = 1500;
constexpr int kBodyFrameTimeoutMs = 1000;
constexpr int kBodyDrawStream = 0;
constexpr BodyDetectRegion kBodyWholePicture = {0, 0, 0, 10000, 10000};

CBodyDetect::Links BodyDetectProductLinks() {
    CBodyDetect::Links links;
    links.config = [](const char* section, const char* key, std::string* value) {
        char text[64] = {};
        if (!IDeviceBox::Instance()->GetConfig(section, key, text, sizeof(text))) return false;
        *value = text;
        return true;
    };
    links.hub = CVideoDetect::Instance();
    const psdk_device_caps* caps = g_psdk_device_caps;
    links.peopleCaps = caps->people_detection;
    links.waterMark = caps->watermark;
    links.richText = caps->rich_text != 0;
    links.parcelDetect = caps->parcel_detect != 0;
    links.frameWidth = g_psdk_analysis_config->md_width;
    links.frameHeight = g_psdk_analysis_config->md_height;
    links.snapWidth = g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].width;
    links.snapHeight = g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].height;
    links.getFrame = [](psdk_video_frame_data* frame, int timeoutMs) { return psdk_md_get(frame, timeoutMs); };
    links.releaseFrame = [](psdk_video_frame_data* frame) { return psdk_md_release(frame); };
    links.detect = [](const psdk_video_frame_data* frame, const psdk_pd_rect* crop, psdk_pd_result** out) {
        return psdk_pd_get(frame, crop, out);
    };
    links.getParam = [](psdk_pd_param* param) { return psdk_pd_get_param(param); };
    links.setParam = [](const psdk_pd_param* param) { return psdk_pd_set_param(param); };
    links.lastPicture = [] { return CVideoManager::Instance()->GetLastFrame(1); };
    links.drawRects = [](int stream, const int (*rects)[4], int count) {
        CVideoEncoder::Instance()->PdRectOSDDraw(stream, rects, count);
    };
    links.clearRects = [](int stream, const int (*rects)[4], int count) {
        CVideoEncoder::Instance()->PdRectOSDClear(stream, rects, count);
    };
    return links;
}

uint64_t BodyWallMs() { return static_cast<uint64_t>(Board::Clock::WallMs()); }

}  // namespace

CBodyDetect* CBodyDetect::Instance() {
    if (CBodyDetect* seam = Base::TestSeam<CBodyDetect>::Current()) return seam;
    static CBodyDetect detector(BodyDetectProductLinks());
    return &detector;
}

CBodyDetect::CBodyDetect(Links links) : Base::CLoopThread("BodyDetect"), m_links(std::move(links)) {
    m_regions.push_back(kBodyWholePicture);
    m_hasRuleRegions = (m_links.peopleCaps & kRegionBit) != 0;
    int runMode = 0;
    int type = kNoType;
    if (m_links.peopleCaps != 0) runMode = 2;
    if (ConfigIs("DEFAULTINFO", "DefaultPeopleDetect", "1")) runMode = 1;
    if (m_links.peopleCaps & kPeopleBit) {
        type = IVideoDetect::DT_PEOPLE;
        runMode = 1;
    }
    if ((m_links.peopleCaps & kRegionHackBit) && ConfigIs("USERINFO", "RegionHack", "On")) {
        type = IVideoDetect::DT_REGION_HACK;
        runMode = 1;
    }
    m_runMode.store(runMode);
    m_detectType.store(type);
    std::string text;
    if (m_links.config && m_links.config("DEFAULTINFO", "BodyDetectSensitivity", &text) && !text.empty()) {
        const float value = static_cast<float>(std::atof(text.c_str()));
        m_sensitivity.store(value);
        BASE_LOG(3, "BodyDetectSensitivity %f \n", value);
    }
}

CBodyDetect::~CBodyDetect() {
    StopThread();
    ReleasePicture();
}

bool CBodyDetect::ConfigIs(const char* section, const char* key, const char* value) const {
    std::string text;
    return m_links.config && m_links.config(section, key, &text) && text == value;
}

// ---- operations --------------------------------------------------------------

int CBodyDetect::StartLocked() {
    BASE_LOG(2, "__begin!\n");
    m_running.store(true);
    StartThread();
    BASE_LOG(2, "__end!\n");
    return 1;
}

int CBodyDetect::StopLocked() {
    m_running.store(false);
    StopThread();
    return 1;
}

int CBodyDetect::start() {
    std::lock_guard<std::mutex> lock(m_controlMutex);
    return StartLocked();
}

int CBodyDetect::stop() {
    std::lock_guard<std::mutex> lock(m_controlMutex);
    return StopLocked();
}

int CBodyDetect::restart() {
    std::lock_guard<std::mutex> lock(m_controlMutex);
    StopLocked();
    return StartLocked();
}

int CBodyDetect::setTrackBodyDetectSensitivity(float sensitivity) {
    m_sensitivity.store(sensitivity);
    BASE_LOG(3, "m_sensitivity is %.2f \n", sensitivity);
    return 1;
}

int CBodyDetect::setBodyDetectESensitivity(float sensitivity) { return setTrackBodyDetectSensitivity(sensitivity); }

int CBodyDetect::setBodyDetectRegion(const BodyDetectRegion* regions, int count) {
    if (!m_running.load()) {
        BASE_LOG(7, "body detect don`t start\n");
        return 0;
    }
    if (count < 0 || !regions) count = 0;
    std::lock_guard<std::mutex> lock(m_regionMutex);
    try {
        m_regions.assign(regions, regions + count);
    } catch (const std::bad_alloc&) {
        BASE_LOG(8, "malloc body_detect_region rect failed\n");
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const BodyDetectRegion& r = m_regions[static_cast<size_t>(i)];
        BASE_LOG(3, "region[%d] %d %d %d %d\n", i, r.x, r.y, r.width, r.height);
    }
    return 1;
}

int CBodyDetect::SetRuleRegion(BodyDetectRegion* target, const BodyDetectRegion* region, const char* missing) {
    if (!m_hasRuleRegions) {
        BASE_LOG(7, "%s is NULL\n", missing);
        return 0;
    }
    if (!region) return 0;
    std::lock_guard<std::mutex> lock(m_regionMutex);
    *target = *region;
    BASE_LOG(3, "region[0] %d %d %d %d\n", region->x, region->y, region->width, region->height);
    return 1;
}

int CBodyDetect::setBodyDetectPaymentRegion(const BodyDetectRegion* region) {
    return SetRuleRegion(&m_paymentRegion, region, "body_detect_payment_region");
}

int CBodyDetect::setBodyDetectOffdutyRegion(const BodyDetectRegion* region) {
    return SetRuleRegion(&m_offdutyRegion, region, "body_detect_offduty_region");
}

int CBodyDetect::setBodyDetectStatus(int on) {
    if (on == 1) {
        if (m_links.peopleCaps & kPeopleBit)
            m_detectType.store(IVideoDetect::DT_PEOPLE);
        else if (m_links.peopleCaps & kRegionHackBit)
            m_detectType.store(IVideoDetect::DT_REGION_HACK);
        if (m_runMode.load() != 1) {
            BASE_LOG(3, "m_detect_mode %d ->%d \n", m_runMode.load(), 1);
            m_runMode.store(1);
            restart();
        }
    } else if (on == 0 && m_runMode.load() == 1) {
        m_runMode.store(0);
        stop();
        m_detectType.store(kNoType);
    }
    BASE_LOG(3, "set BodyDetect status is %d, m_detect_mode  is %d\n", on, m_runMode.load());
    return 1;
}

int CBodyDetect::SetRuleStatus(int type, int on) {
    if (on == 1 && m_detectType.load() != type) {
        m_detectType.store(type);
        if (m_runMode.load() != 2) {
            m_runMode.store(2);
            restart();
        }
    } else if (on == 0 && m_runMode.load() == 2 && m_detectType.load() == type) {
        m_runMode.store(0);
        stop();
        m_detectType.store(kNoType);
    }
    return m_runMode.load();
}

int CBodyDetect::setOffDutyStatus(int on) {
    const int mode = SetRuleStatus(IVideoDetect::DT_OFFDUTY, on);
    BASE_LOG(3, "set offduty status is %d, m_detect_mode  is %d\n", on, mode);
    return 1;
}

int CBodyDetect::setPayMentStatus(int on) {
    const int mode = SetRuleStatus(IVideoDetect::DT_PAYMENT, on);
    BASE_LOG(3, "set PayMent status is %d, m_detect_mode  is %d\n", on, mode);
    return 1;
}

int CBodyDetect::setOffDutyTime(int seconds) {
    m_offDutyTime.store(seconds);
    return 1;
}

int CBodyDetect::setPayMentTime(int seconds) {
    m_payMentTime.store(seconds);
    return 1;
}

int CBodyDetect::disableMoment(int milliseconds) {
    BASE_LOG(3, "disable moment(%dms)\n", milliseconds);
    m_disableUntilMs.store(Board::Clock::MonotonicMs() + milliseconds);
    if (m_links.hub) {
        m_links.hub->SetPeopleCount(0);
        const uint64_t nowMs = static_cast<uint64_t>(Board::Clock::WallMs() / 1000) * 1000;
        m_links.hub->SetPeople(IVideoDetect::DT_MOTION, nowMs, 0, IVideoDetect::AT_STATE, nullptr);
    }
    return 1;
}

std::vector<BodyDetectRegion> CBodyDetect::Regions() {
    std::lock_guard<std::mutex> lock(m_regionMutex);
    return m_regions;
}

BodyDetectRegion CBodyDetect::PaymentRegion() {
    std::lock_guard<std::mutex> lock(m_regionMutex);
    return m_paymentRegion;
}

BodyDetectRegion CBodyDetect::OffdutyRegion() {
    std::lock_guard<std::mutex> lock(m_regionMutex);
    return m_offdutyRegion;
}

// ---- the loops -----------------------------------------------------------------

bool CBodyDetect::RegionPixels(const BodyDetectRegion& region, int width, int height, int64_t* left, int64_t* top,
                               int64_t* right, int64_t* bottom) {
    // Regions come from the cloud: 64-bit products cannot overflow.
    const int64_t W = width, H = height;
    const int64_t l = W * region.x / 10000;
    const int64_t r = std::min<int64_t>(W * (static_cast<int64_t>(region.x) + region.width) / 10000, W);
    const int64_t t = H * region.y / 10000;
    const int64_t b = std::min<int64_t>(H * (static_cast<int64_t>(region.y) + region.height) / 10000, H);
    *left = l;
    *top = t;
    *right = r;
    *bottom = b;
    return l >= 0 && l < r && t >= 0 && t < b;
}

int CBodyDetect::CurrentFixedType() const {
    if (m_links.peopleCaps & kPeopleBit) return IVideoDetect::DT_PEOPLE;
    if (m_links.peopleCaps & kRegionHackBit) return IVideoDetect::DT_REGION_HACK;
    return kNoType;
}

void CBodyDetect::BeginLoop() {
    if (m_links.getParam) m_links.getParam(&m_param);
    m_threshold = m_param.threshold;
    m_currentType = kNoType;
    m_state = kIdle;
    m_sinceSet = false;
    m_sinceMonoMs = 0;
    m_sinceWallMs = 0;
    m_countdown = 0;
    ReleasePicture();
    m_sendPictures = ConfigIs("USERINFO", "ImageToThirdPart", "On");
    const int fixed = CurrentFixedType();
    if (fixed != kNoType) m_currentType = fixed;
}

void CBodyDetect::SyncThreshold() {
    // The tiny bias keeps 0.57 from turning into 56 through float rounding.
    const int threshold = static_cast<int>(m_sensitivity.load() * 100.0f + 0.001f);
    if (threshold == m_threshold) return;
    BASE_LOG(3, "thresh %d\n", threshold);
    m_threshold = threshold;
    m_param.threshold = static_cast<uint8_t>(std::min(std::max(threshold, 0), 255));
    if (m_links.setParam) m_links.setParam(&m_param);
}

void CBodyDetect::SyncCurrentType() {
    if (CurrentFixedType() != kNoType) return;
    const int type = m_detectType.load();
    if (type == m_currentType) return;
    m_currentType = type;
    m_state = kIdle;
    m_sinceSet = false;
    m_countdown = 0;
}

int CBodyDetect::CountPeople(int64_t left, int64_t top, int64_t right, int64_t bottom, int (*boxes)[4]) {
    psdk_video_frame_data frame;
    std::memset(&frame, 0, sizeof(frame));
    if (!m_links.getFrame || m_links.getFrame(&frame, kBodyFrameTimeoutMs) != 0) return -1;
    const psdk_pd_rect crop = {static_cast<int32_t>(left), static_cast<int32_t>(top),
                               static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
    psdk_pd_result* result = nullptr;
    int count = 0;
    if (m_links.detect && m_links.detect(&frame, &crop, &result) == 0 && result) {
        count = result->count;
        // Boxes are found in the rectangle, whose corner the network puts
        // on even pixels.
        for (int i = 0; i < std::min(count, 2); ++i) {
            boxes[i][0] = result->boxes[i][0] + static_cast<int>(left & ~int64_t{1});
            boxes[i][1] = result->boxes[i][1] + static_cast<int>(top & ~int64_t{1});
            boxes[i][2] = result->boxes[i][2];
            boxes[i][3] = result->boxes[i][3];
        }
    }
    if (m_links.releaseFrame) m_links.releaseFrame(&frame);
    return count;
}

void CBodyDetect::DrawPeople(int* count, const int (*boxes)[4]) {
    *count = std::min(*count, 2);
    if (m_drawnCount > 0 && m_links.clearRects) m_links.clearRects(kBodyDrawStream, m_drawn, m_drawnCount);
    m_drawnCount = 0;
    const int64_t W = std::max(m_links.frameWidth, 1), H = std::max(m_links.frameHeight, 1);
    for (int i = 0; i < *count; ++i) {
        int* r = m_drawn[i];
        r[0] = static_cast<int>(boxes[i][0] * int64_t{10000} / W);
        r[1] = static_cast<int>(boxes[i][1] * int64_t{10000} / H);
        r[2] = static_cast<int>(boxes[i][2] * int64_t{10000} / W);
        r[3] = static_cast<int>(boxes[i][3] * int64_t{10000} / H);
        BASE_LOG(3, "x is %d-%d, y is %d-%d, w is %d-%d, h is %d-%d\n", boxes[i][0], r[0], boxes[i][1], r[1],
                 boxes[i][2], r[2], boxes[i][3], r[3]);
    }
    m_drawnCount = *count;
    if (m_drawnCount > 0 && m_links.drawRects) m_links.drawRects(kBodyDrawStream, m_drawn, m_drawnCount);
}

bool CBodyDetect::MotionPass() {
    SyncThreshold();
    SyncCurrentType();
    int count = 0;
    int boxes[2][4] = {};
    const bool motion = m_links.hub && m_links.hub->GetBodyMotion() != 0;
    if (m_currentType != kNoType && motion) {
        BodyDetectRegion region = kBodyWholePicture;
        bool haveRegion = false;
        {
            std::lock_guard<std::mutex> lock(m_regionMutex);
            if (!m_regions.empty()) {
                region = m_regions.front();
                haveRegion = true;
            }
        }
        int64_t l = 0, t = 0, r = m_links.frameWidth, b = m_links.frameHeight;
        bool valid = true;
        if (!haveRegion) {
            BASE_LOG(3, "getBodyDetectRegion default %d %d %d %d\n", 0, 0, m_links.frameWidth, m_links.frameHeight);
        } else if (!RegionPixels(region, m_links.frameWidth, m_links.frameHeight, &l, &t, &r, &b)) {
            BASE_LOG(7, "getBodyDetectRegion err %d %d %d %d\n", region.x, region.y, region.width, region.height);
            valid = false;
        }
        if (valid) {
            count = CountPeople(l, t, r, b, boxes);
            if (count < 0) return false;
        }
    }
    if (m_links.waterMark & kDrawPeopleMark) DrawPeople(&count, boxes);
    BASE_LOG(2, "people num is %d\n", count);
    EvaluateCount(count);
    return true;
}

bool CBodyDetect::RegionPass() {
    SyncThreshold();
    SyncCurrentType();
    BodyDetectRegion region = kBodyWholePicture;
    bool haveRegion = false;
    if (m_hasRuleRegions) {
        std::lock_guard<std::mutex> lock(m_regionMutex);
        if (m_currentType == IVideoDetect::DT_OFFDUTY) {
            region = m_offdutyRegion;
            haveRegion = true;
            BASE_LOG(2, "DT_OFFDUTY Region %d %d %d %d\n", region.x, region.y, region.width, region.height);
        } else if (m_currentType == IVideoDetect::DT_PAYMENT) {
            region = m_paymentRegion;
            haveRegion = true;
            BASE_LOG(2, "DT_PAYMENT Region %d %d %d %d\n", region.x, region.y, region.width, region.height);
        }
    }
    int64_t l = 0, t = 0, r = m_links.frameWidth, b = m_links.frameHeight;
    if (!haveRegion || !RegionPixels(region, m_links.frameWidth, m_links.frameHeight, &l, &t, &r, &b)) {
        l = t = 0;
        r = m_links.frameWidth;
        b = m_links.frameHeight;
        BASE_LOG(2, "get Region default [%d] %d %d %d %d\n", m_currentType, 0, 0, m_links.frameWidth,
                 m_links.frameHeight);
    }
    int boxes[2][4] = {};
    const int count = CountPeople(l, t, r, b, boxes);
    if (count < 0) return false;
    EvaluateCount(count);
    return true;
}

void CBodyDetect::EvaluateCount(int count) {
    const uint64_t nowMs = BodyWallMs();
    switch (m_currentType) {
        case IVideoDetect::DT_PEOPLE:
        case IVideoDetect::DT_REGION_HACK:
            if (count == 0 && m_countdown > 0 && --m_countdown == 0) {
                m_state = kIdle;
                OnPeople(m_currentType, nowMs, 0, IVideoDetect::AT_STOP,
                         m_links.parcelDetect ? Detail() : nullptr);
                ReleasePicture();
            }
            if (count > 0 && m_countdown == 0) {
                ReleasePicture();
                if (m_links.richText || m_sendPictures) TakePicture(m_links.richText);
                m_state = kActive;
                OnPeople(m_currentType, nowMs, count, IVideoDetect::AT_START, Detail());
            }
            if (count > 0) m_countdown = kIdleCountdown;
            break;
        case IVideoDetect::DT_OFFDUTY:
        case IVideoDetect::DT_PAYMENT: {
            const bool offDuty = m_currentType == IVideoDetect::DT_OFFDUTY;
            const int seconds = offDuty ? m_offDutyTime.load() : m_payMentTime.load();
            const bool holds = offDuty ? count == 0 : count > 0;
            const int64_t monoMs = Board::Clock::MonotonicMs();
            if (!holds) {
                m_sinceSet = false;
                ReleasePicture();
                if (m_state == kActive) {
                    m_state = kIdle;
                    OnPeople(m_currentType, nowMs, count, IVideoDetect::AT_STOP, nullptr);
                }
            } else if (!m_sinceSet) {
                m_sinceSet = true;
                m_sinceMonoMs = monoMs;
                m_sinceWallMs = nowMs;
                if (m_sendPictures) TakePicture(false);
            } else if (m_state != kActive && monoMs - m_sinceMonoMs > static_cast<int64_t>(seconds) * 1000) {
                m_state = kActive;
                OnPeople(m_currentType, m_sinceWallMs, count, IVideoDetect::AT_START,
                         m_sendPictures ? Detail() : nullptr);
                ReleasePicture();
            }
            break;
        }
        default:
            break;
    }
}

void CBodyDetect::EndLoop() {
    if (m_drawnCount > 0 && m_links.clearRects) m_links.clearRects(kBodyDrawStream, m_drawn, m_drawnCount);
    m_drawnCount = 0;
    if (m_state == kActive) {
        m_state = kIdle;
        if (m_links.hub) {
            m_links.hub->SetPeopleCount(0);
            if (m_currentType != IVideoDetect::DT_REGION_HACK)
                m_links.hub->SetPeople(static_cast<IVideoDetect::DetectType>(m_currentType), BodyWallMs(), 0,
                                       IVideoDetect::AT_STOP, nullptr);
        }
    }
    ReleasePicture();
}

void CBodyDetect::ThreadProc() {
    BASE_LOG(2, "__begin!\n");
    const int type = m_detectType.load();
    if (type == IVideoDetect::DT_PEOPLE || type == IVideoDetect::DT_REGION_HACK) {
        BeginLoop();
        while (m_running.load()) {
            MotionPass();
            if (WaitSignal(kBodyMotionWaitMs) < 0) break;
        }
        EndLoop();
    } else if (m_runMode.load() == 2 && (m_links.peopleCaps & kRegionBit)) {
        BeginLoop();
        bool stopping = false;
        while (!stopping && m_running.load()) {
            // A frame that cannot be taken is tried again at once.
            while (!RegionPass()) {
                if (WaitSignal(0) < 0 || !m_running.load()) {
                    stopping = true;
                    break;
                }
            }
            if (!stopping && WaitSignal(kBodyRegionWaitMs) < 0) stopping = true;
        }
        EndLoop();
    }
    BASE_LOG(2, "__end!\n");
}

// ---- reporting -------------------------------------------------------------------

void CBodyDetect::TakePicture(bool fullSize) {
    ReleasePicture();
    if (!m_links.lastPicture) return;
    m_picture = m_links.lastPicture();
    if (m_picture.Empty()) return;
    m_detail.width = fullSize ? m_links.snapWidth : 0;
    m_detail.height = fullSize ? m_links.snapHeight : 0;
    m_detail.size = m_picture.Size();
    m_detail.data = m_picture.Data();
}

void CBodyDetect::ReleasePicture() {
    m_picture.Reset();
    m_detail = BodyPictureDetail{};
}

void* CBodyDetect::Detail() { return m_picture.Empty() ? nullptr : &m_detail; }

bool CBodyDetect::InDisableWindow() const { return Board::Clock::MonotonicMs() <= m_disableUntilMs.load(); }

void CBodyDetect::OnPeople(int type, uint64_t timeMs, int count, int action, void* detail) {
    CVideoDetect* hub = m_links.hub;
    if (!hub) return;
    hub->SetPeopleCount(count);
    if (type == IVideoDetect::DT_REGION_HACK) {
        if (count > 0 && !InDisableWindow()) hub->NotifyHarkMotion(timeMs, 1);
        return;
    }
    if (count > 0 && InDisableWindow()) BASE_LOG(3, "people ignored! In disable moment!\n");
    hub->SetPeople(static_cast<IVideoDetect::DetectType>(type), timeMs, 0,
                   static_cast<IVideoDetect::ActionType>(action), detail);
}

}  // namespace Device
