#include "libjingle/session/session.h"

#include "libjingle/p2p_log.h"
#include "src/base/src/Log.h"

namespace RIVU2D {

session::session(ZODBase::thread* worker, bool initiator, int pseudoTcpMode, channelMaker maker)
    : m_worker(worker), m_initiator(initiator), m_pseudoTcpMode(pseudoTcpMode), m_maker(std::move(maker)) {
    P2P_LOG(ZODBase::kP2PLogInfo, "FC=%s;MSG=construct session(%p)#####", "session", static_cast<void*>(this));
}

session::~session() {
    destroyChannel();
}

transportChannel* session::getChannelProxy() {
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (m_channel) return m_channel.get();
    }
    if (m_worker == nullptr || m_worker->isCurrent()) makeChannel();
    else m_worker->send(this, kSessionMsgMake);
    return currentChannel();
}

void session::destroyChannelProxy() {
    if (m_worker == nullptr || m_worker->isCurrent()) destroyChannel();
    else m_worker->send(this, kSessionMsgDestroy);
}

transportChannel* session::currentChannel() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_channel.get();
}

void session::onMessage(ZODBase::message* msg) {
    if (msg->messageId == kSessionMsgMake) makeChannel();
    else if (msg->messageId == kSessionMsgDestroy) destroyChannel();
}

void session::makeChannel() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_channel && m_maker) m_channel = m_maker();
}

void session::destroyChannel() {
    std::unique_ptr<transportChannel> gone;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        gone = std::move(m_channel);
    }
    if (gone) gone->signalDestroyed(gone.get());
}

bool session::accept(const std::string& /*channelKey*/) {
    PELUX_NOT_BUILT();
    return false;
}

bool session::reject(const std::string& /*reason*/) {
    PELUX_NOT_BUILT();
    return false;
}

bool session::terminate(const std::string& /*reason*/) {
    PELUX_NOT_BUILT();
    return false;
}

}  // namespace RIVU2D
