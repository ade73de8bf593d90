#include "private/mainprocess/slink/Capture.h"

#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "bases/common/sdk_log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"

namespace SmartLink {

namespace {

constexpr size_t kCaptureStackBytes = 128 * 1024;
constexpr uint8_t kCaptureAvsMagic[4] = {0x80, 0x21, 0x10, 0x01};
constexpr uint32_t kCapturePrismHeader = 144;

uint16_t CaptureLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t CaptureLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t CaptureBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Where the 802.11 frame starts after the link header; -1 to drop.
long CaptureFrameOffset(int linkType, const uint8_t* packet, uint32_t captured) {
    switch (linkType) {
    case kLinkIeee80211:
        return 0;
    case kLinkPrism:
        if (captured <= 3) return -1;
        if (std::memcmp(packet, kCaptureAvsMagic, 4) == 0) return CaptureFrameOffset(kLinkAvs, packet, captured);
        return captured <= 143 ? -1 : static_cast<long>(kCapturePrismHeader);
    case kLinkRadiotap: {
        if (captured <= 7) return -1;
        const uint32_t headerLength = CaptureLe16(packet + 2);
        if (headerLength > captured || headerLength < 8) return -1;
        // Present-flag words chain while bit 31 is set; each must lie inside
        // the radiotap header.
        uint32_t at = 4;
        while (true) {
            if (at + 4 > headerLength) return -1;
            if ((CaptureLe32(packet + at) & 0x80000000u) == 0) break;
            at += 4;
        }
        return headerLength;
    }
    case kLinkAvs: {
        if (captured <= 7) return -1;
        const uint32_t headerLength = CaptureBe32(packet + 4);
        if (headerLength <= 7 || headerLength > captured) return -1;
        return headerLength;
    }
    default:
        return -1;
    }
}

bool CaptureIsDataDestination(const uint8_t* d) {
    return (d[0] == 0x01 && d[1] == 0x00 && d[2] == 0x5E) || (d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF);
}

bool CaptureTailIs(const uint8_t* d, uint8_t a, uint8_t b, uint8_t c) {
    return d[3] == a && d[4] == b && d[5] == c;
}

void CaptureLogFrame(const DataFrame& f) {
    static const uint8_t kNone[6] = {0, 0, 0, 0, 0, 0};
    const uint8_t* b = f.bssid != nullptr ? f.bssid : kNone;
    SDK_LOG(2,
            "OnDataFrame type(%d)  (%3d) d(%02x:%02x:%02x:%02x:%02x:%02x)---s(%02x:%02x:%02x:%02x:%02x:%02x)"
            "---b(%02x:%02x:%02x:%02x:%02x:%02x)\n",
            f.direction, f.bodyLength, f.destination[0], f.destination[1], f.destination[2],
            f.destination[3], f.destination[4], f.destination[5], f.source[0], f.source[1], f.source[2],
            f.source[3], f.source[4], f.source[5], b[0], b[1], b[2], b[3], b[4], b[5]);
}

bool CaptureSenderFromKey(const std::string& key, uint8_t out[6]) {
    if (key.size() != 12) return false;
    for (int i = 0; i < 6; ++i) {
        unsigned v = 0;
        if (std::sscanf(key.c_str() + 2 * i, "%2x", &v) != 1) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

struct CapturePacketTarget {
    int linkType;
    Capture* capture;
    CaptureForWps* wps;
    pcap_dumper_t* dump;
};

void CaptureOnPacket(u_char* user, const struct pcap_pkthdr* header, const u_char* bytes) {
    CapturePacketTarget* target = reinterpret_cast<CapturePacketTarget*>(user);
    if (target->capture != nullptr)
        target->capture->HandlePacket(target->linkType, bytes, header->caplen, header->len);
    else
        target->wps->HandlePacket(target->linkType, bytes, header->caplen, header->len);
    if (target->dump != nullptr) pcap_dump(reinterpret_cast<u_char*>(target->dump), header, bytes);
}

// Runs the handle until the stop or done flag is set; the read time-out
// brings the loop back to check them even when no frame arrives.
int CaptureDispatch(pcap_t* handle, CapturePacketTarget* target, const std::atomic<bool>& stopped,
                    const std::atomic<bool>& done) {
    while (!stopped.load() && !done.load()) {
        const int ret = pcap_dispatch(handle, -1, CaptureOnPacket, reinterpret_cast<u_char*>(target));
        if (ret == PCAP_ERROR_BREAK) return 0;
        if (ret < 0) return ret;
    }
    return 0;
}

}  // namespace

int Ieee80211HeaderLength(const uint8_t* frame, uint32_t available) {
    if (available < 2) return -1;
    const uint16_t control = CaptureLe16(frame);
    const int type = (control >> 2) & 3;
    const int subtype = (control >> 4) & 15;
    switch (type) {
    case 0:
        return 24;
    case 1:
        if (subtype == 8) return 20;
        if (subtype == 12 || subtype == 13) return 10;
        if (subtype <= 9) return 0;
        return 16;
    case 2: {
        int length = (control & 0x0300) == 0x0300 ? 30 : 24;
        if ((control & 0x0080) == 0) return length;
        length += 2;
        if (static_cast<uint32_t>(length) >= available) return -1;
        if (frame[length] < 4) length += (frame[length] & 3) * 6 + 6;
        return length;
    }
    default:
        SDK_LOG(7, "unknown IEEE802.11 frame type (%d)\n", type);
        return 0;
    }
}

bool ParseFrame(int linkType, const uint8_t* packet, uint32_t captured, uint32_t length, DataFrame* out) {
    if (packet == nullptr || out == nullptr) return false;
    if (linkType == kLinkEthernet) {
        if (captured <= 13) return false;
        *out = DataFrame{packet, packet + 6, nullptr, 0, -1};
        return true;
    }
    const long offset = CaptureFrameOffset(linkType, packet, captured);
    if (offset < 0 || static_cast<uint32_t>(offset) >= captured) return false;
    const uint8_t* frame = packet + offset;
    const uint32_t available = captured - static_cast<uint32_t>(offset);
    const int headerLength = Ieee80211HeaderLength(frame, available);
    if (headerLength <= 0 || static_cast<uint32_t>(headerLength) > available) return false;
    const uint16_t control = CaptureLe16(frame);
    if (((control >> 2) & 3) != 2) return false;
    const uint8_t* a1 = frame + 4;
    const uint8_t* a2 = frame + 10;
    const uint8_t* a3 = frame + 16;
    const uint8_t* a4 = frame + 24;
    const bool toDs = (control & 0x0100) != 0;
    const bool fromDs = (control & 0x0200) != 0;
    DataFrame f{};
    if (!toDs && !fromDs) f = DataFrame{a1, a2, a3, 0, 1};
    else if (!toDs) f = DataFrame{a1, a3, a2, 0, 2};
    else if (!fromDs) f = DataFrame{a3, a2, a1, 0, 3};
    else f = DataFrame{a3, a4, nullptr, 0, 4};
    const uint32_t whole = length < captured ? length : captured;
    const uint32_t consumed = static_cast<uint32_t>(offset) + static_cast<uint32_t>(headerLength);
    f.bodyLength = whole > consumed ? static_cast<int>(whole - consumed) : 0;
    *out = f;
    return true;
}

pcap* OpenLiveCapture(const char* device) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create(device, error);
    if (handle == nullptr) {
        SDK_LOG(8, "(device: %s), pcap_open_live(): %s\n", device, error);
        return nullptr;
    }
    pcap_set_snaplen(handle, Capture::kSnapshotBytes);
    pcap_set_promisc(handle, 1);
    pcap_set_immediate_mode(handle, 1);
    pcap_set_timeout(handle, Capture::kReadTimeoutMs);
    const int ret = pcap_activate(handle);
    if (ret < 0) {
        SDK_LOG(8, "(device: %s), pcap_open_live(): %s\n", device,
                ret == PCAP_ERROR ? pcap_geterr(handle) : pcap_statustostr(ret));
        pcap_close(handle);
        return nullptr;
    }
    return handle;
}

// --- Capture -------------------------------------------------------------------

Capture::Capture() : m_multicast(&m_switch, this, InfoTrampoline, RouteTrampoline) {}

Capture::~Capture() { Stop(); }

void Capture::Attach(const CaptureStart& record) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_context = record.context;
    m_info = record.info;
    m_route = record.route;
    std::snprintf(m_device, sizeof m_device, "%.*s", static_cast<int>(sizeof record.device), record.device);
    std::snprintf(m_dumpPath, sizeof m_dumpPath, "%.*s", static_cast<int>(sizeof record.dumpPath),
                  record.dumpPath);
    m_hasAccepted = false;
    m_done.store(false);
}

int Capture::Start(const CaptureStart& record) {
    std::lock_guard<std::mutex> serial(m_stopLock);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_started) {
            SDK_LOG(7, "has been started!\n");
            return 1;
        }
    }
    m_stopped.store(false);
    Attach(record);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_started = true;
    }
    m_switch.Start(record.context, record.setChannel, record.getChannel);
    m_analysisRunning.store(true);
    if (cg_thread_create(&m_analysis, kCaptureStackBytes, AnalysisMain, this, "HANDLE_CAPTURE") != 0) {
        m_analysis = nullptr;
        m_analysisRunning.store(false);
        return 0;
    }
    return 1;
}

