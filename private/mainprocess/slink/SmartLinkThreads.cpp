#include "private/mainprocess/slink/SmartLinkThreads.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/setup/Register.h"
#include "private/mainprocess/setup/RegisterThreads.h"
#include "private/mainprocess/slink/Capture.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_file.h"
#include "src/cg/unix/cg_thread.h"
#include "src/common/src/qrcode_text.h"
#include "src/common/src/secure_zero.h"

namespace SmartLink {

namespace {

constexpr int kSmartLinkDeviceOpLocale = 35;
constexpr int kSmartLinkWorkLogType = 5;
constexpr int kSmartLinkBroadcastTries = 5;
constexpr int64_t kSmartLinkSecondUs = 1000000;
constexpr int64_t kSmartLinkReplySliceUs = 100000;
constexpr size_t kSmartLinkReplyMax = 1024;
constexpr size_t kSmartLinkStackBytes = 128 * 1024;
constexpr char kSmartLinkRequest[] = "v1.0.0\nqrcode\n";

// Waits on the seam clock in short slices so a stop is seen soon; false
// when stopped.
bool SmartLinkPause(const std::atomic<int>* stop, int64_t us) {
    const int64_t end = Board::Clock::MonotonicUs() + us;
    while (stop == nullptr || stop->load() == 0) {
        const int64_t left = end - Board::Clock::MonotonicUs();
        if (left <= 0) return true;
        Board::Clock::SleepUs(left < kSmartLinkReplySliceUs ? left : kSmartLinkReplySliceUs);
    }
    return false;
}

// The run's waiter: once a callback has cleared the waiting flag, or the
// limit passed, it stops the capture. The run ends and joins it, so it
// never outlives the record it watches.
class CSmartLinkWaiter {
public:
    CSmartLinkWaiter(SmartLinkInfo* info, int64_t limitUs, int (*stopCapture)(), const char* name)
        : m_info(info), m_limitUs(limitUs), m_stopCapture(stopCapture), m_startUs(Board::Clock::MonotonicUs()) {
        m_info->waiting.store(true);
        if (cg_thread_create(&m_thread, kSmartLinkStackBytes, Main, this, name) != 0) m_thread = nullptr;
    }
    ~CSmartLinkWaiter() { End(); }
    CSmartLinkWaiter(const CSmartLinkWaiter&) = delete;
    CSmartLinkWaiter& operator=(const CSmartLinkWaiter&) = delete;

    void End() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_ended = true;
        }
        m_wake.notify_all();
        if (m_thread != nullptr) {
            cg_thread_join(m_thread);
            cg_thread_destroy(m_thread);
            m_thread = nullptr;
        }
    }

    // Whether the waiter has stopped the capture (the limit passed, or a
    // callback cleared the waiting flag): a stop before the capture started
    // found nothing to end, so the run stops the capture it starts after.
    bool Fired() const { return m_fired.load(); }

    // Wakes the waiter of the running smart-link run (camera off).
    void Wake() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_ended = true;
        }
        m_wake.notify_all();
    }

private:
    static void Main(cg_thread* /*self*/, void* arg) { static_cast<CSmartLinkWaiter*>(arg)->Run(); }

    void Run() {
        const int64_t start = m_startUs;
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_ended) {
            if (!m_info->waiting.load()) break;
            if (m_limitUs > 0 && Board::Clock::MonotonicUs() - start >= m_limitUs) break;
            int64_t slice = kSmartLinkSecondUs;
            if (m_limitUs > 0) {
                const int64_t left = m_limitUs - (Board::Clock::MonotonicUs() - start);
                if (left < slice) slice = left;
            }
            Board::Clock::WaitFor(m_wake, hold, slice, [this] { return m_ended; });
        }
        const bool ended = m_ended;
        hold.unlock();
        if (!ended) {
            m_fired.store(true);
            m_stopCapture();
        }
    }

    SmartLinkInfo* m_info;
    int64_t m_limitUs;
    int (*m_stopCapture)();
    int64_t m_startUs;
    cg_thread* m_thread = nullptr;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_ended = false;
    std::atomic<bool> m_fired{false};
};

