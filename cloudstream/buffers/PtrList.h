// Doubly linked lists of pointers the message lists are built on.
// CMPtrList takes its nodes from the heap; CMPtrListEx from a pool of
// blocks of N nodes, a block being added when every earlier one is full and
// freed nodes being handed out again. A position is a node; operations on
// an empty list or a null position answer null and change nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct PtrListNode {
    PtrListNode* next;
    PtrListNode* prev;
    void* value;
};
typedef PtrListNode* PtrListPos;

class CMPtrList {
   public:
    CMPtrList() = default;
    virtual ~CMPtrList();
    CMPtrList(const CMPtrList&) = delete;
    CMPtrList& operator=(const CMPtrList&) = delete;

    int GetCount() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }
    void* GetHead() const { return head_ ? head_->value : nullptr; }
    void* GetTail() const { return tail_ ? tail_->value : nullptr; }
    PtrListPos GetHeadPosition() const { return head_; }
    PtrListPos GetTailPosition() const { return tail_; }
    // The value at pos; pos moves to the next / previous node (null at the end).
    void* GetNext(PtrListPos& pos) const;
    void* GetPrev(PtrListPos& pos) const;
    void* GetAt(PtrListPos pos) const { return pos ? pos->value : nullptr; }
    void SetAt(PtrListPos pos, void* value);

    // Null when no node can be had.
    PtrListPos AddHead(void* value);
    PtrListPos AddTail(void* value);
    // A null position adds at the head / the tail.
    PtrListPos InsertBefore(PtrListPos pos, void* value);
    PtrListPos InsertAfter(PtrListPos pos, void* value);
    void* RemoveHead();
    void* RemoveTail();
    void RemoveAt(PtrListPos pos);
    void RemoveAll();
    // The first node holding value, from the head or after the given node.
    PtrListPos Find(void* value, PtrListPos after = nullptr) const;
    // Null outside 0..count-1.
    PtrListPos FindIndex(int index) const;

   protected:
    virtual PtrListNode* NewNode();
    virtual void FreeNode(PtrListNode* node);

   private:
    void Unlink(PtrListNode* node);

    PtrListNode* head_ = nullptr;
    PtrListNode* tail_ = nullptr;
    int count_ = 0;
};

class CMPtrListEx : public CMPtrList {
   public:
    explicit CMPtrListEx(int nodesPerBlock);
    ~CMPtrListEx() override;

    // Blocks allocated so far.
    int BlockCount() const;

   protected:
    PtrListNode* NewNode() override;
    void FreeNode(PtrListNode* node) override;

   private:
    struct Block {
        int size;  // nodes in the block
        PtrListNode* nodes;
        int used;
        int* ring;  // free node indices, read from pos
        uint8_t* inUse;
        int pos;
        Block* next;
    };
    static bool Prepare(Block* block);

    int perBlock_;
    Block* first_ = nullptr;
};
