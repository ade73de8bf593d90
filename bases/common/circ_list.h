// A circular doubly linked list: a sentinel node and data nodes, allocated
// with the runtime's allocator. The empty list is the sentinel pointing to
// itself both ways. Not locked: one owner at a time.
#pragma once

struct CircListNode {
    void* data;
    CircListNode* next;
    CircListNode* prev;
};

// The list is its sentinel.
typedef CircListNode CircList;

// Null when out of memory.
CircList* CircList_Create(void);
// A new node right after the sentinel; null when out of memory.
CircListNode* CircList_InsertFront(CircList* list, void* data);
// Unlink and free a data node; the second also frees its data (cg_free).
void CircList_Remove(CircListNode* node);
void CircList_RemoveWithData(CircListNode* node);
// Free every data node (and with the second, their data); the sentinel
// stays, empty.
void CircList_Clear(CircList* list);
void CircList_ClearWithData(CircList* list);
// The same, and the sentinel too.
void CircList_Destroy(CircList* list);
void CircList_DestroyWithData(CircList* list);
int CircList_Count(const CircList* list);
