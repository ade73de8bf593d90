// The smart-link captures: every 802.11 frame the radio sees in monitor
// mode goes through a frame parser for the pcap link type (Ethernet, raw
// 802.11, Prism, radiotap, AVS) and, when it is a data frame to a multicast
// or broadcast destination, to the decoders: the multicast channel (address
// bytes) or the length channel (body lengths by sender). `CaptureForWps`
// only looks for the WPS preamble among the body lengths.
//
// Lock order of both captures: m_stopLock (Start and Stop, which may come
// from several threads), m_lock (callbacks, decoders), then m_pcapLock (the
// open handle). The channel switcher has locks of its own and calls
// nothing back into the capture.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "private/mainprocess/slink/AirData.h"
#include "private/mainprocess/slink/ChannelSwitch.h"
#include "private/mainprocess/slink/MulticastChannel.h"
#include "private/mainprocess/slink/SenderMap.h"
#include "private/mainprocess/slink/SlinkTypes.h"

struct pcap;
struct pcap_dumper;
struct cg_thread;

namespace SmartLink {

// What the frame parser takes from one data frame; the pointers are into
// the packet.
struct DataFrame {
    const uint8_t* destination;
    const uint8_t* source;
    const uint8_t* bssid;  // null when the frame carries none
    int bodyLength;
    int direction;  // 1 to 4 by the distribution-system bits, -1 Ethernet
};

constexpr int kLinkEthernet = 1;
constexpr int kLinkIeee80211 = 105;
constexpr int kLinkPrism = 119;
constexpr int kLinkRadiotap = 127;
constexpr int kLinkAvs = 163;

// The 802.11 header length of the frame (`available` bytes at `frame`), 0
// for control frames without addresses and for type 3; -1 when even the
// frame control field or the QoS byte after the header is missing.
int Ieee80211HeaderLength(const uint8_t* frame, uint32_t available);
// Parses one captured packet (captured length, full length). True for a
// data frame with destination and source whose header lies inside the
// captured bytes; everything else is dropped.
bool ParseFrame(int linkType, const uint8_t* packet, uint32_t captured, uint32_t length,
                DataFrame* out);

// What the registration code hands to `Start`. The product fills the first
// two fields (network operation 4).
struct CaptureStart {
    char device[20];
    char dumpPath[128];  // empty: no dump file
    void* context;
    InfoCallback info;
    RouteCallback route;
    SetChannelCallback setChannel;
    GetChannelCallback getChannel;
};

class ICapture {
public:
    virtual ~ICapture() {}
    virtual int Start(const CaptureStart& record) = 0;
    virtual int Stop() = 0;
    virtual int Loop() = 0;
    virtual int SetChannelInfo(const ChannelInfo* list, int count) = 0;
    virtual int ParsePcapFile(const char* path) = 0;
};

// Bool-like results (1 ok, 0 failed) as the entry points expect them.
class Capture : public ICapture {
public:
    static constexpr int kSnapshotBytes = 2048;
    static constexpr int kReadTimeoutMs = 100;
    static constexpr int64_t kAnalysisIntervalUs = 20000;

    Capture();
    ~Capture() override;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // 1 when the analysis thread started (or the capture already runs).
    int Start(const CaptureStart& record) override;
    // Ends the loop from any thread; joins what Start started. 1.
    int Stop() override;
    // The live capture on the device, in the calling thread, until a
    // decoder completes or Stop; 1 when it ended normally.
    int Loop() override;
    int SetChannelInfo(const ChannelInfo* list, int count) override;
    // A saved capture through the same frame path, then one analysis pass.
    // 1 when the file was read.
    int ParsePcapFile(const char* path) override;

    // The callbacks and files of the record, without threads (Start does
    // this too): for reading saved captures.
    void Attach(const CaptureStart& record);
    // One packet through the frame parser and the decoders.
    void HandlePacket(int linkType, const uint8_t* packet, uint32_t captured, uint32_t length);
    // One pass over the length-channel senders (the analysis thread's).
    void AnalysisNonFixedLength();

