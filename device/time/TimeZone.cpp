#include "device/time/TimeZone.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bases/common/json/json_util.h"
#include "device/conf/IDeviceBox.h"
#include "device/time/DstTable.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/board/file_write.h"

namespace Device {

namespace {

constexpr const char* kTimeZoneProfile = "/etc/conf/config.xml";
constexpr int kTimeZoneDefaultOffset = 28800;
constexpr size_t kTimeZoneNameMax = 120;
constexpr size_t kTimeZoneProfileMax = 4 * 1024 * 1024;

// putenv keeps the text it is given: the new TZ goes into the buffer the
// environment does not hold, so a thread reading local time never sees a
// text half rewritten.
char g_timeZoneTz[2][32];
int g_timeZoneTzSlot = 0;
std::mutex g_timeZoneTzLock;

void TimeZonePut(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_timeZoneTzLock);
    g_timeZoneTzSlot ^= 1;
    char* slot = g_timeZoneTz[g_timeZoneTzSlot];
    std::lock_guard<std::mutex> environment(Board::EnvironmentLock());
    std::snprintf(slot, sizeof g_timeZoneTz[0], "%s", text.c_str());
    ::putenv(slot);
    ::tzset();
}

int64_t TimeZoneNow() { return Board::Clock::WallUs() / 1000000; }

}  // namespace

CTimeZone* CTimeZone::Instance() {
    static CTimeZone* zone = new CTimeZone(IDeviceBox::Instance()->GetConfigPath());
    return zone;
}

CTimeZone::CTimeZone(std::string configPath)
    : Base::CLoopThread("TimeZone"), m_configPath(std::move(configPath)) {
    if (!m_configPath.empty()) {
        m_dstPath = m_configPath + "/dst.cfg";
        m_offsetPath = m_configPath + "/timezone.cfg";
    }
}

CTimeZone::~CTimeZone() { StopThread(); }

int CTimeZone::Start() {
    BASE_LOG(3, "Start\n");
    if (m_started.load()) {
        BASE_LOG(3, "TimeZone had started\n");
        return 0;
    }
    BASE_LOG(3, "config path(%s)\n", m_configPath.c_str());
    m_started.store(true);
    StartThread();
    return 1;
}

bool CTimeZone::Stop() {
    BASE_LOG(3, "Stop\n");
    if (!m_started.exchange(false)) {
        BASE_LOG(3, "TimeZone had stopped\n");
        return false;
    }
    StopThread();
    return true;
}

bool CTimeZone::SetOffset(int seconds) {
    m_offset.store(seconds);
    return true;
}

std::string CTimeZone::TzText(int offset) {
    const long magnitude = offset < 0 ? -static_cast<long>(offset) : offset;
    char text[32];
    std::snprintf(text, sizeof text, "TZ=GMT%c%ld:%02ld", offset < 0 ? '+' : '-',
                  magnitude / 3600, (magnitude % 3600) / 60);
    return text;
}

bool CTimeZone::SetTimeZone(int offset) {
    const std::string text = TzText(offset);
    BASE_LOG(3, "tz is %s\n", text.c_str());
    TimeZonePut(text);
    return true;
}

bool CTimeZone::SetGMT(const char* text) {
    char tz[32];
    std::snprintf(tz, sizeof tz, "TZ=GMT%s", text ? text : "");
    BASE_LOG(3, "GMT tz is %s\n", tz);
    TimeZonePut(tz);
    return true;
}

