#include "cloudstream/directstorage/upload/StorageSign.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bases/common/crypto_wrappers.h"
#include "bases/httpc/include/Httpc.h"
#include "src/cg/unix/cg_encode.h"

int HmacSha1(const void* key, size_t keyLen, const void* data, size_t length, uint8_t* out, size_t outLen) {
    if (!key || !data || !out || outLen == 0) return -1;
    uint8_t digest[20];
    if (Crypto::Core::HmacSha1(key, keyLen, data, length, digest) != 0) return -1;
    std::memcpy(out, digest, std::min<size_t>(outLen, sizeof digest));
    Crypto::Core::SecureZero(digest, sizeof digest);
    return 0;
}

int HmacSha1Hex(const void* key, size_t keyLen, const void* data, size_t length, char out[41]) {
    uint8_t digest[20];
    if (!out || HmacSha1(key, keyLen, data, length, digest, sizeof digest) != 0) return -1;
    Crypto::Core::HexLower(digest, sizeof digest, out);
    return 0;
}

int Sha1Hex(const char* text, char out[41]) {
    uint8_t digest[20];
    if (!text || !out || Crypto::Core::Sha1(text, std::strlen(text), digest) != 0) return -1;
    Crypto::Core::HexLower(digest, sizeof digest, out);
    return 0;
}

int Base64Digest20(const uint8_t digest[20], char out[29]) {
    if (!digest || !out) return -1;
    int length = 29;
    return Crypto::Core::Base64Encode(false, digest, 20, out, &length) == 0 && length == 28 ? 0 : -1;
}

