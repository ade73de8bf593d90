// The stored product secret file "/etc/kest": exactly 64 bytes, the
// scrambled secret followed by zero bytes, no line end. pelux keeps it in
// step with the product settings at start-up; the package tool kest reads
// the secret back from it. Both use this one routine, so the constants of
// the scramble live only here.
//
// Scramble of a secret of N characters: a step s drawn uniformly from 1..9,
// a running offset starting at (7 * N) mod 94 that grows by s + 3 (mod 94)
// after every character; each character of 33..126 moves forward by the
// offset within that range, others are copied; the character '0' + s is
// appended. The file is not a protection of the secret (the routine is
// reversible by design); the file's mode (0600) is.
#pragma once

#include <cstddef>

// Device path and size of the file.
constexpr const char kSecretFilePath[] = "/etc/kest";
constexpr size_t kSecretFileSize = 64;
// The longest secret the file holds: N + 1 scrambled characters and a zero.
constexpr size_t kSecretMaxLength = kSecretFileSize - 2;

// Writes the scrambled text of secret and its terminating zero into out
// (room for kSecretFileSize bytes, cleared by the caller); returns out. A
// null or over-long secret leaves out as the empty text.
char* secret_scramble(char* out, const char* secret);

// Writes the unscrambled characters and a terminating zero into out (room
// for strlen(scrambled) bytes). 0, or -1 for a null or empty text or a
// last character that is no step ('1'..'9').
int secret_unscramble(const char* scrambled, char* out);

// Reads the secret back from the file: its first whitespace-delimited word
// (at most 63 characters), unscrambled into out (room for kSecretFileSize
// bytes). 0, or -1 when the file is missing, empty, unreadable or holds no
// valid scramble.
int secret_file_read(char* out);

enum SecretFileResult {
    kSecretFileKept = 0,       // already holds the secret; untouched
    kSecretFileWritten = 1,    // written anew (missing, empty or another secret)
    kSecretFileWriteFailed = -1,
    kSecretFileBadSecret = -2  // empty, longer than kSecretMaxLength or holding white space
};

// Leaves the file when it holds exactly this secret, else writes its
// scramble anew with mode 0600. A secret with white space is refused: the
// file's word would end there and read back as another secret.
SecretFileResult secret_file_reconcile(const char* secret);
