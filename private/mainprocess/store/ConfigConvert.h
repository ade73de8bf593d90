// Conversion of the older generation of the parameter file: an ini-form
// config.cfg (41 typed keys, no section) with the product credentials in
// an old config.json, turned once into the JSON parameter store
// (private/mainprocess/store/ConfigFile.h). The store's Init runs the check
// first and the conversion after writing its defaults.
#pragma once

#include <cstddef>
#include <cstdint>

// One row of the old key table (the store's row form, a shorter default).
struct OldConfigKey {
    int32_t index;
    char name[32];
    int32_t type;  // ConfigFileParamType
    char defaultText[64];
    int32_t encipher;
};

constexpr int kOldConfigKeyCount = 41;
extern const OldConfigKey kOldConfigKeys[kOldConfigKeyCount];

// Looks at the directory's config.cfg (restored from its backup when
// missing). An ini file with a user name is set aside as config.cfg.tmp
// and the backup removed: 1, a conversion is pending. A file that is
// neither ini with a user name nor JSON is removed (its backup stays for
// the store to restore). Otherwise 0.
int IniCheckJasonFile(const char* dir);

// Applies the set-aside ini file and the old config.json ("CloudSecret":
// "Key", "Secret") to the store in one batch: 1; 0 when there is nothing
// to convert or config.json has no credentials. config.cfg.tmp stays.
int IniConvertToConfigFile(const char* dir);

// The cloud configuration file's "dns_url" (old key 40) into out (cut to
// size): "cloud_sdk.ini" for a null variant, "cloud_sdk_N.ini" for a
// variant beginning with "0", "1" or "2". 1 when the file exists and the
// value is not empty, else 0 (out then empty).
int IniGetCloudDnsUrl(const char* dir, char* out, size_t size, const char* variant);
