// The configuration-file stamp: where it sits, what it covers, and the
// check values of the CRC pair.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "src/common/src/file_stamp.h"
#include "tests/support/test_board.h"

namespace {

const char kStampPath[] = "/etc/conf/stamped.ini";

std::string StampIni(const std::string& stamp = "0000000000000000") {
    return "[COMMON]\nname=camera\nkey=" + stamp + "\n[END]\n";
}

std::string StampField(const std::string& file) {
    size_t pos = file.find('=', file.find("key") + 3) + 1;
    return file.substr(pos, 16);
}

TEST(CryptoStamp, CrcPairMatchesTheCatalogueCheckValues) {
    // "123456789" gives 0x4B37 (CRC-16/MODBUS: 0x8005 reflected, 0xFFFF) and
    // 0x6F91 (CRC-16/MCRF4XX: 0x1021 reflected, 0xFFFF); an odd length puts
    // the middle byte into the second half.
    const std::string even = "123456789123456789";
    EXPECT_EQ(buffer_stamp_value(18, reinterpret_cast<const uint8_t*>(even.data())), 0x4B376F91u);
    const std::string odd = "12345678123456789";
    EXPECT_EQ(buffer_stamp_value(17, reinterpret_cast<const uint8_t*>(odd.data())) & 0xffff, 0x6F91u);
}

TEST(CryptoStamp, WrittenStampPassesAndAnyOtherChangeFails) {
    TestSupport::WriteBoardFile(kStampPath, StampIni());
    EXPECT_EQ(file_stamp_check(kStampPath), 0);
    ASSERT_EQ(file_stamp_write(kStampPath), 1);
    std::string stamped = TestSupport::ReadBoardFile(kStampPath);
    ASSERT_EQ(stamped.size(), 48u);
    EXPECT_EQ(StampField(stamped).substr(8), "00000048");  // the file length
    EXPECT_EQ(file_stamp_check(kStampPath), 1);

    char digits[9];
    ASSERT_EQ(file_stamp_read(kStampPath, digits), 1);
    EXPECT_EQ(std::string(digits), StampField(stamped).substr(0, 8));
    uint32_t value = 0;
    long length = 0;
    ASSERT_EQ(file_stamp_compute(kStampPath, &value, &length), 1);
    EXPECT_EQ(length, 48);
    char hex[9];
    std::snprintf(hex, sizeof(hex), "%08x", value);
    EXPECT_STREQ(hex, digits);

    // Writing twice gives the same text: the stamp does not cover itself.
    ASSERT_EQ(file_stamp_write(kStampPath), 1);
    EXPECT_EQ(TestSupport::ReadBoardFile(kStampPath), stamped);

    std::string changed = stamped;
    changed[10] = 'N';  // "name" -> "Name"
    TestSupport::WriteBoardFile(kStampPath, changed);
    EXPECT_EQ(file_stamp_check(kStampPath), 0);

    // The length digits are not compared.
    changed = stamped;
    changed.replace(changed.find("00000048"), 8, "12345678");
    TestSupport::WriteBoardFile(kStampPath, changed);
    EXPECT_EQ(file_stamp_check(kStampPath), 1);
}

TEST(CryptoStamp, StampCharactersDoNotChangeTheValue) {
    uint32_t a = 0;
    uint32_t b = 0;
    long length = 0;
    TestSupport::WriteBoardFile(kStampPath, StampIni("0000000000000000"));
    ASSERT_EQ(file_stamp_compute(kStampPath, &a, &length), 1);
    TestSupport::WriteBoardFile(kStampPath, StampIni("ffffffff99999999"));
    ASSERT_EQ(file_stamp_compute(kStampPath, &b, &length), 1);
    EXPECT_EQ(a, b);
}

TEST(CryptoStamp, KeyInAnEarlierCommentMovesTheStamp) {
    const std::string file =
        "# the key of this file is below\nregion=0123456789abcdefXX\nkey=0000000000000000\n";
    TestSupport::WriteBoardFile(kStampPath, file);
    ASSERT_EQ(file_stamp_write(kStampPath), 1);
    std::string stamped = TestSupport::ReadBoardFile(kStampPath);
    // The first "=" after the comment's "key" is region's.
    char lengthDigits[9];
    std::snprintf(lengthDigits, sizeof(lengthDigits), "%08d", static_cast<int>(file.size()));
    EXPECT_EQ(stamped.substr(39 + 8, 8), lengthDigits);
    EXPECT_EQ(stamped.substr(stamped.size() - 17), "0000000000000000\n");
    EXPECT_EQ(file_stamp_check(kStampPath), 1);
}

TEST(CryptoStamp, StampNeedsOneMoreByteAndAReadableFile) {
    TestSupport::WriteBoardFile(kStampPath, "key=0000000000000000");
    uint32_t value = 0;
    long length = 0;
    EXPECT_EQ(file_stamp_compute(kStampPath, &value, &length), 0);
    EXPECT_EQ(file_stamp_check(kStampPath), 0);
    EXPECT_EQ(file_stamp_write(kStampPath), 0);
    EXPECT_EQ(TestSupport::ReadBoardFile(kStampPath), "key=0000000000000000");

    TestSupport::WriteBoardFile(kStampPath, "key=0000000000000000\n");
    EXPECT_EQ(file_stamp_write(kStampPath), 1);
    TestSupport::WriteBoardFile(kStampPath, "no marker here=0000000000000000\n");
    EXPECT_EQ(file_stamp_check(kStampPath), 0);
    EXPECT_EQ(file_stamp_check("/etc/conf/missing.ini"), 0);
    char digits[9];
    EXPECT_EQ(file_stamp_read("/etc/conf/missing.ini", digits), 0);
}

}  // namespace
