// The object-storage signers against the services' own rules: botocore
// computes the AWS v4 and v2 Authorization of the device's exact request,
// a separate Python rendering of the OSS/OBS, COS and BOS rules the others;
// the SHA-1 digests against RFC 2202 and FIPS 180-4.
#include "cloudstream/directstorage/upload/StorageSign.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "tests/support/peer_command.h"
#include "tests/support/test_board.h"

namespace {

std::string SignHeader(const std::vector<StorageHeader>& headers, const std::string& name, bool* aws = nullptr,
                       int* count = nullptr) {
    std::string value;
    int n = 0;
    for (const StorageHeader& h : headers) {
        if (h.name == name) {
            value = h.value;
            if (aws) *aws = h.aws;
            ++n;
        }
    }
    if (count) *count = n;
    return value;
}

// What storage_sign_peer.py says for each request (one run for all).
Internal::Json::Value SignPeer(const std::vector<StorageSignInput>& inputs, int64_t t) {
    Internal::Json::Value list(Json::arrayValue);
    for (const StorageSignInput& in : inputs) {
        Internal::Json::Value request;
        request["ak"] = in.ak;
        request["sk"] = in.sk;
        request["token"] = in.token;
        request["bucket"] = in.bucket;
        request["endpoint"] = in.endpoint;
        request["key"] = in.objectKey;
        request["region"] = in.region;
        request["tokenHeader"] = in.tokenHeader;
        request["tag"] = in.tag;
        request["length"] = static_cast<Json::Int64>(in.contentLength);
        request["time"] = static_cast<Json::Int64>(t);
        list.append(request);
    }
    const std::string path = TestSupport::BoardRoot() + "/sign-requests.json";
    FILE* f = std::fopen(path.c_str(), "w");
    const std::string text = JsonToString(list);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const TestSupport::PeerResult r = TestSupport::RunPeer(
        {"/usr/bin/python3", TestSupport::SourceDir() + "/tests/cloudstream/directstorage/upload/storage_sign_peer.py", path});
    EXPECT_EQ(0, r.status) << r.output;
    Internal::Json::Value out;
    EXPECT_TRUE(JsonParseText(r.output, &out)) << r.output;
    return out;
}

TEST(StorageSignTest, HmacSha1AndSha1MatchThePublishedVectors) {
    struct Row {
        std::string key, data, hex;
    } rows[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
                     "\x18\x19"),
         std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.data);
        char hex[41] = {};
        ASSERT_EQ(0, HmacSha1Hex(r.key.data(), r.key.size(), r.data.data(), r.data.size(), hex));
        EXPECT_EQ(r.hex, hex);
        // Cut to the first 12 bytes, as RFC 2202 case 5 does with 96 bits.
        uint8_t cut[12];
        ASSERT_EQ(0, HmacSha1(r.key.data(), r.key.size(), r.data.data(), r.data.size(), cut, sizeof cut));
        char cutHex[25] = {};
        for (int i = 0; i < 12; ++i) std::snprintf(cutHex + 2 * i, 3, "%02x", cut[i]);
        EXPECT_EQ(r.hex.substr(0, 24), cutHex);
    }
    struct Digest {
        const char* text;
        const char* hex;
    } digests[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const Digest& d : digests) {
        SCOPED_TRACE(d.text);
        char hex[41] = {};
        ASSERT_EQ(0, Sha1Hex(d.text, hex));
        EXPECT_STREQ(d.hex, hex);
    }
    EXPECT_EQ(-1, Sha1Hex(nullptr, nullptr));
    for (int fill : {0x00, 0x5a, 0xff}) {
        uint8_t digest[20];
        std::memset(digest, fill, sizeof digest);
        char b64[29] = {};
        ASSERT_EQ(0, Base64Digest20(digest, b64));
        EXPECT_EQ(28u, std::strlen(b64));
        EXPECT_EQ('=', b64[27]);
        EXPECT_NE('=', b64[26]);
    }
}

