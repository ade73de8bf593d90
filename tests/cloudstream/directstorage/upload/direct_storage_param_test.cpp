// The parameters the cloud hands the direct uploader, the object keys built
// from them, and the 128-byte scrambling of the bodies.
#include "cloudstream/directstorage/upload/DirectStorageParam.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cloudstream/directstorage/upload/ObsOssS3Upload.h"
#include "tests/support/test_board.h"

namespace {

struct tm ParamLocal() {
    struct tm t {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 4;
    t.tm_hour = 8;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

std::string ParamSession(const std::string& path0, const std::string& extra = "") {
    return R"({"interfaceVersion":1,"bucketName":"pelux-bucket","storageProviderType":"ModeS3AWS",)"
           R"("uploadUrl":"https://s3.eu-west-1.amazonaws.com","mapUseApp":{"0":{"valid":true,"path":)" +
           path0 + R"(,"encodeType":{"type":"XOR","keyLength":8}},"1":{"valid":false}})" + extra + "}";
}

TEST(DirectStorageParamTest, SessionParametersAndCredentials) {
    struct Row {
        const char* name;
        const char* key;
        std::string extra;
        bool allowHttp;
        const char* endpoint;
        const char* scheme;
        StorageSigner signer;
    } rows[] = {
        {"https cut 8", "SESSION", R"(,"protocal":"Https")", false, "s3.eu-west-1.amazonaws.com", "https://",
         StorageSigner::kAwsV4},
        {"http refused", "SESSION", R"(,"protocal":"Http")", false, "s3.eu-west-1.amazonaws.com", "https://",
         StorageSigner::kAwsV4},
        {"http allowed", "SESSION", R"(,"protocal":"Http")", true, "s3.eu-west-1.amazonaws.com", "http://",
         StorageSigner::kAwsV4},
        {"http outside a session key", "OTHER", R"(,"protocal":"Http")", true, "s3.eu-west-1.amazonaws.com",
         "https://", StorageSigner::kAwsV4},
        {"v2 signer", "SESSION_1", R"(,"signType":"S3SignerTypeV2")", false, "s3.eu-west-1.amazonaws.com",
         "https://", StorageSigner::kAwsV2},
        {"other sign type", "SESSION_1", R"(,"signType":"S3SignerTypeV9")", false, "s3.eu-west-1.amazonaws.com",
         "https://", StorageSigner::kAwsV4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DirectStorageParam p;
        EXPECT_TRUE(p.Apply(1, r.key, ParamSession(R"(["a"])", r.extra).c_str(), r.allowHttp));
        EXPECT_EQ(r.endpoint, p.endpoint);
        EXPECT_EQ(r.scheme, p.scheme);
        EXPECT_EQ(r.signer, p.signer);
        EXPECT_EQ(StorageSigner::kOssObs, p.SignerOf(1));
        EXPECT_EQ("s3", p.tag);
        EXPECT_EQ("x-amz-security-token", p.tokenHeader);
        EXPECT_EQ("pelux-bucket", p.bucket);
        EXPECT_TRUE(p.target[0].valid);
        EXPECT_FALSE(p.target[1].valid);
        EXPECT_EQ(8, p.target[0].keyLength);
        EXPECT_EQ("XOR", p.target[0].encodeType);
    }
    DirectStorageParam p;
    p.Apply(1, "SESSION", R"({"uploadUrl":"http://obs.example.com:8443"})", false);
    EXPECT_EQ("obs.example.com:8443", p.endpoint);
    p.Apply(1, "SESSION", R"({"uploadUrl":"cos.example.com"})", false);
    EXPECT_EQ("cos.example.com", p.endpoint);
    // Another interface version forgets the session text.
    p.Apply(1, "SESSION", ParamSession(R"(["a"])").c_str(), false);
    EXPECT_FALSE(p.sessionText.empty());
    p.Apply(1, "SESSION", R"({"interfaceVersion":2})", false);
    EXPECT_TRUE(p.sessionText.empty());

    // Credentials count only with validData true.
    EXPECT_FALSE(p.Apply(2, "auth", R"({"validData":false,"ak":"A1","sk":"S1","token":"T1","checkTime":5})", false));
    EXPECT_FALSE(p.Apply(2, "auth", R"({"ak":"A1"})", false));
    EXPECT_FALSE(p.Apply(2, "auth", "not json", false));
    EXPECT_EQ("", p.ak);
    EXPECT_EQ(0, p.checkTime);
    EXPECT_TRUE(p.Apply(2, "auth",
                        R"({"validData":true,"ak":"A1","sk":"S1","token":"T1","checkTime":1797271200000,)"
                        R"("region":"eu-west-1"})",
                        false));
    EXPECT_EQ("A1", p.ak);
    EXPECT_EQ("S1", p.sk);
    EXPECT_EQ("T1", p.token);
    EXPECT_EQ(1797271200000, p.checkTime);
    EXPECT_EQ("eu-west-1", p.region);
    EXPECT_TRUE(p.Apply(3, "dvrDays", "7", false));
    EXPECT_TRUE(p.Apply(3, "did", "dev-1", false));
    EXPECT_FALSE(p.Apply(3, "other", "x", false));
    EXPECT_EQ(7, p.dvrDays);
    EXPECT_EQ("dev-1", p.did);
    p.caFile = "/etc/ca.pem";
    p.Clear();
    EXPECT_EQ("", p.sk);
    EXPECT_EQ("", p.sessionText);
    EXPECT_EQ("/etc/ca.pem", p.caFile);
}

TEST(DirectStorageParamTest, ObjectKeysFromTheTemplate) {
    struct Row {
        const char* name;
        std::string path;
        const char* did;
        bool ok;
        const char* key;      // or the failure's log text
    } rows[] = {
        {"days, device, date, time", R"(["{@Day}","/","{@DeviceId}","/","{@DateTime}","/","{@FileName}"])", "dev-1",
         true, "3/dev-1/20261204/080509.tmp"},
        {"empty device drops its slash", R"(["{@Day}","/","{@DeviceId}","/","{@DateTime}","/","{@FileName}"])", "",
         true, "3/20261204/080509.tmp"},
        {"no date", R"(["{@Day}","/","{@FileName}"])", "dev-1", false, "{@DateTime} is NULL"},
        {"no file name", R"(["{@Day}","/","{@DateTime}"])", "dev-1", false, "{@FileName} is NULL"},
        {"leading slash", R"(["/","{@DateTime}","/","{@FileName}"])", "dev-1", false, "object key refused"},
        {"dot-dot", R"(["..","/","{@DateTime}","/","{@FileName}"])", "dev-1", false, "object key refused"},
        {"question mark", R"(["a?b/","{@DateTime}","/","{@FileName}"])", "dev-1", false, "object key refused"},
        {"hash", R"(["a#b/","{@DateTime}","/","{@FileName}"])", "dev-1", false, "object key refused"},
        {"line break", R"(["a\r\nb/","{@DateTime}","/","{@FileName}"])", "dev-1", false, "object key refused"},
        {"device id with dot-dot", R"(["{@DeviceId}","/","{@DateTime}","/","{@FileName}"])", "..", false,
         "object key refused"},
        {"dots inside a name", R"(["a..b/","{@DateTime}","/","{@FileName}"])", "dev-1", true,
         "a..b/20261204/080509.tmp"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DirectStorageParam p;
        p.Apply(1, "SESSION", ParamSession(r.path).c_str(), false);
        p.dvrDays = 3;
        p.did = r.did;
        const DirectStorageKeyResult k = DirectStorageBuildKey(p, 0, ParamLocal());
        EXPECT_EQ(r.ok, k.ok);
        if (r.ok) {
            EXPECT_EQ(r.key, k.key);
        } else {
            ASSERT_NE(nullptr, k.failure);
            EXPECT_STREQ(r.key, k.failure);
        }
    }
    // Target 1 is not valid: its prefix is empty, so it has no date.
    DirectStorageParam p;
    p.Apply(1, "SESSION", ParamSession(R"(["{@DateTime}","/","{@FileName}"])").c_str(), false);
    EXPECT_FALSE(DirectStorageBuildKey(p, 1, ParamLocal()).ok);
    EXPECT_STREQ("m_type_1_value is NULL", DirectStorageBuildKey(DirectStorageParam{}, 0, ParamLocal()).failure);
}

TEST(DirectStorageParamTest, BucketAndEndpointMustBeHostNames) {
    const std::string longLabel(64, 'a');
    struct Row {
        std::string host;
        bool withPort;
        bool ok;
    } rows[] = {
        {"pelux-bucket", false, true},       {"s3.eu-west-1.amazonaws.com", true, true},
        {"127.0.0.1:8443", true, true},      {"a/b", false, false},
        {"evil.com/x?", true, false},        {"host:0", true, false},
        {"host:65536", true, false},         {"host:443", false, false},
        {"-bad", false, false},              {"bad-.com", false, false},
        {"", false, false},                  {"a..b", false, false},
        {"user@host", true, false},          {longLabel, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.host);
        EXPECT_EQ(r.ok, DirectStorageHostOk(r.host, r.withPort));
    }
}

// The scrambler's inverse, as the storage side would undo it.
void ParamDescramble(std::string& data, const std::string& key) {
    size_t pos = 0;
    for (size_t b = 0; b + kDirectScrambleBlock <= data.size(); b += kDirectScrambleBlock) {
        int c = key[pos] & 0x7F;
        if (c == 0) c = 1;
        data[b + c] = static_cast<char>(data[b + c] ^ data[b + c - 1]);
        pos = (pos + 1) % key.size();
    }
}

std::string ParamReadAll(const std::string& content, const std::string& key, int requestSize) {
    const std::string path = TestSupport::BoardRoot() + "/scramble.bin";
    FILE* w = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), w);
    std::fclose(w);
    DirectUploadTransfer t;
    t.file = std::fopen(path.c_str(), "rb");
    t.size = static_cast<int64_t>(content.size());
    t.scrambleKey = key;
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(requestSize));
    for (;;) {
        const int n = DirectUploadRead(t, buffer.data(), requestSize);
        EXPECT_GE(n, 0);
        if (n <= 0) break;
        EXPECT_LE(n, requestSize);
        out.append(buffer.data(), static_cast<size_t>(n));
    }
    std::fclose(t.file);
    return out;
}

TEST(DirectStorageParamTest, ScramblingChangesOneByteOfEachWholeBlock) {
    std::string content(300, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 1);
    const std::string key = "A0zK9qLm";  // 'A' = 65, '0' = 48
    const std::string sent = ParamReadAll(content, key, 8192);
    ASSERT_EQ(content.size(), sent.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < content.size(); ++i) {
        if (sent[i] != content[i]) changed.push_back(i);
    }
    ASSERT_EQ(2u, changed.size());
    EXPECT_EQ(65u, changed[0]);
    EXPECT_EQ(128u + 48u, changed[1]);
    EXPECT_EQ(content.substr(256), sent.substr(256)) << "the last 44 bytes stay";
    std::string back = sent;
    ParamDescramble(back, key);
    EXPECT_EQ(content, back);

    // Whatever the client asks for at a time, the same bytes go out.
    std::string big(3 * 8192 + 700, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) ^ (i >> 7));
    const std::string whole = ParamReadAll(big, key, 8192);
    for (int size : {1000, 127, 1, 8191, 20000}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(whole, ParamReadAll(big, key, size));
    }
    back = whole;
    ParamDescramble(back, key);
    EXPECT_EQ(big, back);
    // Without a key the bytes pass as they are.
    EXPECT_EQ(big, ParamReadAll(big, "", 1000));
}

TEST(DirectStorageParamTest, ScrambleKeysAreFreshAndOfTheAlphabet) {
    std::set<std::string> keys;
    for (int i = 0; i < 50; ++i) {
        const std::string k = DirectScrambleKey(16);
        ASSERT_EQ(16u, k.size());
        for (char c : k) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << k;
        keys.insert(k);
    }
    EXPECT_EQ(50u, keys.size());
    EXPECT_EQ("", DirectScrambleKey(0));
}

}  // namespace
