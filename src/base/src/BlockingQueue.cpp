#include "src/base/src/BlockingQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "src/cg/board/clock.h"

namespace Base {

struct CBlockingQueue::Impl {
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<intptr_t> words;
};

CBlockingQueue::CBlockingQueue() : m_impl(new Impl) {}

CBlockingQueue::~CBlockingQueue() { delete m_impl; }

int CBlockingQueue::Push(intptr_t word) {
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->words.push_back(word);
    }
    m_impl->cond.notify_one();
    return 0;
}

intptr_t CBlockingQueue::Pop(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    auto ready = [this] { return !m_impl->words.empty(); };
    if (milliseconds < 1) {
        m_impl->cond.wait(lock, ready);
    } else if (!Board::Clock::WaitFor(m_impl->cond, lock,
                                      static_cast<int64_t>(milliseconds) * 1000, ready)) {
        return -1;
    }
    intptr_t word = m_impl->words.front();
    m_impl->words.pop_front();
    return word;
}

}  // namespace Base
