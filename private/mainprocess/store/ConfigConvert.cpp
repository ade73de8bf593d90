#include "private/mainprocess/store/ConfigConvert.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/ConfigCipher.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/store/CoreFiles.h"
#include "src/cg/board/board_root.h"
#include "src/cg/unix/cg_file.h"
#include "src/cg/unix/cg_ini.h"
#include "src/common/src/secure_zero.h"

const OldConfigKey kOldConfigKeys[kOldConfigKeyCount] = {
    {0, "devicename", kConfigTypeString, "Camera", 0},
    {1, "username", kConfigTypeString, "", 0},
    {2, "unifiedid", kConfigTypeString, "", 0},
    {3, "locale", kConfigTypeString, "", 0},
    {4, "motionsensitivity", kConfigTypeInt, "0", 0},
    {5, "timezone", kConfigTypeString, "Asia/Shanghai (GMT+08:00) offset 28800", 0},
    {6, "cameraoffstauts", kConfigTypeInt, "0", 0},
    {7, "camerawifi", kConfigTypeString, "", 0},
    {8, "sounddetection", kConfigTypeBool, "1", 0},
    {9, "soundsensitivity", kConfigTypeInt, "80", 0},
    {10, "turnontime", kConfigTypeInt, "0", 0},
    {11, "unmutetime", kConfigTypeInt, "0", 0},
    {12, "hdvideo", kConfigTypeInt, "1", 0},
    {13, "cloudrecordtime", kConfigTypeInt, "0", 0},
    {14, "cameraratote", kConfigTypeInt, "0", 0},
    {15, "facedetection", kConfigTypeBool, "1", 0},
    {16, "tamperdetection", kConfigTypeBool, "1", 0},
    {17, "cloudrecordstatus", kConfigTypeInt, "0", 0},
    {18, "upnsdid", kConfigTypeString, "NoUPNS", 0},
    {19, "cloudtoken", kConfigTypeString, "", 1},
    {20, "clouddid", kConfigTypeString, "", 0},
    {21, "configmotiondetection", kConfigTypeBool, "1", 0},
    {22, "devled", kConfigTypeBool, "1", 0},
    {23, "devinfrared", kConfigTypeBool, "1", 0},
    {24, "devnightmode", kConfigTypeInt, "2", 0},
    {25, "checkupdateinterval", kConfigTypeInt, "0", 0},
    {26, "updateprestatus", kConfigTypeInt, "0", 0},
    {27, "volumemute", kConfigTypeInt, "1", 0},
    {28, "checkdisabledupdate", kConfigTypeInt, "0", 0},
    {29, "antiflicker", kConfigTypeInt, "50", 0},
    {30, "getrebootlog", kConfigTypeInt, "0", 0},
    {31, "updateid", kConfigTypeString, "", 0},
    {32, "updatetype", kConfigTypeInt, "0", 0},
    {33, "updateversion", kConfigTypeString, "", 0},
    {34, "secret", kConfigTypeString, "", 0},
    {35, "notificationinterval", kConfigTypeInt, "15", 0},
    {36, "personcountsch", kConfigTypeInt, "0", 0},
    {37, "personstauts", kConfigTypeInt, "0", 0},
    {38, "personcounttime", kConfigTypeInt, "0", 0},
    {39, "clearaccounttag", kConfigTypeInt, "0", 0},
    {40, "dns_url", kConfigTypeString, "", 0},
};

namespace {

// Old values are texts of at most this many characters.
constexpr size_t kConvertValueMax = 127;
// The old config.json holds two short credentials.
constexpr size_t kConvertJsonMax = 64 * 1024;
// An ini config.cfg is small; a JSON one is checked through the JSON entry.
constexpr size_t kConvertFileMax = 1024 * 1024;

std::mutex& ConvertMutex() {
    static std::mutex mutex;
    return mutex;
}

// An ini file of the board, released with its scope.
class ConvertIni {
   public:
    explicit ConvertIni(const std::string& path) {
        if (cg_ini_create(&ini_, path.c_str()) != CG_OK) ini_ = nullptr;
        if (ini_) cg_ini_load(ini_);
    }
    ~ConvertIni() {
        if (ini_) cg_ini_destroy(ini_);
    }
    ConvertIni(const ConvertIni&) = delete;
    ConvertIni& operator=(const ConvertIni&) = delete;

    // The old key's text ("magic:" values deciphered), or its default.
    std::string Value(const OldConfigKey& key) const {
        char buffer[kConvertValueMax + 1];
        const char* text = cg_ini_get_string(ini_, "", key.name, buffer, sizeof buffer,
                                             key.defaultText);
        std::string value = text ? text : "";
        Crypto::Core::SecureZero(buffer, sizeof buffer);
        if (ConfigCipherIsMagic(value)) {
            std::string plain;
            if (!ConfigCipherDecipherValue(value, &plain)) {
                SDK_LOG(7, "old key %s: enciphered value unreadable, default kept\n", key.name);
                plain = key.defaultText;
            }
            Crypto::Core::SecureZero(&value[0], value.size());
            value.swap(plain);
        }
        if (value.size() > kConvertValueMax) value.resize(kConvertValueMax);
        return value;
    }

