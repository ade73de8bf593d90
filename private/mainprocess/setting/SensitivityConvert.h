// Motion and sound sensitivity as the cloud shows it (a percent) and as the
// product sets it (a level 1 to 5). Values off the steps fall to the middle.
#pragma once

// 30 → 1, 50 → 2, 90 → 4, 100 → 5, else 3.
int motion_percent_to_level(int percent);
// 1 → 30, 2 → 50, 3 → 80, 4 → 90, 5 → 100, else 80.
int motion_level_to_percent(int level);
// 80 → 1, 85 → 2, 95 → 4, 100 → 5, else 3.
int sound_percent_to_level(int percent);
// 1 → 80, 2 → 85, 3 → 90, 4 → 95, 5 → 100, else 90.
int sound_level_to_percent(int level);
