#include "private/mainprocess/store/ConfigFile.h"

#include <json-c/json.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "private/mainprocess/store/ConfigCipher.h"
#include "private/mainprocess/store/CoreErrors.h"
#include "private/mainprocess/store/CoreFiles.h"
#include "private/mainprocess/store/ConfigConvert.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"
#include "src/cg/board/product_settings.h"
#include "src/cg/unix/cg_file.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr mode_t kConfigDirMode = 0755;
// The whole store is a few kilobytes; the JSON entry's own bound.
constexpr size_t kConfigFileMax = kJsonMaxTextBytes;

struct ConfigStoreState {
    std::recursive_mutex mutex;
    json_object* store = nullptr;
    bool dirty = false;
    std::string dir;
    std::string configPath;
    std::string backupPath;
    std::string facePath;
};

ConfigStoreState& ConfigState() {
    static ConfigStoreState state;
    return state;
}

using ConfigLock = std::lock_guard<std::recursive_mutex>;

bool ConfigIndexValid(int index) { return index >= 0 && index < CONFIG_PARAM_COUNT; }

// Cut to the string limit without splitting a UTF-8 sequence.
void ConfigCutText(std::string* text) {
    if (text->size() <= kConfigStringMax) return;
    size_t end = kConfigStringMax;
    while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
    text->resize(end);
}

// The value as text by the key's type; other types (the reserved rows)
// give "0".
std::string ConfigFormat(const ConfigFileKey& key, const void* value) {
    char number[32];
    switch (key.type) {
    case kConfigTypeBool:
        std::snprintf(number, sizeof number, "%d", *static_cast<const uint8_t*>(value) ? 1 : 0);
        return number;
    case kConfigTypeInt:
        std::snprintf(number, sizeof number, "%d", *static_cast<const int32_t*>(value));
        return number;
    case kConfigTypeInt64:
        std::snprintf(number, sizeof number, "%" PRId64, *static_cast<const int64_t*>(value));
        return number;
    case kConfigTypeString: {
        std::string text = static_cast<const char*>(value);
        ConfigCutText(&text);
        return text;
    }
    default:
        return "0";
    }
}

// The stored text in the key's type into out.
void ConfigConvertOut(const ConfigFileKey& key, const std::string& text, void* out) {
    switch (key.type) {
    case kConfigTypeBool:
        *static_cast<uint8_t*>(out) = std::strtoll(text.c_str(), nullptr, 10) != 0 ? 1 : 0;
        break;
    case kConfigTypeInt: {
        long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (v > INT32_MAX) v = INT32_MAX;
        if (v < INT32_MIN) v = INT32_MIN;
        *static_cast<int32_t*>(out) = static_cast<int32_t>(v);
        break;
    }
    case kConfigTypeInt64:
        *static_cast<int64_t*>(out) = std::strtoll(text.c_str(), nullptr, 10);
        break;
    default: {
        std::string cut = text;
        ConfigCutText(&cut);
        std::memcpy(out, cut.c_str(), cut.size() + 1);
        Crypto::Core::SecureZero(&cut[0], cut.size());
        break;
    }
    }
}

// Whether the caller's value differs from the stored one, by the key's type.
bool ConfigDiffers(const ConfigFileKey& key, const std::string& stored, const void* value) {
    switch (key.type) {
    case kConfigTypeBool: {
        uint8_t now = 0;
        ConfigConvertOut(key, stored, &now);
        return now != *static_cast<const uint8_t*>(value);
    }
    case kConfigTypeInt: {
        int32_t now = 0;
        ConfigConvertOut(key, stored, &now);
        return now != *static_cast<const int32_t*>(value);
    }
    case kConfigTypeInt64: {
        int64_t now = 0;
        ConfigConvertOut(key, stored, &now);
        return now != *static_cast<const int64_t*>(value);
    }
    case kConfigTypeString: {
        std::string asked = ConfigFormat(key, value);
        const bool differs = asked != stored;
        Crypto::Core::SecureZero(&asked[0], asked.size());
        return differs;
    }
    default:
        return true;
    }
}

// The plain text of a member: 0, -1 absent, -2 no text or unreadable.
int ConfigStoredText(json_object* store, const ConfigFileKey& key, std::string* text) {
    json_object* member = nullptr;
    if (!store || !json_object_object_get_ex(store, key.name, &member)) return -1;
    const char* raw = member ? json_object_get_string(member) : nullptr;
    if (!raw) return -2;
    if (!ConfigCipherIsMagic(raw)) {
        *text = raw;
        return 0;
    }
    if (!ConfigCipherDecipherValue(raw, text)) {
        SDK_LOG(7, "key:%s, enciphered value unreadable\n", key.name);
        return -2;
    }
    return 0;
}

