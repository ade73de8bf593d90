// Wiping secrets: a clear the compiler may not optimise away. Header-only
// so that the runtime library can wipe credentials without linking the
// crypto wrappers.
#pragma once

#include <cstddef>

namespace Crypto {
namespace Core {

inline void SecureZero(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

}  // namespace Core
}  // namespace Crypto
