// The doubly linked list and the single-threaded paths of the message queue.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/unix/cg_dlist.h"

namespace {

std::vector<int> Values(cg_dlist* list) {
    std::vector<int> out;
    for (cg_dlist_node* n = list->head; n; n = n->next) out.push_back(*static_cast<int*>(n->data));
    // The back links tell the same story.
    std::vector<int> back;
    for (cg_dlist_node* n = list->tail; n; n = n->prev) back.insert(back.begin(), *static_cast<int*>(n->data));
    EXPECT_EQ(out, back);
    EXPECT_EQ(out.size(), list->count);
    return out;
}

cg_dlist_node* Node(int* value) {
    cg_dlist_node* n = nullptr;
    EXPECT_EQ(CG_OK, cg_dlist_node_create(&n, value));
    return n;
}

TEST(Dlist, LinksAndUnlinksInEveryPosition) {
    int v[6] = {0, 1, 2, 3, 4, 5};
    cg_dlist* list = nullptr;
    ASSERT_EQ(CG_OK, cg_dlist_create(&list));
    cg_dlist_node* n2 = Node(&v[2]);
    EXPECT_EQ(CG_OK, cg_dlist_insert_after(list, nullptr, n2));  // the only node
    EXPECT_EQ(CG_OK, cg_dlist_push_back(list, Node(&v[4])));
    EXPECT_EQ(CG_OK, cg_dlist_push_front(list, Node(&v[0])));
    EXPECT_EQ(CG_OK, cg_dlist_insert_after(list, n2, Node(&v[3])));
    EXPECT_EQ(CG_OK, cg_dlist_insert_before(list, n2, Node(&v[1])));
    cg_dlist_node* n5 = Node(&v[5]);
    EXPECT_EQ(CG_OK, cg_dlist_insert_after(list, list->tail, n5));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), Values(list));

    // A null reference on a non-empty list changes nothing.
    cg_dlist_node* spare = Node(&v[0]);
    EXPECT_EQ(CG_ERR_FAIL, cg_dlist_insert_after(list, nullptr, spare));
    EXPECT_EQ(CG_ERR_FAIL, cg_dlist_insert_before(list, nullptr, spare));
    EXPECT_EQ(6u, list->count);
    cg_dlist_node_destroy(&spare);
    EXPECT_EQ(nullptr, spare);

    EXPECT_EQ(n2, cg_dlist_remove(list, n2));
    cg_dlist_node_destroy(&n2);
    EXPECT_EQ(n5, cg_dlist_remove(list, n5));
    cg_dlist_node_destroy(&n5);
    EXPECT_EQ(nullptr, cg_dlist_remove(list, nullptr));
    EXPECT_EQ((std::vector<int>{0, 1, 3, 4}), Values(list));

    cg_dlist_node* front = cg_dlist_pop_front(list);
    cg_dlist_node* back = cg_dlist_pop_back(list);
    EXPECT_EQ(0, *static_cast<int*>(front->data));
    EXPECT_EQ(4, *static_cast<int*>(back->data));
    cg_dlist_node_destroy(&front);
    cg_dlist_node_destroy(&back);
    EXPECT_EQ((std::vector<int>{1, 3}), Values(list));
    EXPECT_EQ(1, *static_cast<int*>(cg_dlist_front(list)->data));

    EXPECT_EQ(CG_OK, cg_dlist_clear(list));
    EXPECT_EQ(0u, list->count);
    EXPECT_EQ(nullptr, cg_dlist_pop_front(list));
    EXPECT_EQ(nullptr, cg_dlist_pop_back(list));
    EXPECT_EQ(CG_OK, cg_dlist_push_back(list, Node(&v[1])));
    EXPECT_EQ(CG_OK, cg_dlist_destroy(&list));  // frees the remaining node
    EXPECT_EQ(nullptr, list);
}

TEST(Dlist, PoppingTheOnlyNodeEmptiesBothEnds) {
    int v = 7;
    cg_dlist* list = nullptr;
    ASSERT_EQ(CG_OK, cg_dlist_create(&list));
    cg_dlist_push_back(list, Node(&v));
    cg_dlist_node* refused = Node(&v);
    EXPECT_EQ(CG_ERR_FAIL, cg_dlist_insert_after(list, nullptr, refused));
    EXPECT_EQ(1u, list->count);
    cg_dlist_node_destroy(&refused);
    cg_dlist_node* n = cg_dlist_pop_back(list);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(nullptr, list->head);
    EXPECT_EQ(nullptr, list->tail);
    EXPECT_EQ(0u, list->count);
    cg_dlist_node_destroy(&n);
    cg_dlist_destroy(&list);
}

