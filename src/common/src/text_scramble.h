// The printable-character scramble of the product: the stored product secret
// ("/etc/kest") and the scrambled QR-code setup texts use the same routine.
//
// Scramble of a text of N characters: a step s from 1..9, a running offset
// starting at (7 * N) mod 94 that grows by s + 3 (mod 94) after every
// character; each character of 33..126 moves forward by the offset within
// that range, others are copied; the character '0' + s is appended. The
// routine hides nothing from whoever knows it: it is reversible by design.
#pragma once

#include <cstddef>
#include <string>

// The longest text the fixed-size form takes (the secret file's 64 bytes
// hold N + 1 scrambled characters and a zero).
constexpr size_t kScrambleFixedMaxLength = 62;

// Fixed-size form: writes the scrambled text of secret and its terminating
// zero into out (room for kScrambleFixedMaxLength + 2 bytes); returns out.
// A null or over-long secret leaves out as the empty text.
char* secret_scramble(char* out, const char* secret);

// Writes the unscrambled characters and a terminating zero into out (room
// for strlen(scrambled) bytes). 0, or -1 for a null or empty text or a
// last character that is no step ('1'..'9').
int secret_unscramble(const char* scrambled, char* out);

// A random step 1..9.
int ScrambleDrawStep();

// Any length: the scrambled form of text with the given step (1..9); false
// for a step outside that range.
bool ScrambleText(const std::string& text, int step, std::string* out);

// Any length: the text back; false (out untouched) for an empty text or a
// last character that is no step.
bool UnscrambleText(const std::string& scrambled, std::string* out);
