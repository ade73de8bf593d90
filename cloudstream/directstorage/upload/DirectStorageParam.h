// The object-storage parameters the cloud hands the direct uploader
// (parameter messages of types 1 to 3), and the object key of a file built
// from them. Pure: no threads, no I/O, so the uploader takes them under its
// lock and the key rules can be tried with any input.
//
// Cloud values end up in a URL and in signed text, so they are checked
// before any request: the bucket and the endpoint must be host names (the
// endpoint may carry a port), and a finished key holds only
// [A-Za-z0-9._~/-], does not start with "/" and has no ".." segment.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "cloudstream/directstorage/upload/StorageSign.h"

struct DirectStorageTarget {
    bool valid = false;
    int keyLength = 0;       // scramble key length; 0 off
    std::string encodeType;  // scramble type; "NIL" off
};

struct DirectStorageParam {
    std::string uid, did, channelId;
    std::string sessionText;  // the type-1 JSON with "interfaceVersion" 1
    std::string bucket;
    std::string ak, sk, token;
    std::string tag;          // provider tag
    std::string tokenHeader;  // its security-token header
    std::string endpoint;     // uploadUrl without its scheme
    std::string scheme = "https://";
    std::string region;
    std::string caFile;
    std::string signType;
    int dvrDays = 0;
    int64_t checkTime = 0;  // UTC ms at which to ask for fresh credentials; 0 none
    DirectStorageTarget target[2];
    StorageSigner signer = StorageSigner::kNone;

    // One parameter message. allowHttp: the product lets the cloud choose
    // plain HTTP. Returns false for a message that changed nothing.
    bool Apply(int type, const char* key, const char* value, bool allowHttp);
    // Wipes the credentials and resets everything but the CA file.
    void Clear();
    // The signer of a target (target 1 always OSS/OBS).
    StorageSigner SignerOf(int target) const { return target == 1 ? StorageSigner::kOssObs : signer; }
};

// Why a key could not be made: the log line that says so.
struct DirectStorageKeyResult {
    bool ok = false;
    std::string key;
    const char* failure = nullptr;  // log text
};

// The object key of a file for target 0 or 1 at the given local time.
DirectStorageKeyResult DirectStorageBuildKey(const DirectStorageParam& param, int target, const struct tm& local);

// Host-name syntax (letters, digits, "-" in dot-separated labels of 1 to
// 63), optionally followed by ":" and a port when withPort.
bool DirectStorageHostOk(const std::string& host, bool withPort);
// The key rules above.
bool DirectStorageKeyOk(const std::string& key);
