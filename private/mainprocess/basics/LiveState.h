// The one living state of a core module that its flat functions work on:
// the module's object claims it when made and gives it up when dropped. A
// second object while one lives is a fault of the caller: logged, and the
// process ends, as two owners of one module's state cannot both be right.
#pragma once

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <type_traits>

#include "bases/common/sdk_log.h"

template <typename State>
class CLiveState {
public:
    // `what` names the module in the log line.
    void Claim(State* state, const char* what) {
        State* expected = nullptr;
        if (!m_live.compare_exchange_strong(expected, state)) {
            SDK_LOG(8, "a second %s while one lives\n", what);
            std::abort();
        }
    }
    // Waits for a copy under way (CopyOr), so none reads a state being dropped.
    void Release() {
        std::lock_guard<std::mutex> hold(m_copyMutex);
        m_live.store(nullptr, std::memory_order_release);
    }
    // The living state, or null.
    State* Get() const { return m_live.load(std::memory_order_acquire); }
    // A copy of the living state, or of `fallback` when none lives: for
    // threads that outlive the owner (a drop waits for the copy).
    std::remove_const_t<State> CopyOr(const std::remove_const_t<State>& fallback) const {
        std::lock_guard<std::mutex> hold(m_copyMutex);
        const State* live = m_live.load(std::memory_order_acquire);
        return live ? *live : fallback;
    }
    // What `read` takes from the living state, or from `fallback` when none
    // lives, under the lock CopyOr takes: a part of the state without a
    // copy of the whole.
    template <typename Read>
    auto ReadOr(const std::remove_const_t<State>& fallback, Read read) const {
        std::lock_guard<std::mutex> hold(m_copyMutex);
        const State* live = m_live.load(std::memory_order_acquire);
        return read(live ? *live : fallback);
    }

    // What `read` takes from the living state, or from null when none lives,
    // under the lock CopyOr takes: for an owner with no fallback state.
    template <typename Read>
    auto ReadLive(Read read) const {
        std::lock_guard<std::mutex> hold(m_copyMutex);
        return read(m_live.load(std::memory_order_acquire));
    }

private:
    std::atomic<State*> m_live{nullptr};
    mutable std::mutex m_copyMutex;
};
