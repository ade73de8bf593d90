#include "cloudstream/buffers/PtrList.h"

#include <cstdlib>
#include <new>

CMPtrList::~CMPtrList() { RemoveAll(); }

void* CMPtrList::GetNext(PtrListPos& pos) const {
    if (!pos) return nullptr;
    PtrListNode* node = pos;
    pos = node->next;
    return node->value;
}

void* CMPtrList::GetPrev(PtrListPos& pos) const {
    if (!pos) return nullptr;
    PtrListNode* node = pos;
    pos = node->prev;
    return node->value;
}

void CMPtrList::SetAt(PtrListPos pos, void* value) {
    if (pos) pos->value = value;
}

PtrListPos CMPtrList::AddHead(void* value) { return InsertBefore(head_, value); }

PtrListPos CMPtrList::AddTail(void* value) { return InsertAfter(tail_, value); }

PtrListPos CMPtrList::InsertBefore(PtrListPos pos, void* value) {
    if (!pos && head_) pos = head_;
    PtrListNode* node = NewNode();
    if (!node) return nullptr;
    node->value = value;
    node->next = pos;
    node->prev = pos ? pos->prev : nullptr;
    if (node->prev) node->prev->next = node;
    if (pos) pos->prev = node;
    if (!node->prev) head_ = node;
    if (!node->next) tail_ = node;
    ++count_;
    return node;
}

PtrListPos CMPtrList::InsertAfter(PtrListPos pos, void* value) {
    if (!pos && tail_) pos = tail_;
    PtrListNode* node = NewNode();
    if (!node) return nullptr;
    node->value = value;
    node->prev = pos;
    node->next = pos ? pos->next : nullptr;
    if (node->next) node->next->prev = node;
    if (pos) pos->next = node;
    if (!node->prev) head_ = node;
    if (!node->next) tail_ = node;
    ++count_;
    return node;
}

void CMPtrList::Unlink(PtrListNode* node) {
    if (node->prev) {
        node->prev->next = node->next;
    } else {
        head_ = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else {
        tail_ = node->prev;
    }
    FreeNode(node);
    if (--count_ == 0) {
        head_ = nullptr;
        tail_ = nullptr;
    }
}

void* CMPtrList::RemoveHead() {
    if (!head_) return nullptr;
    void* value = head_->value;
    Unlink(head_);
    return value;
}

void* CMPtrList::RemoveTail() {
    if (!tail_) return nullptr;
    void* value = tail_->value;
    Unlink(tail_);
    return value;
}

void CMPtrList::RemoveAt(PtrListPos pos) {
    if (pos) Unlink(pos);
}

void CMPtrList::RemoveAll() {
    while (head_) Unlink(head_);
}

PtrListPos CMPtrList::Find(void* value, PtrListPos after) const {
    for (PtrListNode* node = after ? after->next : head_; node; node = node->next) {
        if (node->value == value) return node;
    }
    return nullptr;
}

PtrListPos CMPtrList::FindIndex(int index) const {
    if (index < 0 || index >= count_) return nullptr;
    PtrListNode* node = head_;
    while (index-- > 0) node = node->next;
    return node;
}

PtrListNode* CMPtrList::NewNode() {
    return static_cast<PtrListNode*>(std::calloc(1, sizeof(PtrListNode)));
}

void CMPtrList::FreeNode(PtrListNode* node) { std::free(node); }

// --- pooled nodes -------------------------------------------------------------

CMPtrListEx::CMPtrListEx(int nodesPerBlock) : perBlock_(nodesPerBlock > 0 ? nodesPerBlock : 1) {}

CMPtrListEx::~CMPtrListEx() {
    // The base destructor would free the nodes with the heap's free.
    RemoveAll();
    while (first_) {
        Block* next = first_->next;
        std::free(first_->nodes);
        std::free(first_->ring);
        std::free(first_->inUse);
        delete first_;
        first_ = next;
    }
}

int CMPtrListEx::BlockCount() const {
    int n = 0;
    for (Block* b = first_; b; b = b->next) ++n;
    return n;
}

bool CMPtrListEx::Prepare(Block* block) {
    if (block->nodes) return true;
    const size_t n = static_cast<size_t>(block->size);
    block->nodes = static_cast<PtrListNode*>(std::calloc(n, sizeof(PtrListNode)));
    block->ring = static_cast<int*>(std::calloc(n, sizeof(int)));
    block->inUse = static_cast<uint8_t*>(std::calloc(n, 1));
    if (!block->nodes || !block->ring || !block->inUse) {
        std::free(block->nodes);
        std::free(block->ring);
        std::free(block->inUse);
        block->nodes = nullptr;
        block->ring = nullptr;
        block->inUse = nullptr;
        return false;
    }
    for (int i = 0; i < block->size; ++i) block->ring[i] = i;
    return true;
}

PtrListNode* CMPtrListEx::NewNode() {
    Block** link = &first_;
    for (;;) {
        if (!*link) {
            *link = new (std::nothrow) Block{perBlock_, nullptr, 0, nullptr, nullptr, 0, nullptr};
            if (!*link) return nullptr;
        }
        Block* b = *link;
        if (b->used < b->size) {
            if (!Prepare(b)) return nullptr;
            const int index = b->ring[b->pos];
            b->inUse[index] = 1;
            b->pos = (b->pos + 1) % b->size;
            ++b->used;
            PtrListNode* node = &b->nodes[index];
            *node = PtrListNode{nullptr, nullptr, nullptr};
            return node;
        }
        link = &b->next;
    }
}

void CMPtrListEx::FreeNode(PtrListNode* node) {
    for (Block* b = first_; b; b = b->next) {
        if (!b->nodes || node < b->nodes || node >= b->nodes + b->size) continue;
        const int index = static_cast<int>(node - b->nodes);
        if (!b->inUse[index]) return;  // not handed out: a second free
        b->inUse[index] = 0;
        b->ring[(b->pos + b->size - b->used) % b->size] = index;
        --b->used;
        return;
    }
}