   private:
    cg_ini* ini_ = nullptr;
};

// New store index and the old row it is taken from.
struct ConvertMapRow {
    int32_t newIndex;
    int32_t oldIndex;
};
constexpr ConvertMapRow kConvertMap[] = {
    {CONFIG_DEVICENAME, 0},        {CONFIG_USERNAME, 1},         {CONFIG_UNIFIEDID, 2},
    {CONFIG_LOCALE, 3},            {CONFIG_CAMERAWIFI, 7},       {CONFIG_TURNONTIME, 10},
    {CONFIG_UNMUTETIME, 11},       {CONFIG_CLOUDRECORDTIME, 13}, {CONFIG_CLOUDRECORDSTATUS, 17},
    {CONFIG_UPNSDID, 18},          {CONFIG_CLOUDTOKEN, 19},      {CONFIG_CLOUDDID, 20},
    {CONFIG_UPDATEPRESTATUS, 26},  {CONFIG_UPDATEID, 31},        {CONFIG_UPDATETYPE, 32},
    {CONFIG_SECRET, 34},           {CONFIG_PERSONCOUNTTIME, 38},
};

}  // namespace

int IniCheckJasonFile(const char* dir) {
    std::lock_guard<std::mutex> hold(ConvertMutex());
    if (!dir || !*dir || !cg_dir_exists(dir)) return 0;
    const std::string config = CorePath(dir, kCoreParamFile);
    const std::string backup = CorePath(dir, kCoreParamBackup);
    if (!cg_file_exists(config.c_str())) {
        if (!cg_file_exists(backup.c_str())) return 0;
        CoreCopyFile(backup, config, kConvertFileMax);
    }
    std::string userName = ConvertIni(config).Value(kOldConfigKeys[1]);
    const bool oldForm = !userName.empty();
    Crypto::Core::SecureZero(&userName[0], userName.size());
    if (oldForm) {
        cg_file_rename(config.c_str(), CorePath(dir, kCoreParamOldIni).c_str());
        cg_file_remove(backup.c_str());
        return 1;
    }
    std::string text;
    const CoreRead read = CoreReadFile(config, kConvertFileMax, &text);
    if (read == CoreRead::kNoFile || read == CoreRead::kFailed) {
        SDK_LOG(2, "fopen open fail..................\n");
        return 0;
    }
    // The text holds the account: only its length is logged.
    SDK_LOG(2, "data length:%zu\n", text.size());
    Json::Value root;
    if (read == CoreRead::kTooLong || !JsonParseText(text, &root)) {
        // A torn file: the backup, if any, is what the store restores.
        SDK_LOG(2, "cg_file_unlink and remove pfname:%s\n", config.c_str());
        cg_file_remove(config.c_str());
    }
    Crypto::Core::SecureZero(&text[0], text.size());
    return 0;
}

int IniConvertToConfigFile(const char* dir) {
    std::lock_guard<std::mutex> hold(ConvertMutex());
    if (!dir || !*dir) return 0;
    const std::string oldIni = CorePath(dir, kCoreParamOldIni);
    if (!cg_file_exists(oldIni.c_str())) return 0;
    std::string jsonText;
    Json::Value root;
    if (CoreReadFile(CorePath(dir, kCoreOldJsonFile), kConvertJsonMax, &jsonText) !=
            CoreRead::kOk ||
        !JsonParseText(jsonText, &root)) {
        SDK_LOG(7, "no readable %s, nothing converted\n", kCoreOldJsonFile);
        return 0;
    }
    Crypto::Core::SecureZero(&jsonText[0], jsonText.size());
    const Json::Value* cloudSecret = JsonFind(root, "CloudSecret");
    if (!cloudSecret || !cloudSecret->isObject()) {
        SDK_LOG(7, "no CloudSecret in %s, nothing converted\n", kCoreOldJsonFile);
        return 0;
    }

    const ConvertIni ini(oldIni);
    std::vector<std::pair<int32_t, std::string>> values;
    for (const ConvertMapRow& row : kConvertMap) {
        values.emplace_back(row.newIndex, ini.Value(kOldConfigKeys[row.oldIndex]));
    }
    values.emplace_back(CONFIG_NEWPRODUCTKEY, GetJsonString(*cloudSecret, "Key"));
    values.emplace_back(CONFIG_NEWSECRET, GetJsonString(*cloudSecret, "Secret"));

    std::vector<ConfigParamRecord> records;
    for (const auto& value : values) records.push_back(ConfigFileStore::RecordFromText(value.first, value.second.c_str()));
    const ConfigFileOps* ops = ConfigFileGetOps();
    ops->SetParams(records.data(), static_cast<int>(records.size()));
    // A batch entry holds 63 characters: longer texts follow whole.
    for (const auto& value : values) {
        if (kConfigFileKeys[value.first].type == kConfigTypeString &&
            value.second.size() >= sizeof(ConfigParamRecord::value.text)) {
            ops->SetParam(value.first, value.second.c_str(), 0);
        }
    }
    for (auto& value : values) Crypto::Core::SecureZero(&value.second[0], value.second.size());
    for (auto& record : records) Crypto::Core::SecureZero(&record, sizeof record);
    SDK_LOG(2, "old parameter file converted\n");
    return 1;
}

int IniGetCloudDnsUrl(const char* dir, char* out, size_t size, const char* variant) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!dir || !*dir) return 0;
    std::string name = "cloud_sdk.ini";
    if (variant) {
        if (variant[0] < '0' || variant[0] > '2') return 0;
        name = std::string("cloud_sdk_") + variant[0] + ".ini";
    }
    const std::string path = std::string(dir) + "/" + name;
    if (access(Board::Path(path).c_str(), F_OK) != 0) return 0;
    const std::string value = ConvertIni(path).Value(kOldConfigKeys[40]);
    if (value.empty()) return 0;
    std::snprintf(out, size, "%s", value.c_str());
    return 1;
}
