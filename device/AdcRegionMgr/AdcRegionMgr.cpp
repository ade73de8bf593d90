#include "device/AdcRegionMgr/AdcRegionMgr.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include "plt/psdk_board.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"

namespace Device {
namespace {

constexpr int64_t kAdcUnset = -1;
constexpr size_t kAdcTraceStack = 64 * 1024;

int64_t AdcNowMs() { return Board::Clock::MonotonicMs(); }

// Local wall time, or false while the clock still stands at 2000 or before
// (no trace is worth writing with such a stamp).
bool AdcWallTime(struct tm* out) {
    const time_t now = static_cast<time_t>(Board::Clock::WallUs() / 1000000);
    if (!localtime_r(&now, out)) return false;
    return out->tm_year + 1900 > 2000;
}

// Opens a trace file for appending, starting it afresh once it is over the
// cap; null when either open fails.
FILE* AdcOpenTrace(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return nullptr;
    std::fseek(f, 0, SEEK_END);
    if (std::ftell(f) > AdcRegionMgr::kTraceCap) {
        f = std::freopen(path.c_str(), "w+", f);
    }
    return f;
}

bool AdcOptionOn(const std::function<bool(const char*)>& optionOn, const char* key) {
    return optionOn && optionOn(key);
}

}  // namespace

AdcRegionMgr::Shared& AdcRegionMgr::Shared::Process() {
    static Shared* shared = new Shared;
    return *shared;
}

AdcRegionMgr::AdcRegionMgr(std::function<bool(const char* key)> optionOn, Shared* shared)
    : m_optionOn(std::move(optionOn)), m_shared(shared ? *shared : Shared::Process()) {
    m_windowStart = kAdcUnset;
    m_lockStart = kAdcUnset;
    FILE* f = std::fopen(Board::Path(kLevelFile).c_str(), "r");
    if (f) {
        if (std::fscanf(f, "%d", &m_traceLevel) != 1) m_traceLevel = 0;
        std::fclose(f);
    }
}

AdcRegionMgr::~AdcRegionMgr() { Stop(); }

const char* AdcRegionMgr::RegionName(int region) {
    switch (region) {
        case kRegionNight: return "Night(0)";
        case kRegionLowlight1: return "Lowlight1(1)";
        case kRegionLowlight2: return "Lowlight2(2)";
        case kRegionDay: return "Day(3)";
        default: return "Keep(-1)";
    }
}

int AdcRegionMgr::ThresholdFor(int on) const { return on || g_psdk_device_caps->auto_ircut ? 1 : 15; }

int AdcRegionMgr::Start() {
    BASE_LOG(3, "begin\n");
    if (!m_counting.load()) {
        for (auto& c : m_counts) c = 0;
        m_threshold = ThresholdFor(0);
        m_counting = true;
    }
    if (AdcOptionOn(m_optionOn, "PhotosensitiveLock")) m_lockEnabled = true;
    m_ledThresholds = AdcOptionOn(m_optionOn, "AdcChangeOnLed") && g_psdk_config->adc_threshold_day_low_ex > 0 &&
                      g_psdk_config->adc_threshold_day_ex > 0;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stop = false;
    }
    // Unnamed: the trace thread keeps its creator's name.
    if (!m_thread.Joinable()) m_thread.Start("AdcRegionTrace", kAdcTraceStack, [this] { TraceLoop(); });
    BASE_LOG(3, "end\n");
    return 1;
}

int AdcRegionMgr::Stop() {
    BASE_LOG(3, "begin\n");
    m_counting = false;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stop = true;
    }
    m_stopCv.notify_all();
    m_thread.Join();
    BASE_LOG(3, "end\n");
    return 1;
}

int AdcRegionMgr::Reset() {
    BASE_LOG(3, "begin\n");
    for (auto& c : m_counts) c = 0;
    BASE_LOG(3, "end\n");
    return 1;
}

int AdcRegionMgr::SetFastIRCut(int on) {
    BASE_LOG(3, "begin(%d)\n", on);
    if (m_counting.load()) m_threshold = ThresholdFor(on);
    BASE_LOG(3, "end\n");
    return 1;
}

int AdcRegionMgr::ResetLockStatus() {
    BASE_LOG(3, "begin\n");
    m_locked = false;
    m_windowStart = kAdcUnset;
    m_lockStart = kAdcUnset;
    BASE_LOG(3, "end\n");
    return 1;
}

int AdcRegionMgr::SetLockEnable(bool armed) {
    m_lockArmed = armed;
    return 1;
}

