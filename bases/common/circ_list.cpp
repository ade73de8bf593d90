#include "bases/common/circ_list.h"

#include "src/cg/unix/cg_base.h"

namespace {

void CircListUnlink(CircListNode* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node;
    node->prev = node;
}

void CircListFreeAll(CircList* list, bool withData) {
    CircListNode* node = list->next;
    while (node != list) {
        CircListNode* next = node->next;
        if (withData) cg_free(node->data);
        cg_free(node);
        node = next;
    }
    list->next = list;
    list->prev = list;
}

}  // namespace

CircList* CircList_Create(void) {
    auto* list = static_cast<CircList*>(cg_calloc(sizeof(CircList)));
    if (!list) return nullptr;
    list->next = list;
    list->prev = list;
    return list;
}

CircListNode* CircList_InsertFront(CircList* list, void* data) {
    if (!list) return nullptr;
    auto* node = static_cast<CircListNode*>(cg_malloc(sizeof(CircListNode)));
    if (!node) return nullptr;
    node->data = data;
    node->prev = list;
    node->next = list->next;
    list->next->prev = node;
    list->next = node;
    return node;
}

void CircList_Remove(CircListNode* node) {
    if (!node) return;
    CircListUnlink(node);
    cg_free(node);
}

void CircList_RemoveWithData(CircListNode* node) {
    if (!node) return;
    CircListUnlink(node);
    cg_free(node->data);
    cg_free(node);
}

void CircList_Clear(CircList* list) {
    if (list) CircListFreeAll(list, false);
}

void CircList_ClearWithData(CircList* list) {
    if (list) CircListFreeAll(list, true);
}

void CircList_Destroy(CircList* list) {
    if (!list) return;
    CircListFreeAll(list, false);
    cg_free(list);
}

void CircList_DestroyWithData(CircList* list) {
    if (!list) return;
    CircListFreeAll(list, true);
    cg_free(list);
}

int CircList_Count(const CircList* list) {
    if (!list) return 0;
    int count = 0;
    for (const CircListNode* node = list->next; node != list; node = node->next) ++count;
    return count;
}
