#include "private/mainprocess/setting/SensitivityConvert.h"

namespace {

// Percents of levels 1 to 5; the middle level's percent is what any other
// level reads as, and the middle level is what any other percent reads as.
constexpr int kMotionPercents[5] = {30, 50, 80, 90, 100};
constexpr int kSoundPercents[5] = {80, 85, 90, 95, 100};

int PercentToLevel(const int (&percents)[5], int percent) {
    for (int level = 1; level <= 5; ++level)
        if (level != 3 && percents[level - 1] == percent) return level;
    return 3;
}

int LevelToPercent(const int (&percents)[5], int level) {
    return level >= 1 && level <= 5 ? percents[level - 1] : percents[2];
}

}  // namespace

int motion_percent_to_level(int percent) { return PercentToLevel(kMotionPercents, percent); }
int motion_level_to_percent(int level) { return LevelToPercent(kMotionPercents, level); }
int sound_percent_to_level(int percent) { return PercentToLevel(kSoundPercents, percent); }
int sound_level_to_percent(int level) { return LevelToPercent(kSoundPercents, level); }