int Capture::Stop() {
    SDK_LOG(2, "trace\n");
    std::lock_guard<std::mutex> serial(m_stopLock);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_started) {
            SDK_LOG(3, "has been stopped!\n");
            return 1;
        }
        m_context = nullptr;
        m_info = nullptr;
        m_route = nullptr;
    }
    m_switch.Stop();
    {
        std::lock_guard<std::mutex> hold(m_wakeLock);
        m_analysisRunning.store(false);
    }
    m_wake.notify_all();
    if (m_analysis != nullptr) {
        cg_thread_join(m_analysis);
        cg_thread_destroy(m_analysis);
        m_analysis = nullptr;
    }
    if (!m_stopped.exchange(true)) BreakLoop();
    std::lock_guard<std::mutex> hold(m_lock);
    m_multicast.Clear();
    m_lengths.Clear();
    m_started = false;
    return 1;
}

void Capture::BreakLoop() {
    std::lock_guard<std::mutex> hold(m_pcapLock);
    if (m_pcap != nullptr) pcap_breakloop(m_pcap);
}

int Capture::Loop() {
    SDK_LOG(3, "Begin__\n");
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_started) {
            SDK_LOG(7, "not started\n");
            return 0;
        }
    }
    pcap_t* handle = OpenLiveCapture(m_device);
    if (handle == nullptr) return 0;
    {
        std::lock_guard<std::mutex> hold(m_pcapLock);
        m_pcap = handle;
    }
    const int linkType = pcap_datalink(handle);
    SDK_LOG(3, "link type: %d\n", linkType);
    pcap_dumper_t* dump = nullptr;
    std::string dumpTemp;
    if (m_dumpPath[0] != '\0') {
        dumpTemp = Board::Path(m_dumpPath) + ".part";
        dump = pcap_dump_open(handle, dumpTemp.c_str());
        if (dump == nullptr) SDK_LOG(7, "dump file: %s\n", pcap_geterr(handle));
    }
    CapturePacketTarget target{linkType, this, nullptr, dump};
    const int ret = CaptureDispatch(handle, &target, m_stopped, m_done);
    int result = 1;
    if (ret < 0) {
        SDK_LOG(8, "ret(%d) err(%s)\n", ret, pcap_geterr(handle));
        if (!m_done.load()) AnalysisNonFixedLength();
        if (ret == PCAP_ERROR) result = 0;
    }
    if (dump != nullptr) {
        // The dump replaces the last one whole.
        pcap_dump_flush(dump);
        FILE* file = pcap_dump_file(dump);
        if (file != nullptr) fsync(fileno(file));
        pcap_dump_close(dump);
        std::rename(dumpTemp.c_str(), Board::Path(m_dumpPath).c_str());
    }
    SDK_LOG(2, "tracepoint\n");
    {
        std::lock_guard<std::mutex> hold(m_pcapLock);
        m_pcap = nullptr;
    }
    pcap_close(handle);
    SDK_LOG(3, "End__\n");
    return result;
}

