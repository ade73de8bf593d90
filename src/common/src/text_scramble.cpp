#include "src/common/src/text_scramble.h"

#include <cstring>
#include <random>

namespace {

constexpr int kScrambleLow = 33;   // '!'
constexpr int kScrambleSpan = 94;  // '!' .. '~'
constexpr int kScrambleStepMin = 1;
constexpr int kScrambleStepMax = 9;
constexpr int kScrambleStepExtra = 3;
constexpr int kScrambleStartFactor = 7;

int ScrambleStartOffset(size_t length) {
    return static_cast<int>((kScrambleStartFactor * (length % kScrambleSpan)) % kScrambleSpan);
}

bool ScrambleInRange(unsigned char c) {
    return c >= kScrambleLow && c < kScrambleLow + kScrambleSpan;
}

// Moves each character by the running offset, forward or back.
void ScrambleShift(const char* in, size_t n, int step, bool forward, char* out) {
    int offset = ScrambleStartOffset(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (ScrambleInRange(c)) {
            const int shift = forward ? offset : kScrambleSpan - offset;
            c = static_cast<unsigned char>(kScrambleLow + (c - kScrambleLow + shift) % kScrambleSpan);
        }
        out[i] = static_cast<char>(c);
        offset = (offset + step + kScrambleStepExtra) % kScrambleSpan;
    }
}

int ScrambleStepOf(char last) {
    const int step = last - '0';
    return step >= kScrambleStepMin && step <= kScrambleStepMax ? step : -1;
}

}  // namespace

int ScrambleDrawStep() {
    std::random_device device;
    std::uniform_int_distribution<int> pick(kScrambleStepMin, kScrambleStepMax);
    return pick(device);
}

char* secret_scramble(char* out, const char* secret) {
    if (!out) return out;
    out[0] = '\0';
    if (!secret) return out;
    const size_t n = std::strlen(secret);
    if (n > kScrambleFixedMaxLength) return out;
    const int step = ScrambleDrawStep();
    ScrambleShift(secret, n, step, true, out);
    out[n] = static_cast<char>('0' + step);
    out[n + 1] = '\0';
    return out;
}

int secret_unscramble(const char* scrambled, char* out) {
    if (!scrambled || !out || !*scrambled) return -1;
    const size_t total = std::strlen(scrambled);
    const int step = ScrambleStepOf(scrambled[total - 1]);
    if (step < 0) return -1;
    ScrambleShift(scrambled, total - 1, step, false, out);
    out[total - 1] = '\0';
    return 0;
}

bool ScrambleText(const std::string& text, int step, std::string* out) {
    if (!out || step < kScrambleStepMin || step > kScrambleStepMax) return false;
    std::string result(text.size() + 1, '\0');
    ScrambleShift(text.data(), text.size(), step, true, &result[0]);
    result[text.size()] = static_cast<char>('0' + step);
    *out = std::move(result);
    return true;
}

bool UnscrambleText(const std::string& scrambled, std::string* out) {
    if (!out || scrambled.empty()) return false;
    const int step = ScrambleStepOf(scrambled.back());
    if (step < 0) return false;
    std::string result(scrambled.size() - 1, '\0');
    ScrambleShift(scrambled.data(), result.size(), step, false, &result[0]);
    *out = std::move(result);
    return true;
}
