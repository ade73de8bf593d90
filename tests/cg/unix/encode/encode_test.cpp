// URL percent-encoding and base64 of the runtime library.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "src/cg/unix/cg_encode.h"

namespace {

std::string EncodeUrl(const std::string& text) {
    int n = cg_url_encode(text.c_str(), nullptr);
    std::string out(static_cast<size_t>(n) + 1, '#');
    EXPECT_EQ(cg_url_encode(text.c_str(), &out[0]), n);
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
    out.resize(static_cast<size_t>(n));
    return out;
}

// The reverse of the encoding, as a form decoder reads it.
std::string DecodeForm(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
                   std::isxdigit(text[i + 2])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(EncodeUrl, ReservedBlankPercentAndControlBytes) {
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"a b/c", "a+b%2Fc"},
        {"100%", "100%25"},
        {"k=v&x=y", "k%3Dv%26x%3Dy"},
        {":/?#[]@!$&'()*+,;=", "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
        {"line\r\nend\x7f", "line%0D%0Aend%7F"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeUrl(c.text), c.encoded) << c.text;
    EXPECT_EQ(cg_url_encode("a b/c", nullptr), 7);
    EXPECT_EQ(cg_url_encode(nullptr, nullptr), -1);
}

TEST(EncodeUrl, EveryByteDecodesBackToItself) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    std::string encoded = EncodeUrl(all);
    for (char c : encoded) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("%+-._~\"<>\\^_`{|}", c))
            << int(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(DecodeForm(encoded), all);
}

TEST(EncodeBase64, PaddingLengthsAndNullOutput) {
    char out[16];
    std::memset(out, '#', sizeof(out));
    EXPECT_EQ(cg_base64_encode("abc", 3, out), 4);
    EXPECT_EQ(std::string(out, 4), "YWJj");
    EXPECT_EQ(out[4], '#');  // no terminator
    EXPECT_EQ(cg_base64_encode("ab", 2, out), 4);
    EXPECT_EQ(std::string(out, 4), "YWI=");
    EXPECT_EQ(cg_base64_encode("a", 1, out), 4);
    EXPECT_EQ(std::string(out, 4), "YQ==");
    EXPECT_EQ(cg_base64_encode("abcd", 4, nullptr), 8);
    EXPECT_EQ(cg_base64_encode(nullptr, 4, out), -1);

    EXPECT_EQ(cg_base64_encode_string("user:pass", out), 12);
    EXPECT_STREQ(out, "dXNlcjpwYXNz");
    EXPECT_EQ(cg_base64_encode_string("", out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(cg_base64_encode_string(nullptr, out), -1);
}

}  // namespace