int Capture::SetChannelInfo(const ChannelInfo* list, int count) { return m_switch.SetChannelInfo(list, count); }

int Capture::ParsePcapFile(const char* path) {
    if (path == nullptr) {
        SDK_LOG(8, "file param is null\n");
        return 0;
    }
    SDK_LOG(3, "Begin__\n");
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_offline(Board::Path(path).c_str(), error);
    if (handle == nullptr) {
        SDK_LOG(8, "%s\n", error);
        return 0;
    }
    CapturePacketTarget target{pcap_datalink(handle), this, nullptr, nullptr};
    int result = 1;
    const int ret = pcap_loop(handle, -1, CaptureOnPacket, reinterpret_cast<u_char*>(&target));
    if (ret == PCAP_ERROR) {
        SDK_LOG(8, "ret(%d) err(%s)\n", ret, pcap_geterr(handle));
        result = 0;
    }
    pcap_close(handle);
    if (!m_done.load()) AnalysisNonFixedLength();
    SDK_LOG(3, "End__\n");
    return result;
}

void Capture::HandlePacket(int linkType, const uint8_t* packet, uint32_t captured, uint32_t length) {
    if (m_done.load()) return;
    DataFrame frame;
    if (!ParseFrame(linkType, packet, captured, length, &frame)) return;
    OnDataFrame(frame);
}

