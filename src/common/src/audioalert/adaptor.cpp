#include "src/common/src/audioalert/adaptor.h"

namespace AudioAlert {
namespace {

struct AlertFormatEntry {
    int8_t width;
    int8_t bigEndian;  // -1: no byte order
    uint32_t silence;
};

constexpr int8_t kAlertNone = -1;
constexpr int8_t kAlertLe = 0;
constexpr int8_t kAlertBe = 1;
constexpr int8_t kAlertNoWidth = kNoWidth;

// Indexed by the format number.
constexpr AlertFormatEntry kAlertFormats[kFormatCount] = {
    {8, kAlertNone, 0},              // 0 signed 8-bit
    {8, kAlertNone, 0x80},           // 1 unsigned 8-bit
    {16, kAlertLe, 0},               // 2 signed 16-bit
    {16, kAlertBe, 0},               // 3
    {16, kAlertLe, 0x8000},          // 4 unsigned 16-bit
    {16, kAlertBe, 0x8000},          // 5
    {32, kAlertLe, 0},               // 6 signed 24-bit in 4 bytes
    {32, kAlertBe, 0},               // 7
    {32, kAlertLe, 0x800000},        // 8 unsigned 24-bit in 4 bytes
    {32, kAlertBe, 0x800000},        // 9
    {32, kAlertLe, 0},               // 10 signed 32-bit
    {32, kAlertBe, 0},               // 11
    {32, kAlertLe, 0x80000000u},     // 12 unsigned 32-bit
    {32, kAlertBe, 0x80000000u},     // 13
    {32, kAlertLe, 0},               // 14 float
    {32, kAlertBe, 0},               // 15
    {64, kAlertLe, 0},               // 16 double
    {64, kAlertBe, 0},               // 17
    {32, kAlertLe, 0},               // 18 IEC958 subframe
    {32, kAlertBe, 0},               // 19
    {8, kAlertNone, 0x7f},           // 20 mu-law
    {8, kAlertNone, 0x55},           // 21 A-law
    {4, kAlertNone, 0},              // 22 IMA ADPCM
    {kAlertNoWidth, kAlertNone, 0},  // 23 MPEG
    {kAlertNoWidth, kAlertNone, 0},  // 24 GSM
    {32, kAlertLe, 0},               // 25 signed 20-bit in 4 bytes
    {32, kAlertBe, 0},               // 26
    {32, kAlertLe, 0x80000},         // 27 unsigned 20-bit in 4 bytes
    {32, kAlertBe, 0x80000},         // 28
    {kAlertNoWidth, kAlertNone, 0},  // 29 unused
    {kAlertNoWidth, kAlertNone, 0},  // 30 unused
    {kAlertNoWidth, kAlertNone, 0},  // 31 special
    {24, kAlertLe, 0},               // 32 signed 24-bit in 3 bytes
    {24, kAlertBe, 0},               // 33
    {24, kAlertLe, 0x800000},        // 34 unsigned 24-bit in 3 bytes
    {24, kAlertBe, 0x800000},        // 35
    {24, kAlertLe, 0},               // 36 signed 20-bit in 3 bytes
    {24, kAlertBe, 0},               // 37
    {24, kAlertLe, 0x80000},         // 38 unsigned 20-bit in 3 bytes
    {24, kAlertBe, 0x80000},         // 39
    {24, kAlertLe, 0},               // 40 signed 18-bit in 3 bytes
    {24, kAlertBe, 0},               // 41
    {24, kAlertLe, 0x20000},         // 42 unsigned 18-bit in 3 bytes
    {24, kAlertBe, 0x20000},         // 43
};

bool AlertFormatKnown(int format) { return format >= 0 && format < kFormatCount; }

}  // namespace

int FormatPhysicalWidth(int format) {
    return AlertFormatKnown(format) ? kAlertFormats[format].width : static_cast<int>(kNoWidth);
}

uint32_t FormatSilence(int format) {
    return AlertFormatKnown(format) ? kAlertFormats[format].silence : 0;
}

int FormatBigEndian(int format) {
    return AlertFormatKnown(format) ? kAlertFormats[format].bigEndian : -1;
}

}  // namespace AudioAlert
