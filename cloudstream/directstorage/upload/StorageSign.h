// Request signing of the object-storage PUTs: the header lines each of the
// five providers' signers adds (OSS/OBS, AWS v2, AWS v4, COS, BOS) and the
// small SHA-1 digests they use. The signers are pure: the caller gives one
// snapshot of the parameters and the UTC second, and writes the headers
// (StorageHeadersWrite) when the HTTP client asks for them.
//
// Credentials (ak, sk, token) and the signatures are never logged here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HttpcSession;

// HMAC-SHA1 of RFC 2104, cut to outLen (at most 20) bytes. 0, or -1.
int HmacSha1(const void* key, size_t keyLen, const void* data, size_t length, uint8_t* out, size_t outLen);
// The same as 40 lower-case hex digits and a NUL. 0, or -1.
int HmacSha1Hex(const void* key, size_t keyLen, const void* data, size_t length, char out[41]);
// SHA-1 of a NUL-terminated text as 40 lower-case hex digits and a NUL;
// 0, or -1 when the digest cannot be made.
int Sha1Hex(const char* text, char out[41]);
// Standard base64 of exactly 20 bytes: 28 characters and a NUL. 0, or -1.
int Base64Digest20(const uint8_t digest[20], char out[29]);

enum class StorageSigner { kNone, kOssObs, kAwsV2, kAwsV4, kCos, kBos };

// What a signer reads: one consistent copy, taken under the uploader's lock.
struct StorageSignInput {
    std::string ak;
    std::string sk;
    std::string token;
    std::string bucket;
    std::string endpoint;   // host (and port) without the scheme
    std::string objectKey;  // no leading "/"
    std::string region;
    std::string tag;          // "OSS", "OBS", "s3", "COS", "BOS"
    std::string tokenHeader;  // e.g. "x-amz-security-token"
    int64_t contentLength = 0;
};

// One header line; aws: written "name:value" (no blank after the colon).
struct StorageHeader {
    std::string name;
    std::string value;
    bool aws = false;
};

// The header lines of the signer, in the order they are sent, for the UTC
// second given. Empty for kNone.
std::vector<StorageHeader> StorageSign(StorageSigner signer, const StorageSignInput& in, int64_t utcSeconds);

// Date texts of the signers (UTC, English names).
std::string StorageHttpDate(int64_t utcSeconds);  // "Mon, 14 Dec 2026 18:00:00 GMT"
std::string StorageAmzDate(int64_t utcSeconds);   // "20261214T180000Z"

// Writes the lines on the session; a negative result when one fails.
int StorageHeadersWrite(HttpcSession* session, const std::vector<StorageHeader>& headers);
