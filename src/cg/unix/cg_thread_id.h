#pragma once

// The calling thread's kernel id (gettid), cached per thread.
int cg_thread_self_id(void);
