#include "device/detect/MotionDetect.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "device/conf/IDeviceBox.h"
#include "device/face/FaceBoard.h"
#include "device/detect/MotionDetectParam.h"
#include "device/detect/VideoDetect.h"
#include "device/bodydetect/BodyDetect.h"
#include "plt/psdk_config.h"
#include "plt/psdk_md.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"

namespace Device {
namespace {

constexpr int kMotionWaitMs = 200;
constexpr int kMotionTrigger = 1;
constexpr int kBodyGrid = 5, kBodySensitivity = 80, kBodyThreshold = 295;
constexpr int kHackGrid = 10, kHackSensitivity = 60, kHackThreshold = 300;
constexpr int kAiGrid = 10, kAiSensitivity = 60, kAiThreshold = 295;
constexpr int kPeopleHackBit = 1 << 4;

}  // namespace

CMotionDetect::Links CMotionDetect::ProductLinks() {
    CMotionDetect::Links links;
    links.config = [](const char* section, const char* key, std::string* value) {
        char text[64] = {};
        if (!IDeviceBox::Instance()->GetConfig(section, key, text, sizeof(text))) return false;
        *value = text;
        return true;
    };
    links.events = [] { return static_cast<IMotionEvents*>(CVideoDetect::Instance()); };
    links.addDetectTrigger = [](int bits) { IFaceBoard::Instance()->AddDetectTrigger(bits); };
    links.setBodyDetectRegion = [](const BodyDetectRegion* regions, int count) {
        return CBodyDetect::Instance()->setBodyDetectRegion(regions, count);
    };
    links.peopleDetectionCaps = [] { return static_cast<int>(g_psdk_device_caps->people_detection); };
    links.paramRow = [](int row) { return CMotionDetectParam::Instance().Row(row); };
    links.paramReset = [] { CMotionDetectParam::Instance().Init(); };
    links.paramFeedback = [](int inside, int outside) {
        const CMotionDetectParam& table = CMotionDetectParam::Instance();
        table.Feedback(inside, outside, table.Mode());
    };
    links.recvStart = [] { return psdk_md_recv_start(); };
    links.recvStop = [] { return psdk_md_recv_stop(); };
    links.getGrid = [](psdk_md_result** out) { return psdk_md_get_v2(out); };
    links.releaseGrid = [](psdk_md_result* r) { return psdk_md_release_v2(r); };
    links.setAttr = [](int) { return psdk_md_set_attr(nullptr); };
    links.gridWidth = g_psdk_analysis_config->md_width / 8;
    links.gridHeight = g_psdk_analysis_config->md_height / 8;
    return links;
}

namespace {

// Point on the segment a-b (inclusive), in 64-bit arithmetic.
bool MotionOnSegment(int64_t px, int64_t py, const MotionPoint& a, const MotionPoint& b) {
    const int64_t cross = (b.x - static_cast<int64_t>(a.x)) * (py - a.y) - (b.y - static_cast<int64_t>(a.y)) * (px - a.x);
    if (cross != 0) return false;
    return px >= std::min(a.x, b.x) && px <= std::max(a.x, b.x) && py >= std::min(a.y, b.y) &&
           py <= std::max(a.y, b.y);
}

// Even-odd rule; a point on the boundary counts as inside.
bool MotionInside(int64_t px, int64_t py, const MotionPoint* poly, int n) {
    bool inside = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const MotionPoint& a = poly[i];
        const MotionPoint& b = poly[j];
        if (MotionOnSegment(px, py, a, b)) return true;
        if ((a.y > py) != (b.y > py)) {
            // x of the edge at py, compared without division.
            const int64_t dy = static_cast<int64_t>(b.y) - a.y;
            const int64_t lhs = (px - a.x) * dy;
            const int64_t rhs = (static_cast<int64_t>(b.x) - a.x) * (py - a.y);
            if (dy > 0 ? lhs < rhs : lhs > rhs) inside = !inside;
        }
    }
    return inside;
}

}  // namespace

CMotionDetect* CMotionDetect::Instance() {
    static CMotionDetect* detect = new CMotionDetect(ProductLinks());  // threads may outlive exit
    return detect;
}

