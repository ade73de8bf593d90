// The camera core's device information record: one process-wide set of
// fields, each with an info_ setter and getter. Fields are single words
// read by frame threads, so they are atomic.
#pragma once

#include <cstdint>

// Result of a refused setter: the field keeps its value.
constexpr int kInfoInvalidParam = static_cast<int>(0xCC008802u);

// Largest encoded frame the core accepts, in bytes (default 327680). Only
// values above 0 are kept; 0 or kInfoInvalidParam. Logs the input.
int info_set_max_frame_len(int bytes);
int info_get_max_frame_len();
