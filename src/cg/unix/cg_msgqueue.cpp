#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "src/cg/unix/cg_dlist.h"
#include "src/cg/unix/cg_rt_log.h"

struct cg_msgqueue {
    cg_dlist* list = nullptr;
    cg_mutex* mutex = nullptr;
    cg_event* event = nullptr;  // auto-reset, set by every post
    // Receivers inside cg_msgqueue_receive, so that destroy can wait for
    // them to leave before it frees the event they wait on.
    std::mutex gate;
    std::condition_variable left;
    int inside = 0;
    bool closing = false;
};

namespace {

// A queued message. Its length is kept so that a receiver with a larger
// buffer never reads past the posted bytes.
struct MsgqMessage {
    size_t length;
    unsigned char bytes[1];
};

MsgqMessage* MsgqMake(const void* data, size_t length) {
    auto* msg = static_cast<MsgqMessage*>(cg_malloc(offsetof(MsgqMessage, bytes) + length));
    if (!msg) return nullptr;
    msg->length = length;
    std::memcpy(msg->bytes, data, length);
    return msg;
}

void MsgqCopy(const MsgqMessage* msg, void* buffer, size_t length) {
    std::memcpy(buffer, msg->bytes, length < msg->length ? length : msg->length);
}

void MsgqFreeAll(cg_msgqueue* q) {
    cg_mutex_lock(q->mutex);
    while (cg_dlist_node* node = cg_dlist_pop_front(q->list)) {
        cg_free(node->data);
        cg_dlist_node_destroy(&node);
    }
    cg_mutex_unlock(q->mutex);
}

void MsgqRelease(cg_msgqueue* q) {
    if (q->list) cg_dlist_destroy(&q->list);
    if (q->mutex) cg_mutex_destroy(q->mutex);
    if (q->event) cg_event_destroy(q->event);
    delete q;
}

cg_result MsgqReceive(cg_msgqueue* q, void* buffer, size_t length) {
    cg_mutex_lock(q->mutex);
    cg_dlist_node* node = cg_dlist_pop_front(q->list);
    cg_mutex_unlock(q->mutex);
    if (node) {
        auto* msg = static_cast<MsgqMessage*>(node->data);
        MsgqCopy(msg, buffer, length);
        cg_free(msg);
        cg_dlist_node_destroy(&node);
        return CG_OK;
    }
    cg_mutex_lock(q->mutex);
    bool arrived = q->list->count > 0;
    cg_mutex_unlock(q->mutex);
    if (arrived) return CG_ERR_FAIL;
    cg_result rc = cg_event_wait(q->event, CG_WAIT_FOREVER);
    return rc == CG_OK ? 2 : rc;
}

}  // namespace

cg_result cg_msgqueue_create(cg_msgqueue** out) {
    if (!out) return CG_ERR_FAIL;
    auto* q = new (std::nothrow) cg_msgqueue;
    if (!q || cg_dlist_create(&q->list) != CG_OK || cg_mutex_create(&q->mutex) != CG_OK ||
        cg_event_create(&q->event, false, false) != CG_OK) {
        CG_RT_LOG(CG_LOG_LEVEL_ERROR, "cg_msgqueue", "cg_msgqueue_create", "No enough memory!\n");
        if (q) MsgqRelease(q);
        return CG_ERR_FAIL;
    }
    *out = q;
    return CG_OK;
}

cg_result cg_msgqueue_destroy(cg_msgqueue* queue) {
    if (!queue) return CG_OK;
    std::unique_lock<std::mutex> lk(queue->gate);
    queue->closing = true;
    // One set wakes one waiter of the auto-reset event: set again for every
    // receiver still inside.
    while (queue->inside > 0) {
        int before = queue->inside;
        lk.unlock();
        cg_event_set(queue->event);
        lk.lock();
        queue->left.wait(lk, [&] { return queue->inside < before; });
    }
    lk.unlock();
    MsgqFreeAll(queue);
    MsgqRelease(queue);
    return CG_OK;
}

cg_result cg_msgqueue_clear(cg_msgqueue* queue) {
    if (!queue) return CG_ERR_FAIL;
    MsgqFreeAll(queue);
    return CG_OK;
}

cg_result cg_msgqueue_post(cg_msgqueue* queue, const void* data, size_t length, int front) {
    if (!queue || !data || length == 0) return CG_ERR_FAIL;
    MsgqMessage* msg = MsgqMake(data, length);
    if (!msg) return CG_ERR_FAIL;
    cg_dlist_node* node = nullptr;
    if (cg_dlist_node_create(&node, msg) != CG_OK) {
        cg_free(msg);
        return CG_ERR_FAIL;
    }
    cg_mutex_lock(queue->mutex);
    if (front == 1) {
        cg_dlist_push_front(queue->list, node);
    } else {
        cg_dlist_push_back(queue->list, node);
    }
    cg_mutex_unlock(queue->mutex);
    cg_event_set(queue->event);
    return CG_OK;
}

cg_result cg_msgqueue_receive(cg_msgqueue* queue, void* buffer, size_t length) {
    if (!queue || !buffer || length == 0) return CG_ERR_FAIL;
    std::memset(buffer, 0, length);
    {
        std::lock_guard<std::mutex> lk(queue->gate);
        if (queue->closing) return CG_ERR_FAIL;
        ++queue->inside;
    }
    cg_result rc = MsgqReceive(queue, buffer, length);
    std::lock_guard<std::mutex> lk(queue->gate);
    --queue->inside;
    if (queue->closing) queue->left.notify_all();
    return rc;
}

cg_result cg_msgqueue_peek(cg_msgqueue* queue, void* buffer, size_t length) {
    if (!queue || !buffer || length == 0) return CG_ERR_FAIL;
    std::memset(buffer, 0, length);
    cg_mutex_lock(queue->mutex);
    cg_dlist_node* node = cg_dlist_front(queue->list);
    if (node) MsgqCopy(static_cast<MsgqMessage*>(node->data), buffer, length);
    cg_mutex_unlock(queue->mutex);
    return node ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_msgqueue_unsupported(cg_msgqueue* queue, void* flag) {
    if (!queue || !flag) return CG_ERR_BAD_ARG;
    return CG_ERR_FAIL;
}