CMotionDetect::CMotionDetect(Links links) : Base::CLoopThread("MotionDetect"), m_links(std::move(links)) {
    std::string value;
    if (m_links.config && m_links.config("DEVINFO", "MotionRegionNum", &value)) {
        m_gridN = std::max(5, std::atoi(value.c_str()));
    }
    m_motionTest.reset(new Utils::CMotionRegion(m_gridN, m_gridN));
    m_bodyTest.reset(new Utils::CMotionRegion(kBodyGrid, kBodyGrid));
    if (!m_bodyTest->SetDetectParam(nullptr, 0, kBodySensitivity, kBodyThreshold)) BASE_LOG(8, "apply_body_config fail\n");
    m_hackTest.reset(new Utils::CMotionRegion(kHackGrid, kHackGrid));
    m_aiTest.reset(new Utils::CMotionRegion(kAiGrid, kAiGrid));
    const MotionPoint whole[4] = {{0, 0}, {0, 10000}, {10000, 10000}, {10000, 0}};
    if (MatchingMotionRegions(whole, 4, 4, kAiGrid, kAiGrid, &m_aiRegions)) {
        m_aiTest->SetDetectParam(m_aiRegions.data(), static_cast<int>(m_aiRegions.size()), kAiSensitivity, kAiThreshold);
    }
    m_aiMotion = On("AiMotion");
}

CMotionDetect::~CMotionDetect() { StopThread(); }

bool CMotionDetect::On(const char* key) const {
    std::string value;
    return m_links.config && m_links.config("USERINFO", key, &value) && value == "On";
}

bool CMotionDetect::Off() const { return On("NoMotionDetect"); }

bool CMotionDetect::Start() {
    if (Off()) return true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_regionHack = On("RegionHack");
        m_aiMotion = On("AiMotion");
        m_peopleHack = m_links.peopleDetectionCaps && (m_links.peopleDetectionCaps() & kPeopleHackBit) != 0;
    }
    if (m_links.paramReset) m_links.paramReset();
    if (!m_links.events || !m_links.events()) BASE_LOG(8, "motion detect: no event hub to report to\n");
    return StartThread();
}

bool CMotionDetect::Stop() {
    if (Off()) return true;
    return StopThread();
}

int CMotionDetect::BandThreshold(int sensitivity) const {
    const MotionParamRow row = m_links.paramRow ? m_links.paramRow(m_row.load()) : MotionParamRow();
    if (sensitivity > 99) return row.thresholds[4];
    if (sensitivity > 89) return row.thresholds[3];
    if (sensitivity > 79) return row.thresholds[2];
    if (sensitivity > 49) return row.thresholds[1];
    return row.thresholds[0];
}

void CMotionDetect::RaiseMotionZero() {
    IMotionEvents* events = m_links.events ? m_links.events() : nullptr;
    if (events) events->NotifyMotion(static_cast<uint64_t>(Board::Clock::WallMs()), 0);
}

int CMotionDetect::ApplyMotionLocked(const std::vector<Base::Rect>& rects, int sensitivity) {
    m_enabled = false;
    const bool ok =
        m_motionTest->SetDetectParam(rects.data(), static_cast<int>(rects.size()), sensitivity, BandThreshold(sensitivity));
    // A refused set stops at the bad rectangle: put the stored one back.
    if (!ok) {
        m_motionTest->SetDetectParam(m_motionRegions.data(), static_cast<int>(m_motionRegions.size()), m_sensitivity,
                                     BandThreshold(m_sensitivity));
    }
    m_enabled = true;
    return ok ? 1 : 0;
}

int CMotionDetect::ApplyAreaLocked(Utils::CMotionRegion* test, std::vector<Base::Rect>* stored,
                                   std::vector<Base::Rect> cells, int sensitivity, int threshold) {
    m_enabled = false;
    const bool ok = test->SetDetectParam(cells.data(), static_cast<int>(cells.size()), sensitivity, threshold);
    if (ok) {
        *stored = std::move(cells);
    } else {
        BASE_LOG(8, "apply_hark_config fail\n");
        test->SetDetectParam(stored->data(), static_cast<int>(stored->size()), sensitivity, threshold);
    }
    m_enabled = true;
    return ok ? 1 : 0;
}

