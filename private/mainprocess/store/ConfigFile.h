// The camera core's parameter store: typed key/value settings kept as one
// JSON object in "config.cfg" (every value a JSON string) with its backup
// "config.cfg.bak", addressed by a fixed key index (ConfigFileParamId).
// The rest of the core reaches it through ConfigFileGetOps(). Every change
// is saved before the setting call returns; values of enciphered keys are
// stored as "magic:" texts (private/mainprocess/store/ConfigCipher.h). The same
// module keeps the face-list file "face.cfg" and, at Init, converts the two
// older file forms (device.cfg here, the ini form in ConfigConvert.h).
//
// Results: 0 success; kCoreErrInvalidParam (CoreErrors.h) for a key index
// above 126; -1 and -2 as each operation says.
#pragma once

#include <cstddef>
#include <cstdint>

enum ConfigFileParamType : int32_t {
    kConfigTypeNone = 0,  // the reserved rows
    kConfigTypeBool = 1,
    kConfigTypeInt = 2,
    kConfigTypeInt64 = 3,
    kConfigTypeString = 4,
};

enum ConfigFileParamId : int32_t {
    CONFIG_DEVICENAME = 0,
    CONFIG_USERNAME,
    CONFIG_UNIFIEDID,
    CONFIG_LOCALE,
    CONFIG_CAMERAWIFI,
    CONFIG_TURNONTIME,
    CONFIG_UNMUTETIME,
    CONFIG_CLOUDRECORDTIME,
    CONFIG_CLOUDRECORDSTATUS,
    CONFIG_UPNSDID,
    CONFIG_CLOUDTOKEN = 10,
    CONFIG_CLOUDDID,
    CONFIG_UPDATEPRESTATUS,
    CONFIG_UPDATEID,
    CONFIG_UPDATETYPE,
    CONFIG_UPDATEVERSION,
    CONFIG_SECRET,
    CONFIG_PERSONCOUNTTIME,
    CONFIG_NEWPRODUCTKEY,
    CONFIG_NEWSECRET,
    CONFIG_LASTRELAYIPPORT = 20,
    CONFIG_KEEPLIVESERVER,
    CONFIG_RELAYUDPPORT,
    CONFIG_PINGDATA,
    CONFIG_WAKEUPDATA,
    CONFIG_STATUS,
    CONFIG_DNSPORT,
    CONFIG_SDCARDSTATUS,
    CONFIG_LANPLAYSTATUS,
    CONFIG_CRUISETIME,
    CONFIG_MOTIONSCHEDULETIME = 30,
    CONFIG_OFFDUTYSCHEDULETIME,
    CONFIG_ANTITAMPERSTATUS,
    CONFIG_ANTITAMPERTIME,
    CONFIG_ANTITAMPERTRIGGER,
    CONFIG_ANTITAMPERACTION,
    CONFIG_ANTITAMPERLIGHTMODE,
    CONFIG_ANTITAMPERLIGHTTIME,
    CONFIG_ANTITAMPERBUZZERTIME,
    CONFIG_ANTITAMPERSPEAKERTIME,
    CONFIG_QUALITYBITRATE = 40,
    CONFIG_QUALITYMAXQP,
    CONFIG_QUALITYMINQP,
    CONFIG_UPDATETIME,
    CONFIG_STATICFRAME,
    CONFIG_TIMEOSD,
    CONFIG_TEVOREPORTTIME,
    CONFIG_SOUNDTRACK,
    CONFIG_SOUNDTRACKSENSITIVITY,
    CONFIG_CRYDETECT,
    CONFIG_CRYDETECTNOTIFY = 50,
    CONFIG_SPEAKERSTATUS,
    CONFIG_WAKEUP,
    CONFIG_WDR,
    CONFIG_FDNOTIFY,
    CONFIG_FD,
    CONFIG_FDDISTANCE,
    CONFIG_FDDATANUM,
    CONFIG_RICHTEXT,
    CONFIG_SILENTSTART,
    CONFIG_SILENTSTOP = 60,
    CONFIG_TIMEZONE,
    CONFIG_DST,
    CONFIG_VOLUMEMUTE,
    CONFIG_MOTIONSENSIVITY,
    CONFIG_VOL,
    CONFIG_DLOGOUPDATETIME,
    CONFIG_SOUNDSENSIVITY,
    CONFIG_TAMPERALARMNOTIFY,
    CONFIG_HDVIDEO,
    CONFIG_PIRSENSIVITY = 70,
    CONFIG_PIRBOUNDARY,
    CONFIG_BATTERYALARM,
    CONFIG_TAMPERALARMSTATUS,
    CONFIG_NIGHTVISION,
    CONFIG_RING,
    CONFIG_PIRSTATUS,
    CONFIG_LEDSTATUS,
    CONFIG_DOORBELLVOL,
    CONFIG_FULLCOLOR,
    CONFIG_RECORDTIME = 80,
    CONFIG_HEATMAPSTATUS,
    CONFIG_HDTRANSFERFREQ,
    CONFIG_HDSAMPLEFREQ,
    CONFIG_HDPACKFREQ,
    CONFIG_FR,
    CONFIG_FRSIMILAR,
    CONFIG_FRSCORE,
    CONFIG_FRSYNCTIME,
    CONFIG_MAXPERSONIDNUM,
    CONFIG_MAXFACEIDNUM = 90,
    CONFIG_MAXFRNUM,
    CONFIG_DIRECTIONALDATA,
    CONFIG_ALARMVOLUME,
    CONFIG_PEOPLESENSITIVITY,
    CONFIG_SUPERHDVIDEO,
    CONFIG_INTERVAL,
    CONFIG_WAIT,
    CONFIG_LASTUPDATETIME,
    CONFIG_FRMODE,
    CONFIG_UPMODE = 100,
    CONFIG_UPINTERVAL,
    CONFIG_FACEBUFFERMAX,
    CONFIG_KEYPARA,
    CONFIG_RESERVED_104,
    CONFIG_RESERVED_105,
    CONFIG_FDSENSITIVITY,
    CONFIG_FDMINWIDTH,
    CONFIG_FDMINHEIGHT,
    CONFIG_FDMAXWIDTH,
    CONFIG_FDMAXHEIGHT = 110,
    CONFIG_RELAYSTRATEGY,
    CONFIG_NAMEOSD,
    CONFIG_REGIONHACK,
    CONFIG_REGIONHACKNOTIFY,
    CONFIG_REGIONHACKSENSIVITY,
    CONFIG_MAXFRAMELEN,
    CONFIG_RESETTIME,
    CONFIG_UPLOADLOG,
    CONFIG_EVENTMODE,
    CONFIG_RELAYTOKEN = 120,
    CONFIG_UTCTIME,
    CONFIG_STAYTIME,
    CONFIG_VIDEOENCODE,
    CONFIG_SDRECORDFORMAT,
    CONFIG_SDCARDRESOLUTION,
    CONFIG_ALMAUDIOUPDATETIME = 126,
    CONFIG_PARAM_COUNT = 127,
};

