#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/common/src/qrcode_text.h"

namespace {

class QrCollectorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(1, QrcodeCollector::Create(&c_)); }
    void TearDown() override { QrcodeCollector::Destroy(c_); }
    int Add(const char* text) { return QrcodeCollector::AddPart(c_, text); }
    std::string Code() {
        std::string out = "(none)";
        return QrcodeCollector::GetCode(c_, &out) == 1 ? out : "(none)";
    }
    QrcodeCollector* c_ = nullptr;
};

// The first QR part carries the header lines and a last line that moves to
// the end; the second a key line, the body and, when it is one digit, a last
// line that goes after it.
const char kPart1[] = "1KEY\nuser\nLOC";
const char kPart2[] = "2ABCD\nssid\npass\n5";

TEST_F(QrCollectorTest, PairOneTwoInEitherOrder) {
    EXPECT_EQ(1, Add(kPart2));
    EXPECT_EQ("(none)", Code()) << "one part alone is not a code";
    EXPECT_EQ(1, Add(kPart1));
    EXPECT_EQ("KEY\nuser\nssid\npass\nLOC\n5", Code());

    // A last line of two characters is not carried to the end: it stays
    // in the body.
    QrcodeCollector::Reset(c_);
    Add(kPart1);
    Add("2ABCD\nssid\npass\n55");
    EXPECT_EQ("KEY\nuser\nssid\npass\n55\nLOC", Code());
    QrcodeCollector::Reset(c_);
    Add(kPart1);
    Add("2ABCD\nssid\npass\nx5");
    EXPECT_EQ("KEY\nuser\nssid\npass\nx5\nLOC", Code()) << "the second character must be a digit";
}

TEST_F(QrCollectorTest, LaterPartReplacesAndSingleCodeWins) {
    Add("1OLD\nold\nOLDLOC");
    Add(kPart1);
    Add(kPart2);
    EXPECT_EQ("KEY\nuser\nssid\npass\nLOC\n5", Code()) << "only the later first part is kept";

    QrcodeCollector::Reset(c_);
    Add(kPart1);
    Add("Xfull\ncode");
    EXPECT_EQ("Xfull\ncode", Code()) << "a text not starting with a digit is a code at once";
    Add(kPart2);
    EXPECT_EQ("Xfull\ncode", Code());
    EXPECT_EQ(1, QrcodeCollector::Reset(c_));
    EXPECT_EQ("(none)", Code());
}

TEST_F(QrCollectorTest, PairThreeFourWhenTwoIsMissing) {
    Add(kPart1);
    Add("3HDR\nbody3-");
    EXPECT_EQ("(none)", Code());
    Add("4HDR\nbody4");
    EXPECT_EQ("HDR\nbody3-body4", Code());
}

TEST_F(QrCollectorTest, PartsTooShortGiveNothingAndStay) {
    const char* pairs[][2] = {
        {"1no-newline", kPart2},  // the first without a line break
        {kPart1, "2no-newline"},  // the second without a line break
        {kPart1, "2K\n5"},        // the second's last line overlaps its key line
        {"3no-newline", "4HDR\nbody"},
        {"3LONGHEADER\nbody", "4short"},  // the fourth shorter than the third's header
        {"3", "4"},
    };
    for (const auto& p : pairs) {
        QrcodeCollector::Reset(c_);
        Add(p[0]);
        Add(p[1]);
        EXPECT_EQ("(none)", Code()) << p[0] << " + " << p[1];
    }
    // The parts wait: a good replacement completes the pair.
    Add("4HDR\nb4");
    Add("3HDR\nb3");
    EXPECT_EQ("HDR\nb3b4", Code());
}

TEST_F(QrCollectorTest, RefusedArguments) {
    EXPECT_EQ(0, Add(nullptr));
    EXPECT_EQ(0, Add(""));
    EXPECT_EQ(0, QrcodeCollector::AddPart(nullptr, "x"));
    EXPECT_EQ(0, QrcodeCollector::GetCode(nullptr, nullptr));
    EXPECT_EQ(0, QrcodeCollector::Create(nullptr));
    QrcodeCollector::Destroy(nullptr);
}

