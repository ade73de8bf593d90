// The local log listener and its sessions.
#include "private/mainprocess/uploadlog/LogListener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <json-c/json.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "bases/common/sdk_util.h"
#include "private/mainprocess/basics/LanRequest.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/uploadlog/LogUpload.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_file.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int64_t kListenWaitUs = 1000000;
constexpr int kListenIdleMax = 15;
constexpr uint32_t kListenPayloadMax = 1023;
constexpr size_t kListenPiece = 1024;
constexpr int kListenDeviceOpQuit = 70;
constexpr cg_result kListenTimeout = 0xC0000005;

// The product's interface record (network operation 4): its name first.
struct ListenIfaceRecord {
    char name[20];
    char dumpPath[128];
};

struct ListenState {
    std::atomic<bool> running{false};
    std::mutex threadMutex;  // the thread record
    cg_thread* thread = nullptr;
};

ListenState& ListenGlobal() {
    static ListenState state;
    return state;
}

std::string ListenSnapshotPath() {
    char dir[CG_LOG_DIR_MAX + 2] = {};
    sdk_log_get_dir(dir);
    return std::string(dir) + "/upload_quillsdk.log";
}

std::string ListenSdkPath() {
    char dir[CG_LOG_DIR_MAX + 2] = {};
    char name[CG_LOG_NAME_MAX + 2] = {};
    sdk_log_get_dir(dir);
    sdk_log_get_name(name);
    return std::string(dir) + "/" + name;
}

// Copies the log to the snapshot when there is none.
void ListenEnsureSnapshot(const std::string& snapshot) {
    struct stat st {};
    if (stat(Board::Path(snapshot).c_str(), &st) == 0) return;
    std::ifstream in(Board::Path(ListenSdkPath()), std::ios::binary);
    if (!in) return;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Board::ReplaceFile(snapshot, content.data(), content.size(), 0644);
}