// A new store from JSON text; null when it does not parse as an object.
// Members keep their text (every value of a valid file is a string).
json_object* ConfigParseStore(const std::string& text) {
    Json::Value root;
    if (!JsonParseText(text, &root) || !root.isObject()) return nullptr;
    json_object* store = json_object_new_object();
    if (!store) return nullptr;
    for (const std::string& name : root.getMemberNames()) {
        const Json::Value& value = root[name];
        json_object* member = nullptr;
        if (value.isString()) {
            member = json_object_new_string(value.asCString());
        } else if (value.isObject() || value.isArray()) {
            member = json_object_new_string(JsonToString(value).c_str());
        } else if (!value.isNull()) {
            member = json_object_new_string(value.asString().c_str());
        }
        json_object_object_add(store, name.c_str(), member);
    }
    return store;
}

void ConfigReplaceStore(json_object* store) {
    ConfigStoreState& state = ConfigState();
    if (state.store) json_object_put(state.store);
    state.store = store;
}

int ConfigSetParamEx(json_object* store, int index, const void* value) {
    if (!ConfigIndexValid(index)) return kCoreErrInvalidParam;
    if (!store || !value) return -1;
    const ConfigFileKey& key = kConfigFileKeys[index];
    std::string text = ConfigFormat(key, value);
    std::string stored;
    if (key.encipher == 1 && !text.empty()) {
        if (!ConfigCipherEncipherValue(text, &stored)) {
            SDK_LOG(8, "key:%s, value cannot be enciphered\n", key.name);
            Crypto::Core::SecureZero(&text[0], text.size());
            return -1;
        }
    } else {
        stored = text;
    }
    Crypto::Core::SecureZero(&text[0], text.size());
    json_object_object_add(store, key.name, json_object_new_string(stored.c_str()));
    if (!IsSensitiveName(key.name)) SDK_LOG(2, "key:%s, value:%s.\n", key.name, stored.c_str());
    return 0;
}

// A new store of every default; null when it cannot be made.
json_object* ConfigBuildDefaults() {
    json_object* store = json_object_new_object();
    if (!store) return nullptr;
    const std::string keypara = Board::ProductSetting("keypara_default");
    for (int index = 0; index < CONFIG_PARAM_COUNT; ++index) {
        const ConfigFileKey& key = kConfigFileKeys[index];
        const char* text = index == CONFIG_KEYPARA ? keypara.c_str() : key.defaultText;
        int64_t number = std::strtoll(text, nullptr, 10);
        int32_t small = static_cast<int32_t>(number);
        uint8_t flag = number != 0 ? 1 : 0;
        switch (key.type) {
        case kConfigTypeBool:
            ConfigSetParamEx(store, index, &flag);
            break;
        case kConfigTypeInt:
            ConfigSetParamEx(store, index, &small);
            break;
        case kConfigTypeInt64:
            ConfigSetParamEx(store, index, &number);
            break;
        case kConfigTypeString:
            ConfigSetParamEx(store, index, text);
            break;
        default:
            SDK_LOG(7, "type error, check it first!\n");
            number = 0;
            ConfigSetParamEx(store, index, &number);
            break;
        }
    }
    return store;
}

int ConfigGetParamEx(int index, void* out, int /*size*/) {
    if (!ConfigIndexValid(index)) return kCoreErrInvalidParam;
    if (!out) return -1;
    ConfigLock hold(ConfigState().mutex);
    const ConfigFileKey& key = kConfigFileKeys[index];
    std::string text;
    const int ret = ConfigStoredText(ConfigState().store, key, &text);
    if (ret != 0) return ret;
    ConfigConvertOut(key, text, out);
    if (!IsSensitiveName(key.name)) SDK_LOG(2, "key:%s,val:%s.\n", key.name, text.c_str());
    Crypto::Core::SecureZero(&text[0], text.size());
    return 0;
}

int ConfigSetParam(int index, const void* value, int /*size*/) {
    if (!ConfigIndexValid(index)) return kCoreErrInvalidParam;
    if (!value) return -1;
    ConfigStoreState& state = ConfigState();
    // Compare and store under one hold, so two writers never both miss.
    ConfigLock hold(state.mutex);
    const ConfigFileKey& key = kConfigFileKeys[index];
    std::string now;
    const bool readable = ConfigStoredText(state.store, key, &now) == 0;
    const bool changed = !readable || ConfigDiffers(key, now, value);
    Crypto::Core::SecureZero(&now[0], now.size());
    if (!changed) return 0;
    const int ret = ConfigSetParamEx(state.store, index, value);
    if (ret == 0) {
        state.dirty = true;
        ConfigFileStore::SaveConfigFile();
    }
    return ret;
}

