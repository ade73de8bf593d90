// Level-table texts ("10-20-30-40") as the product's configuration holds
// them: the input is the text. Every level is mapped; a value must be one
// the text holds, or the level itself when the text holds none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "src/adaptor/LevelTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int values[Adaptor::kLevelTableMax];
    const int count = Adaptor::ParseLevelTable(text.c_str(), values);
    if (count < 0 || count > Adaptor::kLevelTableMax) std::abort();
    for (int level : {-5, 0, 1, 33, 50, 99, 100, 101}) {
        const int value = app_convert_sdk_level_value(level, text.c_str());
        bool known = count == 0 && value == level;
        for (int i = 0; i < count; ++i) known = known || values[i] == value;
        if (!known) std::abort();
    }
    return 0;
}
