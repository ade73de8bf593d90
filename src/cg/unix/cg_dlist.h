// A doubly linked list with its own recursive mutex, and a message queue
// that copies fixed-size messages between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/cg/unix/cg_base.h"
#include "src/cg/unix/cg_thread.h"

// The list never owns the data.
struct cg_dlist_node {
    cg_dlist_node* prev;
    cg_dlist_node* next;
    void* data;
};

struct cg_dlist {
    cg_dlist_node* head;
    cg_dlist_node* tail;
    cg_mutex* mutex;  // recursive; taken by every operation
    uint32_t count;
};

cg_result cg_dlist_node_create(cg_dlist_node** out, void* data);
// Frees the node and clears the slot.
cg_result cg_dlist_node_destroy(cg_dlist_node** slot);

cg_result cg_dlist_create(cg_dlist** holder);
// Frees every node (not the data), the list and its mutex; clears the holder.
cg_result cg_dlist_destroy(cg_dlist** holder);
cg_result cg_dlist_clear(cg_dlist* list);
cg_result cg_dlist_push_front(cg_dlist* list, cg_dlist_node* node);
cg_result cg_dlist_push_back(cg_dlist* list, cg_dlist_node* node);
cg_dlist_node* cg_dlist_pop_front(cg_dlist* list);
cg_dlist_node* cg_dlist_pop_back(cg_dlist* list);
// With a null reference the node becomes the only node of an empty list;
// on a non-empty list that gives 0xC0000001 and changes nothing.
cg_result cg_dlist_insert_after(cg_dlist* list, cg_dlist_node* ref, cg_dlist_node* node);
cg_result cg_dlist_insert_before(cg_dlist* list, cg_dlist_node* ref, cg_dlist_node* node);
cg_dlist_node* cg_dlist_remove(cg_dlist* list, cg_dlist_node* node);
cg_dlist_node* cg_dlist_front(cg_dlist* list);
// Prints the nodes to standard output.
void cg_dlist_dump(cg_dlist* list);

// --- message queue --------------------------------------------------------------

struct cg_msgqueue;

cg_result cg_msgqueue_create(cg_msgqueue** out);
// Wakes a waiting receiver, waits until no receiver is inside
// cg_msgqueue_receive, then frees everything; 0 (also for null).
cg_result cg_msgqueue_destroy(cg_msgqueue* queue);
cg_result cg_msgqueue_clear(cg_msgqueue* queue);
// Copies length bytes into a new message at the front (front == 1) or the back.
cg_result cg_msgqueue_post(cg_msgqueue* queue, const void* data, size_t length, int front);
// Zero-fills the buffer, then: 0 with the front message copied; 2 after a
// wait for a post (call again); 0xC0000001 when a message arrived meanwhile
// (call again), for bad arguments, or when the queue is being destroyed.
cg_result cg_msgqueue_receive(cg_msgqueue* queue, void* buffer, size_t length);
// Zero-fills the buffer, then copies the front message without removing it;
// 0xC0000001 when the queue is empty or an argument is missing.
cg_result cg_msgqueue_peek(cg_msgqueue* queue, void* buffer, size_t length);
// Does nothing: 0xC0000002 for a missing argument, else 0xC0000001.
cg_result cg_msgqueue_unsupported(cg_msgqueue* queue, void* flag);
