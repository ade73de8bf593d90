// The one way a test swaps a product singleton, for code that reaches the
// singleton itself instead of taking it as a collaborator. While a
// TestSeam<T> lives, T's Instance() answers with the object the seam names;
// when the seam ends, the previous answer comes back. The product never
// makes one: its Instance() builds the product's own object.
//
//   CDeviceBox box(boardProgram);
//   Base::TestSeam<CDeviceBox> seam(box);  // CDeviceBox::Instance() is &box
//
// Seams of one type end in the reverse order of their making. The object
// must outlive every thread that may still reach it through Instance().
#pragma once

#include <atomic>

namespace Base {

template <class T>
class TestSeam {
public:
    explicit TestSeam(T& replacement)
        : m_previous(Slot().exchange(&replacement, std::memory_order_acq_rel)) {}
    ~TestSeam() { Slot().store(m_previous, std::memory_order_release); }
    TestSeam(const TestSeam&) = delete;
    TestSeam& operator=(const TestSeam&) = delete;

    // The object of the newest living seam, or null. Instance() asks first.
    static T* Current() { return Slot().load(std::memory_order_acquire); }

private:
    static std::atomic<T*>& Slot() {
        static std::atomic<T*> slot{nullptr};
        return slot;
    }

    T* m_previous;
};

}  // namespace Base
