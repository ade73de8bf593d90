// Two ways to see every heap call: under AddressSanitizer its allocator
// hooks (the sanitizer owns malloc); otherwise this program's own malloc
// family, which counts and forwards to the C library's implementation.
#include "bench/support/heap_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "bases/common/sanitizer_build.h"

namespace {
std::atomic<bool> g_benchCounting{false};
std::atomic<uint64_t> g_benchCalls{0};

inline void BenchCount() {
    if (g_benchCounting.load(std::memory_order_relaxed))
        g_benchCalls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace BenchHeap {
void SetCounting(bool on) { g_benchCounting.store(on); }
uint64_t Calls() { return g_benchCalls.load(); }
void Reset() { g_benchCalls.store(0); }
}  // namespace BenchHeap

#if defined(PELUX_ADDRESS_SANITIZER)

// The sanitizer runtime's hook registration (not in GCC's public headers).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                          void (*freeHook)(const volatile void*));

namespace {
void BenchMallocHook(const volatile void*, size_t) { BenchCount(); }
void BenchFreeHook(const volatile void*) { BenchCount(); }
struct BenchHookInstaller {
    BenchHookInstaller() { __sanitizer_install_malloc_and_free_hooks(BenchMallocHook, BenchFreeHook); }
} g_benchHookInstaller;
}  // namespace

const char* BenchHeap::Method() { return "sanitizer hooks"; }

#else

#include <malloc.h>

#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) noexcept {
    BenchCount();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) noexcept {
    BenchCount();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) noexcept {
    BenchCount();
    return __libc_realloc(p, n);
}
void free(void* p) noexcept {
    if (!p) return;
    BenchCount();
    __libc_free(p);
}
void* memalign(size_t align, size_t n) noexcept {
    BenchCount();
    return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) noexcept {
    BenchCount();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) noexcept {
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
    BenchCount();
    void* p = __libc_memalign(align, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

const char* BenchHeap::Method() { return "malloc interposition"; }

#endif
