#include "src/base/src/Buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Base {
namespace {

constexpr size_t kBufPtrOffset = 0;
constexpr size_t kBufCapacityOffset = sizeof(unsigned char*);
constexpr size_t kBufLengthOffset = kBufCapacityOffset + sizeof(int32_t);
static_assert(kBufLengthOffset + sizeof(int32_t) <= CBuffer::kInlineBytes,
              "heap fields fit the inline bytes");

int16_t BufClampStep(int step) {
    if (step < 1) return CBuffer::kDefaultStep;
    if (step > CBuffer::kMaxStep) return CBuffer::kMaxStep;
    return static_cast<int16_t>(step);
}

}  // namespace

CBuffer::CBuffer(int step) : m_length(0), m_step(BufClampStep(step)) {}

CBuffer::~CBuffer() { Clear(); }

CBuffer::CBuffer(const CBuffer& other) : m_length(0), m_step(other.m_step) {
    CopyFrom(other);
}

CBuffer& CBuffer::operator=(const CBuffer& other) {
    if (this != &other) {
        CBuffer copy(other);
        Clear();
        TakeFrom(copy);
    }
    return *this;
}

CBuffer::CBuffer(CBuffer&& other) noexcept : m_length(0), m_step(other.m_step) {
    TakeFrom(other);
}

CBuffer& CBuffer::operator=(CBuffer&& other) noexcept {
    if (this != &other) {
        Clear();
        m_step = other.m_step;
        TakeFrom(other);
    }
    return *this;
}

unsigned char* CBuffer::HeapData() const {
    unsigned char* p;
    std::memcpy(&p, m_bytes + kBufPtrOffset, sizeof p);
    return p;
}

int32_t CBuffer::HeapCapacity() const {
    int32_t v;
    std::memcpy(&v, m_bytes + kBufCapacityOffset, sizeof v);
    return v;
}

int32_t CBuffer::HeapLength() const {
    int32_t v;
    std::memcpy(&v, m_bytes + kBufLengthOffset, sizeof v);
    return v;
}

void CBuffer::SetHeap(unsigned char* data, int32_t capacity, int32_t length) {
    std::memcpy(m_bytes + kBufPtrOffset, &data, sizeof data);
    std::memcpy(m_bytes + kBufCapacityOffset, &capacity, sizeof capacity);
    SetHeapLength(length);
    m_length = -1;
}

void CBuffer::SetHeapLength(int32_t length) {
    std::memcpy(m_bytes + kBufLengthOffset, &length, sizeof length);
}

// Leaves other as an empty inline buffer; this must be empty and inline.
void CBuffer::TakeFrom(CBuffer& other) {
    std::memcpy(m_bytes, other.m_bytes, kInlineBytes);
    m_length = other.m_length;
    other.m_length = 0;
}

void CBuffer::CopyFrom(const CBuffer& other) {
    if (other.IsInline()) {
        std::memcpy(m_bytes, other.m_bytes, static_cast<size_t>(other.m_length));
        m_length = other.m_length;
        return;
    }
    int32_t capacity = other.HeapCapacity();
    unsigned char* data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(capacity)));
    if (!data) throw std::bad_alloc();
    std::memcpy(data, other.HeapData(), static_cast<size_t>(other.HeapLength()));
    SetHeap(data, capacity, other.HeapLength());
}

bool CBuffer::Grow(int needed) {
    int64_t rounded = (static_cast<int64_t>(needed) + m_step - 1) / m_step * m_step;
    if (rounded > INT32_MAX) return false;
    unsigned char* data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(rounded)));
    if (!data) return false;
    int32_t length = Size();
    std::memcpy(data, Data(), static_cast<size_t>(length));
    if (!IsInline()) std::free(HeapData());
    SetHeap(data, static_cast<int32_t>(rounded), length);
    return true;
}

bool CBuffer::Reserve(int n) {
    if (n < 0) return false;
    if (n <= Capacity()) return true;
    return Grow(n);
}

bool CBuffer::Resize(int n) {
    if (!Reserve(n)) return false;
    if (IsInline()) {
        m_length = static_cast<int16_t>(n);
    } else {
        SetHeapLength(n);
    }
    return true;
}

int CBuffer::Append(const void* data, int count) {
    if (!data || count < 1) return 0;
    int length = Size();
    if (count > INT32_MAX - length) return 0;
    // The source may lie inside this buffer, whose block Reserve may move.
    const unsigned char* src = static_cast<const unsigned char*>(data);
    uintptr_t at = reinterpret_cast<uintptr_t>(src);
    uintptr_t base = reinterpret_cast<uintptr_t>(Data());
    bool inside = at >= base && at < base + static_cast<uintptr_t>(Capacity());
    size_t offset = inside ? static_cast<size_t>(at - base) : 0;
    if (!Reserve(length + count)) return 0;
    if (inside) src = Data() + offset;
    std::memmove(Data() + length, src, static_cast<size_t>(count));
    if (IsInline()) {
        m_length = static_cast<int16_t>(length + count);
    } else {
        SetHeapLength(length + count);
    }
    return count;
}

unsigned char* CBuffer::Data() { return IsInline() ? m_bytes : HeapData(); }

const unsigned char* CBuffer::Data() const { return IsInline() ? m_bytes : HeapData(); }

int CBuffer::Size() const { return IsInline() ? m_length : HeapLength(); }

int CBuffer::Capacity() const { return IsInline() ? kInlineBytes : HeapCapacity(); }

void CBuffer::Clear() {
    if (!IsInline()) std::free(HeapData());
    m_length = 0;
}

}  // namespace Base