    bool Done() const { return m_done.load(); }
    size_t MulticastSenders();
    size_t LengthSenders();
    bool HasLengthSender(const std::string& key);
    // The source of the frames whose data a callback accepted; false before.
    bool AcceptedSender(uint8_t out[6]);
    CChannelSwitch& Switch() { return m_switch; }

private:
    static void InfoTrampoline(void* self, const char* text, int length);
    static int RouteTrampoline(void* self, const char* bssid, int bssidLength, const char* data,
                               int dataLength);
    static void AnalysisMain(cg_thread* self, void* arg);
    void RunAnalysis();
    void OnDataFrame(const DataFrame& frame);
    void Finish();
    void BreakLoop();

    std::mutex m_stopLock;
    std::mutex m_lock;
    std::mutex m_pcapLock;
    pcap* m_pcap = nullptr;
    char m_device[20] = {};
    char m_dumpPath[256] = {};
    CChannelSwitch m_switch;
    CMulticastChannel m_multicast;
    CSenderMap<AirData> m_lengths;
    void* m_context = nullptr;
    InfoCallback m_info = nullptr;
    RouteCallback m_route = nullptr;
    std::string m_currentSource;  // the frame's source while the decoders run
    uint8_t m_accepted[6] = {};
    bool m_hasAccepted = false;
    bool m_started = false;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_done{false};
    cg_thread* m_analysis = nullptr;
    std::atomic<bool> m_analysisRunning{false};
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
};

class CaptureForWps {
public:
    // The preamble's offsets from its base length.
    static constexpr int kOffsets[4] = {0, 247, 14, 246};
    static constexpr size_t kMaxLengths = 26;

    // The found callback is called with no text (null, 0).
    typedef InfoCallback FoundCallback;

    CaptureForWps();
    ~CaptureForWps();
    CaptureForWps(const CaptureForWps&) = delete;
    CaptureForWps& operator=(const CaptureForWps&) = delete;

    int Start(const char* device, void* context, FoundCallback found, SetChannelCallback setChannel);
    int Stop();
    int Loop();
    int SetChannelInfo(const ChannelInfo* list, int count);
    // For tests and the fuzz target: callbacks without the hopper thread.
    void Attach(void* context, FoundCallback found);
    void HandlePacket(int linkType, const uint8_t* packet, uint32_t captured, uint32_t length);

    bool Done() const { return m_done.load(); }
    size_t LengthCount();
    CChannelSwitchForWps& Switch() { return m_switch; }

private:
    bool FindPreamble(int* base);

    std::mutex m_stopLock;
    std::mutex m_lock;
    std::mutex m_pcapLock;
    pcap* m_pcap = nullptr;
    char m_device[20] = {};
    CChannelSwitchForWps m_switch;
    FoundCallback m_found = nullptr;
    void* m_context = nullptr;
    bool m_started = false;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_done{false};
    std::set<int> m_lengths;
};

// Opens the device for a live capture (snapshot 2048, promiscuous,
// immediate, 100 ms read time-out); null with the error logged.
pcap* OpenLiveCapture(const char* device);

}  // namespace SmartLink

// The plain entry points of the registration threads: 0, or -1.
int smartlink_capture_start(const SmartLink::CaptureStart* record);
int smartlink_set_channel_info(const SmartLink::ChannelInfo* list, int count);
int smartlink_capture_run();
int smartlink_capture_stop();
// The source of the accepted frames of the last run; -1 when none.
int smartlink_capture_sender(uint8_t out[6]);
int smartlink_wps_capture_start(const SmartLink::CaptureStart* record);
int smartlink_set_channel_info_for_wps(const SmartLink::ChannelInfo* list, int count);
int smartlink_wps_capture_run();
int smartlink_wps_capture_stop();
