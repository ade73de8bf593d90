// A byte buffer that packets are built in: its bytes are not cleared when
// it is made, so only the pages a packet is written into become resident
// (a session's buffers are sized for the largest frame, and most packets
// are far smaller). Nothing reads bytes that were not written first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class ScratchBytes {
   public:
    explicit ScratchBytes(size_t size = 0) { Resize(size); }

    // A new buffer of that size (its old bytes go); the same one when the
    // size does not change.
    void Resize(size_t size) {
        if (size == size_ && bytes_) return;
        bytes_.reset(size ? new uint8_t[size] : nullptr);
        size_ = size;
    }
    uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }

   private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
};
