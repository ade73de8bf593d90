// A worker thread bound to a message queue of the runtime: users post small
// fixed-size messages from any thread, one worker takes them in order.
//
// The worker procedure loops on MsgQueueThread_GetMsgFromQueue and returns
// when it takes MSG_LOOP_QUIT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/cg/unix/cg_base.h"
#include "src/cg/unix/cg_dlist.h"
#include "src/cg/unix/cg_thread.h"

// Ends a worker loop; other types belong to the users.
enum { MSG_LOOP_QUIT = 1 };

// Parameter 1 may carry a heap pointer whose ownership passes to the worker,
// so both parameters are pointer-sized. Pass sizeof(MsgQueueMessage) as the
// buffer length.
struct MsgQueueMessage {
    int32_t type;
    intptr_t param1;
    intptr_t param2;
};

enum { MSG_QUEUE_THREAD_NAME_MAX = 29 };

// How the worker is made: cg_thread_create's signature.
using MsgQueueThreadCreator = cg_result (*)(cg_thread** out, size_t stackSize, cg_thread_fn fn,
                                            void* arg, const char* name);

struct MsgQueueThread {
    cg_thread* thread;   // null while no worker runs
    cg_msgqueue* queue;
    int running;         // guarded by mutex
    cg_mutex* mutex;     // recursive
    char name[MSG_QUEUE_THREAD_NAME_MAX + 1];
    // Null (as init leaves it): cg_thread_create. A test sets one that
    // fails between init and start.
    MsgQueueThreadCreator create_thread;
};

// Clears the record, keeps at most 29 characters of the name (also the
// thread's name), creates the queue and the mutex. 0, or the runtime's code
// of the part that could not be made.
cg_result MsgQueueThread_Init(MsgQueueThread* record, const char* name);
// Destroys the queue and the mutex. Stop the worker first.
cg_result MsgQueueThread_Uninit(MsgQueueThread* record);

// Starts the worker once (256 KiB stack). A running worker only logs and
// gives 0. When the thread cannot be made the record stays stopped, so a
// later start can succeed; the runtime's code is returned.
cg_result MsgQueueThread_Start(MsgQueueThread* record, cg_thread_fn procedure, void* argument);
// Clears the running flag, empties the queue, posts MSG_LOOP_QUIT and joins
// the worker. A stopped record only logs.
cg_result MsgQueueThread_Stop(MsgQueueThread* record);

// Posts {type, param1, param2} at the back. While the worker is stopped only
// MSG_LOOP_QUIT is taken; other messages are dropped with a log line and
// 0xC0000001.
cg_result MsgQueueThread_SetMsgToQueue(MsgQueueThread* record, int32_t type, intptr_t param1,
                                       intptr_t param2);
// The runtime queue's codes: 0 with the oldest message copied; 2 after
// waiting on an empty queue for a post (ask again); 0xC0000001 for bad
// arguments or when a message arrived meanwhile.
cg_result MsgQueueThread_GetMsgFromQueue(MsgQueueThread* record, void* buffer, size_t length);
cg_result MsgQueueThread_RemoveAllMessageInQueue(MsgQueueThread* record);