int AdcRegionMgr::SoftDecision(uint32_t ev, int32_t gr, int32_t gb) {
    const psdk_analysis_config& c = *g_psdk_analysis_config;
    const int grInt = gr / 1024;
    const int gainSum = grInt + gb / 1024;
    if (ev <= static_cast<uint32_t>(c.soft_d2n_ev)) return kRegionNight;
    if (ev > static_cast<uint32_t>(c.soft_n2d_ev[0]) && gainSum < c.soft_n2d_gain_sum[0]) return kRegionDay;
    if (ev > static_cast<uint32_t>(c.soft_n2d_ev[1]) && grInt < c.soft_n2d_gr_gain) return kRegionDay;
    if (ev > static_cast<uint32_t>(c.soft_n2d_ev[2])) {
        return c.soft_n2d_gain_sum[1] != 0 && gainSum < c.soft_n2d_gain_sum[1] ? kRegionDay : kRegionKeep;
    }
    return kRegionKeep;
}

int AdcRegionMgr::GetSoftRegion() {
    int32_t ev = 0, gr = 0, gb = 0;
    // Without the statistics there is nothing to judge by: no decision.
    if (psdk_board_get_ev(&ev, nullptr, nullptr, nullptr, nullptr) != 0) return kRegionKeep;
    if (psdk_board_get_awb_gain(&gr, &gb) != 0) return kRegionKeep;
    const int result = SoftDecision(static_cast<uint32_t>(ev), gr, gb);
    const int gainSum = gr / 1024 + gb / 1024;
    char line[160];
    std::snprintf(line, sizeof(line), "gr=%f, gb=%f, gain_sum=%d, ev=%d", gr / 1024.0, gb / 1024.0, gainSum, ev);
    const int last = m_shared.lastSoft.load();
    if (result == last) {
        const int same = m_sameCount.load();
        if (same > 19) return result;
        if (same % 2 == 0) Trace(line, false);
        m_sameCount = same + 1;
        return result;
    }
    char text[512];
    std::snprintf(text, sizeof(text), "Ready: %s Switch to %s", RegionName(last), RegionName(result));
    Trace(text, true);
    const psdk_analysis_config& c = *g_psdk_analysis_config;
    std::snprintf(text, sizeof(text),
                  "actual configuration ev=%d, ev0=%d, ev1=%d, ev2=%d, gr_gain=%d, gb=%d, gain_sum=%d, "
                  "gain_sum1=%d, sensorname=%s.",
                  c.soft_d2n_ev, c.soft_n2d_ev[0], c.soft_n2d_ev[1], c.soft_n2d_ev[2], c.soft_n2d_gr_gain,
                  c.soft_n2d_gb, c.soft_n2d_gain_sum[0], c.soft_n2d_gain_sum[1], g_psdk_config->sensor_name.c_str());
    Trace(text, false);
    Trace(line, false);
    m_shared.lastSoft = result;
    m_sameCount = 0;
    return result;
}

int AdcRegionMgr::ReadAdcRegion() {
    const psdk_config& c = *g_psdk_config;
    int low = c.adc_threshold_day_low, day = c.adc_threshold_day;
    if (m_ledThresholds.load() && psdk_board_get_white_light() == 1) {
        low = c.adc_threshold_day_low_ex;
        day = c.adc_threshold_day_ex;
    }
    const int value = psdk_board_get_adc();
    if (value < 0) return kRegionKeep;
    if (value >= low) return kRegionDay;
    if (value >= day) return kRegionLowlight2;
    if (value >= c.adc_threshold_night) return kRegionLowlight1;
    return kRegionNight;
}

int AdcRegionMgr::ReadRegion() {
    if (g_psdk_device_caps->soft_photosensitive) return GetSoftRegion();
    if (g_psdk_device_caps->auto_ircut) {
        char raw = 0;
        psdk_board_get_auto_ircut(&raw);
        return raw == '1' ? kRegionNight : raw == '0' ? kRegionDay : kRegionKeep;
    }
    return ReadAdcRegion();
}

