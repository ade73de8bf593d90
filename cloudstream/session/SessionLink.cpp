#include "cloudstream/session/SessionLink.h"

#include "cloudstream/connection/ConnectMgr.h"

SessionLink::~SessionLink() { Close(); }

ConnectMgr* SessionLink::Open(const std::function<ConnectMgr*()>& make) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (!m_connection) m_connection = make();
    return m_connection;
}

void SessionLink::Close() {
    std::lock_guard<RankedMutex> lock(m_lock);
    delete m_connection;
    m_connection = nullptr;
}

void SessionLink::EndRun(std::atomic<int>& quit) {
    std::lock_guard<RankedMutex> lock(m_lock);
    quit = 1;
    m_wake.notify_all();
}

bool SessionLink::StopLocked() {
    if (!m_connection) return false;
    m_connection->RequestStop();
    return true;
}

bool SessionLink::RequestStop() {
    std::lock_guard<RankedMutex> lock(m_lock);
    return StopLocked();
}

void SessionLink::SetQuickConnect() {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (m_connection) m_connection->SetQuickConnect();
}

bool SessionLink::Connected() {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_connection && m_connection->IsConnected();
}

bool SessionLink::PingOutstanding() {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_connection && m_connection->PingOutstanding();
}

void SessionLink::WakeAll() {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_wake.notify_all();
}