void Capture::OnDataFrame(const DataFrame& f) {
    if (!CaptureIsDataDestination(f.destination)) return;
    CaptureLogFrame(f);
    const std::string source = SenderKey(f.source);
    std::lock_guard<std::mutex> hold(m_lock);
    const bool broadcast = CaptureTailIs(f.destination, 0xFF, 0xFF, 0xFF);
    const bool mdns = CaptureTailIs(f.destination, 0x00, 0x00, 0xFB);
    if (broadcast || (mdns && f.direction == 2)) {
        if (m_route == nullptr) return;
        AirData* data = m_lengths.Find(source);
        if (data == nullptr) data = m_lengths.Insert(source, std::unique_ptr<AirData>(new AirData()));
        data->AddLength(f.bodyLength, f.bssid);
        return;
    }
    if (mdns) return;
    m_currentSource = source;
    m_multicast.OnFrame(source, f.destination, f.bssid);
    if (m_done.load()) Finish();
}

// Under m_lock: a callback took the data; the loop ends.
void Capture::Finish() {
    if (!m_stopped.load()) BreakLoop();
}

void Capture::InfoTrampoline(void* self, const char* text, int length) {
    Capture* capture = static_cast<Capture*>(self);
    if (capture->m_info == nullptr) return;
    capture->m_info(capture->m_context, text, length);
    capture->m_hasAccepted = CaptureSenderFromKey(capture->m_currentSource, capture->m_accepted);
    capture->m_done.store(true);
}

int Capture::RouteTrampoline(void* self, const char* bssid, int bssidLength, const char* data, int dataLength) {
    Capture* capture = static_cast<Capture*>(self);
    if (capture->m_route == nullptr) return -1;
    const int ret = capture->m_route(capture->m_context, bssid, bssidLength, data, dataLength);
    if (ret == 0) {
        capture->m_hasAccepted = CaptureSenderFromKey(capture->m_currentSource, capture->m_accepted);
        capture->m_done.store(true);
    }
    return ret;
}