// The waiter of the running smart-link run, for the camera-off release.
std::mutex g_smartLinkWaiterLock;
CSmartLinkWaiter* g_smartLinkWaiter = nullptr;

void SmartLinkCopy(char* to, size_t size, const char* from, size_t length) {
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// The interface's broadcast address; false after five failed tries.
bool SmartLinkBroadcast(const char* ifname, sockaddr_in* out, const std::atomic<int>* stop) {
    for (int attempt = 0; attempt < kSmartLinkBroadcastTries; ++attempt) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            SDK_LOG(8, "create socket failed:\n");
            return false;
        }
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", ifname);
        bool ok = true;
        if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
            SDK_LOG(8, "ifname: %s ioctl-get flag failed!\n", ifname);
            ok = false;
        } else if (ioctl(fd, SIOCGIFBRDADDR, &request) != 0) {
            SDK_LOG(8, "ifname: %s ioctl error!\n", ifname);
            ok = false;
        }
        close(fd);
        if (ok) {
            std::memcpy(out, &request.ifr_broadaddr, sizeof *out);
            return true;
        }
        if (!SmartLinkPause(stop, kSmartLinkSecondUs)) return false;
    }
    return false;
}

// A datagram socket that may broadcast, aimed at the interface's broadcast
// address on the port; -1 (after "End___" when the address is not found).
int SmartLinkBroadcastSocket(const char* ifname, uint16_t port, sockaddr_in* to, const std::atomic<int>* stop) {
    *to = sockaddr_in{};
    if (!SmartLinkBroadcast(ifname, to, stop)) {
        SDK_LOG(3, "End___, ret(%d)\n", -1);
        return -1;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &to->sin_addr, text, sizeof text);
    SDK_LOG(3, "Broadcast-IP: %s\n", text);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SDK_LOG(8, "create socket failed:\n");
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    to->sin_port = htons(port);
    return fd;
}

// True when the kernel's neighbour entry for the address names the MAC.
bool SmartLinkFromSender(int fd, const char* ifname, const sockaddr_in& from, const uint8_t* sender) {
    if (sender == nullptr) return true;
    arpreq request{};
    std::memcpy(&request.arp_pa, &from, sizeof from);
    std::snprintf(request.arp_dev, sizeof request.arp_dev, "%s", ifname);
    if (ioctl(fd, SIOCGARP, &request) != 0 || (request.arp_flags & ATF_COM) == 0) return false;
    return std::memcmp(request.arp_ha.sa_data, sender, 6) == 0;
}

void SmartLinkSetWifiMode(int mode) { device_network_set_wifi_mode(mode); }

// Interface, managed mode and the product's channel list.
int SmartLinkPrepare(CaptureStart* start, ChannelInfo list[kSmartLinkMaxChannels]) {
    device_network_get_iface(start);
    start->device[sizeof start->device - 1] = '\0';
    start->dumpPath[sizeof start->dumpPath - 1] = '\0';
    SmartLinkSetWifiMode(1);
    cc_channel_info record{};
    device_network_get_smartlink_channel_info(&record);
    return SmartLinkChannelList(record, list);
}

// One line of the text (from at, up to a newline); at moves past it.
std::string SmartLinkLine(const std::string& text, size_t* at) {
    if (*at >= text.size()) return std::string();
    const size_t end = text.find('\n', *at);
    std::string line = text.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
    *at = end == std::string::npos ? text.size() : end + 1;
    return line;
}

std::string SmartLinkDescramble(const std::string& text) {
    std::string plain;
    if (text.empty() || QrcodeDescramble(text, &plain) != 0) return std::string();
    return plain;
}

int SmartLinkConnect(const SmartLinkJoin& join, const char* ssid, const char* password, const char* bssid,
                     const char* actionId) {
    CoreWifiInfo wifi{};
    std::snprintf(wifi.bssid, sizeof wifi.bssid, "%s", bssid);
    std::snprintf(wifi.ssid, sizeof wifi.ssid, "%s", ssid);
    std::snprintf(wifi.password, sizeof wifi.password, "%s", password);
    const int ret = join(&wifi, actionId, 0);
    Crypto::Core::SecureZero(wifi.password, sizeof wifi.password);
    return ret;
}

}  // namespace