namespace {

struct StorageSignTime {
    int year, month, day, hour, minute, second, weekday;
};

StorageSignTime StorageSignUtc(int64_t utcSeconds) {
    const time_t t = static_cast<time_t>(utcSeconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

std::string StorageSignHexSha256(const std::string& text) {
    Crypto::Sha256Context ctx;
    uint8_t digest[32];
    Crypto::Sha256_Init(&ctx);
    Crypto::Sha256_Update(&ctx, text.data(), text.size());
    Crypto::Sha256_Final(digest, &ctx);
    char hex[65];
    Crypto::Core::HexLower(digest, sizeof digest, hex);
    return hex;
}

std::string StorageSignHmac256(const std::string& key, const std::string& data) {
    uint8_t digest[32];
    Crypto::HmacSha256(data.data(), static_cast<int>(data.size()), key.data(), static_cast<int>(key.size()),
                       digest);
    std::string out(reinterpret_cast<const char*>(digest), sizeof digest);
    Crypto::Core::SecureZero(digest, sizeof digest);
    return out;
}

std::string StorageSignHex(const std::string& bytes) {
    std::string hex(bytes.size() * 2 + 1, '\0');
    Crypto::Core::HexLower(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &hex[0]);
    hex.resize(bytes.size() * 2);
    return hex;
}

// Base64 of HMAC-SHA1(sk, text): the OSS/OBS and AWS v2 signature.
std::string StorageSignSha1B64(const std::string& sk, const std::string& text) {
    uint8_t digest[20];
    char b64[29] = {};
    if (HmacSha1(sk.data(), sk.size(), text.data(), text.size(), digest, sizeof digest) != 0 ||
        Base64Digest20(digest, b64) != 0) {
        return "";
    }
    return b64;
}

std::string StorageSignLength(const StorageSignInput& in) { return std::to_string(std::max<int64_t>(0, in.contentLength)); }

const char* const kStorageOctet = "application/octet-stream";

std::vector<StorageHeader> StorageSignOss(const StorageSignInput& in, int64_t now) {
    const std::string date = StorageHttpDate(now);
    const std::string toSign = std::string("PUT\n\n") + kStorageOctet + "\n" + date + "\n" + in.tokenHeader + ":" +
                               in.token + "\n/" + in.bucket + "/" + in.objectKey;
    return {{"Date", date},
            {"Content-Type", kStorageOctet},
            {in.tokenHeader, in.token},
            {"Authorization", in.tag + " " + in.ak + ":" + StorageSignSha1B64(in.sk, toSign)},
            {"Content-Length", StorageSignLength(in)}};
}

std::vector<StorageHeader> StorageSignAwsV2(const StorageSignInput& in, int64_t now) {
    const std::string date = StorageHttpDate(now);
    const std::string toSign = std::string("PUT\n\n") + kStorageOctet + "\n" + date + "\n" + in.tokenHeader + ":" +
                               in.token + "\n/" + in.bucket + "/" + in.objectKey;
    return {{"date", date, true},
            {"Authorization", "AWS " + in.ak + ":" + StorageSignSha1B64(in.sk, toSign)},
            {"Content-Type", kStorageOctet},
            {"Content-Length", StorageSignLength(in)},
            {in.tokenHeader, in.token}};
}

std::vector<StorageHeader> StorageSignAwsV4(const StorageSignInput& in, int64_t now) {
    const std::string date = StorageHttpDate(now);
    const std::string amzDate = StorageAmzDate(now);
    const std::string day = amzDate.substr(0, 8);
    const char* const signedHeaders = "date;host;x-amz-content-sha256;x-amz-date;x-amz-security-token";
    const std::string canonical = "PUT\n/" + in.objectKey + "\n\ndate:" + date + "\nhost:" + in.bucket + "." +
                                  in.endpoint + "\nx-amz-content-sha256:UNSIGNED-PAYLOAD\nx-amz-date:" + amzDate +
                                  "\nx-amz-security-token:" + in.token + "\n\n" + signedHeaders +
                                  "\nUNSIGNED-PAYLOAD";
    const std::string scope = day + "/" + in.region + "/" + in.tag + "/aws4_request";
    const std::string toSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + StorageSignHexSha256(canonical);
    std::string key = StorageSignHmac256("AWS4" + in.sk, day);
    key = StorageSignHmac256(key, in.region);
    key = StorageSignHmac256(key, in.tag);
    key = StorageSignHmac256(key, "aws4_request");
    const std::string signature = StorageSignHex(StorageSignHmac256(key, toSign));
    Crypto::Core::SecureZero(&key[0], key.size());
    return {{"date", date, true},
            {"Authorization", "AWS4-HMAC-SHA256 Credential=" + in.ak + "/" + scope + ",SignedHeaders=" +
                                  signedHeaders + ",Signature=" + signature},
            {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"},
            {"x-amz-date", amzDate},
            {"Content-Type", kStorageOctet},
            {"Content-Length", StorageSignLength(in)},
            {in.tokenHeader, in.token}};
}

std::vector<StorageHeader> StorageSignCos(const StorageSignInput& in, int64_t now) {
    const std::string keyTime = std::to_string(now) + ";" + std::to_string(now + 3600);
    char signKey[41] = {};
    char httpHash[41] = {};
    char signature[41] = {};
    const std::string httpString = "put\n/" + in.objectKey + "\n\n\n";
    HmacSha1Hex(in.sk.data(), in.sk.size(), keyTime.data(), keyTime.size(), signKey);
    Sha1Hex(httpString.c_str(), httpHash);
    const std::string toSign = "sha1\n" + keyTime + "\n" + httpHash + "\n";
    HmacSha1Hex(signKey, 40, toSign.data(), toSign.size(), signature);
    Crypto::Core::SecureZero(signKey, sizeof signKey);
    return {{in.tokenHeader, in.token},
            {"Content-Length", StorageSignLength(in)},
            {"Authorization", "q-sign-algorithm=sha1&q-ak=" + in.ak + "&q-sign-time=" + keyTime +
                                  "&q-key-time=" + keyTime + "&q-header-list=&q-url-param-list=&q-signature=" +
                                  signature}};
}

std::string StorageSignUrlEncode(const std::string& text) {
    const int length = cg_url_encode(text.c_str(), nullptr);
    if (length < 0) return "";
    std::string out(static_cast<size_t>(length) + 1, '\0');
    cg_url_encode(text.c_str(), &out[0]);
    out.resize(static_cast<size_t>(length));
    return out;
}

std::vector<StorageHeader> StorageSignBos(const StorageSignInput& in, int64_t now) {
    const StorageSignTime t = StorageSignUtc(now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    // Already in byte order of their names.
    std::vector<StorageHeader> sorted = {{"Content-Length", StorageSignLength(in)},
                                         {"Content-Type", kStorageOctet},
                                         {"Host", in.bucket + "." + in.endpoint},
                                         {"x-bce-date", stamp},
                                         {"x-bce-security-token", in.token}};
    const std::string prefix = "bce-auth-v1/" + in.ak + "/" + stamp + "/1800";
    std::vector<std::pair<std::string, std::string>> canonical;
    for (const StorageHeader& h : sorted) {
        std::string lower = h.name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        canonical.emplace_back(lower, StorageSignUrlEncode(h.value));
    }
    std::sort(canonical.begin(), canonical.end());
    std::string headers, names;
    for (const auto& line : canonical) {
        if (!headers.empty()) {
            headers += "\n";
            names += ";";
        }
        headers += line.first + ":" + line.second;
        names += line.first;
    }
    const std::string request = "PUT\n/" + in.objectKey + "\n\n" + headers;
    std::string signingKey = StorageSignHex(StorageSignHmac256(in.sk, prefix));
    const std::string signature = StorageSignHex(StorageSignHmac256(signingKey, request));
    Crypto::Core::SecureZero(&signingKey[0], signingKey.size());
    std::vector<StorageHeader> out = {{"Authorization", prefix + "/" + names + "/" + signature}};
    for (const StorageHeader& h : sorted) {
        // The client sends Host itself: a second Host line is refused by servers.
        if (h.name != "Host") out.push_back(h);
    }
    return out;
}

}  // namespace

std::string StorageHttpDate(int64_t utcSeconds) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const StorageSignTime t = StorageSignUtc(utcSeconds);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.weekday % 7], t.day,
                  kMonths[(t.month + 11) % 12], t.year, t.hour, t.minute, t.second);
    return text;
}

std::string StorageAmzDate(int64_t utcSeconds) {
    const StorageSignTime t = StorageSignUtc(utcSeconds);
    char text[24];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

std::vector<StorageHeader> StorageSign(StorageSigner signer, const StorageSignInput& in, int64_t utcSeconds) {
    switch (signer) {
        case StorageSigner::kOssObs:
            return StorageSignOss(in, utcSeconds);
        case StorageSigner::kAwsV2:
            return StorageSignAwsV2(in, utcSeconds);
        case StorageSigner::kAwsV4:
            return StorageSignAwsV4(in, utcSeconds);
        case StorageSigner::kCos:
            return StorageSignCos(in, utcSeconds);
        case StorageSigner::kBos:
            return StorageSignBos(in, utcSeconds);
        case StorageSigner::kNone:
            break;
    }
    return {};
}

int StorageHeadersWrite(HttpcSession* session, const std::vector<StorageHeader>& headers) {
    for (const StorageHeader& h : headers) {
        const int r = h.aws ? http_add_header_for_aws(session, 0, h.name.c_str(), h.value.c_str())
                            : http_add_header(session, 0, h.name.c_str(), h.value.c_str());
        if (r != 0) return r < 0 ? r : -1;
    }
    return 0;
}
