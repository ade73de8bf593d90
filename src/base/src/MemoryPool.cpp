#include "src/base/src/MemoryPool.h"

#include <atomic>
#include <cstdlib>

#include "src/base/src/Log.h"

namespace Base {

namespace {
std::atomic<int64_t> g_poolAllBytes{0};
constexpr int kPoolCellAlign = 16;
}  // namespace

CMemoryPool::CMemoryPool(int cellSize, int keepCount)
    : m_cellSize(cellSize < static_cast<int>(sizeof(FreeCell)) ? static_cast<int>(sizeof(FreeCell))
                                                                 : cellSize),
      m_keepCount(keepCount) {}

int64_t CMemoryPool::AllBytes() { return g_poolAllBytes.load(); }

void CMemoryPool::Account(int64_t delta) {
    m_poolBytes += delta;
    int64_t all = g_poolAllBytes.fetch_add(delta) + delta;
    BASE_LOG(2, "this(%p) cell_size(%d) pool_bytes(%lld) all_bytes(%lld)\n", static_cast<void*>(this),
             m_cellSize, static_cast<long long>(m_poolBytes), static_cast<long long>(all));
}

void* CMemoryPool::alloc_cells() {
    if (m_freeList) {
        FreeCell* cell = m_freeList;
        m_freeList = cell->next;
        --m_freeCount;
        return cell;
    }
    // Aligned explicitly: the 32-bit target's malloc only promises 8 bytes.
    void* cell = nullptr;
    if (posix_memalign(&cell, kPoolCellAlign, static_cast<size_t>(m_cellSize)) != 0) return nullptr;
    Account(m_cellSize);
    return cell;
}

void CMemoryPool::free(void* cell) {
    if (!cell) return;
    if (m_keepCount < 1 || m_freeCount < m_keepCount) {
        FreeCell* c = static_cast<FreeCell*>(cell);
        c->next = m_freeList;
        m_freeList = c;
        ++m_freeCount;
        return;
    }
    std::free(cell);
    Account(-static_cast<int64_t>(m_cellSize));
}

bool CMemoryPool::release_memory() {
    int64_t freed = 0;
    while (m_freeList) {
        FreeCell* c = m_freeList;
        m_freeList = c->next;
        std::free(c);
        freed += m_cellSize;
    }
    m_freeCount = 0;
    if (freed == 0) return false;
    Account(-freed);
    return true;
}

}  // namespace Base
