// Level tables of the product: a 1-to-100 level from the core mapped onto a
// product-defined list of up to ten values ("10-20-30-40"), for the talk,
// alarm and speaker volumes.
#pragma once

namespace Adaptor {

constexpr int kLevelTableMax = 10;

// Numbers separated by "-" into `values`, at most ten; parsing stops at the
// first character that is neither a digit nor "-", and the number it cuts
// is not counted. The count parsed (0 for a null or empty text).
int ParseLevelTable(const char* text, int (&values)[kLevelTableMax]);

// (level - 1) / (100 / count), held to 0 .. count - 1; count 1 to 10.
int LevelTableIndex(int level, int count);

}  // namespace Adaptor

// The table value for the level; the level unchanged without a table text
// or when no number is parsed.
int app_convert_sdk_level_value(int level, const char* table);

// The talk (type 0, DEVINFO "TalkSndLevel") or alarm (type 1,
// "AlarmSndLevel") volume of a level 1..100; without the key the built-in
// ten steps 10 .. 75.
int convert_sdk_sound_value(int value, int type);
