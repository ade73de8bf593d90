// The network-order byte buffer wire formats are read from and written to:
// reads advance readPos and fail (moving nothing) when too few bytes are
// unread; writes append at writePos and grow the array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZODBase {

class byteBuffer {
public:
    static constexpr size_t kDefaultCapacity = 4096;

    byteBuffer();
    byteBuffer(const char* bytes, size_t length);
    explicit byteBuffer(const char* text);

    const char* data() const { return m_data.data() + m_readPos; }
    size_t length() const { return m_writePos - m_readPos; }
    size_t capacity() const { return m_data.size(); }
    size_t readPos() const { return m_readPos; }
    size_t writePos() const { return m_writePos; }

    bool readUInt8(uint8_t* value);
    bool readUInt16(uint16_t* value);
    bool readUInt32(uint32_t* value);
    bool readBytes(char* out, size_t n);
    bool readString(std::string* out, size_t n);

    void writeUInt8(uint8_t value);
    void writeUInt16(uint16_t value);
    void writeUInt32(uint32_t value);
    void writeBytes(const char* bytes, size_t n);
    void writeString(const std::string& text);

    void consume(size_t n);
    void resize(size_t size);

private:
    std::vector<char> m_data;
    size_t m_readPos;
    size_t m_writePos;
};

}  // namespace ZODBase
