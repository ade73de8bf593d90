// Package decryption's refusals that come before any byte is decrypted.
// (Whole packages are made by openssl in the unpack tests of the program.)
#include <string>

#include <gtest/gtest.h>

#include "src/cg/board/board_root.h"
#include "src/main/PackageDecrypt.h"
#include "tests/support/test_board.h"

namespace {

TEST(DecryptFile, RefusalsInTheirOrder) {
    TestSupport::WriteBoardFile("/tmp/in.pkg", std::string(32, 'x'));
    TestSupport::WriteBoardFile("/tmp/out/.keep", "");
    struct Case {
        const char* method;
        const char* passphrase;
        const char* input;
        const char* output;
        int expected;
    };
    const Case cases[] = {
        {"encode", "pass", "/tmp/in.pkg", "/tmp/out", -2},
        {nullptr, "pass", "/tmp/in.pkg", "/tmp/out", -2},
        {"decrypt", "pass", "/tmp/missing.pkg", "/tmp/out", -3},
        {"decrypt", "pass", nullptr, "/tmp/out", -3},
        // The output directory is checked before any key is derived.
        {"decrypt", "", "/tmp/in.pkg", "/tmp/no/such/dir", -5},
        {"decrypt", "", "/tmp/in.pkg", "/tmp/out", -6},
        // Two blocks that do not decrypt to a padded package.
        {"decrypt", "pass", "/tmp/in.pkg", "/tmp/out", -7},
        {"encrypt", "pass", "/tmp/in.pkg", "/tmp/out", -7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, decrypt_file(c.method, c.passphrase, c.input, c.output))
            << (c.method ? c.method : "null") << " " << (c.input ? c.input : "null") << " "
            << c.output;
    }
}

TEST(DecryptFile, NoSaltNoKey) {
    TestSupport::WriteBoardFile("/tmp/in2.pkg", std::string(16, 'x'));
    TestSupport::WriteBoardFile("/tmp/out2/.keep", "");
    const std::string product = TestSupport::ReadBoardFile("/opt/pelux/product.conf");
    TestSupport::WriteBoardFile("/opt/pelux/product.conf", "product_secret = pass\n");
    Board::ReloadRoot();
    EXPECT_EQ(-6, decrypt_file("decrypt", "pass", "/tmp/in2.pkg", "/tmp/out2"));
    // The board's settings back, salt and all, for the cases after this one.
    TestSupport::WriteBoardFile("/opt/pelux/product.conf", product);
    Board::ReloadRoot();
}

}  // namespace
