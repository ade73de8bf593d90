#include "src/base/src/Mutex.h"

#include <cstring>

namespace Base {

CMutex::CMutex() {
    std::memset(&m_mutex, 0, sizeof m_mutex);
    pthread_mutex_init(&m_mutex, nullptr);
}

CMutex::~CMutex() { pthread_mutex_destroy(&m_mutex); }

void CMutex::Lock() { pthread_mutex_lock(&m_mutex); }

void CMutex::Unlock() { pthread_mutex_unlock(&m_mutex); }

CRecursiveMutex::CRecursiveMutex() {
    std::memset(&m_mutex, 0, sizeof m_mutex);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CRecursiveMutex::~CRecursiveMutex() { pthread_mutex_destroy(&m_mutex); }

void CRecursiveMutex::Lock() { pthread_mutex_lock(&m_mutex); }

void CRecursiveMutex::Unlock() { pthread_mutex_unlock(&m_mutex); }

}  // namespace Base
