#include "src/cg/unix/cg_dlist.h"

#include <cstdio>

namespace {

// Callers hold the list's mutex.
void DlistLinkFirst(cg_dlist* list, cg_dlist_node* node) {
    node->prev = node->next = nullptr;
    list->head = list->tail = node;
    list->count = 1;
}

void DlistUnlink(cg_dlist* list, cg_dlist_node* node) {
    if (node->prev) {
        node->prev->next = node->next;
    } else {
        list->head = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else {
        list->tail = node->prev;
    }
    node->prev = node->next = nullptr;
    --list->count;
}

void DlistFreeNodes(cg_dlist* list) {
    cg_dlist_node* node = list->head;
    while (node) {
        cg_dlist_node* next = node->next;
        cg_free(node);
        node = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
}

class DlistLock {
public:
    explicit DlistLock(cg_dlist* list) : m_(list->mutex) { cg_mutex_lock(m_); }
    ~DlistLock() { cg_mutex_unlock(m_); }
    DlistLock(const DlistLock&) = delete;
    DlistLock& operator=(const DlistLock&) = delete;

private:
    cg_mutex* m_;
};

}  // namespace

cg_result cg_dlist_node_create(cg_dlist_node** out, void* data) {
    if (!out) return CG_ERR_BAD_ARG;
    auto* node = static_cast<cg_dlist_node*>(cg_calloc(sizeof(cg_dlist_node)));
    if (!node) return CG_ERR_NO_MEMORY;
    node->data = data;
    *out = node;
    return CG_OK;
}

cg_result cg_dlist_node_destroy(cg_dlist_node** slot) {
    if (!slot) return CG_ERR_BAD_ARG;
    cg_free(*slot);
    *slot = nullptr;
    return CG_OK;
}

cg_result cg_dlist_create(cg_dlist** holder) {
    if (!holder) return CG_ERR_BAD_ARG;
    auto* list = static_cast<cg_dlist*>(cg_calloc(sizeof(cg_dlist)));
    if (!list) return CG_ERR_NO_MEMORY;
    if (cg_mutex_create(&list->mutex) != CG_OK) {
        cg_free(list);
        return CG_ERR_NO_MEMORY;
    }
    *holder = list;
    return CG_OK;
}

cg_result cg_dlist_destroy(cg_dlist** holder) {
    if (!holder || !*holder) return CG_ERR_BAD_ARG;
    cg_dlist* list = *holder;
    DlistFreeNodes(list);
    cg_mutex_destroy(list->mutex);
    cg_free(list);
    *holder = nullptr;
    return CG_OK;
}

cg_result cg_dlist_clear(cg_dlist* list) {
    if (!list) return CG_ERR_BAD_ARG;
    DlistLock lock(list);
    DlistFreeNodes(list);
    return CG_OK;
}

cg_result cg_dlist_push_front(cg_dlist* list, cg_dlist_node* node) {
    if (!list || !node) return CG_ERR_BAD_ARG;
    DlistLock lock(list);
    if (!list->head) {
        DlistLinkFirst(list, node);
        return CG_OK;
    }
    node->prev = nullptr;
    node->next = list->head;
    list->head->prev = node;
    list->head = node;
    ++list->count;
    return CG_OK;
}

cg_result cg_dlist_push_back(cg_dlist* list, cg_dlist_node* node) {
    if (!list || !node) return CG_ERR_BAD_ARG;
    DlistLock lock(list);
    if (!list->tail) {
        DlistLinkFirst(list, node);
        return CG_OK;
    }
    node->next = nullptr;
    node->prev = list->tail;
    list->tail->next = node;
    list->tail = node;
    ++list->count;
    return CG_OK;
}

cg_dlist_node* cg_dlist_pop_front(cg_dlist* list) {
    if (!list) return nullptr;
    DlistLock lock(list);
    cg_dlist_node* node = list->head;
    if (node) DlistUnlink(list, node);
    return node;
}

cg_dlist_node* cg_dlist_pop_back(cg_dlist* list) {
    if (!list) return nullptr;
    DlistLock lock(list);
    cg_dlist_node* node = list->tail;
    if (node) DlistUnlink(list, node);
    return node;
}

cg_result cg_dlist_insert_after(cg_dlist* list, cg_dlist_node* ref, cg_dlist_node* node) {
    if (!list || !node) return CG_ERR_BAD_ARG;
    DlistLock lock(list);
    if (!ref) {
        if (list->head) return CG_ERR_FAIL;
        DlistLinkFirst(list, node);
        return CG_OK;
    }
    node->prev = ref;
    node->next = ref->next;
    if (ref->next) {
        ref->next->prev = node;
    } else {
        list->tail = node;
    }
    ref->next = node;
    ++list->count;
    return CG_OK;
}

cg_result cg_dlist_insert_before(cg_dlist* list, cg_dlist_node* ref, cg_dlist_node* node) {
    if (!list || !node) return CG_ERR_BAD_ARG;
    DlistLock lock(list);
    if (!ref) {
        if (list->head) return CG_ERR_FAIL;
        DlistLinkFirst(list, node);
        return CG_OK;
    }
    node->next = ref;
    node->prev = ref->prev;
    if (ref->prev) {
        ref->prev->next = node;
    } else {
        list->head = node;
    }
    ref->prev = node;
    ++list->count;
    return CG_OK;
}

cg_dlist_node* cg_dlist_remove(cg_dlist* list, cg_dlist_node* node) {
    if (!list || !node) return nullptr;
    DlistLock lock(list);
    DlistUnlink(list, node);
    return node;
}

cg_dlist_node* cg_dlist_front(cg_dlist* list) {
    if (!list) return nullptr;
    DlistLock lock(list);
    return list->head;
}

void cg_dlist_dump(cg_dlist* list) {
    if (!list) return;
    DlistLock lock(list);
    std::printf("Dump doubly list: %p, count %u\n", static_cast<void*>(list), list->count);
    std::printf("------------------------\n");
    int index = 0;
    for (cg_dlist_node* n = list->head; n; n = n->next) {
        std::printf("  % 8d: %p\n", index++, static_cast<void*>(n));
    }
    std::printf("------------------------\n");
}
