// The optional scrambling of key frame and audio payloads on the card. Each
// whole 64-byte block has one byte XORed with the byte before it, at a
// position taken from the next character of the key; a final short block
// stays as it is. Running it again with the index restarted restores the
// payload, so the writer and the reader share this one routine.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSDCardScrambleBlock = 64;
// The writer hands payloads over in pieces of this size (a whole number of
// blocks), with the key index running on across them.
constexpr size_t kSDCardScramblePiece = 8192;

// Scrambles (or restores) `length` bytes in place with the key text; *index
// is the key position, 0 at the start of a payload, and comes back advanced
// by the number of whole blocks. A null or empty key changes nothing.
void SDCardScramble(uint8_t* buffer, size_t length, const char* key, size_t* index);

// The same over a whole payload with the device's key (its MAC text).
void SDCardScramblePayload(uint8_t* buffer, size_t length);
