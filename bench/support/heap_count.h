// Counts heap calls (allocations and frees) of the whole process while
// counting is switched on.
#pragma once

#include <cstdint>

namespace BenchHeap {

void SetCounting(bool on);
uint64_t Calls();
void Reset();
// "malloc interposition" or "sanitizer hooks".
const char* Method();

}  // namespace BenchHeap
