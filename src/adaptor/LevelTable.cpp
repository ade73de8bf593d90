#include "src/adaptor/LevelTable.h"

#include <cctype>
#include <climits>

#include "src/base/src/Log.h"

namespace Adaptor {

int ParseLevelTable(const char* text, int (&values)[kLevelTableMax]) {
    if (!text) return 0;
    int count = 0;
    long long number = 0;
    bool inNumber = false;
    for (const char* p = text;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isdigit(c)) {
            // A run of digits too long for an int stays at INT_MAX.
            number = number * 10 + (c - '0');
            if (number > INT_MAX) number = INT_MAX;
            inNumber = true;
            continue;
        }
        // A number counts when "-" or the end closes it: "20x30" is no number.
        if (c != '-' && c != '\0') break;
        if (inNumber) {
            values[count++] = static_cast<int>(number);
            number = 0;
            inNumber = false;
            if (count == kLevelTableMax) break;
        }
        if (c == '\0') break;
    }
    return count;
}

int LevelTableIndex(int level, int count) {
    if (count <= 0) return 0;
    if (count > kLevelTableMax) count = kLevelTableMax;
    int index = (level - 1) / (100 / count);
    if (index < 0) index = 0;
    if (index > count - 1) index = count - 1;
    return index;
}

}  // namespace Adaptor

int app_convert_sdk_level_value(int level, const char* table) {
    if (!table) return level;
    int values[Adaptor::kLevelTableMax];
    const int count = Adaptor::ParseLevelTable(table, values);
    BASE_LOG(3, "level=%s,num = %d.\n", table, count);
    if (count == 0) return level;
    const int index = Adaptor::LevelTableIndex(level, count);
    BASE_LOG(3, "level(%d),ori(%d)->new(%d).\n", index + 1, level, values[index]);
    return values[index];
}