TEST(StorageSignTest, EachSignerSendsWhatTheServiceComputes) {
    const int64_t t = 1797271200;  // Mon, 14 Dec 2026 18:00:00 GMT
    EXPECT_EQ("Mon, 14 Dec 2026 18:00:00 GMT", StorageHttpDate(t));
    EXPECT_EQ("20261214T180000Z", StorageAmzDate(t));
    struct Row {
        const char* name;
        StorageSigner signer;
        const char* tag;
        const char* tokenHeader;
        const char* token;
        const char* peerField;
    } rows[] = {
        {"aws v4", StorageSigner::kAwsV4, "s3", "x-amz-security-token", "FwoGZXIvYXdzE+/token==", "v4"},
        {"aws v4, no token", StorageSigner::kAwsV4, "s3", "x-amz-security-token", "", "v4"},
        {"aws v2", StorageSigner::kAwsV2, "s3", "x-amz-security-token", "FwoGZXIvYXdzE+/token==", "v2"},
        {"aws v2 for oss", StorageSigner::kAwsV2, "OSS", "x-oss-security-token", "CAIS+oss/token", "v2"},
        {"oss", StorageSigner::kOssObs, "OSS", "x-oss-security-token", "CAIS+oss/token", "oss"},
        {"obs", StorageSigner::kOssObs, "OBS", "x-obs-security-token", "", "oss"},
        {"cos", StorageSigner::kCos, "COS", "x-cos-security-token", "cos token", "cos"},
        {"bos", StorageSigner::kBos, "BOS", "x-bce-security-token", "bce:token/with?odd=chars&more", "bos"},
    };
    std::vector<StorageSignInput> inputs;
    for (const Row& r : rows) {
        StorageSignInput in;
        in.ak = "AKIDEXAMPLE";
        in.sk = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
        in.token = r.token;
        in.bucket = "pelux-bucket";
        in.endpoint = "s3.eu-west-1.amazonaws.com";
        in.objectKey = "3/dev-1/20261214/180000.tmp";
        in.region = "eu-west-1";
        in.tag = r.tag;
        in.tokenHeader = r.tokenHeader;
        in.contentLength = 1440000;
        inputs.push_back(in);
    }
    const Internal::Json::Value answers = SignPeer(inputs, t);
    ASSERT_EQ(inputs.size(), answers.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Row& r = rows[i];
        const StorageSignInput& in = inputs[i];
        SCOPED_TRACE(r.name);
        const std::vector<StorageHeader> headers = StorageSign(r.signer, in, t);
        const Internal::Json::Value& peer = answers[static_cast<Json::ArrayIndex>(i)];
        EXPECT_EQ(peer[r.peerField].asString(), SignHeader(headers, "Authorization"));
        // The token header goes out even when empty.
        int tokens = 0;
        EXPECT_EQ(r.token, SignHeader(headers, r.tokenHeader, nullptr, &tokens));
        EXPECT_EQ(1, tokens);
        EXPECT_EQ("1440000", SignHeader(headers, "Content-Length"));
        int hosts = 0;
        SignHeader(headers, "Host", nullptr, &hosts);
        EXPECT_EQ(0, hosts) << "the client writes Host itself";
        // A changed byte of the secret changes the signature.
        StorageSignInput other = in;
        other.sk[0] ^= 1;
        EXPECT_NE(SignHeader(headers, "Authorization"), SignHeader(StorageSign(r.signer, other, t), "Authorization"));
        if (r.signer == StorageSigner::kAwsV4 || r.signer == StorageSigner::kAwsV2) {
            bool aws = false;
            EXPECT_EQ(peer["date"].asString(), SignHeader(headers, "date", &aws));
            EXPECT_TRUE(aws) << "written without a blank after the colon";
        }
        if (r.signer == StorageSigner::kCos) {
            EXPECT_NE(std::string::npos,
                      SignHeader(headers, "Authorization").find("q-sign-time=1797271200;1797274800&"));
        }
    }
    EXPECT_TRUE(StorageSign(StorageSigner::kNone, StorageSignInput{}, t).empty());
}

}  // namespace