void Capture::AnalysisNonFixedLength() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_done.load()) return;
    m_lengths.ForEach([this](const std::string& source, AirData& data) {
        if (m_done.load()) return;
        const int state = data.QueryState();
        if ((state == 1 || state == 3) && data.HasBssid()) {
            const uint8_t* b = data.Bssid();
            m_switch.FixedChannel(b);
            SDK_LOG(3, "source bssid mac address [%02X:%02X:%02X:%02X:%02X:%02X]\n", b[0], b[1], b[2], b[3],
                    b[4], b[5]);
        } else if (state == 2) {
            const std::string bssid = data.HasBssid() ? BssidText(data.Bssid()) : std::string();
            const std::string& text = data.Text();
            m_currentSource = source;
            RouteTrampoline(this, bssid.c_str(), static_cast<int>(bssid.size()), text.c_str(),
                            static_cast<int>(text.size()));
        }
    });
    if (m_done.load()) Finish();
}

void Capture::AnalysisMain(cg_thread* /*self*/, void* arg) { static_cast<Capture*>(arg)->RunAnalysis(); }

void Capture::RunAnalysis() {
    while (m_analysisRunning.load()) {
        if (!m_done.load()) AnalysisNonFixedLength();
        std::unique_lock<std::mutex> hold(m_wakeLock);
        Board::Clock::WaitFor(m_wake, hold, kAnalysisIntervalUs, [this] { return !m_analysisRunning.load(); });
    }
    SDK_LOG(3, "HandleCaptureProc End__\n");
}

size_t Capture::MulticastSenders() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_multicast.Senders();
}

size_t Capture::LengthSenders() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lengths.Size();
}

bool Capture::HasLengthSender(const std::string& key) {
    std::lock_guard<std::mutex> hold(m_lock);
    bool found = false;
    m_lengths.ForEach([&](const std::string& k, AirData&) { found = found || k == key; });
    return found;
}

bool Capture::AcceptedSender(uint8_t out[6]) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_hasAccepted) return false;
    std::memcpy(out, m_accepted, 6);
    return true;
}

// --- CaptureForWps ---------------------------------------------------------------

constexpr int CaptureForWps::kOffsets[4];

CaptureForWps::CaptureForWps() {}

CaptureForWps::~CaptureForWps() { Stop(); }

void CaptureForWps::Attach(void* context, FoundCallback found) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_context = context;
    m_found = found;
    m_lengths.clear();
    m_done.store(false);
}

int CaptureForWps::Start(const char* device, void* context, FoundCallback found, SetChannelCallback setChannel) {
    std::lock_guard<std::mutex> serial(m_stopLock);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_started) {
            SDK_LOG(7, "has been started!\n");
            return 1;
        }
        std::snprintf(m_device, sizeof m_device, "%s", device != nullptr ? device : "");
    }
    m_stopped.store(false);
    Attach(context, found);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_started = true;
    }
    return m_switch.Start(context, setChannel) ? 1 : 0;
}

int CaptureForWps::Stop() {
    std::lock_guard<std::mutex> serial(m_stopLock);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_started) {
            SDK_LOG(3, "has been stopped!\n");
            return 1;
        }
        m_found = nullptr;
        m_context = nullptr;
    }
    m_switch.Stop();
    if (!m_stopped.exchange(true)) {
        std::lock_guard<std::mutex> hold(m_pcapLock);
        if (m_pcap != nullptr) pcap_breakloop(m_pcap);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_lengths.clear();
    m_started = false;
    return 1;
}

int CaptureForWps::Loop() {
    SDK_LOG(3, "Begin__\n");
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_started) return 0;
    }
    pcap_t* handle = OpenLiveCapture(m_device);
    if (handle == nullptr) return 0;
    {
        std::lock_guard<std::mutex> hold(m_pcapLock);
        m_pcap = handle;
    }
    const int linkType = pcap_datalink(handle);
    SDK_LOG(3, "link type: %d\n", linkType);
    CapturePacketTarget target{linkType, nullptr, this, nullptr};
    const int ret = CaptureDispatch(handle, &target, m_stopped, m_done);
    if (ret < 0) SDK_LOG(8, "ret(%d) err(%s)\n", ret, pcap_geterr(handle));
    {
        std::lock_guard<std::mutex> hold(m_pcapLock);
        m_pcap = nullptr;
    }
    pcap_close(handle);
    SDK_LOG(3, "End__\n");
    return ret == PCAP_ERROR ? 0 : 1;
}

