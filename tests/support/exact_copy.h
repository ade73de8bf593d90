// Runs a reader on a heap copy of exactly the data's size, so that a read
// past its end is an AddressSanitizer report.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace TestSupport {

// f(const uint8_t* data, int length); an empty input still gets a valid
// pointer (one byte, outside the length).
template <class F>
void OnExactCopy(const std::vector<uint8_t>& data, F f) {
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(data.size() + (data.empty() ? 1 : 0)));
    if (!data.empty()) std::memcpy(copy, data.data(), data.size());
    f(copy, static_cast<int>(data.size()));
    std::free(copy);
}

}  // namespace TestSupport
