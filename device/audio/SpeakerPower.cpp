#include "device/audio/SpeakerPower.h"

#include <utility>

#include "device/face/FaceBoard.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"

namespace Device {
namespace {

constexpr int kSpeakerPowerCheckMs = 100;
constexpr int kSpeakerPowerIdleMs = 10000;
enum SpeakerPowerState { kSpeakerPowerUnknown = -1, kSpeakerPowerOff = 0, kSpeakerPowerOn = 1 };

CSpeakerPower::Links SpeakerPowerProductLinks() {
    CSpeakerPower::Links links;
    links.amplifier = [](bool on) { CFaceBoard::Instance()->SwitchAudioCircuit(on ? 1 : 0); };
    links.fullDuplex = [] { return __atomic_load_n(&g_psdk_device_caps->full_duplex_speech, __ATOMIC_RELAXED) != 0; };
    return links;
}

}  // namespace

CSpeakerPower* CSpeakerPower::Instance() {
    // Built first, so it outlives the thread that switches it at its end.
    CFaceBoard::Instance();
    static CSpeakerPower power(SpeakerPowerProductLinks());
    return &power;
}

CSpeakerPower::CSpeakerPower(Links links) : Base::CLoopThread("SpeakerPower"), m_links(std::move(links)) {}

CSpeakerPower::~CSpeakerPower() { StopThread(); }

bool CSpeakerPower::Start() {
    BASE_LOG(3, "Start\n");
    return StartThread();
}

bool CSpeakerPower::Stop() {
    BASE_LOG(3, "Stop\n");
    return StopThread();
}

bool CSpeakerPower::TurnOn() {
    BASE_LOG(3, "TurnOn\n");
    m_powerOn.store(true);
    SignalThread(1);
    return true;
}

bool CSpeakerPower::TurnOff() {
    BASE_LOG(3, "TurnOff\n");
    m_powerOffMs.store(Board::Clock::MonotonicMs() + kHangMs);
    m_powerOn.store(false);
    SignalThread(1);
    return true;
}

void CSpeakerPower::ThreadProc() {
    BASE_LOG(3, "__begin!\n");
    const bool fullDuplex = m_links.fullDuplex && m_links.fullDuplex();
    int state = kSpeakerPowerUnknown;
    for (;;) {
        const bool requested = m_powerOn.load();
        const bool hanging = Board::Clock::MonotonicMs() < m_powerOffMs.load();
        const bool on = requested || hanging;
        if (on && state != kSpeakerPowerOn) {
            BASE_LOG(3, "state(%d) power(%d) mPowerOn(%d)\n", state, on ? 1 : 0, requested ? 1 : 0);
            BASE_LOG(3, "power on and mute mic(%d)\n", fullDuplex ? 0 : 1);
            if (!fullDuplex) m_micMuted.store(true);
            if (m_links.amplifier) m_links.amplifier(true);
            state = kSpeakerPowerOn;
        } else if (!on && state != kSpeakerPowerOff) {
            BASE_LOG(3, "state(%d) power(%d) mPowerOn(%d)\n", state, on ? 1 : 0, requested ? 1 : 0);
            BASE_LOG(3, "power off and unmute mic(%d)\n", fullDuplex ? 0 : 1);
            if (m_links.amplifier) m_links.amplifier(false);
            if (!fullDuplex) m_micMuted.store(false);
            state = kSpeakerPowerOff;
        }
        const int sig = WaitSignal(hanging ? kSpeakerPowerCheckMs : kSpeakerPowerIdleMs);
        if (sig < 0) break;
        if (sig == 0 && hanging && !fullDuplex && m_micMuted.exchange(false)) {
            BASE_LOG(3, "get AO channel status exception, unmute mic\n");
        }
    }
    BASE_LOG(3, "stop by signal!\n");
    if (m_micMuted.exchange(false)) BASE_LOG(7, "detect mic mute, should to unmute it!\n");
    if (m_powerOn.exchange(false)) {
        if (m_links.amplifier) m_links.amplifier(false);
        BASE_LOG(7, "detect speaker power on, should to shutdown it!\n");
    }
    BASE_LOG(3, "__end!\n");
}

}  // namespace Device
