#include "src/adaptor/LocalNetCheck.h"

#include <memory>

#include "device/DeviceBox.h"
#include "device/storage/IStorage.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/common/src/NetInterface.h"
#include "src/common/src/Ping.h"

namespace Adaptor {

namespace {

constexpr char kLocalNetException[] = "reboot_by_no_net";
constexpr char kLocalNetDhcpText[] = "killall -USR1 udhcpc";
constexpr int kLocalNetCardMounted = 3;
constexpr int64_t kLocalNetStepUs = 1000000;

}  // namespace

CLocalNetCheck::Links CLocalNetCheck::RealLinks() {
    Links links;
    links.enabled = [] {
        char value[32] = {0};
        Device::IDeviceBox* box = Device::IDeviceBox::Instance();
        return box && box->GetConfig("USERINFO", "CheckLocalNet", value, sizeof value) &&
               std::string(value) == "On";
    };
    links.connectionState = [] { return SDKAdaptor::Instance().m_connectionState.load(); };
    links.gateway = [](std::string* address) {
        char text[64] = {0};
        if (Utils::GetDefaultGateway(text, sizeof text) != 1) return false;
        *address = text;
        return true;
    };
    links.ping = [](const std::string& host, int count) { return Utils::PingHost(host.c_str(), count); };
    links.cardState = [] {
        auto storage = Base::Detail::GetComponent<Device::IStorage>("Device::IStorage");
        return storage ? storage->GetCardState() : -1;
    };
    links.writeException = [](const char* name) { Device::IDeviceBox::Instance()->WriteException(name); };
    // On a board the runner's killall only journals; on the device it wakes
    // udhcpc into a new lease.
    links.restartDhcp = [] { return Board::RunArgv({"killall", "-USR1", "udhcpc"}).status != -1; };
    return links;
}

CLocalNetCheck& CLocalNetCheck::Instance() {
    static CLocalNetCheck check(RealLinks());
    return check;
}

CLocalNetCheck::CLocalNetCheck(Links links)
    : CLoopThread("check_localnet", kStackSize), m_links(std::move(links)) {}

CLocalNetCheck::~CLocalNetCheck() {
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_running = 0;
    }
    m_wake.notify_all();
    StopThread();
}

void CLocalNetCheck::Start() {
    if (!m_links.enabled || !m_links.enabled()) return;
    std::lock_guard<std::mutex> control(m_control);
    BASE_LOG(3, "checkLocalNetStart Begin___\n");
    if (m_running.load() != 0) {
        BASE_LOG(3, "checkNetThread had started\n");
        return;
    }
    m_startUs = Board::Clock::MonotonicUs();
    m_offlineSince = 0;
    m_restarts = 0;
    m_running = 1;
    if (!StartThread()) m_running = 0;
}

void CLocalNetCheck::Stop() {
    std::lock_guard<std::mutex> control(m_control);
    // A check started before the setting went off still ends here.
    if (m_running.load() == 0 && (!m_links.enabled || !m_links.enabled())) return;
    BASE_LOG(3, "checkLocalNetStop Begin___\n");
    if (m_running.load() == 1) {
        {
            std::lock_guard<std::mutex> lock(m_waitMutex);
            m_running = 0;
        }
        m_wake.notify_all();
        StopThread();
    } else {
        BASE_LOG(3, "checkNetThread had stoped\n");
    }
    BASE_LOG(3, "checkLocalNetStop End___\n");
}

bool CLocalNetCheck::WaitSteps(int64_t baseUs, int seconds) {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    for (int step = 1; step <= seconds; ++step) {
        if (Board::Clock::WaitUntil(m_wake, lock, baseUs + step * kLocalNetStepUs,
                                    [this] { return m_running.load() == 0; })) {
            return false;
        }
    }
    return m_running.load() != 0;
}

void CLocalNetCheck::ThreadProc() {
    BASE_LOG(3, "checkLocalNetThread Begin___\n");
    // Each wait counts from a time taken before the pass is published, so a
    // clock moved on after that always ends it.
    if (WaitSteps(m_startUs.load(), kFirstWaitS)) {
        for (;;) {
            Pass();
            const int64_t base = Board::Clock::MonotonicUs();
            ++m_passes;
            if (!WaitSteps(base, kPassWaitS)) break;
        }
    }
    BASE_LOG(3, "checkLocalNetThread End___\n");
}

bool CLocalNetCheck::GatewayAnswers() {
    std::string gateway;
    if (!m_links.gateway || !m_links.gateway(&gateway) || gateway.empty()) return false;
    return m_links.ping && m_links.ping(gateway, kPings);
}

void CLocalNetCheck::MarkOffline(int64_t nowMs) {
    int64_t none = 0;
    // 0 means "none": a clock reading of 0 still starts a period.
    m_offlineSince.compare_exchange_strong(none, nowMs > 0 ? nowMs : 1);
}

void CLocalNetCheck::Pass() {
    const int state = m_links.connectionState ? m_links.connectionState() : -1;
    if (state == 1) {
        m_offlineSince = 0;
        return;
    }
    const bool answers = GatewayAnswers();
    // After the pings: they may have taken a while.
    const int64_t nowMs = Board::Clock::MonotonicMs();
    if (state == 0) {
        if (answers) {
            BASE_LOG(3, "offline: gatway is on.\n");
            m_offlineSince = 0;
            return;
        }
        BASE_LOG(3, "offline: gatway is off.\n");
        MarkOffline(nowMs);
        if (nowMs - m_offlineSince.load() > kOfflineLimitMs) {
            const int card = m_links.cardState ? m_links.cardState() : -1;
            BASE_LOG(3, "sdcard status is %d\n", card);
            if (card != kLocalNetCardMounted && m_links.writeException) m_links.writeException(kLocalNetException);
        }
        return;
    }
    if (answers) {
        BASE_LOG(3, "uninit: gatway is on.\n");
        m_offlineSince = 0;
        return;
    }
    BASE_LOG(3, "uninit: gatway is off.\n");
    MarkOffline(nowMs);
    const int64_t elapsed = nowMs - m_offlineSince.load();
    if (elapsed > kOfflineLimitMs && m_restarts.load() < kMaxDhcpRestarts) {
        BASE_LOG(3, "(%d),to restart dhcp by %s\n", m_restarts.load(), kLocalNetDhcpText);
        if (m_links.restartDhcp && m_links.restartDhcp()) {
            m_offlineSince = 0;
            ++m_restarts;
        }
    } else if (elapsed > kRebootLimitMs) {
        BASE_LOG(3, "device reboot onnet.\n");
        if (m_links.writeException) m_links.writeException(kLocalNetException);
    }
}

}  // namespace Adaptor

void checkLocalNetStart() { Adaptor::CLocalNetCheck::Instance().Start(); }
void checkLocalNetStop() { Adaptor::CLocalNetCheck::Instance().Stop(); }