TEST(MsgQueue, FrontPostsJumpTheQueue) {
    cg_msgqueue* q = nullptr;
    ASSERT_EQ(CG_OK, cg_msgqueue_create(&q));
    char a[8] = "A", b[8] = "B", c[8] = "C", out[8];
    EXPECT_EQ(CG_OK, cg_msgqueue_post(q, a, sizeof a, 0));
    EXPECT_EQ(CG_OK, cg_msgqueue_post(q, b, sizeof b, 1));
    EXPECT_EQ(CG_OK, cg_msgqueue_post(q, c, sizeof c, 0));
    EXPECT_EQ(CG_OK, cg_msgqueue_peek(q, out, sizeof out));
    EXPECT_STREQ("B", out);
    for (const char* expect : {"B", "A", "C"}) {
        ASSERT_EQ(CG_OK, cg_msgqueue_receive(q, out, sizeof out));
        EXPECT_STREQ(expect, out);
    }
    cg_msgqueue_destroy(q);
}

TEST(MsgQueue, EmptyPeekZeroesAndBadArgumentsFail) {
    cg_msgqueue* q = nullptr;
    ASSERT_EQ(CG_OK, cg_msgqueue_create(&q));
    unsigned char buf[16];
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(CG_ERR_FAIL, cg_msgqueue_peek(q, buf, sizeof buf));
    for (unsigned char x : buf) EXPECT_EQ(0, x);

    EXPECT_EQ(CG_ERR_FAIL, cg_msgqueue_post(nullptr, buf, 1, 0));
    EXPECT_EQ(CG_ERR_FAIL, cg_msgqueue_post(q, nullptr, 1, 0));
    EXPECT_EQ(CG_ERR_FAIL, cg_msgqueue_post(q, buf, 0, 0));
    EXPECT_EQ(CG_ERR_FAIL, cg_msgqueue_receive(q, nullptr, 1));
    EXPECT_EQ(CG_ERR_FAIL, cg_msgqueue_receive(q, buf, 0));
    EXPECT_EQ(CG_ERR_FAIL, cg_msgqueue_clear(nullptr));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_msgqueue_unsupported(q, nullptr));
    int flag = 0;
    EXPECT_EQ(CG_ERR_FAIL, cg_msgqueue_unsupported(q, &flag));

    // Cleared messages are gone; queued ones are freed with the queue.
    EXPECT_EQ(CG_OK, cg_msgqueue_post(q, "x", 2, 0));
    EXPECT_EQ(CG_OK, cg_msgqueue_clear(q));
    EXPECT_EQ(CG_ERR_FAIL, cg_msgqueue_peek(q, buf, sizeof buf));
    EXPECT_EQ(CG_OK, cg_msgqueue_post(q, "y", 2, 0));
    EXPECT_EQ(CG_OK, cg_msgqueue_destroy(q));
    EXPECT_EQ(CG_OK, cg_msgqueue_destroy(nullptr));
}

// A receiver whose buffer is larger than the posted message gets the
// message and zeros, never bytes from beyond it.
TEST(MsgQueue, ShortMessageIntoLargerBuffer) {
    cg_msgqueue* q = nullptr;
    ASSERT_EQ(CG_OK, cg_msgqueue_create(&q));
    ASSERT_EQ(CG_OK, cg_msgqueue_post(q, "abc", 3, 0));
    char buf[64];
    std::memset(buf, 'z', sizeof buf);
    ASSERT_EQ(CG_OK, cg_msgqueue_peek(q, buf, sizeof buf));
    EXPECT_EQ(std::string("abc") + std::string(61, '\0'), std::string(buf, sizeof buf));
    ASSERT_EQ(CG_OK, cg_msgqueue_receive(q, buf, sizeof buf));
    EXPECT_EQ(std::string("abc") + std::string(61, '\0'), std::string(buf, sizeof buf));
    cg_msgqueue_destroy(q);
}

}  // namespace
