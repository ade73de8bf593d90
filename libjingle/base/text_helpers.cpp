#include "libjingle/base/text_helpers.h"

#include <cstring>

#include "src/common/src/crypto_core.h"

namespace ZODBase {

namespace {

// Builds text into a bounded buffer, always leaving room for the zero.
class TextSink {
public:
    TextSink(char* buffer, size_t size) : m_buffer(buffer), m_size(size), m_used(0) {}
    bool room(size_t n) const { return m_buffer && m_size > 0 && m_used + n < m_size; }
    bool put(const char* bytes, size_t n) {
        if (!room(n)) return false;
        std::memcpy(m_buffer + m_used, bytes, n);
        m_used += n;
        return true;
    }
    size_t finish() {
        if (!m_buffer || m_size == 0) return 0;
        m_buffer[m_used] = '\0';
        return m_used;
    }

private:
    char* m_buffer;
    size_t m_size;
    size_t m_used;
};

bool TextUrlUnsafe(unsigned char c) {
    if (c < 0x21 || c >= 0x7f) return true;
    return std::strchr("\"#%&+,/:;<=>?@[\\]^`{|}", c) != nullptr;
}

}  // namespace

std::string md5Raw(const std::string& text) {
    uint8_t digest[16] = {};
    Crypto::Core::Md5(text.data(), text.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

std::string md5Hex(const std::string& text) {
    std::string raw = md5Raw(text);
    char hex[33];
    Crypto::Core::HexLower(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), hex);
    return hex;
}

bool hmacSha1(uint8_t out[20], const void* data, size_t length, const void* key,
              size_t keyLength) {
    return Crypto::Core::HmacSha1(key, keyLength, data, length, out) == 0;
}

char hexDigit(int value) { return value >= 0 && value < 16 ? "0123456789abcdef"[value] : '!'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

size_t hexEncode(char* buffer, size_t size, const char* data, size_t length) {
    TextSink out(buffer, size);
    for (size_t i = 0; i < length; ++i) {
        auto b = static_cast<unsigned char>(data[i]);
        const char pair[2] = {hexDigit(b >> 4), hexDigit(b & 15)};
        if (!out.put(pair, 2)) break;
    }
    return out.finish();
}

size_t hexDecode(char* buffer, size_t size, const char* text, size_t length) {
    TextSink out(buffer, size);
    for (size_t i = 0; i + 1 < length; i += 2) {
        int hi = hexValue(text[i]);
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        const char b = static_cast<char>(hi << 4 | lo);
        if (!out.put(&b, 1)) break;
    }
    return out.finish();
}

namespace {

// Marks the escape character itself and the special characters.
auto TextSpecialOf(const char* special, char escapeChar) {
    return [special, escapeChar](char c) {
        return c == escapeChar || (c != '\0' && special && std::strchr(special, c));
    };
}

// Writes text with every marked character as the escape character followed
// by the character itself or, asHex, by its two hexadecimal digits.
template <class Marked>
size_t TextMarkEach(char* buffer, size_t size, const char* text, size_t length, Marked marked,
                    char escapeChar, bool asHex) {
    TextSink out(buffer, size);
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const auto b = static_cast<unsigned char>(c);
        const char hex[3] = {escapeChar, hexDigit(b >> 4), hexDigit(b & 15)};
        const char pair[2] = {escapeChar, c};
        bool ok;
        if (!marked(c)) {
            ok = out.put(&c, 1);
        } else {
            ok = asHex ? out.put(hex, 3) : out.put(pair, 2);
        }
        if (!ok) break;
    }
    return out.finish();
}

// The reverse: the escape character and two hexadecimal digits become that
// byte (spaceForPlus: "+" becomes a space, as in URLs).
size_t TextUnmarkHex(char* buffer, size_t size, const char* text, size_t length, char escapeChar,
                     bool spaceForPlus) {
    TextSink out(buffer, size);
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (spaceForPlus && c == '+') {
            c = ' ';
        } else if (c == escapeChar && i + 2 < length && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            c = static_cast<char>(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2]));
            i += 2;
        }
        if (!out.put(&c, 1)) break;
    }
    return out.finish();
}

}  // namespace

size_t escape(char* buffer, size_t size, const char* text, size_t length, const char* special,
              char escapeChar) {
    return TextMarkEach(buffer, size, text, length, TextSpecialOf(special, escapeChar), escapeChar,
                        false);
}

size_t unescape(char* buffer, size_t size, const char* text, size_t length, char escapeChar) {
    TextSink out(buffer, size);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == escapeChar && i + 1 < length) ++i;
        if (!out.put(&text[i], 1)) break;
    }
    return out.finish();
}

size_t encode(char* buffer, size_t size, const char* text, size_t length, const char* special,
              char escapeChar) {
    return TextMarkEach(buffer, size, text, length, TextSpecialOf(special, escapeChar), escapeChar,
                        true);
}

size_t decode(char* buffer, size_t size, const char* text, size_t length, char escapeChar) {
    return TextUnmarkHex(buffer, size, text, length, escapeChar, false);
}

size_t urlEncode(char* buffer, size_t size, const char* text, size_t length) {
    if (!buffer) return 3 * length + 1;
    return TextMarkEach(
        buffer, size, text, length,
        [](char c) { return TextUrlUnsafe(static_cast<unsigned char>(c)); }, '%', true);
}

size_t urlDecode(char* buffer, size_t size, const char* text, size_t length) {
    return TextUnmarkHex(buffer, size, text, length, '%', true);
}

size_t utf8Decode(const char* text, size_t length, uint32_t* codePoint) {
    if (!text || length == 0 || !codePoint) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t n;
    uint32_t cp;
    uint32_t min;
    if (s[0] < 0x80) {
        *codePoint = s[0];
        return 1;
    } else if ((s[0] & 0xe0) == 0xc0) {
        n = 2, cp = s[0] & 0x1f, min = 0x80;
    } else if ((s[0] & 0xf0) == 0xe0) {
        n = 3, cp = s[0] & 0x0f, min = 0x800;
    } else if ((s[0] & 0xf8) == 0xf0) {
        n = 4, cp = s[0] & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (length < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xc0) != 0x80) return 0;
        cp = cp << 6 | (s[i] & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    *codePoint = cp;
    return n;
}

size_t utf8Encode(char* buffer, size_t size, uint32_t codePoint) {
    char b[4];
    size_t n;
    if (codePoint < 0x80) {
        b[0] = static_cast<char>(codePoint);
        n = 1;
    } else if (codePoint < 0x800) {
        b[0] = static_cast<char>(0xc0 | codePoint >> 6);
        b[1] = static_cast<char>(0x80 | (codePoint & 0x3f));
        n = 2;
    } else if (codePoint < 0x10000) {
        if (codePoint >= 0xd800 && codePoint <= 0xdfff) return 0;
        b[0] = static_cast<char>(0xe0 | codePoint >> 12);
        b[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
        b[2] = static_cast<char>(0x80 | (codePoint & 0x3f));
        n = 3;
    } else if (codePoint <= 0x10ffff) {
        b[0] = static_cast<char>(0xf0 | codePoint >> 18);
        b[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3f));
        b[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
        b[3] = static_cast<char>(0x80 | (codePoint & 0x3f));
        n = 4;
    } else {
        return 0;
    }
    TextSink out(buffer, size);
    if (!out.put(b, n)) {
        out.finish();
        return 0;
    }
    return out.finish();
}

char safeFileNameCharacter(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return '_';
    if (c != '\0' && std::strchr("\"*/:<>?\\|", c)) return '_';
    return c;
}

}  // namespace ZODBase
