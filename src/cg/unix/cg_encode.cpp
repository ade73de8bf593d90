#include "src/cg/unix/cg_encode.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "src/common/src/crypto_base64.h"

namespace {

// "%" and control bytes are encoded as well, so that the text decodes back
// to exactly the input.
bool CgUrlNeedsEscape(unsigned char c) {
    if (c < 0x20 || c >= 0x7f || c == '%') return true;
    return std::strchr(":/?#[]@!$&'()*+,;=", c) != nullptr;
}

}  // namespace

int cg_url_encode(const char* text, char* out) {
    if (!text) return -1;
    static const char kHex[] = "0123456789ABCDEF";
    long n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == ' ') {
            if (out) out[n] = '+';
            n += 1;
        } else if (CgUrlNeedsEscape(*p)) {
            if (out) {
                out[n] = '%';
                out[n + 1] = kHex[*p >> 4];
                out[n + 2] = kHex[*p & 0x0f];
            }
            n += 3;
        } else {
            if (out) out[n] = static_cast<char>(*p);
            n += 1;
        }
        if (n > INT_MAX - 3) return -1;
    }
    if (out) out[n] = '\0';
    return static_cast<int>(n);
}

int cg_base64_encode(const void* data, int length, char* out) {
    if (!data || length < 0 || static_cast<size_t>(length) > INT_MAX / 4 * 3) return -1;
    size_t need = Crypto::Base64EncodedLength(static_cast<size_t>(length));
    if (!out) return static_cast<int>(need);
    Crypto::Base64Encoder enc;
    size_t n = enc.Update(static_cast<const uint8_t*>(data), static_cast<size_t>(length), out);
    n += enc.Finish(out + n);
    return static_cast<int>(n);
}

int cg_base64_encode_string(const char* text, char* out) {
    if (!text) return -1;
    size_t len = std::strlen(text);
    if (len > INT_MAX / 4 * 3) return -1;
    int n = cg_base64_encode(text, static_cast<int>(len), out);
    if (n >= 0 && out) out[n] = '\0';
    return n;
}