// Reads exactly n bytes, each wait at most a second: n, 0 when the peer
// closed or failed before the first byte, else the count read before a
// wait ran out.
ssize_t ListenRead(int fd, uint8_t* out, size_t n, bool* dead) {
    size_t got = 0;
    *dead = false;
    while (got < n) {
        const cg_result waited = cg_fd_wait(fd, true, kListenWaitUs);
        if (waited == kListenTimeout) break;
        if (waited != 0) {
            *dead = true;
            break;
        }
        const ssize_t r = read(fd, out + got, n - got);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) {
            *dead = true;
            break;
        }
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

bool ListenWrite(int fd, const void* data, size_t size) {
    return Board::WriteAll(fd, data, size);
}

void ListenHeader(uint8_t out[5], uint8_t kind, uint32_t length) {
    out[0] = kind;
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(length >> (8 * i));
}

void ListenReply(int fd, json_object* reply) {
    const std::string text = json_object_to_json_string_ext(reply, JSON_C_TO_STRING_SPACED);
    json_object_put(reply);
    std::vector<uint8_t> frame(5 + text.size());
    ListenHeader(frame.data(), 2, static_cast<uint32_t>(text.size()));
    std::memcpy(frame.data() + 5, text.data(), text.size());
    ListenWrite(fd, frame.data(), frame.size());
    SDK_LOG(3, "buf:%s\n", text.c_str());
}

void ListenSendLogName(int fd) {
    SDK_LOG(3, "send_device_log_name_info_resp\n");
    const std::string snapshot = ListenSnapshotPath();
    ListenEnsureSnapshot(snapshot);
    json_object* reply = json_object_new_object();
    json_object_object_add(reply, "reply", json_object_new_int(13));
    json_object_object_add(reply, "filelength",
                           json_object_new_int64(GetLocalFileSize(snapshot.c_str())));
    json_object_object_add(reply, "filename", json_object_new_string("quillsdk.log"));
    ListenReply(fd, reply);
}

void ListenSendLogData(int fd) {
    SDK_LOG(3, "send_device_log_file_data_resp\n");
    const std::string snapshot = ListenSnapshotPath();
    ListenEnsureSnapshot(snapshot);
    const int in = open(Board::Path(snapshot).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    struct stat st {};
    if (fstat(in, &st) == 0 && st.st_size > 0 && st.st_size <= UINT32_MAX) {
        uint8_t header[5];
        ListenHeader(header, 3, static_cast<uint32_t>(st.st_size));
        bool ok = ListenWrite(fd, header, sizeof header);
        // Exactly the announced length, even when the file grows meanwhile.
        uint64_t left = static_cast<uint64_t>(st.st_size);
        std::vector<uint8_t> piece(kListenPiece);
        while (ok && left > 0) {
            const size_t want = left < kListenPiece ? static_cast<size_t>(left) : kListenPiece;
            const ssize_t r = read(in, piece.data(), want);
            if (r <= 0) std::memset(piece.data(), 0, want);
            const size_t n = r > 0 ? static_cast<size_t>(r) : want;
            ok = ListenWrite(fd, piece.data(), n);
            left -= n;
        }
    }
    close(in);
    SDK_LOG(3, "End___\n");
}

void ListenSendStatus(int fd) {
    SDK_LOG(3, "send_device_status_info_resp\n");
    json_object* reply = json_object_new_object();
    json_object_object_add(reply, "reply", json_object_new_int(19));
    json_object_object_add(reply, "regerrcode", json_object_new_int(info_get_register_error()));
    json_object_object_add(reply, "wifistatus", json_object_new_int(info_get_wifi_status()));
    json_object_object_add(reply, "dnsstatus", json_object_new_int(info_get_dns_status()));
    json_object_object_add(reply, "connstatus", json_object_new_int(info_get_conn_status()));
    char message[256] = {};
    info_get_register_fail_message(message, sizeof message);
    if (message[0])
        json_object_object_add(reply, "regfailmsg", json_object_new_string(message));
    ListenReply(fd, reply);
}

// The listener's socket on the setup interface's IPv4 address, or -1.
int ListenOpen() {
    ListenIfaceRecord iface{};
    if (device_network_get_iface(&iface) != 0 || !iface.name[0]) {
        SDK_LOG(8, "no interface named for the log listener\n");
        return -1;
    }
    iface.name[sizeof iface.name - 1] = '\0';
    in_addr address{};
    bool found = false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
            if (std::strcmp(a->ifa_name, iface.name) != 0) continue;
            address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
            found = true;
        }
        freeifaddrs(list);
    }
    if (!found) {
        SDK_LOG(8, "no address on %s for the log listener\n", iface.name);
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        SDK_LOG(8, "create sock error[%d]\n", errno);
        return -1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kLogListenerPort);
    addr.sin_addr = address;
    const int ret = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (ret != 0) {
        SDK_LOG(8, "bind error ret[%d],errno[%d]\n", ret, errno);
        close(fd);
        return -1;
    }
    if (listen(fd, 5) != 0) {
        SDK_LOG(8, "listen error, errno[%d]\n", errno);
        close(fd);
        return -1;
    }
    return fd;
}

void ListenThread(cg_thread*, void*) {
    ListenState& state = ListenGlobal();
    SDK_LOG(3, "Begin\n");
    const int fd = ListenOpen();
    while (fd >= 0 && state.running.load()) {
        const cg_result waited = cg_fd_wait(fd, true, kListenWaitUs);
        if (waited != 0) {
            SDK_LOG(2, waited == kListenTimeout ? "waitting for client...\n" : "select error\n");
            continue;
        }
        const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            SDK_LOG(8, "accept error, errno[%d]\n", errno);
            continue;
        }
        SDK_LOG(3, "accept cli_sock:%d\n", client);
        LogListenerSession(client, &state.running);
        close(client);
        unlink(Board::Path(ListenSnapshotPath()).c_str());
        SDK_LOG(3, "End___\n");
    }
    if (fd >= 0) close(fd);
    SDK_LOG(3, "End___\n");
}

}  // namespace