bool AdcRegionMgr::LockStep(int region) {
    if (!m_lockEnabled.load()) {
        m_shared.lastLock = region;
        return true;
    }
    // Monotonic time: the boot-time step of the wall clock must neither end
    // a lock at once nor hold it for decades.
    const int64_t now = AdcNowMs();
    if (m_locked.load()) {
        if (now - m_lockStart.load() < kLockMs) {
            m_shared.lastLock = region;
            return false;
        }
        ResetLockStatus();
        BASE_LOG(3, "time is up for 30min\n");
        Trace("time is up for 30min", false);
        m_shared.lastLock = region;
        return true;
    }
    if (m_lockArmed.load() && m_shared.lastLock.load() == kRegionNight && region != kRegionNight) {
        const int64_t start = m_windowStart.load();
        if (start == kAdcUnset || now - start > kWindowMs) {
            m_windowStart = now;
            m_shared.quickChanges = 1;
            BASE_LOG(3, "count=%d\n", 1);
        } else if (now - start < kWindowMs) {
            // Counted apart from the line: a log level that drops it keeps the count.
            const int changes = ++m_shared.quickChanges;
            BASE_LOG(3, "count=%d\n", changes);
        }
        if (m_shared.quickChanges.load() > 2) {
            m_lockStart = now;
            m_locked = true;
            Trace("now is locking", false);
            BASE_LOG(3, "now is locking\n");
            m_shared.lastLock = region;
            return false;
        }
    }
    m_shared.lastLock = region;
    return true;
}

int AdcRegionMgr::GetAdcRegionValue(int* region) {
    if (!region || !m_counting.load()) return 0;
    const int value = ReadRegion();
    if (value < kRegionNight || value > kRegionDay) {
        for (auto& c : m_counts) c = 0;
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        if (i != value) m_counts[i] = 0;
    }
    if (++m_counts[value] <= m_threshold.load()) return 0;
    m_counts[value] = 0;
    if (!LockStep(value)) return 0;
    *region = value;
    const int last = m_shared.lastReported.exchange(value);
    if (last == value) return 1;
    char text[96];
    std::snprintf(text, sizeof(text), "Start: %s Switch to %s", RegionName(last), RegionName(value));
    Trace(text, true);
    BASE_LOG(3, "end (%d)\n", value);
    m_sameCount = 0;
    return 1;
}

void AdcRegionMgr::Trace(const char* text, bool switchLine) {
    struct tm t;
    if (!AdcWallTime(&t)) return;
    std::lock_guard<std::mutex> lock(m_traceMutex);
    FILE* f = AdcOpenTrace(Board::Path(kTraceFile));
    if (!f) return;
    if (switchLine) {
        std::fprintf(f, "\n%s\n", text);
    } else {
        std::fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d %s\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, text);
    }
    std::fclose(f);
}

void AdcRegionMgr::TraceLoop() {
    const bool soft = g_psdk_device_caps->soft_photosensitive != 0;
    BASE_LOG(3, "begin (soft adc(%d)).\n", soft);
    const std::string path = Board::Path(kCurrentFile);
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return;
    std::fseek(f, 0, SEEK_END);
    const auto waitMs = [this](int64_t ms) {
        std::unique_lock<std::mutex> lock(m_stopMutex);
        return Board::Clock::WaitFor(m_stopCv, lock, ms * 1000, [this] { return m_stop; });
    };
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_stopMutex);
            if (m_stop) break;
        }
        struct tm t;
        if (AdcWallTime(&t)) {
            if (std::ftell(f) > kTraceCap) {
                // A file that cannot be started afresh skips this pass.
                FILE* again = std::freopen(path.c_str(), "w+", f);
                if (!again) {
                    f = std::fopen(path.c_str(), "a");
                    if (!f) break;
                    if (waitMs(m_traceLevel == 1 ? 300 : 1000)) break;
                    continue;
                }
                f = again;
            }
            if (soft) {
                for (int i = 0; i < 2; ++i) {
                    int32_t ev = 0, gr = 0, gb = 0;
                    psdk_board_get_ev(&ev, nullptr, nullptr, nullptr, nullptr);
                    psdk_board_get_awb_gain(&gr, &gb);
                    std::fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d gr = %d, gb = %d, gain_sum = %d,ev = %d.\n",
                                 t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, gr >> 10,
                                 gb >> 10, (gr >> 10) + (gb >> 10), ev);
                }
            } else {
                const psdk_config& c = *g_psdk_config;
                std::fprintf(f,
                             "%02d-%02d %02d:%02d:%02d hardadc(%d),day(%d),low(%d),night(%d),lowex(%d),dayex(%d),"
                             "wlight(%d),cfgled(%d).\n",
                             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, psdk_board_get_adc(),
                             c.adc_threshold_day, c.adc_threshold_day_low, c.adc_threshold_night,
                             c.adc_threshold_day_low_ex, c.adc_threshold_day_ex, psdk_board_get_white_light(),
                             m_ledThresholds.load());
            }
        }
        if (waitMs(m_traceLevel == 1 ? 300 : 1000)) break;
        std::fflush(f);
        if (m_traceLevel != 1 && waitMs(5000)) break;
    }
    std::fclose(f);
    BASE_LOG(3, "end\n");
}

}  // namespace Device