int CaptureForWps::SetChannelInfo(const ChannelInfo* list, int count) { return m_switch.SetChannelInfo(list, count); }

bool CaptureForWps::FindPreamble(int* base) {
    const size_t n = m_lengths.size();
    if (n < 4) return false;
    const size_t candidates = n < kMaxLengths ? n - 4 + 1 : 21;
    size_t i = 0;
    for (auto it = m_lengths.begin(); it != m_lengths.end() && i < candidates; ++it, ++i) {
        const int l = *it;
        if (m_lengths.count(l + kOffsets[1]) && m_lengths.count(l + kOffsets[2]) && m_lengths.count(l + kOffsets[3])) {
            *base = l;
            return true;
        }
    }
    return false;
}

void CaptureForWps::HandlePacket(int linkType, const uint8_t* packet, uint32_t captured, uint32_t length) {
    if (m_done.load()) return;
    DataFrame f;
    if (!ParseFrame(linkType, packet, captured, length, &f)) return;
    if (!CaptureIsDataDestination(f.destination)) return;
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lengths.insert(f.bodyLength);
        int base = 0;
        if (FindPreamble(&base)) {
            SDK_LOG(3, "find a magic num: %d \n", base);
            SDK_LOG(3, "QueryIdentificationPackage ok\n");
            if (m_found != nullptr) m_found(m_context, nullptr, 0);
            m_done.store(true);
            found = true;
        }
        if (m_lengths.size() >= kMaxLengths) m_lengths.clear();
    }
    if (!found) return;
    {
        std::lock_guard<std::mutex> hold(m_pcapLock);
        if (m_pcap != nullptr) pcap_breakloop(m_pcap);
    }
    // A Stop from another thread may be joining the hopper right now.
    std::lock_guard<std::mutex> serial(m_stopLock);
    m_switch.Stop();
}

size_t CaptureForWps::LengthCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lengths.size();
}

}  // namespace SmartLink

// --- entry points ------------------------------------------------------------------

namespace {

// The plain entries' common steps, for either kind of capture.
template <class C>
int SetChannels(C& capture, const SmartLink::ChannelInfo* list, int count) {
    if (list == nullptr || count < 1) {
        SDK_LOG(7, "params error!\n");
        return -1;
    }
    return capture.SetChannelInfo(list, count);
}

template <class C>
int RunCapture(C& capture) {
    if (capture.Loop() == 1) return 0;
    capture.Stop();
    return -1;
}

SmartLink::Capture& CaptureInstance() {
    static SmartLink::Capture* capture = new SmartLink::Capture();
    return *capture;
}

SmartLink::CaptureForWps& CaptureWpsInstance() {
    static SmartLink::CaptureForWps* capture = new SmartLink::CaptureForWps();
    return *capture;
}

}  // namespace

int smartlink_capture_start(const SmartLink::CaptureStart* record) {
    if (record == nullptr) return -1;
    return CaptureInstance().Start(*record) == 1 ? 0 : -1;
}

int smartlink_set_channel_info(const SmartLink::ChannelInfo* list, int count) {
    return SetChannels(CaptureInstance(), list, count);
}

int smartlink_capture_run() { return RunCapture(CaptureInstance()); }

int smartlink_capture_stop() {
    CaptureInstance().Stop();
    return 0;
}

int smartlink_capture_sender(uint8_t out[6]) { return CaptureInstance().AcceptedSender(out) ? 0 : -1; }

int smartlink_wps_capture_start(const SmartLink::CaptureStart* record) {
    if (record == nullptr) return -1;
    char device[sizeof record->device + 1] = {};
    std::memcpy(device, record->device, sizeof record->device);
    return CaptureWpsInstance().Start(device, record->context, record->info, record->setChannel) == 1 ? 0 : -1;
}

int smartlink_set_channel_info_for_wps(const SmartLink::ChannelInfo* list, int count) {
    return SetChannels(CaptureWpsInstance(), list, count);
}

int smartlink_wps_capture_run() { return RunCapture(CaptureWpsInstance()); }

int smartlink_wps_capture_stop() {
    CaptureWpsInstance().Stop();
    return 0;
}