int ConfigSetParams(const ConfigParamRecord* records, int count) {
    if (!records && count > 0) return kCoreErrInvalidParam;
    ConfigStoreState& state = ConfigState();
    ConfigLock hold(state.mutex);
    int first = 0;
    for (int i = 0; i < count; ++i) {
        const int ret = ConfigSetParamEx(state.store, records[i].index, &records[i].value);
        if (ret != 0 && first == 0) first = ret;
    }
    state.dirty = true;
    ConfigFileStore::SaveConfigFile();
    return first;
}

int ConfigReset() {
    ConfigLock hold(ConfigState().mutex);
    SDK_LOG(2, "configfile is reset.\n");
    ConfigFileStore::SetDefaultEx();
    return 0;
}

void ConfigResetAllFiles() {
    SDK_LOG(2, "__start\n");
    ConfigReset();
    std::string dir;
    {
        ConfigLock hold(ConfigState().mutex);
        dir = ConfigState().dir;
    }
    // Before Init there is no folder, and "/config.xml" is no file of ours.
    if (!dir.empty()) {
        const std::string profile = CorePath(dir, kCoreProfileFile);
        cg_file_remove(profile.c_str());
        SDK_LOG(2, "remove file:%s.\n", profile.c_str());
    }
    SDK_LOG(2, "__end\n");
}

int ConfigUninit() {
    ConfigLock hold(ConfigState().mutex);
    ConfigReplaceStore(nullptr);
    ConfigState().dirty = false;
    return 0;
}

bool ConfigMakeDir(const std::string& dir) {
    if (cg_dir_exists(dir.c_str())) return true;
    const std::string host = Board::Path(dir);
    if (::mkdir(host.c_str(), kConfigDirMode) != 0) return false;
    // The umask may take bits away; the folder is readable by everyone.
    return ::chmod(host.c_str(), kConfigDirMode) == 0;
}

// The load loop: config.cfg, else its backup, else the defaults.
void ConfigLoad() {
    ConfigStoreState& state = ConfigState();
    for (int stage = 0;; ++stage) {
        std::string text;
        const CoreRead read = CoreReadFile(state.configPath, kConfigFileMax, &text);
        if (read == CoreRead::kNoFile || read == CoreRead::kFailed) {
            // No file to load (a copy or the defaults could not be written):
            // the defaults serve from memory; nothing on disk is replaced
            // before the next change.
            if (stage < 2) ConfigReplaceStore(ConfigBuildDefaults());
            return;
        }
        const bool valid = read == CoreRead::kOk && !text.empty() && json_checker(text.c_str());
        if (valid || stage == 2) {
            json_object* store = read == CoreRead::kOk ? ConfigParseStore(text) : nullptr;
            Crypto::Core::SecureZero(&text[0], text.size());
            // A file that does not parse keeps the defaults just made.
            if (store) ConfigReplaceStore(store);
            return;
        }
        Crypto::Core::SecureZero(&text[0], text.size());
        if (stage == 0) {
            CoreCopyFile(state.backupPath, state.configPath, kConfigFileMax);
            SDK_LOG(2, "config file is invalid, syn .bak config file\n");
        } else {
            cg_file_remove(state.configPath.c_str());
            cg_file_remove(state.backupPath.c_str());
            SDK_LOG(2, "config file and .bak config file are invalid, set default\n");
            ConfigFileStore::SetDefaultEx();
        }
    }
}

int ConfigInit(const char* dir) {
    if (!dir || !*dir) return kCoreErrEmptyPath;
    const int pending = IniCheckJasonFile(dir);
    ConfigStoreState& state = ConfigState();
    ConfigLock hold(state.mutex);
    ConfigReplaceStore(nullptr);
    state.dirty = false;
    if (!ConfigMakeDir(dir)) {
        SDK_LOG(2, "create dir(%s) failed!\n", dir);
        return kCoreErrCreateDir;
    }
    ConfigFileStore::SyncDeviceFileToConfigFile(dir);
    state.dir = dir;
    state.configPath = CorePath(dir, kCoreParamFile);
    state.backupPath = CorePath(dir, kCoreParamBackup);
    state.facePath = CorePath(dir, kCoreFaceFile);

    const bool haveConfig = cg_file_exists(state.configPath.c_str());
    if (!haveConfig && !cg_file_exists(state.backupPath.c_str())) {
        SDK_LOG(2, "config file not exist, create default\n");
        ConfigFileStore::SetDefaultEx();
        if (pending) IniConvertToConfigFile(dir);
        return 0;
    }
    if (!haveConfig) {
        SDK_LOG(2, "config file not exist, copy from backup file\n");
        CoreCopyFile(state.backupPath, state.configPath, kConfigFileMax);
    }
    ConfigLoad();
    return 0;
}

