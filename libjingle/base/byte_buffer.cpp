#include "libjingle/base/byte_buffer.h"

#include <algorithm>
#include <cstring>

namespace ZODBase {

byteBuffer::byteBuffer() : m_data(kDefaultCapacity), m_readPos(0), m_writePos(0) {}

byteBuffer::byteBuffer(const char* bytes, size_t length)
    : m_data(bytes, bytes + length), m_readPos(0), m_writePos(length) {}

byteBuffer::byteBuffer(const char* text) : byteBuffer(text, std::strlen(text)) {}

bool byteBuffer::readBytes(char* out, size_t n) {
    if (length() < n) return false;
    if (n) std::memcpy(out, m_data.data() + m_readPos, n);
    m_readPos += n;
    return true;
}

bool byteBuffer::readString(std::string* out, size_t n) {
    if (length() < n) return false;
    out->assign(m_data.data() + m_readPos, n);
    m_readPos += n;
    return true;
}

bool byteBuffer::readUInt8(uint8_t* value) {
    return readBytes(reinterpret_cast<char*>(value), 1);
}

bool byteBuffer::readUInt16(uint16_t* value) {
    uint8_t b[2];
    if (!readBytes(reinterpret_cast<char*>(b), 2)) return false;
    *value = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
}

bool byteBuffer::readUInt32(uint32_t* value) {
    uint8_t b[4];
    if (!readBytes(reinterpret_cast<char*>(b), 4)) return false;
    *value = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
             static_cast<uint32_t>(b[2]) << 8 | b[3];
    return true;
}

void byteBuffer::writeBytes(const char* bytes, size_t n) {
    if (m_data.size() - m_readPos < length() + n) resize(length() + n);
    if (n) std::memcpy(m_data.data() + m_writePos, bytes, n);
    m_writePos += n;
}

void byteBuffer::writeString(const std::string& text) { writeBytes(text.data(), text.size()); }

void byteBuffer::writeUInt8(uint8_t value) { writeBytes(reinterpret_cast<const char*>(&value), 1); }

void byteBuffer::writeUInt16(uint16_t value) {
    const char b[2] = {static_cast<char>(value >> 8), static_cast<char>(value)};
    writeBytes(b, 2);
}

void byteBuffer::writeUInt32(uint32_t value) {
    const char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
    writeBytes(b, 4);
}

void byteBuffer::consume(size_t n) {
    if (length() < n) return;
    size_t rest = length() - n;
    std::memmove(m_data.data(), m_data.data() + m_readPos + n, rest);
    m_readPos = 0;
    m_writePos = rest;
}

void byteBuffer::resize(size_t size) {
    const size_t old = m_data.size();
    size_t grown = old + old / 2;
    size_t capacity = (size > old && size < grown) ? grown : size;
    // The unread bytes always survive.
    capacity = std::max(capacity, length());
    std::vector<char> fresh(capacity);
    const size_t unread = length();
    if (unread) std::memcpy(fresh.data(), m_data.data() + m_readPos, unread);
    m_data.swap(fresh);
    m_readPos = 0;
    m_writePos = unread;
}

}  // namespace ZODBase