SmartLinkInfo::~SmartLinkInfo() {
    Crypto::Core::SecureZero(password, sizeof password);
    Crypto::Core::SecureZero(text, sizeof text);
}

void SmartLinkInfoCallback(void* context, const char* text, int length) {
    SmartLinkInfo* info = static_cast<SmartLinkInfo*>(context);
    SDK_LOG(3, "data len(%d)\n", length);
    if (info == nullptr || text == nullptr || length < 0) return;
    SmartLinkCopy(info->text, sizeof info->text, text, static_cast<size_t>(length));
    info->type = 1;
    info->waiting.store(false);
}

int SmartLinkRouteCallback(void* context, const char* bssid, int bssidLength, const char* data, int dataLength) {
    SmartLinkInfo* info = static_cast<SmartLinkInfo*>(context);
    SDK_LOG(3, "bssid(%s), blen(%d), ilen(%d)\n", bssid != nullptr ? bssid : "", bssidLength, dataLength);
    if (info == nullptr || bssid == nullptr || data == nullptr || dataLength < 0) return -1;
    const char* newline = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(dataLength)));
    if (newline == nullptr) return -1;
    const size_t passwordLength = static_cast<size_t>(newline - data);
    SmartLinkCopy(info->bssid, sizeof info->bssid, bssid, std::strlen(bssid));
    SmartLinkCopy(info->password, sizeof info->password, data, passwordLength);
    SmartLinkCopy(info->ssid, sizeof info->ssid, newline + 1, static_cast<size_t>(dataLength) - passwordLength - 1);
    SDK_LOG(3, "sinfo->passwd len(%zu), sinfo->ssid(%s)\n", std::strlen(info->password), info->ssid);
    info->type = 2;
    info->waiting.store(false);
    return 0;
}

int SmartLinkSetChannel(void* context, int channel) {
    SmartLinkInfo* info = static_cast<SmartLinkInfo*>(context);
    if (channel < 1 || channel > 13) return -1;
    if (info != nullptr) info->lockedChannel = static_cast<uint8_t>(channel);
    uint8_t value = static_cast<uint8_t>(channel);
    device_network_lock_channel(value);
    return 0;
}

int SmartLinkGetChannel(void* context, const char* /*bssid*/, int* channel) {
    SmartLinkInfo* info = static_cast<SmartLinkInfo*>(context);
    if (channel != nullptr) *channel = info != nullptr ? info->lockedChannel : 0;
    return 0;
}

void SmartLinkWpsFound(void* context, const char* /*text*/, int /*length*/) {
    SmartLinkInfo* info = static_cast<SmartLinkInfo*>(context);
    if (info == nullptr) return;
    info->type = 3;
    info->waiting.store(false);
}

int SmartLinkChannelList(const cc_channel_info& record, ChannelInfo out[kSmartLinkMaxChannels]) {
    int count = record.count;
    SDK_LOG(3, "channel_info.count ==== %d\n", count);
    if (count > kSmartLinkMaxChannels) count = kSmartLinkMaxChannels;
    if (count == 0) {
        for (int i = 0; i < kSmartLinkMaxChannels; ++i) out[i] = ChannelInfo{i + 1, 1, kSmartLinkDefaultDwellMs};
        return kSmartLinkMaxChannels;
    }
    for (int i = 0; i < count; ++i) {
        const int channel = record.channels[i];
        if (channel >= 1 && channel <= 13) {
            out[i] = ChannelInfo{channel, 1, record.dwell};
            SDK_LOG(3, "channel ==== %d\n", channel);
        } else {
            out[i] = ChannelInfo{0, 0, 0};
        }
    }
    return count;
}