int CMotionDetect::SetSensitivity(int sensitivity) {
    if (Off()) return 1;
    RaiseMotionZero();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (sensitivity < 0) sensitivity = m_sensitivity;
    if (m_links.setAttr && m_links.setAttr(sensitivity) < 0) return 0;
    m_sensitivity = sensitivity;
    ApplyMotionLocked(m_motionRegions, sensitivity);
    return 1;
}

int CMotionDetect::SetMotionRegions(const Base::Rect* rects, int count) {
    if (count < 0 || (count > 0 && !rects)) return 0;
    RaiseMotionZero();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Base::Rect> wanted(rects, rects + count);
    const int rc = ApplyMotionLocked(wanted, m_sensitivity);
    if (rc) m_motionRegions = std::move(wanted);
    return rc;
}

bool CMotionDetect::MatchingMotionRegions(const MotionPoint* points, int count, int side, int cols, int rows,
                                          std::vector<Base::Rect>* cells) {
    if (!points || count <= 2 || side <= 0 || side > count || count % side != 0 || cols <= 0 || rows <= 0) {
        BASE_LOG(8, "point_num %d  side %d err \n", count, side);
        return false;
    }
    cells->clear();
    const int64_t cw = 10000 / cols, ch = 10000 / rows;
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            if (MotionInside(c * cw + cw / 2, r * ch + ch / 2, points, side)) cells->push_back({c, r, c + 1, r + 1});
        }
    }
    if (!cells->empty()) return true;
    const int64_t cx = (static_cast<int64_t>(points[0].x) + points[1].x) / 2;
    const int64_t cy = (static_cast<int64_t>(points[0].y) + points[2].y) / 2;
    BASE_LOG(3, "center [%lld,%lld]\n", static_cast<long long>(cx), static_cast<long long>(cy));
    int64_t best = -1;
    Base::Rect chosen = {0, 0, 0, 0};
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            const int64_t dx = c * cw + cw / 2 - cx, dy = r * ch + ch / 2 - cy;
            if (std::llabs(dx) > cw || std::llabs(dy) > ch) continue;
            const int64_t d2 = dx * dx + dy * dy;
            if (d2 >= 1000 * 1000 || (best >= 0 && d2 >= best)) continue;
            best = d2;
            chosen = {c, r, c + 1, r + 1};
        }
    }
    if (best >= 0) {
        BASE_LOG(3, "p [%lld,%lld]-[%d,%d]\n", static_cast<long long>(cx), static_cast<long long>(cy),
                 static_cast<int>(chosen.left * cw + cw / 2), static_cast<int>(chosen.top * ch + ch / 2));
    }
    cells->push_back(chosen);
    return true;
}

int CMotionDetect::SetMotionPolygonRegion(const MotionPoint* points, int count, int side) {
    BASE_LOG(3, "point_num %d \n", count);
    std::vector<Base::Rect> cells;
    if (!MatchingMotionRegions(points, count, side, m_gridN, m_gridN, &cells)) {
        BASE_LOG(8, "regions_num err %d \n", 0);
        return 0;
    }
    RaiseMotionZero();
    std::lock_guard<std::mutex> lock(m_mutex);
    const int rc = ApplyMotionLocked(cells, m_sensitivity);
    if (rc) m_motionRegions = std::move(cells);
    return rc;
}

int CMotionDetect::SetHarkMotionRegion(const MotionPoint* points, int count, int side) {
    bool peopleHack;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        peopleHack = m_peopleHack;
    }
    if (peopleHack) {
        int64_t minX = 10000, minY = 10000, maxX = 0, maxY = 0;
        for (int i = 0; points && i < count; ++i) {
            BASE_LOG(3, "***** point %d: (%d, %d)\n", i, points[i].x, points[i].y);
            minX = std::min<int64_t>(minX, points[i].x);
            minY = std::min<int64_t>(minY, points[i].y);
            maxX = std::max<int64_t>(maxX, points[i].x);
            maxY = std::max<int64_t>(maxY, points[i].y);
        }
        if (minX == 10000 || minY == 10000 || maxX == 0 || maxY == 0) {
            BASE_LOG(8, "point region err [%d] [%d] [%d] [%d] ", static_cast<int>(minX), static_cast<int>(minY),
                     static_cast<int>(maxX), static_cast<int>(maxY));
            return 0;
        }
        const BodyDetectRegion region = {0, static_cast<int>(minX), static_cast<int>(minY),
                                         static_cast<int>(maxX - minX), static_cast<int>(maxY - minY)};
        BASE_LOG(3, "***** region: %dx%d@(%d,%d)\n", region.width, region.height, region.x, region.y);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (On("RegionHack")) m_regionHack = true;
        }
        return m_links.setBodyDetectRegion ? m_links.setBodyDetectRegion(&region, 1) : 0;
    }
    std::vector<Base::Rect> cells;
    const bool matched = MatchingMotionRegions(points, count, side, kHackGrid, kHackGrid, &cells);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!matched) {
        m_regionHack = false;
        BASE_LOG(8, "regions_num %d \n", 0);
        return 0;
    }
    if (On("RegionHack")) m_regionHack = true;
    return ApplyAreaLocked(m_hackTest.get(), &m_hackRegions, std::move(cells), kHackSensitivity, kHackThreshold);
}

