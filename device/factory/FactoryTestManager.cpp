#include "device/factory/FactoryTestManager.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "device/factory/FactoryCommand.h"
#include "src/base/src/Execute.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"

namespace Device {

namespace {

constexpr const char* kFactoryIperf = "/usr/sbin/iperf3";
constexpr const char* kFactoryRfScript = "/opt/sh/ipctest.sh";
constexpr const char* kFactorySerialFlash = "/dev/mtd5";
constexpr const char* kFactoryWhiteNoise = "/tmp/white_noise";
constexpr const char* kFactoryAgeingSound = "/tmp/factorytest/au/agetest1.wav";
constexpr int kFactoryPassMs = 1050;

std::vector<std::string> FactoryLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string FactoryLine(const std::vector<std::string>& lines, size_t index) {
    return index < lines.size() ? lines[index] : std::string();
}

int FactoryNumber(const std::vector<std::string>& lines, size_t index) {
    return std::atoi(FactoryLine(lines, index).c_str());
}



}  // namespace

CFactoryTestManager::CFactoryTestManager(Links links)
    : Base::CLoopThread("FactoryTest"), m_links(std::move(links)) {}

CFactoryTestManager::~CFactoryTestManager() { StopThread(); }

bool CFactoryTestManager::Configure(const char* text) {
    int type = 0;
    std::string params;
    if (!ParseFactoryCommand(text ? text : "", &type, &params)) return false;
    m_type = type;
    m_params = params;
    return true;
}

bool CFactoryTestManager::start(const char* text) {
    const std::string xstr(text ? text : "");
    BASE_LOG(3, "xstr(%s)\n", xstr.c_str());
    int type = 0;
    std::string params;
    if (!ParseFactoryCommand(xstr, &type, &params)) return true;
    // The running test ends before its parameters change.
    StopThread();
    m_type = type;
    m_params = params;
    StartThread();
    return true;
}

bool CFactoryTestManager::Stop() {
    StopThread();
    m_links.holdLeds(false);
    return true;
}

int CFactoryTestManager::execute_ft_cmd(const char* command) {
    BASE_LOG(3, "execute_ft_cmd(%s)\n", command);
    return Board::RunShell(command).status < 0 ? -1 : 0;
}

void CFactoryTestManager::ThreadProc() {
    BASE_LOG(3, "begin thread!\n");
    switch (m_type) {
        case 1: RunAgeing(); break;
        case 2: RunCoupling(); break;
        case 3: RunThroughput(); break;
        case 4: RunConsoleSwitch(); break;
        default: break;
    }
    BASE_LOG(3, "end thread!\n");
}

void CFactoryTestManager::WaitForStop() {
    while (WaitSignal(60000) >= 0) {
    }
}

// ---- ageing ----------------------------------------------------------------

bool CFactoryTestManager::AgeingBegin() {
    BASE_LOG(3, "m_xstr(%s)\n", m_params.c_str());
    const std::vector<std::string> lines = FactoryLines(m_params);
    for (int i = 0; i < 4; ++i) m_p[i] = FactoryNumber(lines, static_cast<size_t>(i));
    BASE_LOG(3, "m_xstr(%d,%d,%d,%d)\n", m_p[0], m_p[1], m_p[2], m_p[3]);
    if (m_p[0] < 1 || m_p[0] > 1000 || m_p[1] < 1 || m_p[1] > 60 || m_p[2] < 0 || m_p[2] > 61 ||
        m_p[3] < 0 || m_p[3] > 61) {
        return false;
    }
    m_p[4] = 0;
    if (m_links.ptzEnabled()) {
        m_p[4] = FactoryNumber(lines, 4);
        if (m_p[4] < 0 || m_p[4] > 300) return false;
        if (m_p[4] != 0 && m_p[4] < 26) m_p[4] = 25;
    }
    m_passes.store(0);
    m_links.holdLeds(true);
    if (m_links.userInfoOn("UnifiedVer")) {
        std::printf("---SetLocaleValue zh_CN\n");
        m_links.setLocale("zh_CN");
    } else {
        std::printf("---SetLocaleValue NULL\n");
        m_links.setLocale(nullptr);
    }
    std::fflush(stdout);
    const int64_t now = Board::Clock::MonotonicMs();
    m_soundMs = Board::Clock::WallMs();
    m_links.playTips(3);
    m_links.buzzer(1, 1);
    if (m_p[2] == 61 || m_p[2] == 0) {
        m_links.ircut(m_p[2] == 61 ? 1 : 0);
    } else {
        m_links.ircut(1);
        m_night = true;
        m_irMs = now;
    }
    if (m_p[3] == 61) {
        m_links.led(1, 0, 0);
        m_links.whiteLight(1);
        m_ledStep = 255;
    } else if (m_p[3] == 0) {
        m_links.led(0, 0, 0);
        m_links.whiteLight(0);
        m_ledStep = 255;
    } else {
        m_links.led(1, 0, 0);
        m_links.whiteLight(0);
        m_ledStep = 1;
    }
    m_ledMs = now;
    if (m_p[4] != 0) {
        m_links.ptzHome();
        m_ptzMs = now;
    }
    return true;
}

void CFactoryTestManager::AgeingStep() {
    const int64_t now = Board::Clock::MonotonicMs();
    const int64_t wall = Board::Clock::WallMs();
    if (m_p[0] != 999 && wall - m_soundMs >= static_cast<int64_t>(m_p[0]) * 1000) {
        if (::access(Board::Path(kFactoryWhiteNoise).c_str(), R_OK) == 0) {
            m_links.playFile(kFactoryAgeingSound);
        } else {
            m_links.playTips(3);
        }
        std::printf("PlayFile ...\n");
        std::fflush(stdout);
        m_links.buzzer(1, 3);
        m_soundMs = wall;
    }
    if (m_p[2] != 0 && m_p[2] != 61) {
        if (m_night && now - m_irMs >= static_cast<int64_t>(m_p[2]) * 1000) {
            m_links.ircut(0);
            m_night = false;
            m_irMs = now;
        } else if (!m_night && now - m_irMs >= static_cast<int64_t>(m_p[1]) * 1000) {
            m_links.ircut(1);
            m_night = true;
            m_irMs = now;
        }
    }
    if (m_ledStep > 0 && now - m_ledMs >= static_cast<int64_t>(m_p[3]) * 1000) {
        if (m_ledStep + 1 > 3) {
            m_links.led(1, 0, 0);
            m_ledStep = 1;
        } else if (m_ledStep == 1) {
            m_links.led(0, 1, 0);
            m_ledStep = 2;
        } else {
            m_links.led(0, 0, 0);
            m_links.whiteLight(0);
            m_ledStep = 3;
        }
        m_links.whiteLight(m_whiteFlag ? 1 : 0);
        m_whiteFlag = !m_whiteFlag;
        m_ledMs = now;
    }
    if (m_p[4] != 0 && now - m_ptzMs >= static_cast<int64_t>(m_p[4]) * 1000) {
        m_links.ptzHome();
        m_ptzMs = now;
    }
}

void CFactoryTestManager::RunAgeing() {
    if (!AgeingBegin()) return;
    for (;;) {
        AgeingStep();
        if (WaitSignal(kFactoryPassMs) < 0) break;
        m_passes.fetch_add(1);
    }
    BASE_LOG(3, "exit by signal!\n");
    m_passes.store(-1);
    BASE_LOG(3, "end!\n");
}

// ---- Wi-Fi RF coupling -------------------------------------------------------

void CFactoryTestManager::RunCoupling() {
    const std::vector<std::string> lines = FactoryLines(m_params);
    int q[8];
    for (int i = 0; i < 8; ++i) q[i] = FactoryNumber(lines, static_cast<size_t>(i));
    const std::string q4 = FactoryLine(lines, 3);
    if (q[0] < 1 || q[0] > 13 || q[1] >= 2 || (q[2] != 0 && q[2] != 1) || q4.size() > 2 ||
        q[4] < 0 || q[5] < 0 || q[6] < 0 || (q[7] != 0 && q[7] != 1)) {
        return;
    }
    m_links.playTips(3);
    BASE_LOG(3, "args(%d,%d,%d,%s,%d,%d,%d,%d)\n", q[0], q[1], q[2], q4.c_str(), q[4], q[5], q[6],
             q[7]);
    std::vector<std::string> argv = {kFactoryRfScript, "start", "2"};
    for (int i = 0; i < 8; ++i) argv.push_back(i == 3 ? q4 : std::to_string(q[i]));
    BASE_LOG(3, "execute_ft_cmd(%s start 2 ...)\n", kFactoryRfScript);
    Board::RunArgv({"chmod", "+x", kFactoryRfScript});
    Board::RunArgv(argv);
    WaitForStop();
    Board::RunArgv({kFactoryRfScript, "stop", "2"});
    BASE_LOG(3, "exit by signal!\n");
}

// ---- Wi-Fi throughput --------------------------------------------------------

void CFactoryTestManager::RunThroughput() {
    const std::string options = FactoryLine(FactoryLines(m_params), 0);
    std::vector<std::string> words;
    if (!FactoryIperfWords(options, &words)) {
        // Anything beyond the server options (--logfile ...) would let a QR
        // code write files as root.
        BASE_LOG(8, "iperf3 options refused(%s)\n", options.c_str());
        return;
    }
    std::string command = kFactoryIperf;
    for (const std::string& w : words) command += " " + Board::ShellQuote(w);
    command += " >/dev/null 2>&1 &";
    execute_ft_cmd(command.c_str());
    if (WaitSignal(1000) < 0) {
        Board::RunShell("/usr/bin/killall -9 iperf3 ");
        return;
    }
    char buf[32] = {};
    Base::Execute("ps | grep -v grep | grep iperf | wc -l", buf, sizeof buf);
    const int running = std::atoi(buf);
    BASE_LOG(3, "iperf3 ret (%d)\n", running);
    m_links.playTips(running < 1 ? 8 : 3);
    WaitForStop();
    execute_ft_cmd("/usr/bin/killall -9 iperf3 ");
    BASE_LOG(3, "exit by signal!\n");
}

// ---- console switch ----------------------------------------------------------

void CFactoryTestManager::RunConsoleSwitch() {
    BASE_LOG(3, "m_xstr(%s)\n", m_params.c_str());
    const std::vector<std::string> lines = FactoryLines(m_params);
    const std::string wantModule = FactoryLine(lines, 0);
    const std::string wantMac = FactoryLine(lines, 1);
    const std::string console = FactoryLine(lines, 2);

    char module[128] = {};
    const std::string command = Board::ShellQuote(m_links.exeDir() + "/getver.sh") + " moduleid";
    Base::Execute(command.c_str(), module, sizeof module);
    const std::string mac = m_links.mac();

    std::string serial;
    std::ifstream flash(Board::Path(kFactorySerialFlash), std::ios::binary);
    if (flash) {
        char head[1024] = {};
        flash.read(head, sizeof head - 1);
        const std::vector<std::string> flashLines =
            FactoryLines(std::string(head, static_cast<size_t>(flash.gcount())));
        serial = FactoryLine(flashLines, 1);
        serial = serial.substr(0, serial.find_first_of(std::string("\r\0", 2)));
    }

    if (mac.empty() || serial.empty()) {
        BASE_LOG(8, "mac_value or sn is empty!!!\n");
        Board::RunArgv({"fw_setenv", "console", "1"});
        Board::RunArgv({"/sbin/reboot"});
        return;
    }
    if (wantMac != mac || wantModule != module) {
        BASE_LOG(7, "device moduleid or mac not matching!!!!\n");
        return;
    }
    std::vector<std::string> boot = {"fw_setenv", "console"};
    if (console != "0") boot.push_back(console);
    BASE_LOG(3, "boot cmd :fw_setenv console %s\n", console == "0" ? "" : console.c_str());
    Board::RunArgv(boot);
    Board::RunArgv({"/sbin/reboot"});
}

}  // namespace Device
