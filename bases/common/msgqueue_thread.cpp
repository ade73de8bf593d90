#include "bases/common/msgqueue_thread.h"

#include <cerrno>
#include <cstring>

#include "bases/common/sdk_log.h"

namespace {

constexpr size_t kMsgqWorkerStack = 262144;

}  // namespace

cg_result MsgQueueThread_Init(MsgQueueThread* record, const char* name) {
    if (!record) return CG_ERR_BAD_ARG;
    std::memset(record, 0, sizeof(*record));
    if (name) std::strncpy(record->name, name, MSG_QUEUE_THREAD_NAME_MAX);
    cg_result rc = cg_msgqueue_create(&record->queue);
    if (rc != CG_OK) return rc;
    return cg_mutex_create(&record->mutex);
}

cg_result MsgQueueThread_Uninit(MsgQueueThread* record) {
    if (!record) return CG_ERR_BAD_ARG;
    if (record->queue) cg_msgqueue_destroy(record->queue);
    record->queue = nullptr;
    if (record->mutex) cg_mutex_destroy(record->mutex);
    record->mutex = nullptr;
    return CG_OK;
}

cg_result MsgQueueThread_Start(MsgQueueThread* record, cg_thread_fn procedure, void* argument) {
    if (!record || !record->mutex || !procedure) return CG_ERR_BAD_ARG;
    SDK_LOG(2, "Begin___ thread(%s)\n", record->name);
    cg_mutex_lock(record->mutex);
    if (record->running) {
        cg_mutex_unlock(record->mutex);
        SDK_LOG(2, "End___ thread(%s) has been started!\n", record->name);
        return CG_OK;
    }
    record->running = 1;
    // Made under the lock so that a concurrent stop sees either no worker
    // or a complete one. The new thread may post at once: the mutex is
    // recursive for this thread only, so it simply waits for the unlock.
    errno = 0;
    MsgQueueThreadCreator create = record->create_thread ? record->create_thread : cg_thread_create;
    cg_result rc = create(&record->thread, kMsgqWorkerStack, procedure, argument, record->name);
    if (rc != CG_OK) {
        int err = errno;
        record->thread = nullptr;
        // A failed start must not leave the record looking started: no
        // worker could ever run and every message would pile up.
        record->running = 0;
        cg_mutex_unlock(record->mutex);
        SDK_LOG(8, "Create pthread error: (%d) %s!\n", static_cast<int>(rc),
                err ? std::strerror(err) : "thread not created");
        return rc;
    }
    cg_mutex_unlock(record->mutex);
    SDK_LOG(2, "End___ thread(%s)\n", record->name);
    return CG_OK;
}

cg_result MsgQueueThread_Stop(MsgQueueThread* record) {
    if (!record || !record->mutex) return CG_ERR_BAD_ARG;
    SDK_LOG(2, "Begin___ thread(%s)\n", record->name);
    cg_mutex_lock(record->mutex);
    if (!record->running) {
        cg_mutex_unlock(record->mutex);
        SDK_LOG(2, "End___ thread(%s) has been stopped!\n", record->name);
        return CG_OK;
    }
    record->running = 0;
    cg_thread* worker = record->thread;
    record->thread = nullptr;
    cg_msgqueue_clear(record->queue);
    MsgQueueMessage quit = {MSG_LOOP_QUIT, 0, 0};
    cg_msgqueue_post(record->queue, &quit, sizeof(quit), 0);
    cg_mutex_unlock(record->mutex);
    // Joined outside the lock: the worker may still post while it ends.
    if (worker) {
        cg_thread_join(worker);
        cg_thread_destroy(worker);
    }
    SDK_LOG(2, "End___ thread(%s)\n", record->name);
    return CG_OK;
}

cg_result MsgQueueThread_SetMsgToQueue(MsgQueueThread* record, int32_t type, intptr_t param1,
                                       intptr_t param2) {
    if (!record || !record->mutex || !record->queue) return CG_ERR_BAD_ARG;
    cg_result rc = CG_ERR_FAIL;
    cg_mutex_lock(record->mutex);
    if (record->running || type == MSG_LOOP_QUIT) {
        MsgQueueMessage msg = {type, param1, param2};
        rc = cg_msgqueue_post(record->queue, &msg, sizeof(msg), 0);
    } else {
        SDK_LOG(7, "\"%s\" try stop, no need set message to queue except MSG_LOOP_QUIT!\n",
                record->name);
    }
    cg_mutex_unlock(record->mutex);
    return rc;
}

cg_result MsgQueueThread_GetMsgFromQueue(MsgQueueThread* record, void* buffer, size_t length) {
    if (!record || !record->queue) return CG_ERR_FAIL;
    return cg_msgqueue_receive(record->queue, buffer, length);
}

cg_result MsgQueueThread_RemoveAllMessageInQueue(MsgQueueThread* record) {
    if (!record || !record->queue) return CG_ERR_BAD_ARG;
    SDK_LOG(2, "Begin___ thread(%s)\n", record->name);
    cg_result rc = cg_msgqueue_clear(record->queue);
    SDK_LOG(2, "End___ thread(%s)\n", record->name);
    return rc;
}