int CMotionDetect::SetAiMotionRegion(const MotionPoint* points, int count, int side) {
    BASE_LOG(3, "point_num is %d, side is %d\n", count, side);
    for (int i = 0; points && i < count; ++i) BASE_LOG(3, "x[%d], y[%d]\n", points[i].x, points[i].y);
    std::vector<Base::Rect> cells;
    const bool matched = MatchingMotionRegions(points, count, side, kAiGrid, kAiGrid, &cells);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!matched) {
        m_aiMotion = false;
        BASE_LOG(8, "regions_num %d \n", 0);
        return 0;
    }
    if (On("AiMotion")) m_aiMotion = true;
    return ApplyAreaLocked(m_aiTest.get(), &m_aiRegions, std::move(cells), kAiSensitivity, kAiThreshold);
}

void CMotionDetect::DisableMoment(int milliseconds) {
    BASE_LOG(3, "disable moment(%dms)\n", milliseconds);
    m_disableUntil.store(static_cast<uint64_t>(Board::Clock::MonotonicMs() + milliseconds));
    RaiseMotionZero();
}

bool CMotionDetect::InDisableWindow() const {
    return static_cast<uint64_t>(Board::Clock::MonotonicMs()) <= m_disableUntil.load();
}

void CMotionDetect::SetDayNight(bool first, bool second) {
    m_row = second ? 1 : first ? 2 : 0;
    if (Off()) return;
    RaiseMotionZero();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_links.setAttr && m_links.setAttr(m_sensitivity) < 0) return;
    ApplyMotionLocked(m_motionRegions, m_sensitivity);
}

void CMotionDetect::ThreadProc() {
    const int rc = m_links.recvStart ? m_links.recvStart() : -1;
    if (rc < 0) {
        BASE_LOG(8, "psdk_md_recv_start failed: %d\n", rc);
        return;
    }
    const int w = m_links.gridWidth, h = m_links.gridHeight;
    BASE_LOG(3, "begin__, (%d x %d)\n", w, h);
    while (WaitSignal(kMotionWaitMs) >= 0) {
        psdk_md_result* result = nullptr;
        if (m_links.getGrid(&result) == 0 && result && result->sad && result->blocks != 0) {
            ParseMotionData(result->sad, w, h, static_cast<uint64_t>(Board::Clock::WallMs()));
        }
        if (result) m_links.releaseGrid(result);
    }
    BASE_LOG(3, "end__\n");
    const int stop = m_links.recvStop ? m_links.recvStop() : 0;
    if (stop < 0) BASE_LOG(8, "psdk_md_recv_stop failed: %d\n", stop);
}

