// One joinable runtime thread held by its owner.
#include "src/cg/unix/cg_owned_thread.h"

#include <utility>

bool CgOwnedThread::Start(const char* name, size_t stackSize, std::function<void()> body,
                          CgThreadCreator create) {
    if (m_thread || !body) return false;
    m_body = std::move(body);
    cg_thread* thread = nullptr;
    if ((create ? create : cg_thread_create)(&thread, stackSize, &CgOwnedThread::Entry, this,
                                             name ? name : "") != CG_OK ||
        !thread) {
        m_body = nullptr;
        return false;
    }
    m_thread = thread;
    return true;
}

void CgOwnedThread::Join() {
    if (!m_thread) return;
    cg_thread_join(m_thread);
    cg_thread_destroy(m_thread);
    m_thread = nullptr;
    m_body = nullptr;
}

void CgOwnedThread::Entry(cg_thread*, void* arg) { static_cast<CgOwnedThread*>(arg)->m_body(); }
