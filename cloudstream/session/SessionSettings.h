// The session's settings: the host's stream parameters (its StreamParam
// record, with the keyed running settings that change single fields of it)
// as one locked record, and the server's values from its camera settings.
// The host's threads write the record; the intake thread reads the switches
// for each frame and the write and event threads read them in their rounds.
// Readers get a whole copy taken under the lock, or the switches from one
// atomic word that every write refreshes under the same lock, so no reader
// sees a record or a set of switches half written. The server's values are
// written by the write thread and read one at a time, each an atomic.
// Owner: host (the server's values: write). The lock is a leaf: nothing is
// called while it is held.
#pragma once

#include <atomic>
#include <cstdint>

#include "cloudstream/include/brook_stream.h"
#include "cloudstream/session/SessionLock.h"

class SessionSettings {
   public:
    // The record's switches, one bit each.
    enum Switch : uint32_t {
        kStatic = 1u << 0,             // bSupportStatic
        kMute = 1u << 1,               // bMute
        kXmpp = 1u << 2,               // flags.bSupportXMPP
        kEnableRecord = 1u << 3,       // flags.bEnableRecord
        kP2pLivePreview = 1u << 4,     // flags.bP2pLivePreview
        kOnlyEventStream = 1u << 5,    // flags.bOnlyUploadEventStream
        kLiveCtrl = 1u << 6,           // flags.bSupportLiveCtrl
        kAudioFirst = 1u << 7,         // flags.bAudioFirst
        kConfigDirect = 1u << 8,       // flags.bConfigDirect
        kFaceInStream = 1u << 9,       // flags.bFaceInStream
        kCommonThirdEvent = 1u << 10,  // flags.bCommonThirdEvent
        kClientId = 1u << 11,          // flags.bClientId
        kTimelineFill = 1u << 12,      // flags.bTimelineFill
    };
    // The switches read together, as one write left them.
    struct Switches {
        uint32_t bits;
        bool Has(Switch s) const { return (bits & s) != 0; }
    };

    SessionSettings() { Reset(); }
    SessionSettings(const SessionSettings&) = delete;
    SessionSettings& operator=(const SessionSettings&) = delete;

    // The library's defaults: 48000 Hz, a 10 s relay list, a 20 s event
    // span, client messages, recording and live control on.
    void Reset();
    // A copy of the whole record.
    StreamParam Get() const;
    void Set(const StreamParam& next);
    // The keyed running settings; each returns the value it replaced.
    uint8_t SetMute(uint8_t mute);
    uint8_t SetFaceInStream(uint8_t on);
    // The live-viewer count the host reads back.
    void SetP2pViewers(int viewers);

    Switches Read() const { return Switches{m_switches.load(std::memory_order_acquire)}; }
    bool On(Switch s) const { return Read().Has(s); }

    // The server's values: the keep-alive spans and the upload delay (s),
    // the relay token's expiry (monotonic ms, 0: none). A Reset keeps them.
    int UdpPingSpan() const { return m_udpPingSpan.load(); }
    int TcpPingSpan() const { return m_tcpPingSpan.load(); }
    int UploadDelaySpan() const { return m_uploadDelaySpan.load(); }
    int64_t RelayTokenExpiry() const { return m_relayTokenExpiry.load(); }
    void SetUdpPingSpan(int span) { m_udpPingSpan = span; }
    void SetTcpPingSpan(int span) { m_tcpPingSpan = span; }
    void SetUploadDelaySpan(int span) { m_uploadDelaySpan = span; }
    void SetRelayTokenExpiry(int64_t expiry) { m_relayTokenExpiry = expiry; }

   private:
    static uint32_t SwitchesOf(const StreamParam& p);
    // Under m_lock.
    void Publish() { m_switches.store(SwitchesOf(m_param), std::memory_order_release); }

    mutable RankedMutex m_lock{SessionLockRank::kSettings, "settings"};
    StreamParam m_param{};
    std::atomic<uint32_t> m_switches{0};
    std::atomic<int> m_udpPingSpan{30};
    std::atomic<int> m_tcpPingSpan{30};
    std::atomic<int> m_uploadDelaySpan{20};
    std::atomic<int64_t> m_relayTokenExpiry{0};
};
