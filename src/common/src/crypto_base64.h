// The one base64 codec of the system (RFC 4648): every base64 name of the
// crypto wrappers and the runtime library's encoder use these functions.
// Header-only so that the runtime library can use it without linking the
// crypto wrappers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Crypto {

inline constexpr char kBase64Standard[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kBase64Url[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Characters of n bytes with "=" padding.
constexpr size_t Base64EncodedLength(size_t n) { return (n + 2) / 3 * 4; }
// Characters of n bytes without padding.
constexpr size_t Base64UnpaddedLength(size_t n) { return n / 3 * 4 + (n % 3 ? n % 3 + 1 : 0); }

// Resumable encoder: the input may arrive in pieces of any size; the text
// equals that of one pass over the whole input. No line breaks.
struct Base64Encoder {
    const char* alphabet = kBase64Standard;
    int step = 0;          // bytes taken of the current 3-byte group
    uint8_t pending = 0;   // bits waiting for the rest of their character

    // Writes the characters completed by these bytes (at most
    // Base64EncodedLength(n) + 1 of them); returns their count.
    size_t Update(const uint8_t* in, size_t n, char* out) {
        char* o = out;
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = in[i];
            switch (step) {
            case 0:
                *o++ = alphabet[b >> 2];
                pending = static_cast<uint8_t>((b & 0x03) << 4);
                step = 1;
                break;
            case 1:
                *o++ = alphabet[pending | (b >> 4)];
                pending = static_cast<uint8_t>((b & 0x0f) << 2);
                step = 2;
                break;
            default:
                *o++ = alphabet[pending | (b >> 6)];
                *o++ = alphabet[b & 0x3f];
                pending = 0;
                step = 0;
                break;
            }
        }
        return static_cast<size_t>(o - out);
    }

    // Writes the pending character and, when pad, the "=" padding (at most
    // 3 characters); returns their count and starts over.
    size_t Finish(char* out, bool pad = true) {
        size_t n = 0;
        if (step != 0) {
            out[n++] = alphabet[pending];
            if (pad) {
                out[n++] = '=';
                if (step == 1) out[n++] = '=';
            }
        }
        step = 0;
        pending = 0;
        return n;
    }
};

namespace Base64Detail {
constexpr int8_t kInvalid = -1;
constexpr int8_t kPad = -2;
struct Table {
    int8_t v[256];
};
constexpr Table MakeTable() {
    Table t{};
    for (int i = 0; i < 256; ++i) t.v[i] = kInvalid;
    for (int i = 0; i < 64; ++i) t.v[static_cast<uint8_t>(kBase64Standard[i])] = static_cast<int8_t>(i);
    t.v[static_cast<uint8_t>('=')] = kPad;
    return t;
}
inline constexpr Table kDecode = MakeTable();
}  // namespace Base64Detail

// What the decoder will take of a text: decoding stops at the first byte
// outside the standard alphabet ("=", "-", "_", blanks and line ends
// included). The end is clean when the text ran out or the stop was an
// "=" in the third or fourth place of a group.
struct Base64Scan {
    size_t chars = 0;   // alphabet characters before the stop
    size_t bytes = 0;   // bytes they give: whole groups and completed bytes
    bool clean = true;
};

inline Base64Scan Base64ScanText(const char* text, size_t n) {
    Base64Scan s;
    size_t i = 0;
    while (i < n && Base64Detail::kDecode.v[static_cast<uint8_t>(text[i])] >= 0) ++i;
    s.chars = i;
    size_t rest = i % 4;
    s.bytes = i / 4 * 3 + (rest == 2 ? 1 : rest == 3 ? 2 : 0);
    s.clean = i == n || (text[i] == '=' && rest >= 2);
    return s;
}

// Decodes the first `chars` characters (all in the alphabet, as counted by
// Base64ScanText) into out; returns the bytes written.
inline size_t Base64DecodeChars(const char* text, size_t chars, uint8_t* out) {
    const int8_t* t = Base64Detail::kDecode.v;
    uint8_t* o = out;
    size_t i = 0;
    for (; i + 4 <= chars; i += 4) {
        uint32_t v = static_cast<uint32_t>(t[static_cast<uint8_t>(text[i])]) << 18 |
                     static_cast<uint32_t>(t[static_cast<uint8_t>(text[i + 1])]) << 12 |
                     static_cast<uint32_t>(t[static_cast<uint8_t>(text[i + 2])]) << 6 |
                     static_cast<uint32_t>(t[static_cast<uint8_t>(text[i + 3])]);
        *o++ = static_cast<uint8_t>(v >> 16);
        *o++ = static_cast<uint8_t>(v >> 8);
        *o++ = static_cast<uint8_t>(v);
    }
    size_t rest = chars - i;
    if (rest >= 2) {
        uint32_t v = static_cast<uint32_t>(t[static_cast<uint8_t>(text[i])]) << 18 |
                     static_cast<uint32_t>(t[static_cast<uint8_t>(text[i + 1])]) << 12;
        if (rest == 3) v |= static_cast<uint32_t>(t[static_cast<uint8_t>(text[i + 2])]) << 6;
        *o++ = static_cast<uint8_t>(v >> 16);
        if (rest == 3) *o++ = static_cast<uint8_t>(v >> 8);
    }
    return static_cast<size_t>(o - out);
}

}  // namespace Crypto