// One row of the key table; a row's index equals its position.
struct ConfigFileKey {
    int32_t index;
    char name[32];
    int32_t type;  // ConfigFileParamType
    // The default as text. keypara's is the product setting
    // "keypara_default" (SetDefaultEx reads it), so the table holds "".
    char defaultText[80];
    int32_t encipher;  // 1: non-empty values are stored as "magic:" texts
};

extern const ConfigFileKey kConfigFileKeys[CONFIG_PARAM_COUNT];

// Longest string value; longer ones are cut when stored. String outputs of
// GetParamEx must hold kConfigStringMax + 1 bytes.
constexpr size_t kConfigStringMax = 255;

// One entry of a SetParams batch: the key index, then the value in the
// key's type (bool in the first byte, int32, int64 or text of up to 63
// characters and a NUL).
struct ConfigParamRecord {
    int32_t index;
    union {
        uint8_t boolValue;
        int32_t intValue;
        int64_t int64Value;
        char text[64];
    } value;
};
static_assert(sizeof(ConfigParamRecord) == 72, "a batch entry is 72 bytes");

// The store's operations in their table order. Values pass by pointer in
// the key's type: bool one byte, int int32_t, int64 int64_t, string
// NUL-terminated text. The size arguments are ignored.
struct ConfigFileOps {
    // Loads the store of a configuration directory (device path), made
    // 0755 when missing: 0; kCoreErrCreateDir when it cannot be made,
    // kCoreErrEmptyPath for no path.
    int (*Init)(const char* dir);
    // Releases the store: 0.
    int (*Uninit)();
    // Stores and saves a value: 0 (stored or unchanged), -1 when it cannot
    // be enciphered, kCoreErrInvalidParam.
    int (*SetParam)(int index, const void* value, int size);
    // Reads a value into out, written only on success: 0; -1 key absent;
    // -2 no text or an unreadable "magic:" value; kCoreErrInvalidParam.
    int (*GetParamEx)(int index, void* out, int size);
    // Stores every record (an index above 126 is skipped) and saves once:
    // 0, or the first record's error.
    int (*SetParams)(const ConfigParamRecord* records, int count);
    // Every key back to its default, saved: 0.
    int (*Reset)();
    // Reset and config.xml removed (the core's reset then empties the
    // cloud library's work log 1).
    void (*ResetAllFiles)();
    // face.cfg: bytes read (0 when it does not exist, -1 when it cannot be
    // opened) / bytes written (-1 on failure; the file is replaced whole).
    int (*ReadFaceFile)(char* buffer, int length);
    int (*WriteFaceFile)(const char* text, int length);
};

const ConfigFileOps* ConfigFileGetOps();

// The steps the operations are made of, for the migration and tests. They
// take the store's lock themselves (recursive).
namespace ConfigFileStore {

// Stores one value in memory (no save).
int SetParamEx(int index, const void* value);
// A new store of every default, replacing the old one, saved: 0 or -1.
int SetDefaultEx();
// Writes the store (config.cfg, then config.cfg.bak, each through its own
// temporary file) when changed: 0; -1 when unchanged or a write failed
// (the change stays pending).
int SaveConfigFile();
// A batch entry for the key from text, converted by the key's type as a
// stored value reads (bool: number not 0; numbers: leading decimal; text:
// cut to the entry's 63 characters).
ConfigParamRecord RecordFromText(int index, const char* text);
// Converts an older whole-file enciphered device.cfg of the directory
// into config.cfg and its backup when neither exists.
void SyncDeviceFileToConfigFile(const char* dir);

}  // namespace ConfigFileStore
