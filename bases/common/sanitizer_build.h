// Which sanitizer a build runs under, named the same under both compilers:
// gcc says it with a macro, clang with a feature.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define PELUX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELUX_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define PELUX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELUX_ADDRESS_SANITIZER 1
#endif
#endif