int ConfigReadFaceFile(char* buffer, int length) {
    const std::string& path = ConfigState().facePath;
    if (!buffer || length < 0) return -1;
    if (!cg_file_exists(path.c_str())) return 0;
    cg_file* file = nullptr;
    if (cg_file_open(&file, path.c_str(), CG_FILE_MODE_READ) != CG_OK || !file) return -1;
    const int64_t got = cg_file_read(file, buffer, static_cast<size_t>(length));
    cg_file_close(file);
    return static_cast<int>(got);
}

int ConfigWriteFaceFile(const char* text, int length) {
    if (!text || length < 0) return -1;
    const std::string& path = ConfigState().facePath;
    if (path.empty()) return -1;
    return Board::ReplaceFile(path, text, static_cast<size_t>(length), kCorePrivateFileMode).ok()
               ? length
               : -1;
}

const ConfigFileOps kConfigFileOps = {
    ConfigInit,  ConfigUninit,        ConfigSetParam,     ConfigGetParamEx,    ConfigSetParams,
    ConfigReset, ConfigResetAllFiles, ConfigReadFaceFile, ConfigWriteFaceFile,
};

}  // namespace

const ConfigFileOps* ConfigFileGetOps() { return &kConfigFileOps; }

namespace ConfigFileStore {

int SetParamEx(int index, const void* value) {
    ConfigLock hold(ConfigState().mutex);
    return ConfigSetParamEx(ConfigState().store, index, value);
}

ConfigParamRecord RecordFromText(int index, const char* text) {
    ConfigParamRecord record;
    std::memset(&record, 0, sizeof record);
    record.index = index;
    const int type = ConfigIndexValid(index) ? kConfigFileKeys[index].type : kConfigTypeNone;
    if (type == kConfigTypeBool || type == kConfigTypeInt || type == kConfigTypeInt64) {
        ConfigConvertOut(kConfigFileKeys[index], text, &record.value);
    } else {
        std::strncpy(record.value.text, text, sizeof record.value.text - 1);
    }
    return record;
}

int SetDefaultEx() {
    ConfigStoreState& state = ConfigState();
    ConfigLock hold(state.mutex);
    json_object* store = ConfigBuildDefaults();
    if (!store) return -1;
    ConfigReplaceStore(store);
    state.dirty = true;
    SaveConfigFile();
    return 0;
}

int SaveConfigFile() {
    ConfigStoreState& state = ConfigState();
    ConfigLock hold(state.mutex);
    if (!state.dirty || !state.store || state.configPath.empty()) return -1;
    // Slashes stay escaped ("\/"), as older firmware wrote them.
    const char* text = json_object_to_json_string_ext(state.store, JSON_C_TO_STRING_SPACED);
    if (!text) return -1;
    const size_t size = std::strlen(text);
    // Each file through its own temporary file: a crash never tears both.
    for (const std::string* path : {&state.configPath, &state.backupPath}) {
        const Board::ReplaceResult result =
            Board::ReplaceFile(*path, text, size, kCorePrivateFileMode);
        if (!result.ok()) {
            SDK_LOG(8, "save %s failed at %s, errno %d\n", path->c_str(),
                    Board::ReplaceStepName(result.failed), result.error);
            return -1;
        }
    }
    state.dirty = false;
    return 0;
}

void SyncDeviceFileToConfigFile(const char* dir) {
    if (!dir || !*dir || !cg_dir_exists(dir)) return;
    const std::string device = CorePath(dir, kCoreDeviceFile);
    const std::string deviceBackup = CorePath(dir, kCoreDeviceBackup);
    if (!cg_file_exists(device.c_str())) {
        if (!cg_file_exists(deviceBackup.c_str())) return;
        CoreCopyFile(deviceBackup, device, kConfigFileMax);
    }
    const std::string config = CorePath(dir, kCoreParamFile);
    const std::string backup = CorePath(dir, kCoreParamBackup);
    if (cg_file_exists(config.c_str()) || cg_file_exists(backup.c_str())) return;
    std::string cipher;
    std::string plain;
    if (CoreReadFile(device, kConfigFileMax, &cipher) != CoreRead::kOk ||
        !ConfigCipherDecipherBytes(cipher, &plain) || !json_checker(plain.c_str())) {
        // Kept for a later firmware or a person to recover.
        SDK_LOG(7, "%s cannot be deciphered, kept\n", device.c_str());
        return;
    }
    SDK_LOG(2, "begin sync\n");
    const bool written =
        Board::ReplaceFile(config, plain.data(), plain.size(), kCorePrivateFileMode).ok() &&
        Board::ReplaceFile(backup, plain.data(), plain.size(), kCorePrivateFileMode).ok();
    Crypto::Core::SecureZero(&plain[0], plain.size());
    if (!written) return;
    cg_file_remove(device.c_str());
    cg_file_remove(deviceBackup.c_str());
}

}  // namespace ConfigFileStore
