#include "cloudstream/session/SessionCommands.h"

#include <mutex>

#include "bases/common/sdk_log.h"
#include "cloudstream/connection/ProxyServerManager.h"
#include "cloudstream/session/SessionShared.h"

bool SessionCommands::Queue(const uint8_t* packet, int length, size_t limit) {
    if (!packet || length <= 0) return false;
    std::lock_guard<RankedMutex> lock(m_lock);
    if (m_packets.size() + static_cast<size_t>(length) > limit) return false;
    m_packets.insert(m_packets.end(), packet, packet + length);
    return true;
}

size_t SessionCommands::PendingBytes() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_packets.size();
}

std::vector<uint8_t> SessionCommands::Pending() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_packets;
}

void SessionCommands::Written(size_t bytes) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (bytes > m_packets.size()) bytes = m_packets.size();
    m_packets.erase(m_packets.begin(), m_packets.begin() + static_cast<std::ptrdiff_t>(bytes));
}

void SessionCommands::ProfileApplied(int websocketFlag) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_wsFlag = websocketFlag;
    ++m_wsCmdId;
    SDK_LOG(2, "websocket=%d, cmdid=%d, recved_cmdid=%d\n", m_wsFlag, m_wsCmdId, m_wsRecvCmdId);
}

int SessionCommands::WebsocketFlag() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_wsFlag;
}

int SessionCommands::CommandId() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_wsCmdId;
}

int SessionCommands::ReceivedId() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_wsRecvCmdId;
}

void SessionCommands::SetReceivedId(int id, unsigned self) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_wsRecvCmdId = id;
    SDK_LOG(2, "%x: websocket cmdid %d is handled\n", self, m_wsRecvCmdId);
}

bool SessionCommands::ReplyDue(int64_t tick, int64_t gapMs, int* commandId, int* flag) const {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (m_wsCmdId == m_wsRecvCmdId || (m_wsReplyTick != 0 && tick - m_wsReplyTick < gapMs)) return false;
    *commandId = m_wsCmdId;
    *flag = m_wsFlag;
    return true;
}

void SessionCommands::Replied(int commandId, int64_t tick) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (m_wsCmdId == commandId) m_wsReplyTick = tick;
}

void SessionCommands::AskDst(const char* zone) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_dstZone = zone ? zone : "";
    m_dstPending = 1;
}

std::string SessionCommands::DstZone() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_dstZone;
}

void SessionCommands::SetPutEventUrl(const std::string& url) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_putEventUrl = url;
    m_urlInfo = 1;
}

std::string SessionCommands::PutEventUrl() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_putEventUrl;
}

void SessionCommands::NewRequestId(char* out, size_t size) {
    if (!out || size < kProxyRequestIdSize) return;
    std::lock_guard<RankedMutex> lock(m_lock);
    GenerateID(out, size, m_shared.NextRequestCounter());
}

void SessionCommands::SetDevice(const StreamDeviceInfo& device) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_device = device;
}

StreamDeviceInfo SessionCommands::Device() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_device;
}

void SessionCommands::SetRestoreRelay(const RelayIpEntry& relay) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_restoreRelay = relay;
}

RelayIpEntry SessionCommands::RestoreRelay() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_restoreRelay;
}