void LogListenerSession(int fd, std::atomic<bool>* running) {
    int idle = 0;
    while (running->load()) {
        const cg_result waited = cg_fd_wait(fd, true, kListenWaitUs);
        if (waited == kListenTimeout) {
            ++idle;
            SDK_LOG(2, "select timeout, idle time:%d\n", idle);
            if (idle > kListenIdleMax) return;
            continue;
        }
        if (waited != 0) {
            SDK_LOG(8, "select error\n");
            return;
        }
        idle = 0;
        uint8_t header[5] = {};
        bool dead = false;
        const ssize_t got = ListenRead(fd, header, sizeof header, &dead);
        if (got == 0) {
            SDK_LOG(8, "read error\n");
            return;
        }
        if (got < static_cast<ssize_t>(sizeof header)) {
            SDK_LOG(8, "read error ret:%d\n", static_cast<int>(got));
            if (dead) return;
            continue;
        }
        if (header[0] != 1) {
            SDK_LOG(8, "read cmd %d err\n", header[0]);
            continue;
        }
        SDK_LOG(2, "cmdbuf:0x%x  0x%x  0x%x  0x%x\n", header[1], header[2], header[3], header[4]);
        const uint32_t length = header[1] | (header[2] << 8) | (header[3] << 16) |
                                (static_cast<uint32_t>(header[4]) << 24);
        SDK_LOG(2, "rlen:%u\n", length);
        if (length > kListenPayloadMax) {
            SDK_LOG(8, "read rlen error!\n");
            continue;
        }
        char payload[kListenPayloadMax + 1] = {};
        const ssize_t n = ListenRead(fd, reinterpret_cast<uint8_t*>(payload), length, &dead);
        if (dead && n < static_cast<ssize_t>(length)) {
            SDK_LOG(8, "read error\n");
            return;
        }
        SDK_LOG(2, "readbuf:%s\n", payload);
        if (n != static_cast<ssize_t>(length)) {
            SDK_LOG(8, "read error\n");
            continue;
        }
        switch (GetLanRequestType(payload)) {
        case 12:
            ListenSendLogName(fd);
            break;
        case 14:
            ListenSendLogData(fd);
            break;
        case 16: {
            SDK_LOG(3, "send_device_quit_resp\n");
            json_object* reply = json_object_new_object();
            json_object_object_add(reply, "reply", json_object_new_int(17));
            ListenReply(fd, reply);
            running->store(false);
            device_callback_call(kListenDeviceOpQuit, nullptr);
            return;
        }
        case 18:
            ListenSendStatus(fd);
            break;
        default:
            break;
        }
    }
}

int UpLoadLogStart() {
    ListenState& state = ListenGlobal();
    std::lock_guard<std::mutex> lock(state.threadMutex);
    SDK_LOG(3, "Begin uploadlog_running_status:%d\n", state.running.load() ? 1 : 0);
    if (state.running.load()) return 0;
    // A listener a quit request ended leaves its record until now.
    if (state.thread) {
        cg_thread_join(state.thread);
        cg_thread_destroy(state.thread);
        state.thread = nullptr;
    }
    unlink(Board::Path(ListenSnapshotPath()).c_str());
    state.running = true;
    if (cg_thread_create(&state.thread, CG_THREAD_MIN_STACK, ListenThread, nullptr,
                         "TCPLISTEN") != CG_OK) {
        SDK_LOG(8, "failed to create discover thread.\n");
        state.thread = nullptr;
        state.running = false;
        return -1;
    }
    SDK_LOG(3, "End__\n");
    return 0;
}

int UpLoadLogStop() {
    ListenState& state = ListenGlobal();
    std::lock_guard<std::mutex> lock(state.threadMutex);
    SDK_LOG(3, "Begin uploadlog_running_status:%d\n", state.running.load() ? 1 : 0);
    if (state.thread) {
        state.running = false;
        cg_thread_join(state.thread);
        cg_thread_destroy(state.thread);
        state.thread = nullptr;
    }
    SDK_LOG(3, "End__\n");
    return 0;
}
