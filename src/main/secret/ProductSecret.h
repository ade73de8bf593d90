// The stored product secret file "/etc/kest": exactly 64 bytes, the
// scrambled secret followed by zero bytes, no line end. pelux keeps it in
// step with the product settings at start-up; the package tool kest reads
// the secret back from it.
//
// The file is not a protection of the secret (the scramble of
// src/common/src/text_scramble.h is reversible by design); the file's mode
// (0600) is.
#pragma once

#include <cstddef>

#include "src/common/src/text_scramble.h"

// Device path and size of the file.
constexpr const char kSecretFilePath[] = "/etc/kest";
constexpr size_t kSecretFileSize = 64;
// The longest secret the file holds: N + 1 scrambled characters and a zero.
constexpr size_t kSecretMaxLength = kScrambleFixedMaxLength;
static_assert(kSecretMaxLength == kSecretFileSize - 2, "the file holds N + 1 characters and a zero");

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
