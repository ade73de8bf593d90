#include "cloudstream/avpacket/av_list.h"

#include <cstdlib>

AvList* av_list_create() { return static_cast<AvList*>(std::calloc(1, sizeof(AvList))); }

void av_list_destroy(AvList* list) {
    if (!list) return;
    AvListNode* node = list->head;
    while (node) {
        AvListNode* next = node->next;
        if (list->free) list->free(node->value);
        std::free(node);
        node = next;
    }
    std::free(list);
}

AvList* av_list_push_head(AvList* list, void* value) {
    AvListNode* node = static_cast<AvListNode*>(std::malloc(sizeof(AvListNode)));
    if (!node) return nullptr;
    node->value = value;
    node->prev = nullptr;
    node->next = list->head;
    if (list->head) {
        list->head->prev = node;
    } else {
        list->tail = node;
    }
    list->head = node;
    ++list->count;
    return list;
}

AvList* av_list_push_tail(AvList* list, void* value) {
    AvListNode* node = static_cast<AvListNode*>(std::malloc(sizeof(AvListNode)));
    if (!node) return nullptr;
    node->value = value;
    node->next = nullptr;
    node->prev = list->tail;
    if (list->tail) {
        list->tail->next = node;
    } else {
        list->head = node;
    }
    list->tail = node;
    ++list->count;
    return list;
}

AvList* av_list_insert(AvList* list, AvListNode* at, void* value, int after) {
    AvListNode* node = static_cast<AvListNode*>(std::malloc(sizeof(AvListNode)));
    if (!node) return nullptr;
    node->value = value;
    if (after) {
        node->prev = at;
        node->next = at->next;
        if (list->tail == at) list->tail = node;
    } else {
        node->next = at;
        node->prev = at->prev;
        if (list->head == at) list->head = node;
    }
    if (node->prev) node->prev->next = node;
    if (node->next) node->next->prev = node;
    ++list->count;
    return list;
}

void av_list_delete(AvList* list, AvListNode* node) {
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
    if (list->free) list->free(node->value);
    std::free(node);
    --list->count;
}

void av_list_rewind(AvList* list, AvListIter* iter, int direction) {
    iter->next = direction == kAvListFromHead ? list->head : list->tail;
    iter->direction = direction;
}

AvListNode* av_list_next(AvListIter* iter) {
    AvListNode* current = iter->next;
    if (current) iter->next = iter->direction == kAvListFromHead ? current->next : current->prev;
    return current;
}

AvList* av_list_dup(AvList* list) {
    AvList* copy = av_list_create();
    if (!copy) return nullptr;
    copy->dup = list->dup;
    copy->free = list->free;
    copy->match = list->match;
    AvListIter iter;
    av_list_rewind(list, &iter, kAvListFromHead);
    while (AvListNode* node = av_list_next(&iter)) {
        void* value = node->value;
        if (copy->dup) {
            value = copy->dup(value);
            if (!value) {
                av_list_destroy(copy);
                return nullptr;
            }
        }
        if (!av_list_push_tail(copy, value)) {
            if (copy->dup && copy->free) copy->free(value);
            av_list_destroy(copy);
            return nullptr;
        }
    }
    return copy;
}

AvListNode* av_list_search(AvList* list, const void* key) {
    AvListIter iter;
    av_list_rewind(list, &iter, kAvListFromHead);
    while (AvListNode* node = av_list_next(&iter)) {
        if (list->match ? list->match(node->value, key) != 0 : node->value == key) return node;
    }
    return nullptr;
}

AvListNode* av_list_index(AvList* list, long index) {
    AvListNode* node;
    if (index < 0) {
        index = -index - 1;
        node = list->tail;
        while (index-- > 0 && node) node = node->prev;
    } else {
        node = list->head;
        while (index-- > 0 && node) node = node->next;
    }
    return node;
}

void av_list_rotate(AvList* list) {
    if (list->count <= 1) return;
    AvListNode* tail = list->tail;
    list->tail = tail->prev;
    list->tail->next = nullptr;
    list->head->prev = tail;
    tail->prev = nullptr;
    tail->next = list->head;
    list->head = tail;
}
