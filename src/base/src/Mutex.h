// Mutex wrappers and the atomic counter step shared by the class-based code.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace Base {

// A plain (non-recursive) mutex. lock/unlock make it usable with
// std::lock_guard and std::unique_lock.
class CMutex {
public:
    CMutex();
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock();
    void Unlock();
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    pthread_mutex_t m_mutex;
};

// The same with the recursive type: the owner may lock it again.
class CRecursiveMutex {
public:
    CRecursiveMutex();
    ~CRecursiveMutex();
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    void Lock();
    void Unlock();
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    pthread_mutex_t m_mutex;
};

// Adds delta to *counter in one sequentially consistent read-modify-write
// and returns the new value. Reference counts of shared blocks use it.
inline int32_t AtomicAdd(int32_t* counter, int32_t delta) {
    return __atomic_add_fetch(counter, delta, __ATOMIC_SEQ_CST);
}

// Reads a counter that other threads change with AtomicAdd.
inline int32_t AtomicLoad(const int32_t* counter) {
    return __atomic_load_n(counter, __ATOMIC_SEQ_CST);
}

}  // namespace Base