void CMotionDetect::ParseMotionData(const uint8_t* grid, int width, int height, uint64_t timeMs) {
    if (!grid || width <= 0 || height <= 0) return;
    // What the grid raises, in order, once the configuration is let go: a
    // listener may call back into a setter.
    struct Outcome {
        bool trigger = false;
        int motion = 0;
        bool gridChanged = false;
        std::vector<int> cells;
        int body = 0;
        bool hark = false;
        bool ai = false;
        int inside = 0, outside = 0;
        IMotionEvents::StaticStatus status = IMotionEvents::kStill;
    } out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_enabled) return;
        if (m_bitmap && (m_bitmap->GetWidth() != width || m_bitmap->GetHeight() != height)) {
            BASE_LOG(7, "motion size changed! old(%dx%d) new(%dx%d)\n", m_bitmap->GetWidth(), m_bitmap->GetHeight(), width,
                     height);
            m_bitmap.reset();
        }
        if (!m_bitmap) {
            BASE_LOG(3, "create motion bitmap object! size(%dx%d) linebytes(%d)\n", width, height, width);
            m_bitmap.reset(new Utils::CMotionBitmap(width, height));
            m_centerMask.assign(static_cast<size_t>(width) * height, 0);
            const int64_t radius = height / 2;
            std::printf("center mask (%dx%d):\n", width, height);
            for (int row = 0; row < height; ++row) {
                std::printf("[%02d]:", row);
                for (int col = 0; col < width; ++col) {
                    const int64_t dy = row - height / 2, dx = col - width / 2;
                    const uint8_t in = radius * radius >= dy * dy + dx * dx ? 1 : 0;
                    m_centerMask[static_cast<size_t>(row) * width + col] = in;
                    std::printf(" %d", in);
                }
                std::printf("\n");
            }
            std::fflush(stdout);
        }
        const MotionParamRow row = m_links.paramRow ? m_links.paramRow(m_row.load()) : MotionParamRow();
        const int divisor = row.energyDivisor > 0 ? row.energyDivisor : 1;
        m_bitmap->Reset();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const size_t i = static_cast<size_t>(y) * width + x;
                const int b = grid[i];
                if (b >= row.blockThreshold) m_bitmap->SetCell(x, y, b);
                (m_centerMask[i] ? out.inside : out.outside) += b / divisor;
            }
        }
        const bool quiet = InDisableWindow();
        if (m_motionTest->Detect(*m_bitmap, nullptr)) {
            if (quiet) {
                BASE_LOG(3, "motion ignored! In disable moment!\n");
            } else {
                out.trigger = true;
                out.motion = 1;
            }
        }
        if (!quiet) {
            std::vector<int> cells(static_cast<size_t>(m_gridN) * m_gridN);
            if (m_bitmap->Split(m_gridN, m_gridN, cells.data())) {
                bool same = m_previousGrid.size() == cells.size();
                for (size_t i = 0; same && i < cells.size(); ++i) same = (cells[i] != 0) == (m_previousGrid[i] != 0);
                const bool any = std::any_of(cells.begin(), cells.end(), [](int v) { return v != 0; });
                out.gridChanged = m_previousGrid.empty() ? any : !same;
                out.cells = cells;
                m_previousGrid = std::move(cells);
            }
        }
        if (m_bodyTest->Detect(*m_bitmap, nullptr)) {
            if (quiet) BASE_LOG(3, "body ignored! In disable moment!\n");
            else out.body = 1;
        }
        if (m_regionHack && !m_peopleHack && m_hackTest->Detect(*m_bitmap, nullptr)) {
            if (quiet) BASE_LOG(3, "hark ignored! In disable moment!\n");
            else out.hark = true;
        }
        if (m_aiMotion) {
            int share = 0;
            const bool hit = m_aiTest->Detect(*m_bitmap, &share);
            if (share != m_aiShareLogged.load()) {
                BASE_LOG(3, "ai motion detected! motion value(%d) result(%d)\n", share, hit ? 1 : 0);
                m_aiShareLogged.store(share);
            }
            if (hit) {
                if (quiet) BASE_LOG(3, "ai alarm ignored! In disable moment!\n");
                else out.ai = true;
            }
        }
        out.status = out.inside >= row.aiMinInside || out.outside >= row.aiMinOutside ? IMotionEvents::kMoving
                                                                                     : IMotionEvents::kStill;
    }
    IMotionEvents* events = m_links.events ? m_links.events() : nullptr;
    if (out.trigger && m_links.addDetectTrigger) m_links.addDetectTrigger(kMotionTrigger);
    if (events) events->NotifyMotion(timeMs, out.motion);
    if (events && out.gridChanged) events->FireMotionGrid(timeMs, m_gridN, m_gridN, out.cells.data());
    if (events) events->SetBodyMotion(timeMs, out.body);
    if (events && out.hark) events->NotifyHarkMotion(timeMs, 1);
    if (events && out.ai) events->NotifyAiMotion(timeMs, 1);
    if (m_links.paramFeedback) m_links.paramFeedback(out.inside, out.outside);
    if (events) events->FireStaticStatus(out.status, timeMs);
}

}  // namespace Device