int GetRegisterMessage(const char* ifname, char* out, size_t size, const uint8_t* sender,
                       const std::atomic<int>* stop) {
    SDK_LOG(3, "Begin___\n");
    if (ifname == nullptr || out == nullptr || size == 0) return -1;
    out[0] = '\0';
    sockaddr_in to;
    const int fd = SmartLinkBroadcastSocket(ifname, kSmartLinkRequestPort, &to, stop);
    if (fd < 0) return -1;
    std::vector<char> reply(kSmartLinkReplyMax);
    int ret = -1;
    for (int attempt = 0; attempt < kSmartLinkRequestAttempts && ret != 0; ++attempt) {
        bool stopped = false;
        for (int i = 0; i < kSmartLinkRequestsPerAttempt; ++i) {
            if (sendto(fd, kSmartLinkRequest, sizeof kSmartLinkRequest - 1, 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to) < 0)
                SDK_LOG(7, "send error!\n");
            if (!SmartLinkPause(stop, kSmartLinkSendGapUs)) {
                stopped = true;
                break;
            }
        }
        if (stopped) break;
        const int64_t end = Board::Clock::MonotonicUs() + kSmartLinkSecondUs;
        bool timedOut = true;
        while (ret != 0 && (stop == nullptr || stop->load() == 0)) {
            const int64_t left = end - Board::Clock::MonotonicUs();
            if (left <= 0) break;
            if (cg_fd_wait(fd, true, left < kSmartLinkReplySliceUs ? left : kSmartLinkReplySliceUs) != 0) continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 1) continue;
            timedOut = false;
            char address[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
            if (!SmartLinkFromSender(fd, ifname, from, sender)) {
                SDK_LOG(7, "reply from %s ignored: not the phone that sent the credentials\n", address);
                continue;
            }
            SmartLinkCopy(out, size, reply.data(), static_cast<size_t>(n));
            SDK_LOG(3, "server IP(%s), Port(%d), msg len(%d)\n", address, ntohs(from.sin_port), static_cast<int>(n));
            ret = 0;
        }
        if (ret != 0 && timedOut) SDK_LOG(3, "select timeout\n");
        if (stop != nullptr && stop->load() != 0) break;
    }
    Crypto::Core::SecureZero(reply.data(), reply.size());
    close(fd);
    SDK_LOG(3, "End___, ret(%d)\n", ret);
    return ret;
}

int GetRegisterMessageForWps(const char* ifname, const std::atomic<int>* stop) {
    SDK_LOG(3, "Begin___\n");
    if (ifname == nullptr) {
        SDK_LOG(3, "End___, ret(%d)\n", -1);
        return -1;
    }
    sockaddr_in to;
    const int fd = SmartLinkBroadcastSocket(ifname, kSmartLinkAnnouncePort, &to, stop);
    if (fd < 0) return -1;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", ifname);
    char ip[INET_ADDRSTRLEN] = {};
    if (ioctl(fd, SIOCGIFADDR, &request) == 0)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&request.ifr_addr)->sin_addr, ip, sizeof ip);
    char mac[13] = {};
    if (ioctl(fd, SIOCGIFHWADDR, &request) == 0) {
        const unsigned char* h = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
        std::snprintf(mac, sizeof mac, "%02x%02x%02x%02x%02x%02x", h[0], h[1], h[2], h[3], h[4], h[5]);
    }
    char body[128];
    const int length = std::snprintf(body, sizeof body, "{\"IP\": %s,\"MAC\": %s}", ip, mac);
    std::string message;
    message += static_cast<char>(0x05);
    message += static_cast<char>(length & 0xFF);
    message += static_cast<char>(0x00);
    message.append(body, static_cast<size_t>(length));
    for (int i = 0; i < kSmartLinkAnnouncements; ++i) {
        if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            SDK_LOG(7, "send error!\n");
        if (!SmartLinkPause(stop, kSmartLinkSendGapUs)) break;
    }
    close(fd);
    SDK_LOG(3, "End___, ret(%d)\n", -1);
    return -1;
}

