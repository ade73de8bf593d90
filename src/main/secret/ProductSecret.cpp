#include "src/main/secret/ProductSecret.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace {

bool ReadWholeFd(int fd, char* buf, size_t size, size_t* got) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    *got = done;
    return true;
}

// The file's first whitespace-delimited word; false when there is none or
// it is longer than the file could hold.
bool ReadFirstWord(std::string* word) {
    int fd = ::open(Board::Path(kSecretFilePath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char buf[kSecretFileSize + 1];
    size_t got = 0;
    bool ok = ReadWholeFd(fd, buf, sizeof buf - 1, &got);
    ::close(fd);
    if (!ok || got == 0) return false;
    buf[got] = '\0';
    size_t i = 0;
    while (i < got && std::isspace(static_cast<unsigned char>(buf[i]))) ++i;
    size_t start = i;
    while (i < got && buf[i] != '\0' && !std::isspace(static_cast<unsigned char>(buf[i]))) ++i;
    if (i == start || i - start > kSecretFileSize - 1) return false;
    word->assign(buf + start, i - start);
    return true;
}

}  // namespace

int secret_file_read(char* out) {
    if (!out) return -1;
    std::string word;
    if (!ReadFirstWord(&word)) return -1;
    return secret_unscramble(word.c_str(), out);
}

SecretFileResult secret_file_reconcile(const char* secret) {
    if (!secret || !*secret || std::strlen(secret) > kSecretMaxLength) return kSecretFileBadSecret;
    for (const char* c = secret; *c; ++c) {
        if (std::isspace(static_cast<unsigned char>(*c))) return kSecretFileBadSecret;
    }
    char stored[kSecretFileSize] = {};
    if (secret_file_read(stored) == 0 && std::strcmp(stored, secret) == 0) return kSecretFileKept;

    char buf[kSecretFileSize] = {};
    secret_scramble(buf, secret);
    // The file holds a reversible form of the secret: only its owner may
    // read it, also when an older file had a wider mode.
    bool ok = Board::ReplaceFile(kSecretFilePath, buf, sizeof buf, 0600).ok();
    return ok ? kSecretFileWritten : kSecretFileWriteFailed;
}
