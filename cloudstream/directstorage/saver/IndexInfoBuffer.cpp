#include "cloudstream/directstorage/saver/IndexInfoBuffer.h"

#include <cstring>
#include <new>

#include "bases/common/sdk_log.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "src/cg/unix/cg_dlist.h"

struct IndexInfoBuffer::Entry {
    uint8_t* data;
    int length;
    int64_t key;
};

IndexInfoBuffer::IndexInfoBuffer(BrookStream::IWorkLogManager* workLog)
    : m_workLog(workLog ? workLog : BrookStream::GetWorkLogManager(1)) {}

IndexInfoBuffer::~IndexInfoBuffer() { Uninit(); }

bool IndexInfoBuffer::Init() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_initialised) return false;
    if (cg_dlist_create(&m_list) != 0) return false;
    m_initialised = true;
    return true;
}

bool IndexInfoBuffer::Uninit() {
    std::lock_guard<std::mutex> lock(m_lock);
    const bool was = m_initialised;
    if (m_list) {
        FreeAll();
        SDK_LOG(2, "index info buffer reset\n");
        cg_dlist_destroy(&m_list);
    }
    m_initialised = false;
    return was;
}

void IndexInfoBuffer::FreeAll() {
    while (cg_dlist_node* node = cg_dlist_pop_back(m_list)) {
        Entry* entry = static_cast<Entry*>(node->data);
        if (entry) delete[] entry->data;
        delete entry;
        cg_dlist_node_destroy(&node);
    }
}

bool IndexInfoBuffer::ResetBuffer() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_list) FreeAll();
    SDK_LOG(2, "index info buffer reset\n");
    return true;
}

bool IndexInfoBuffer::WriteBuffer(const uint8_t* data, int length, int64_t key) {
    if (!data || length <= 0) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_list) return false;
    Entry* entry = new (std::nothrow) Entry{nullptr, length, key};
    if (entry) entry->data = new (std::nothrow) uint8_t[length];
    cg_dlist_node* node = nullptr;
    if (!entry || !entry->data || cg_dlist_node_create(&node, entry) != 0) {
        SDK_LOG(8, "Memory leak\n");
        if (entry) delete[] entry->data;
        delete entry;
        return false;
    }
    std::memcpy(entry->data, data, length);
    cg_dlist_push_back(m_list, node);
    SDK_LOG(2, "Write new index info of %lld, size is %d, count %d\n", static_cast<long long>(key),
            length, static_cast<int>(m_list->count));
    return true;
}

int IndexInfoBuffer::CopyHeadBuffer(uint8_t* out, int capacity) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_list || !out) return 0;
    cg_dlist_node* head = cg_dlist_front(m_list);
    if (!head || !head->data) return 0;
    const Entry* entry = static_cast<const Entry*>(head->data);
    SDK_LOG(2, "copy index info of %lld, size is %d\n", static_cast<long long>(entry->key), entry->length);
    if (!entry->data || entry->length > capacity) {
        SDK_LOG(8, "index info too long\n");
        return 0;
    }
    std::memcpy(out, entry->data, entry->length);
    return entry->length;
}

bool IndexInfoBuffer::HeadBufferSended(int64_t key) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_list) return false;
    cg_dlist_node* head = cg_dlist_front(m_list);
    if (!head) return false;
    Entry* entry = static_cast<Entry*>(head->data);
    if (!entry) {
        SDK_LOG(8, "why data is null?\n");
        return false;
    }
    if (entry->data && entry->key != key) {
        SDK_LOG(7, "%lld, %lld not equal?\n", static_cast<long long>(key), static_cast<long long>(entry->key));
        return false;
    }
    if (!entry->data) SDK_LOG(8, "why buf is null?\n");
    cg_dlist_remove(m_list, head);
    SDK_LOG(2, "free index info of %lld, size is %d, count %d\n", static_cast<long long>(entry->key),
            entry->length, static_cast<int>(m_list->count));
    delete[] entry->data;
    delete entry;
    cg_dlist_node_destroy(&head);
    return true;
}

void IndexInfoBuffer::DropHeadBuffer() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_list) return;
    cg_dlist_node* head = cg_dlist_pop_front(m_list);
    if (!head) return;
    Entry* entry = static_cast<Entry*>(head->data);
    if (entry) {
        if (!entry->data) SDK_LOG(8, "why buf is null?\n");
        SDK_LOG(7, "drop index info of %lld, size is %d, count %d\n", static_cast<long long>(entry->key),
                entry->length, static_cast<int>(m_list->count));
        delete[] entry->data;
        delete entry;
    }
    cg_dlist_node_destroy(&head);
    if (m_workLog) m_workLog->WriteWorkLog(12, "srel", "index", "drop,1");
    ++m_dropCount;
}

bool IndexInfoBuffer::IsFull() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_list && m_list->count >= kFullCount;
}

int IndexInfoBuffer::TakeDropCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    const int count = m_dropCount;
    m_dropCount = 0;
    return count;
}

int IndexInfoBuffer::Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_list ? static_cast<int>(m_list->count) : 0;
}
