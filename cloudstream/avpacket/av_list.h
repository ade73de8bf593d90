// A small generic doubly linked list of values with optional duplicate,
// free and match functions (the AV packet queue keeps its consumers in
// one). Not locked: its owner serialises every call.
#pragma once

#include <cstdint>

struct AvListNode {
    AvListNode* prev;
    AvListNode* next;
    void* value;
};

struct AvList {
    AvListNode* head;
    AvListNode* tail;
    void* (*dup)(void* value);                    // null: values are shared
    void (*free)(void* value);                    // null: values are left alone
    int (*match)(void* value, const void* key);  // null: pointer equality
    uint32_t count;
};

enum { kAvListFromHead = 0, kAvListFromTail = 1 };

struct AvListIter {
    AvListNode* next;
    int direction;
};

// An empty list; null without memory.
AvList* av_list_create();
// Frees every value (free function), every node and the list.
void av_list_destroy(AvList* list);
// Null without memory; the list is unchanged then.
AvList* av_list_push_head(AvList* list, void* value);
AvList* av_list_push_tail(AvList* list, void* value);
// A new node before (after = 0) or after the given one.
AvList* av_list_insert(AvList* list, AvListNode* at, void* value, int after);
// Unlinks and frees the node, its value through the free function.
void av_list_delete(AvList* list, AvListNode* node);

void av_list_rewind(AvList* list, AvListIter* iter, int direction);
AvListNode* av_list_next(AvListIter* iter);
// A copy with values through the duplicate function; null without memory
// or when the duplicate function gives null (nothing is left behind).
AvList* av_list_dup(AvList* list);
// The first node whose value matches the key.
AvListNode* av_list_search(AvList* list, const void* key);
// Node at an index: 0 the head, 1 the next ...; -1 the tail, -2 the one
// before it ...; null out of range.
AvListNode* av_list_index(AvList* list, long index);
// The tail node becomes the head.
void av_list_rotate(AvList* list);
