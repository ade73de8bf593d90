// The detection records of the recording product: regions, face values and
// the motion sensor's settings, walked entry by entry as the product would.
#pragma once

#include <cstdint>
#include <string>

namespace TestSupport {

// Decodes the record of (slot, op) when it is one of them: true, *value the
// count (or the first word) and *text the entries. A list whose count is
// negative, or positive without entries, is written with a "!" in its text.
bool DetectionRecordText(int slot, int op, const void* arg, int64_t* value, std::string* text);

}  // namespace TestSupport