int smartlink_get_info(RegisterRecord* record, const char* actionId, const std::atomic<int>* stop,
                       const SmartLinkJoin& join) {
    SmartLinkInfo info;
    CaptureStart start{};
    start.context = &info;
    start.info = SmartLinkInfoCallback;
    start.route = SmartLinkRouteCallback;
    start.setChannel = SmartLinkSetChannel;
    start.getChannel = SmartLinkGetChannel;
    CSmartLinkWaiter waiter(&info, 0, smartlink_capture_stop, "SMT_GET_INFO");
    {
        std::lock_guard<std::mutex> hold(g_smartLinkWaiterLock);
        g_smartLinkWaiter = &waiter;
    }
    ChannelInfo list[kSmartLinkMaxChannels];
    const int count = SmartLinkPrepare(&start, list);
    SmartLinkSetWifiMode(0);
    if (smartlink_capture_start(&start) == 0) {
        // A stop that came before the capture existed found nothing to end.
        if (stop != nullptr && stop->load() != 0) smartlink_capture_stop();
        smartlink_set_channel_info(list, count);
        smartlink_capture_run();
    }
    SmartLinkSetWifiMode(1);
    {
        std::lock_guard<std::mutex> hold(g_smartLinkWaiterLock);
        g_smartLinkWaiter = nullptr;
    }
    waiter.End();
    smartlink_capture_stop();
    if (info.type == 0) return -1;
    uint8_t sender[6];
    const bool haveSender = smartlink_capture_sender(sender) == 0;
    std::string text;
    if (info.type == 2) {
        SmartLinkConnect(join, info.ssid, info.password, info.bssid, actionId);
        char reply[sizeof info.text] = {};
        // Only the phone that sent the credentials may name the account.
        const int ret = GetRegisterMessage(start.device, reply, sizeof reply, haveSender ? sender : nullptr, stop);
        if (ret != 0) return ret;
        text.assign(reply);
        Crypto::Core::SecureZero(reply, sizeof reply);
    } else if (info.type == 1) {
        text.assign(info.text);
    }
    const std::string plain = SmartLinkDescramble(text);
    SDK_LOG(3, "qrcode len(%d)\n", static_cast<int>(plain.size()));
    size_t at = 0;
    const std::string shortPk = SmartLinkLine(plain, &at);
    const std::string user = SmartLinkLine(plain, &at);
    std::string code = SmartLinkDescramble(SmartLinkLine(plain, &at));
    const std::string ssid = SmartLinkLine(plain, &at);
    std::string password = SmartLinkDescramble(SmartLinkLine(plain, &at));
    const std::string locale = SmartLinkLine(plain, &at);
    const std::string mode = SmartLinkLine(plain, &at);
    SDK_LOG(3, "pass len %d\n", static_cast<int>(code.size()));
    SDK_LOG(3, "ssid is %s\n", ssid.c_str());
    SDK_LOG(3, "password len %d\n", static_cast<int>(password.size()));
    SDK_LOG(3, "locale is %s\n", locale.c_str());
    if (!mode.empty()) SDK_LOG(3, "mode is %d\n", std::atoi(mode.c_str()));
    SDK_LOG(3, "user = %s, ssid = %s, locale = %s.\n", user.c_str(), ssid.c_str(), locale.c_str());
    std::snprintf(record->shortProductKey, sizeof record->shortProductKey, "%s", shortPk.c_str());
    std::snprintf(record->user, sizeof record->user, "%s", user.c_str());
    std::snprintf(record->code, sizeof record->code, "%s", code.c_str());
    std::snprintf(record->locale, sizeof record->locale, "%s", locale.c_str());
    int ret = 0;
    if (info.type == 1) {
        RegisterStoreLocale(record->locale);
        ret = SmartLinkConnect(join, ssid.c_str(), password.c_str(), "", actionId);
    }
    Crypto::Core::SecureZero(&code[0], code.size());
    Crypto::Core::SecureZero(&password[0], password.size());
    return ret;
}

