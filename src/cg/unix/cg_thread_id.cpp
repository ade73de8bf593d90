#include "src/cg/unix/cg_thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

int cg_thread_self_id(void) {
    static thread_local int id = static_cast<int>(::syscall(SYS_gettid));
    return id;
}