TEST(QrcodeDescrambleTest, Vectors) {
    struct Case {
        std::string text, value;
    } cases[] = {
        {"bcd!", "YZ["},                  // plain branch: shift 9, key '!' keeps it
        {"!\"!", "z{"},                   // wrap branch, one place past a plain rotation
        {"~~~~", "uuv"},                  // key '~' grows the shift past 94
        {"AAAAAAAAAA!", "::::::::::"},    // shift 100 from the start
        {"a b\xc3\xa9!", "H I\xc3\xa9"},  // blank and UTF-8 bytes carried unchanged
        {"bb ", "^_"},                    // a key below '!' shrinks the shift
        {"x", ""},                        // the key alone
    };
    for (const auto& c : cases) {
        std::string out = "old";
        EXPECT_EQ(0, QrcodeDescramble(c.text, &out)) << c.text;
        EXPECT_EQ(c.value, out) << c.text;
    }
    std::string out = "old";
    EXPECT_EQ(-1, QrcodeDescramble("", &out));
    EXPECT_EQ("old", out);
}

TEST(QrcodeDescrambleTest, WrapBranchNeverGivesTilde) {
    // For shifts below 94 two inputs meet in one output and '~' is never
    // produced: the phone application relies on exactly this mapping.
    std::string seen(128, '\0');
    for (int c = 33; c <= 126; ++c) {
        std::string text = {static_cast<char>(c), 'x', 'x', 'x', '!'};  // shift 16, step 0
        std::string out;
        QrcodeDescramble(text, &out);
        seen[static_cast<unsigned char>(out[0])]++;
    }
    EXPECT_EQ(0, seen['~']);
    EXPECT_EQ(2, seen['n']) << "110 comes from both 126 and 33";
}

TEST(ParseQrcodeTextTest, FiveFieldsFillOneToFive) {
    std::string f[9] = {"", "k1", "k2", "k3", "k4", "k5", "keep6", "old7", "keep8"};
    EXPECT_EQ(1, ParseQrcodeText("pk\nuser\nbcd!\nssid\n!\"!", &f[1], &f[2], &f[3], &f[4], &f[5],
                                 &f[6], &f[7], &f[8]));
    EXPECT_EQ("pk", f[1]);
    EXPECT_EQ("user", f[2]);
    EXPECT_EQ("YZ[", f[3]);
    EXPECT_EQ("ssid", f[4]);
    EXPECT_EQ("z{", f[5]);
    EXPECT_EQ("keep6", f[6]);
    EXPECT_EQ("", f[7]) << "field 7 is always assigned";
    EXPECT_EQ("keep8", f[8]);
}

TEST(ParseQrcodeTextTest, AllFieldsEmptyScrambledAndMissingOutputs) {
    std::string f[9];
    EXPECT_EQ(1, ParseQrcodeText("a\nb\nbcd!\nd\nx\nf\n255\nukey\nextra", &f[1], &f[2], &f[3],
                                 &f[4], &f[5], &f[6], &f[7], &f[8]));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "YZ[", "d", "", "f", "255", "ukey"}),
              std::vector<std::string>(f + 1, f + 9));

    // Empty scrambled fields leave their outputs; a field 8 output may be absent.
    std::string g[8] = {"", "", "", "old3", "", "old5", "", ""};
    EXPECT_EQ(1, ParseQrcodeText("a\nb\n\nd\n\nf\nm\nu", &g[1], &g[2], &g[3], &g[4], &g[5], &g[6],
                                 &g[7], nullptr));
    EXPECT_EQ("old3", g[3]);
    EXPECT_EQ("old5", g[5]);
    EXPECT_EQ("f", g[6]);
    EXPECT_EQ("m", g[7]);

    EXPECT_EQ(0, ParseQrcodeText("a", &g[1], &g[2], nullptr, &g[4], &g[5], &g[6], &g[7], nullptr));
    EXPECT_EQ(0,
              ParseQrcodeText(nullptr, &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &g[7], nullptr));
}

TEST(SplitQrcodeLinesTest, FirstThreeLines) {
    std::string a = "oldA", b = "oldB", c = "oldC";
    EXPECT_EQ(0, SplitQrcodeLines("one\ntwo\nthree\nfour", &a, &b, &c));
    EXPECT_EQ("one", a);
    EXPECT_EQ("two", b);
    EXPECT_EQ("three", c);

    a = "oldA", b = "oldB", c = "oldC";
    EXPECT_EQ(0, SplitQrcodeLines("only", &a, &b, &c));
    EXPECT_EQ("only", a);
    EXPECT_EQ("oldB", b);
    EXPECT_EQ("", c);

    a = "oldA", b = "oldB", c = "oldC";
    EXPECT_EQ(0, SplitQrcodeLines("one\n\nthree", &a, &b, &c));
    EXPECT_EQ("oldB", b) << "an empty second line leaves the second output";
    EXPECT_EQ("three", c);
    EXPECT_EQ(-1, SplitQrcodeLines(nullptr, &a, &b, &c));
}

}  // namespace
