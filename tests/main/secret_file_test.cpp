// The scrambled product secret in "/etc/kest": the routine's round trip and
// the start-up reconcile of the file.
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "src/main/secret/ProductSecret.h"
#include "tests/support/test_board.h"

namespace {

std::string Scramble(const std::string& secret) {
    char out[kSecretFileSize] = {};
    return secret_scramble(out, secret.c_str());
}

std::string Unscramble(const std::string& scrambled, int* rc = nullptr) {
    char out[kSecretFileSize * 2] = {};
    int r = secret_unscramble(scrambled.c_str(), out);
    if (rc) *rc = r;
    return out;
}

TEST(SecretScramble, RoundTripsAndKeepsTheShape) {
    std::string printable;
    for (int c = 33; c <= 94; ++c) printable += static_cast<char>(c);  // 62 characters
    const std::string secrets[] = {"s3Vq8ZpL1wYd6NcR0tHe", "a", "~~~~", "!!!!", printable,
                                   "with blank", "tab\there"};
    for (const std::string& secret : secrets) {
        const std::string s = Scramble(secret);
        ASSERT_EQ(secret.size() + 1, s.size()) << secret;
        const char step = s.back();
        EXPECT_GE(step, '1');
        EXPECT_LE(step, '9');
        for (size_t i = 0; i < secret.size(); ++i) {
            unsigned char in = static_cast<unsigned char>(secret[i]);
            unsigned char out = static_cast<unsigned char>(s[i]);
            if (in < 33 || in > 126) {
                EXPECT_EQ(in, out) << "copied unchanged";
            } else {
                EXPECT_TRUE(out >= 33 && out <= 126);
            }
        }
        int rc = 1;
        EXPECT_EQ(secret, Unscramble(s, &rc));
        EXPECT_EQ(0, rc);
    }
}

TEST(SecretScramble, ScrambleMovesCharactersByTheRunningOffset) {
    // N = 2: the offset starts at 14 and grows by step + 3. With step 1
    // ('1'): 'A' + 14 = 'O'; '~' + 18 wraps to '2'.
    int rc = 1;
    EXPECT_EQ("A~", Unscramble("O21", &rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ("A~", Unscramble(Scramble("A~")));
}

TEST(SecretScramble, RefusesWhatItCannotRead) {
    int rc = 0;
    Unscramble("", &rc);
    EXPECT_EQ(-1, rc);
    for (const char* bad : {"abc0", "abcx", "abc:"}) {
        Unscramble(bad, &rc);
        EXPECT_EQ(-1, rc) << bad;
    }
    EXPECT_EQ("", Scramble(std::string(kSecretMaxLength + 1, 'x')));
    EXPECT_EQ(kSecretMaxLength + 1, Scramble(std::string(kSecretMaxLength, 'x')).size());
}

TEST(SecretScramble, WritesDrawDifferentSteps) {
    std::set<std::string> seen;
    for (int i = 0; i < 200 && seen.size() < 2; ++i) {
        const std::string s = Scramble("s3Vq8ZpL1wYd6NcR0tHe");
        EXPECT_EQ("s3Vq8ZpL1wYd6NcR0tHe", Unscramble(s));
        seen.insert(s);
    }
    EXPECT_EQ(2u, seen.size());
}

std::string ReadKest() { return TestSupport::ReadBoardFile(kSecretFilePath); }

mode_t KestMode() {
    struct stat st = {};
    ::stat(TestSupport::BoardFile(kSecretFilePath).c_str(), &st);
    return st.st_mode & 07777;
}

TEST(SecretFile, ReconcileWritesKeepsAndRewrites) {
    const std::string secret = "s3Vq8ZpL1wYd6NcR0tHe";
    ::unlink(TestSupport::BoardFile(kSecretFilePath).c_str());
    char back[kSecretFileSize] = {};
    EXPECT_EQ(-1, secret_file_read(back));

    // Missing: written, 64 bytes, zero padded, owner only.
    EXPECT_EQ(kSecretFileWritten, secret_file_reconcile(secret.c_str()));
    const std::string first = ReadKest();
    ASSERT_EQ(kSecretFileSize, first.size());
    EXPECT_EQ(secret.size() + 1, std::strlen(first.c_str()));
    EXPECT_EQ(std::string(kSecretFileSize - secret.size() - 1, '\0'), first.substr(secret.size() + 1));
    EXPECT_EQ(0600, KestMode());
    EXPECT_EQ(0, secret_file_read(back));
    EXPECT_EQ(secret, back);

    // The current secret's scramble is left byte for byte.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(kSecretFileKept, secret_file_reconcile(secret.c_str()));
    EXPECT_EQ(first, ReadKest());

    // Another secret, an empty file, a word too long, or a file that is no
    // scramble: rewritten, and readable as the secret afterwards.
    const std::string others[] = {Scramble("another secret"), "", std::string(70, 'x'),
                                  "   \n\t", "abc0"};
    for (const std::string& content : others) {
        TestSupport::WriteBoardFile(kSecretFilePath, content);
        ::chmod(TestSupport::BoardFile(kSecretFilePath).c_str(), 0644);
        EXPECT_EQ(kSecretFileWritten, secret_file_reconcile(secret.c_str()));
        EXPECT_EQ(0600, KestMode());
        EXPECT_EQ(0, secret_file_read(back));
        EXPECT_EQ(secret, back);
    }

    // Leading white space before the word is allowed by the reader.
    TestSupport::WriteBoardFile(kSecretFilePath, "  " + Scramble(secret) + "\n");
    EXPECT_EQ(kSecretFileKept, secret_file_reconcile(secret.c_str()));

    EXPECT_EQ(kSecretFileBadSecret, secret_file_reconcile(""));
    EXPECT_EQ(kSecretFileBadSecret, secret_file_reconcile(std::string(63, 'x').c_str()));
    // The file's word would end at the blank: such a secret is never written.
    TestSupport::WriteBoardFile(kSecretFilePath, Scramble(secret));
    EXPECT_EQ(kSecretFileBadSecret, secret_file_reconcile("ab cd"));
    EXPECT_EQ(kSecretFileBadSecret, secret_file_reconcile("ab\tcd"));
    EXPECT_EQ(0, secret_file_read(back));
    EXPECT_EQ(secret, back);
}

}  // namespace
