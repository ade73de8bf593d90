// Opening a host library on first use and finding its functions, for the
// entry points in this folder that stand in for the library's own.
#pragma once

#include <dlfcn.h>

#include <cstdio>

namespace HostLibs {

// The library by its file name, opened once per call site's static; null
// (said once on standard error) when it cannot be opened.
inline void* Open(const char* name) {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "host library %s: %s\n", name, why ? why : "not found");
    }
    return handle;
}

// The library's own function `name`, or null.
template <typename Fn>
Fn* Symbol(void* handle, const char* name) {
    void* symbol = handle ? ::dlsym(handle, name) : nullptr;
    if (handle && !symbol) std::fprintf(stderr, "host library: no %s\n", name);
    return reinterpret_cast<Fn*>(symbol);
}

}  // namespace HostLibs

// In an entry point of the same name: `fn`, the library's own function,
// looked up on the first call.
#define HOSTLIBS_FN(handle, name) \
    static auto* const fn = HostLibs::Symbol<decltype(::name)>(handle, #name)