int CTimeZone::CheckTimeZone(const char* name) {
    // A plain search of the profile: the name is downloaded and never
    // reaches a shell.
    int result = 1;
    std::ifstream in(Board::Path(kTimeZoneProfile), std::ios::binary);
    struct stat st {};
    if (!in || ::stat(Board::Path(kTimeZoneProfile).c_str(), &st) != 0 ||
        static_cast<size_t>(st.st_size) > kTimeZoneProfileMax) {
        result = 2;
    } else if (name && name[0] != '\0') {
        const std::string profile((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        result = profile.find(name) != std::string::npos ? 0 : 1;
    }
    BASE_LOG(3, "cmd_res is %d\n", result);
    return result;
}

bool CTimeZone::SaveTimeZoneOffset(int value) {
    const std::string text = std::to_string(value);
    if (m_offsetPath.empty() ||
        !Board::ReplaceFile(m_offsetPath, text.data(), text.size(), 0644).ok()) {
        BASE_LOG(8, "open %s fail\n", m_offsetPath.c_str());
        return false;
    }
    return true;
}

bool CTimeZone::ReadSavedOffset(int* offset) {
    std::ifstream in(Board::Path(m_offsetPath));
    long value = 0;
    if (m_offsetPath.empty() || !in || !(in >> value)) {
        BASE_LOG(7, "open %s fail\n", m_offsetPath.c_str());
        return false;
    }
    *offset = static_cast<int>(std::max(-86400L, std::min(86400L, value)));
    return true;
}

int CTimeZone::GetDstOffset() {
    struct stat st {};
    if (m_dstPath.empty() || ::stat(Board::Path(m_dstPath).c_str(), &st) != 0) {
        BASE_LOG(7, "%s is not exist\n", m_dstPath.c_str());
        return -1;
    }
    const int64_t now = TimeZoneNow();
    BASE_LOG(2, "open file: %s!\n", m_dstPath.c_str());
    Json::Value root;
    const JsonFileRead read = JsonParseFile(Board::Path(m_dstPath), &root);
    if (read == JsonFileRead::kNoFile) {
        BASE_LOG(8, "Failed to open file: %s\n", m_dstPath.c_str());
        return -1;
    }
    if (read != JsonFileRead::kOk || !root.isObject()) {
        BASE_LOG(8, "parse json failed\n");
        return -1;
    }
    DstTable table;
    if (!ReadDstTable(root, &table)) return -1;

    std::lock_guard<std::mutex> guard(m_mutex);
    m_zoneName = table.zone;
    BASE_LOG(3, "timeZone is %s\n", m_zoneName.c_str());
    if (CheckTimeZone(m_zoneName.c_str()) != 0) return -1;
    m_updateTime = table.updateTime;
    BASE_LOG(3, "now is %d updateTime is %d\n", static_cast<int>(now),
             static_cast<int>(m_updateTime));
    if (now >= m_updateTime) {
        BASE_LOG(3, "need update dst\n");
        return -1;
    }
    BASE_LOG(3, "size is %d\n", table.count);
    m_table = table;
    const int64_t span = DstSpanAt(table, now);
    // A span beyond a day is no daylight saving.
    if (span < -86400 || span > 86400) return -1;
    return static_cast<int>(span);
}

void CTimeZone::Begin() {
    BASE_LOG(3, "__begin!\n");
    int offset = kTimeZoneDefaultOffset;
    if (ReadSavedOffset(&offset)) BASE_LOG(3, "read foffset is %d\n", offset);
    SetTimeZone(offset);
    m_appliedZone = 0;
    m_appliedSpan = 0;
    m_waitMs = 10000;
    m_countdown = 600;
}

bool CTimeZone::Pass(const Wait& wait) {
    const int zone = m_offset.load();
    const bool clockSet = TimeZoneNow() > kClockSetAfter;
    if (zone != m_appliedZone) {
        if (!clockSet) {
            BASE_LOG(3, "when it have not syn time, do not calculate dst\n");
        } else {
            if (!wait(m_waitMs)) return false;
            BASE_LOG(3, "m_offset is %d offset is %d\n", zone, m_appliedZone);
            const int dst = GetDstOffset();
            BASE_LOG(3, "dst offset is %d\n", dst);
            int applied = zone;
            if (dst < 0) {
                BASE_LOG(7, "get dst fail\n");
                m_waitMs = 60000;
            } else {
                m_appliedZone = zone;
                m_appliedSpan = dst;
                m_waitMs = 10000;
                applied = zone + dst;
            }
            SaveTimeZoneOffset(applied);
            SetTimeZone(applied);
        }
    } else if (clockSet && --m_countdown <= 0) {
        m_countdown = 600;
        // A table that expired, or a span that changed since it was applied
        // (daylight saving began or ended), is applied anew on the next pass.
        const int dst = GetDstOffset();
        if (dst < 0 || dst != m_appliedSpan) m_appliedZone = 0;
    }
    return wait(1000);
}

void CTimeZone::ThreadProc() {
    Begin();
    const Wait wait = [this](int ms) { return WaitSignal(ms) >= 0; };
    while (m_started.load()) {
        if (!Pass(wait)) break;
    }
    BASE_LOG(3, "__end!\n");
}

}  // namespace Device