int smartlink_get_info_wps(const std::atomic<int>* stop) {
    SmartLinkInfo info;
    CaptureStart start{};
    start.context = &info;
    start.info = SmartLinkWpsFound;
    start.setChannel = SmartLinkSetChannel;
    ChannelInfo list[kSmartLinkMaxChannels];
    {
        CSmartLinkWaiter waiter(&info, kSmartLinkWpsLimitUs, smartlink_wps_capture_stop, "SMT_WPS_INFO");
        const int count = SmartLinkPrepare(&start, list);
        SmartLinkSetWifiMode(0);
        if (smartlink_wps_capture_start(&start) == 0) {
            // A stop, or the limit, that came before the capture existed
            // found nothing to end.
            if ((stop != nullptr && stop->load() != 0) || waiter.Fired()) smartlink_wps_capture_stop();
            smartlink_set_channel_info_for_wps(list, count);
            smartlink_wps_capture_run();
        }
        SmartLinkSetWifiMode(1);
        waiter.End();
        smartlink_wps_capture_stop();
    }
    if (info.type != 3) return -1;
    device_network_wps_connect();
    return GetRegisterMessageForWps(start.device, stop);
}

}  // namespace SmartLink

void RunSmartLinkMode(CRegistration& reg) {
    const CloudSessionFace& cloud = reg.Cloud();
    const int64_t begin = Board::Clock::MonotonicMs();
    char actionId[64] = {};
    RegisterActionId(cloud, actionId, sizeof actionId);
    RegisterRecord record{};
    const SmartLink::SmartLinkJoin join = [&reg](const CoreWifiInfo* wifi, const char* id, int quiet) {
        return reg.JoinWifi(wifi, id, quiet);
    };
    const int ret = SmartLink::smartlink_get_info(&record, actionId, reg.ModeStopFlag(kRegisterSmartLink), join);
    RegisterWorkLogMode(cloud, actionId, SmartLink::kSmartLinkWorkLogType, begin, ret);
    // A failed run leaves the stop flag as it is: a later start passes this
    // mode over until a stop has set it again.
    if (ret != 0) {
        Crypto::Core::SecureZero(record.code, sizeof record.code);
        return;
    }
    SDK_LOG(3, "user = %s, pass = %s, locale = %s.\n", record.user, "***", record.locale);
    if (!reg.ModeRunning(kRegisterSmartLink) || !reg.ClaimUserInfo(kRegisterSmartLink)) {
        Crypto::Core::SecureZero(record.code, sizeof record.code);
        reg.ModeEnded(kRegisterSmartLink);
        return;
    }
    OnRegInfoStatus(0);
    RegisterFixLocale(record.locale, sizeof record.locale, record.timeZone, sizeof record.timeZone);
    RegisterStoreLocale(record.locale);
    reg.SetUserInfoReceived(1);
    device_callback_call(SmartLink::kSmartLinkDeviceOpLocale, record.locale);
    const int registered = RegisterCamera(reg, &record, 0, actionId, 0);
    if (registered != 0) SDK_LOG(3, "ret =%x \n", static_cast<unsigned>(registered));
    Crypto::Core::SecureZero(record.code, sizeof record.code);
    reg.StopByMode(kRegisterQr | kRegisterAp);
    reg.StopByMode(kRegisterCable);
    reg.ModeEnded(kRegisterSmartLink);
    SDK_LOG(3, "end__\n");
}

// The WPS run tells the cloud nothing.
void RunWpsMode(CRegistration& reg) {
    SmartLink::smartlink_get_info_wps(reg.ModeStopFlag(kRegisterWps));
    reg.ModeEnded(kRegisterWps);
    SDK_LOG(3, "end__\n");
}

void StopSmartLinkCapture() { smartlink_capture_stop(); }

void StopWpsCapture() { smartlink_wps_capture_stop(); }

namespace SmartLink {

void SmartLinkReleaseRun() {
    {
        std::lock_guard<std::mutex> hold(g_smartLinkWaiterLock);
        if (g_smartLinkWaiter != nullptr) g_smartLinkWaiter->Wake();
    }
    smartlink_capture_stop();
}

}  // namespace SmartLink
