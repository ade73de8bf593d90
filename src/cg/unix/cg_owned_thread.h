// One joinable runtime thread held by the object that starts it: Start runs
// a function on a named cg_thread, Join waits for it and frees the record,
// and the destructor joins, so no thread outlives its owner. The owner
// serialises Start and Join (one caller at a time, as with std::thread).
#pragma once

#include <cstddef>
#include <functional>

#include "src/cg/unix/cg_thread.h"

// How the thread is made: cg_thread_create's signature.
using CgThreadCreator = cg_result (*)(cg_thread** out, size_t stack_size, cg_thread_fn fn,
                                      void* arg, const char* name);

class CgOwnedThread {
public:
    CgOwnedThread() = default;
    ~CgOwnedThread() { Join(); }
    CgOwnedThread(const CgOwnedThread&) = delete;
    CgOwnedThread& operator=(const CgOwnedThread&) = delete;

    // Runs body on a new thread named `name` (null or empty: the creator's
    // name) with the runtime's stack rule (0: the default stack). False,
    // with nothing started, while a thread is held or when none could be
    // made. A null creator is cg_thread_create.
    bool Start(const char* name, size_t stackSize, std::function<void()> body,
               CgThreadCreator create = nullptr);
    // Waits for the thread to end and lets it go; nothing when none is held.
    // Never from the thread itself.
    void Join();
    // True from a successful Start until Join.
    bool Joinable() const { return m_thread != nullptr; }

private:
    static void Entry(cg_thread* self, void* arg);

    cg_thread* m_thread = nullptr;
    std::function<void()> m_body;  // read by the thread, reset after its join
};
