#include "cloudstream/connection/FileSend.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_file.h"

namespace {

constexpr uint32_t kFileSendMediaType = 19;
constexpr uint32_t kFileSendEndEvent = 19;

// Closes the file and shuts the connection down however the upload ends.
struct FileSendCleanup {
    ConnectMgr& connection;
    cg_file* file = nullptr;
    ~FileSendCleanup() {
        if (file) cg_file_close(file);
        connection.ShutdownConnection();
    }
};

}  // namespace

namespace FileSend {

int Send(ConnectMgr& connection, const char* path) {
    SDK_LOG(2, "__start\n");
    connection.m_channel = -1;
    connection.m_connType = ConnectMgr::kConnLog;
    FileSendCleanup cleanup{connection};
    int r = connection.ConnectRelayServer(0, false);
    if (r < 0) return r;
    r = connection.SendRequest(true);
    if (r < 0) return r;

    // The name the relay files the upload under: a path without one is
    // refused before the file system is touched.
    const char* slash = path && path[0] ? std::strrchr(path + 1, '/') : nullptr;
    if (!slash) {
        SDK_LOG(8, "no file name in path:%s\n", path ? path : "");
        return BROOK_ERR_BAD_ARG;
    }
    const char* name = slash + 1;
    if (cg_file_open(&cleanup.file, path, CG_FILE_MODE_READ) != 0 || !cleanup.file) {
        cleanup.file = nullptr;
        SDK_LOG(8, "can not open cloud ini file:%s.\n", path);
        return BROOK_ERR_FILE_OPEN;
    }
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunkBytes]);
    std::unique_ptr<uint8_t[]> packet(new (std::nothrow) uint8_t[kPacketBytes]);
    if (!chunk || !packet) return BROOK_ERR_NO_MEMORY;
    SDK_LOG(2, "start send file:%s\n", path);

    int64_t total = 0;
    for (;;) {
        RelayMessage message;
        std::memset(&message, 0, sizeof message);
        int received = 0;
        const int healthy = connection.CheckConnectStatus(&message, &received);
        if (received) ReleaseRelayMessage(&message);
        if (!healthy) return BROOK_ERR_RELAY_CHECK;
        const int64_t got = cg_file_read(cleanup.file, chunk.get(), kChunkBytes);
        if (got <= 0) break;
        int length = kPacketBytes;
        if (SetMediaPackageCmd(chunk.get(), static_cast<int>(got), packet.get(), &length, kFileSendMediaType, 0, 0, 0,
                               0, 0, name, 0, nullptr, 0) != 0) {
            SDK_LOG(8, "serialize failed, size:%d\n", static_cast<int>(got));
            return BROOK_ERR_CODEC;
        }
        if (!connection.NonBlockingSend(packet.get(), length, kRelaySendLimitMs)) {
            SDK_LOG(8, "send data failed, size:%d\n", static_cast<int>(got));
            return BROOK_ERR_SEND;
        }
        total += got;
        Board::Clock::SleepUs(kChunkPauseMs * 1000);
        if (got < kChunkBytes) break;
    }
    int length = kPacketBytes;
    if (SetMediaPackageCmd(nullptr, 0, packet.get(), &length, kFileSendMediaType, kFileSendEndEvent, 0, 0, 0, 0, "",
                           0, nullptr, 0) != 0) {
        SDK_LOG(8, "SetMediaPackageCmd failed\n");
        return BROOK_ERR_CODEC;
    }
    connection.NonBlockingSend(packet.get(), length, kRelaySendLimitMs);
    Board::Clock::SleepUs(kEndPauseMs * 1000);
    SDK_LOG(2, "finish upload, total size:%d\n", static_cast<int>(total));
    return 0;
}

}  // namespace FileSend
