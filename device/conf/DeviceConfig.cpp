#include "device/conf/DeviceConfig.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_ini.h"

namespace Device {
namespace {

constexpr int kConfLogInfo = 3;
constexpr int kConfLogError = 8;
constexpr const char* kConfUnknown = "UNKNOWN";
constexpr const char* kConfCurrentSensor = "/tmp/current_sensor";
constexpr const char* kConfCloudEnv = "/etc/cloud_conf";
constexpr const char* kConfCloudDir = "/etc/conf";

// The default of a text lookup that tells a missing key from a present one.
const char kConfAbsent[] = "";

bool ConfReadable(const std::string& devicePath) { return ::access(Board::Path(devicePath).c_str(), R_OK) == 0; }

int ConfInt(cg_ini* ini, const char* section, const char* key, int current) {
    return cg_ini_get_int(ini, section, key, current);
}

std::string ConfText(cg_ini* ini, const char* section, const char* key, const std::string& current) {
    char buf[256];
    return cg_ini_get_string(ini, section, key, buf, sizeof(buf), current.c_str());
}

bool ConfHas(cg_ini* ini, const char* section, const char* key, std::string* value) {
    char buf[256];
    const char* v = cg_ini_get_string(ini, section, key, buf, sizeof(buf), kConfAbsent);
    if (v == kConfAbsent) return false;
    if (value) *value = v;
    return true;
}

// A yes/no switch of DEVINFO: the ini reader's reading, default the field.
// Switches are stored whole: a configuration read again while the media
// threads run (the audio loop reads the full-duplex switch) races with none.
void ConfFlag(cg_ini* ini, const char* key, uint8_t* field) {
    const uint8_t value = cg_ini_get_bool(ini, "DEVINFO", key, *field != 0) ? 1 : 0;
    __atomic_store_n(field, value, __ATOMIC_RELAXED);
}

// A number of DEVINFO kept as a switch: set when not zero.
void ConfNumberFlag(cg_ini* ini, const char* key, uint8_t* field) {
    const uint8_t value = ConfInt(ini, "DEVINFO", key, *field) != 0 ? 1 : 0;
    __atomic_store_n(field, value, __ATOMIC_RELAXED);
}

// The settings of one stream entry: the codec from its own key, then the
// numbers; keys that are null have no ini key.
struct ConfStreamKeys {
    const char* codec;
    const char* width;
    const char* height;
    const char* fps;
    const char* bitrate;
    const char* maxQp;
    const char* minQp;
    bool rateControl;  // VideoMainRc, RcMinStillPercent, RcMotionSensitivity
};

void ConfReadStream(cg_ini* ini, const ConfStreamKeys& k, psdk_stream_config* s) {
    const char* sec = "STREAMSET";
    s->codec = ConfText(ini, sec, k.codec, s->codec);
    s->width = ConfInt(ini, sec, k.width, s->width);
    s->height = ConfInt(ini, sec, k.height, s->height);
    s->fps = ConfInt(ini, sec, k.fps, s->fps);
    s->bitrate = ConfInt(ini, sec, k.bitrate, s->bitrate);
    if (k.maxQp) s->max_qp = ConfInt(ini, sec, k.maxQp, s->max_qp);
    if (k.minQp) s->min_qp = ConfInt(ini, sec, k.minQp, s->min_qp);
    if (k.rateControl) {
        s->rc_mode = ConfInt(ini, sec, "VideoMainRc", s->rc_mode);
        s->rc_min_still_percent = ConfInt(ini, sec, "RcMinStillPercent", s->rc_min_still_percent);
        s->rc_motion_sensitivity = ConfInt(ini, sec, "RcMotionSensitivity", s->rc_motion_sensitivity);
    }
}

// The eight thresholds of the software light sensor, from a section and
// keys with an optional suffix ("_<sensor name>").
void ConfReadSoftPhotosensor(cg_ini* ini, const std::string& suffix) {
    psdk_analysis_config* a = g_psdk_analysis_config;
    std::string sec = "SOFTPHSET" + suffix;
    auto key = [&](const char* name) { return std::string(name) + suffix; };
    a->soft_d2n_ev = ConfInt(ini, sec.c_str(), key("SoftPhD2NEV").c_str(), a->soft_d2n_ev);
    a->soft_n2d_ev[0] = ConfInt(ini, sec.c_str(), key("SoftPhN2DEV").c_str(), a->soft_n2d_ev[0]);
    a->soft_n2d_ev[1] = ConfInt(ini, sec.c_str(), key("SoftPhN2DEV1").c_str(), a->soft_n2d_ev[1]);
    a->soft_n2d_ev[2] = ConfInt(ini, sec.c_str(), key("SoftPhN2DEV2").c_str(), a->soft_n2d_ev[2]);
    a->soft_n2d_gr_gain = ConfInt(ini, sec.c_str(), key("SoftPhN2DGRGain").c_str(), a->soft_n2d_gr_gain);
    a->soft_n2d_gb = ConfInt(ini, sec.c_str(), key("SoftPhN2DGB").c_str(), a->soft_n2d_gb);
    a->soft_n2d_gain_sum[0] = ConfInt(ini, sec.c_str(), key("SoftPhN2DGainSum").c_str(), a->soft_n2d_gain_sum[0]);
    a->soft_n2d_gain_sum[1] = ConfInt(ini, sec.c_str(), key("SoftPhN2DGainSum1").c_str(), a->soft_n2d_gain_sum[1]);
}

// The words of the sensor file ("/tmp/current_sensor": name, mirror, flip).
std::vector<std::string> ConfSensorWords(bool* opened) {
    std::vector<std::string> words;
    FILE* f = std::fopen(Board::Path(kConfCurrentSensor).c_str(), "r");
    *opened = f != nullptr;
    if (!f) return words;
    char word[64];
    while (words.size() < 3 && std::fscanf(f, "%63s", word) == 1) words.emplace_back(word);
    std::fclose(f);
    return words;
}

// Text before the last underscore of the product name (the family).
std::string ConfFamilyOf(const std::string& product) { return product.substr(0, product.rfind('_')); }

// The product's own file ("<product><suffix>"), from "/etc/conf" before
// "/opt/conf"; empty when neither is readable. `what` names the kind of
// file in the log.
std::string ConfProductFile(const std::string& product, const char* suffix, const char* what) {
    for (const char* dir : {"/etc/conf/", "/opt/conf/"}) {
        std::string path = dir + product + suffix;
        if (ConfReadable(path)) return path;
        BASE_LOG(kConfLogInfo, "no %s file: %s.\n", what, path.c_str());
    }
    return "";
}

// Directory servers of the cloud environments. Only the "dns_url=" form and
// which rows share an endpoint are fixed by the cloud library.
constexpr const char* kCloudP1 = "dns_url=dir1.pelux-cloud.example.com";
constexpr const char* kCloudP2 = "dns_url=dir2.pelux-cloud.example.com";
constexpr const char* kCloudP3 = "dns_url=dir3.pelux-cloud.example.com";
constexpr const char* kCloudS1 = "dns_url=dir.stg.pelux-cloud.example.com";
constexpr const char* kCloudL1 = "dns_url=dir1.local.pelux-cloud.example.com";
constexpr const char* kCloudL2 = "dns_url=dir2.local.pelux-cloud.example.com";
constexpr const char* kCloudK1 = "dns_url=dir.serkov.pelux-cloud.example.com";
constexpr const char* kCloudW1 = "dns_url=dir.lomvir.pelux-cloud.example.com";
constexpr const char* kCloudH1 = "dns_url=dir.dovrani.pelux-cloud.example.com";
constexpr const char* kCloudH2 = "dns_url=dir.stg.dovrani.pelux-cloud.example.com";

struct ConfCloudRow {
    const char* name;
    size_t compared;  // characters compared; more than the name: exact
    const char* files[3];
};

const ConfCloudRow kConfCloudRows[] = {
    {"palteron_pro", 12, {kCloudP1, kCloudP2, kCloudP3}},
    {"palteron_stg", 12, {kCloudS1, kCloudS1, kCloudS1}},
    {"palteron_local", 15, {kCloudL1, kCloudL2, kCloudL1}},
    {"serkov_pro", 10, {kCloudK1, kCloudK1, kCloudK1}},
    {"serkov_stg", 10, {kCloudS1, kCloudS1, kCloudS1}},
    {"lomvir_pro", 10, {kCloudW1, kCloudW1, kCloudW1}},
    {"lomvir_stg", 10, {kCloudS1, kCloudS1, kCloudS1}},
    {"dovrani_pro", 10, {kCloudP1, kCloudP2, kCloudH1}},
    {"dovrani_stg", 10, {kCloudS1, kCloudS1, kCloudH2}},
    {"dovrani_local", 12, {kCloudL1, kCloudL1, ""}},
};

// Writes one cloud file of "/etc/conf" unless its first word already is
// the content.
int sSetDevCloudFile(const char* content, const char* fileName) {
    if (!content || !fileName) {
        BASE_LOG(kConfLogError, "cloud or  filename err\n");
        return -1;
    }
    std::string path = std::string(kConfCloudDir) + "/" + fileName;
    if (FILE* f = std::fopen(Board::Path(path).c_str(), "r")) {
        char word[256] = "";
        int n = std::fscanf(f, "%255s", word);
        std::fclose(f);
        if (n != 1) word[0] = 0;
        if (std::strcmp(word, content) == 0) return 0;
    }
    BASE_LOG(kConfLogInfo, "create cloud ini %s \n", path.c_str());
    if (!Board::ReplaceFile(path, content, std::strlen(content), 0644).ok()) {
        BASE_LOG(kConfLogError, "open %s err\n", path.c_str());
        return -1;
    }
    return 0;
}

// A product name is a list of words joined by underscores; it becomes part
// of file paths, so anything that could leave the configuration folders is
// refused.
bool ConfPlainName(const char* name) {
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

}  // namespace

CDeviceConfig& CDeviceConfig::Instance() {
    static CDeviceConfig instance;
    return instance;
}

CDeviceConfig::CDeviceConfig() = default;

CDeviceConfig::~CDeviceConfig() { Close(); }

void CDeviceConfig::DeviceConfSetProduct(const char* name) {
    if (!name) return;
    if (!*name || std::strcmp(name, kConfUnknown) == 0) {
        product_ = kConfUnknown;
    } else if (!ConfPlainName(name)) {
        BASE_LOG(kConfLogError, "bad product name ignored\n");
        product_ = kConfUnknown;
    } else {
        product_ = name;
    }
    BASE_LOG(kConfLogInfo, "Conf Set Product(%s) -> %s\n", ConfPlainName(name) ? name : "?", product_.c_str());
}

void CDeviceConfig::DeviceConfLoad() {
    DeviceConfSetCloudFile();
    DeviceConfGetConfig();
}

int CDeviceConfig::DeviceConfGetConfig() {
    int param = DeviceConfGetParam();
    BASE_LOG(kConfLogInfo, "get param ret = %d !\n", param);
    int user = DeviceConfGetUser();
    BASE_LOG(kConfLogInfo, "get config ret = %d !\n", user);
    int module = DeviceConfGetMoudleId();
    BASE_LOG(kConfLogInfo, "get moudleid ret = %d !\n", module);
    return (param | user | module) ? -1 : 0;
}

int CDeviceConfig::DeviceConfGetParam() {
    for (const char* path : {"/etc/conf/paramconfig.ini", "/opt/pelux/paramconfig.ini"}) {
        if (ConfReadable(path)) {
            BASE_LOG(kConfLogInfo, "get %s\n", path);
            return SetDeviceParam(path);
        }
    }
    const char* base = "/opt/conf/base_para.ini";
    BASE_LOG(kConfLogInfo, "read %s.\n", base);
    if (SetDeviceParam(base) == -1) {
        BASE_LOG(kConfLogError, "read %s error !!!\n", base);
        return -1;
    }
    if (product_.find('_') != std::string::npos) {
        std::string family = "/opt/conf/" + ConfFamilyOf(product_) + "_para.ini";
        if (ConfReadable(family)) {
            BASE_LOG(kConfLogInfo, "read %s.\n", family.c_str());
            SetDeviceParam(family.c_str());
        } else {
            BASE_LOG(kConfLogInfo, "no param file: %s.\n", family.c_str());
        }
    }
    std::string chosen = ConfProductFile(product_, "_para.ini", "param");
    if (chosen.empty()) return -1;
    BASE_LOG(kConfLogInfo, "read %s.\n", chosen.c_str());
    int rc = SetDeviceParam(chosen.c_str());
    if (rc == -1) BASE_LOG(kConfLogError, "read %s error!\n", chosen.c_str());
    return rc;
}

int CDeviceConfig::SetDeviceParam(const char* path) {
    cg_ini* ini = path ? GetConfFile(path) : nullptr;
    if (!ini) {
        BASE_LOG(kConfLogError, "GetParamFile file err [%s] \n", path ? path : "");
        return -1;
    }
    if (cg_ini_get_int(ini, "CONF", "Custom", 1) == 0) {
        BASE_LOG(kConfLogInfo, "param is not Custom setting \n");
        cg_ini_destroy(ini);
        return 0;
    }
    psdk_config* c = g_psdk_config;
    psdk_analysis_config* a = g_psdk_analysis_config;
    psdk_stream_config* s = c->streams;
    const char* ss = "STREAMSET";
    const char* ps = "PARAMSET";
    const char* ms = "MOTORSET";

    ConfReadStream(ini, {"MainStream", "VideoMainW", "VideoMainH", "VideoMainFPS", "VideoMainBit", "VideoMainMaxIQP",
                         "VideoMainMinIQP", true},
                   &s[PSDK_ENTRY_MAIN_NORMAL]);
    ConfReadStream(ini, {"VideoMainPalyload", "VideoMainWL", "VideoMainHL", "VideoMainFPSL", "VideoMainBitL",
                         "VideoMainMaxIQPL", "VideoMainMinIQPL", true},
                   &s[PSDK_ENTRY_MAIN_LOW]);
    ConfReadStream(ini, {"VideoMainPalyload", "VideoMainWH", "VideoMainHH", "VideoMainFPSH", "VideoMainBitH",
                         "VideoMainMaxIQPH", "VideoMainMinIQPH", true},
                   &s[PSDK_ENTRY_MAIN_SUPER_HIGH]);
    ConfReadStream(ini, {"SecondStream", "VideoSecoW", "VideoSecoH", "VideoSecoFPS", "VideoSecoBit", "VideoSecoMaxIQP",
                         "VideoSecoMinIQP", false},
                   &s[PSDK_ENTRY_SECOND]);
    ConfReadStream(ini, {"ThirdStream", "VideoThirdW", "VideoThirdH", "VideoThirdFPS", "VideoThirdBit",
                         "VideoThirdMaxIQP", "VideoThirdMinIQP", false},
                   &s[PSDK_ENTRY_THIRD]);
    ConfReadStream(ini, {"SnapPalyload", "SnapW", "SnapH", "SnapFPS", "SnapBit", nullptr, nullptr, false},
                   &s[PSDK_ENTRY_SNAPSHOT]);
    a->qr_width = ConfInt(ini, ss, "QrcodeW", a->qr_width);
    a->qr_height = ConfInt(ini, ss, "QrcodeH", a->qr_height);
    a->qr_fps = ConfInt(ini, ss, "QrcodeFPS", a->qr_fps);
    a->md_width = ConfInt(ini, ss, "MdW", a->md_width);
    a->md_height = ConfInt(ini, ss, "MdH", a->md_height);
    a->md_fps = ConfInt(ini, ss, "MdFPS", a->md_fps);

    c->audio_sound_mode = ConfText(ini, ss, "AudioSoundmode", c->audio_sound_mode);
    c->audio_payload = ConfText(ini, ss, "AudioPayload", c->audio_payload);
    c->audio_channels = ConfInt(ini, ss, "AudioChannel", c->audio_channels);
    c->audio_bit_width = ConfInt(ini, ss, "AudioBitwidth", c->audio_bit_width);
    c->audio_sample_rate = ConfInt(ini, ss, "AudioSamplerate", c->audio_sample_rate);
    c->audio_volume_in = ConfInt(ini, ss, "AudioVolumeIn", c->audio_volume_in);
    c->audio_volume_out = ConfInt(ini, ss, "AudioVolumeOut", c->audio_volume_out);
    c->audio_gain_in = ConfInt(ini, ss, "AudioGainIn", c->audio_gain_in);
    c->audio_gain_out = ConfInt(ini, ss, "AudioGainOut", c->audio_gain_out);
    c->audio_anr_level = ConfInt(ini, ss, "AudioAnrLevel", c->audio_anr_level);
    c->audio_speex_denoise = ConfInt(ini, ss, "AudioSpeexDenoise", c->audio_speex_denoise);
    c->audio_speex_frame_duration = ConfInt(ini, ss, "AudioSpeexFrameDuration", c->audio_speex_frame_duration);
    std::string chn;
    if (ConfHas(ini, ss, "AudioAIChn", &chn)) c->audio_ai_channel = std::atoi(chn.c_str());
    if (ConfHas(ini, ss, "AudioAOChn", &chn)) c->audio_ao_channel = std::atoi(chn.c_str());

    c->key2_pin = ConfInt(ini, ps, "BoardKey2", c->key2_pin);
    c->reset_pin = ConfInt(ini, ps, "BoardReset", c->reset_pin);
    c->red_led_pin = ConfInt(ini, ps, "BoardRed", c->red_led_pin);
    c->green_led_pin = ConfInt(ini, ps, "BoardGreen", c->green_led_pin);
    c->blue_led_pin = ConfInt(ini, ps, "BoardBlue", c->blue_led_pin);
    c->white_light_pin = ConfInt(ini, ps, "BoardWhiteLight", c->white_light_pin);
    c->light_sensor_pin = ConfInt(ini, ps, "BoardAutoIRCut", c->light_sensor_pin);
    c->guard_lamp_pwm = ConfInt(ini, ps, "BoardGuardLamp", c->guard_lamp_pwm);
    c->guard_lamp_period = ConfInt(ini, ps, "BoardGuardLampPeriod", c->guard_lamp_period);
    c->speaker_power_pin = ConfInt(ini, ps, "BoardSpeakerPower", c->speaker_power_pin);
    c->alarm_pin = ConfInt(ini, ps, "BoardAlarm", c->alarm_pin);
    c->wb_red = static_cast<uint16_t>(ConfInt(ini, ps, "WhitebalanceRed", c->wb_red));
    c->wb_green = static_cast<uint16_t>(ConfInt(ini, ps, "WhitebalanceGreen", c->wb_green));
    c->wb_blue = static_cast<uint16_t>(ConfInt(ini, ps, "WhitebalanceBlue", c->wb_blue));
    c->sharpness = static_cast<uint8_t>(ConfInt(ini, ps, "IspSharpness", c->sharpness));
    c->low_light_fps = ConfInt(ini, ps, "LowLightFPS", c->low_light_fps);
    c->day_iq_scene = ConfText(ini, ps, "IspScene", c->day_iq_scene);
    c->night_iq_scene = ConfText(ini, ps, "NightIspScene", c->night_iq_scene);
    c->adc_device = ConfText(ini, ps, "AdcAuxFile", c->adc_device);
    c->adc_threshold_day_low = ConfInt(ini, ps, "AdcAuxThresholdDayLow", c->adc_threshold_day_low);
    c->adc_threshold_day = ConfInt(ini, ps, "AdcAuxThresholdDay", c->adc_threshold_day);
    c->adc_threshold_night = ConfInt(ini, ps, "AdcAuxThresholdNight", c->adc_threshold_night);
    c->adc_threshold_day_low_ex = ConfInt(ini, ps, "AdcAuxThresholdDayLowEx", c->adc_threshold_day_low_ex);
    c->adc_threshold_day_ex = ConfInt(ini, ps, "AdcAuxThresholdDayEx", c->adc_threshold_day_ex);
    c->irled_pin = ConfInt(ini, ps, "BoardIrled", c->irled_pin);
    c->irled_brightness = ConfInt(ini, ps, "BoardIrledBrightness", c->irled_brightness);
    c->ircut_day_pin = ConfInt(ini, ps, "BoardIrday", c->ircut_day_pin);
    c->ircut_night_pin = ConfInt(ini, ps, "BoardIrnight", c->ircut_night_pin);
    c->ircut_inverse = ConfInt(ini, ps, "IRCutInverse", c->ircut_inverse);
    c->ircut_interval_ms = ConfInt(ini, ps, "BoardIrcutInterval", c->ircut_interval_ms);
    c->buzzer_power_pin = ConfInt(ini, ps, "BoardBuzzerPower", c->buzzer_power_pin);
    a->sensor_frame_rate = ConfInt(ini, ps, "SensorFrameRate", a->sensor_frame_rate);
    a->sensor_frame_rate_num = ConfInt(ini, ps, "SensorFrameRateNum", a->sensor_frame_rate_num);
    c->sensor_fps = a->sensor_frame_rate_num ? a->sensor_frame_rate / a->sensor_frame_rate_num : 0;
    a->sensor_width = ConfInt(ini, ps, "SensorWidth", a->sensor_width);
    a->sensor_height = ConfInt(ini, ps, "SensorHeight", a->sensor_height);

    c->motor_pan_max = ConfInt(ini, ms, "MotorMaxHstep", c->motor_pan_max);
    c->motor_pan_min = ConfInt(ini, ms, "MotorMinHstep", c->motor_pan_min);
    c->motor_pan_home = ConfInt(ini, ms, "MotorHomHstep", c->motor_pan_home);
    c->motor_tilt_max = ConfInt(ini, ms, "MotorMaxVstep", c->motor_tilt_max);
    c->motor_tilt_min = ConfInt(ini, ms, "MotorMinVstep", c->motor_tilt_min);
    c->motor_tilt_home = ConfInt(ini, ms, "MotorHomVstep", c->motor_tilt_home);
    c->motor_speed_fast = ConfInt(ini, ms, "MotorSpeedFast", c->motor_speed_fast);
    c->motor_speed_normal = ConfInt(ini, ms, "MotorSpeedNormal", c->motor_speed_normal);
    c->motor_speed_slow = ConfInt(ini, ms, "MotorSpeedSlow", c->motor_speed_slow);
    c->motor_pan_range = ConfInt(ini, ms, "MotorMaxLevelAngle", c->motor_pan_range);
    c->motor_tilt_range = ConfInt(ini, ms, "MotorMaxVerticalAngle", c->motor_tilt_range);
    c->motor_lens_hfov = ConfInt(ini, ms, "MotorLensLevelFiledAngle", c->motor_lens_hfov);
    c->motor_lens_vfov = ConfInt(ini, ms, "MotorLensVerticlFiledAngle", c->motor_lens_vfov);
    c->motor_lens_elevation = ConfInt(ini, ms, "MotorLensElevationAngle", c->motor_lens_elevation);
    c->motor_lens_depression = ConfInt(ini, ms, "MotorLensDepressionAngle", c->motor_lens_depression);
    c->motor_pano_step = ConfInt(ini, ms, "MotorPanoOnceDefaultAngle", c->motor_pano_step);
    // A flip once switched on stays on.
    if (cg_ini_get_bool(ini, ms, "MotorFlipVertical", false)) a->motor_flip_vertical = 1;
    if (cg_ini_get_bool(ini, ms, "MotorFlipHorizontal", false)) a->motor_flip_horizontal = 1;

    BASE_LOG(kConfLogInfo, "param     type   w*h    fps\n");
    const psdk_stream_config& n = s[PSDK_ENTRY_MAIN_NORMAL];
    const psdk_stream_config& l = s[PSDK_ENTRY_MAIN_LOW];
    const psdk_stream_config& h = s[PSDK_ENTRY_MAIN_SUPER_HIGH];
    const psdk_stream_config& sec = s[PSDK_ENTRY_SECOND];
    const psdk_stream_config& third = s[PSDK_ENTRY_THIRD];
    BASE_LOG(kConfLogInfo, "VideoMain [%s] [%d*%d] [%d] [%d] [%d] [%d]\n", n.codec.c_str(), n.width, n.height, n.fps,
             n.rc_mode, n.rc_min_still_percent, n.rc_motion_sensitivity);
    BASE_LOG(kConfLogInfo, "Video LOW [%s] [%d*%d] [%d]\n", l.codec.c_str(), l.width, l.height, l.fps);
    BASE_LOG(kConfLogInfo, "Video super high [%s] [%d*%d] [%d] [%d] [%d] [%d]\n", h.codec.c_str(), h.width, h.height,
             h.fps, h.rc_mode, h.rc_min_still_percent, h.rc_motion_sensitivity);
    BASE_LOG(kConfLogInfo, "VideoSeco [%s] [%d*%d] [%d]\n", sec.codec.c_str(), sec.width, sec.height, sec.fps);
    BASE_LOG(kConfLogInfo, "VideoThird [%s] [%d*%d] [%d]\n", third.codec.c_str(), third.width, third.height, third.fps);
    BASE_LOG(kConfLogInfo, "Qrcode    [---] [%d*%d] [%d]\n", a->qr_width, a->qr_height, a->qr_fps);
    BASE_LOG(kConfLogInfo, "MD        [---] [%d*%d] [%d]\n", a->md_width, a->md_height, a->md_fps);
    BASE_LOG(kConfLogInfo, "AUIO      [%s] [%d*%d] [%d]\n", c->audio_payload.c_str(), c->audio_channels,
             c->audio_bit_width, c->audio_sample_rate);
    BASE_LOG(kConfLogInfo, "AUIO      [%d] [%d] [%d] [%d]\n", c->audio_volume_in, c->audio_volume_out,
             c->audio_gain_in, c->audio_gain_out);
    BASE_LOG(kConfLogInfo, "board     [%d][%d] [%d][%d] [%d] [%d]\n", c->key2_pin, c->reset_pin, c->red_led_pin,
             c->green_led_pin, c->blue_led_pin, c->white_light_pin);

    bool opened = false;
    std::vector<std::string> words = ConfSensorWords(&opened);
    if (opened) {
        c->sensor_name = words.empty() ? "" : words[0];
    } else {
        const char* env = std::getenv("SENSOR_NAME_EX");
        c->sensor_name = env ? std::string(env).substr(0, 8) : "";
    }
    BASE_LOG(kConfLogInfo, "sensor_name=%s\n", c->sensor_name.c_str());

    ConfReadSoftPhotosensor(ini, "");
    // Only this sensor has thresholds of its own.
    if (strcasecmp(c->sensor_name.c_str(), "GC2063") == 0) ConfReadSoftPhotosensor(ini, "_" + c->sensor_name);
    BASE_LOG(kConfLogInfo,
             "sp_D2N_EV:%d, sp_N2D_EV[0]:%d, sp_N2D_EV[1]:%d, sp_N2D_EV[2]:%d, sp_N2D_GR_gain:%d, sp_N2D_GB:%d, "
             "sp_N2D_gain_sum[0]:%d, sp_N2D_gain_sum[1]:%d\n",
             a->soft_d2n_ev, a->soft_n2d_ev[0], a->soft_n2d_ev[1], a->soft_n2d_ev[2], a->soft_n2d_gr_gain,
             a->soft_n2d_gb, a->soft_n2d_gain_sum[0], a->soft_n2d_gain_sum[1]);
    cg_ini_destroy(ini);
    return 0;
}

int CDeviceConfig::DeviceConfGetUser() {
    Close();  // a second load starts from fresh files
    for (const char* path : {"/etc/conf/userconfig.ini", "/opt/pelux/userconfig.ini"}) {
        if (!ConfReadable(path)) continue;
        user_ = GetConfFile(path);
        if (user_) return SetDeviceConfig(kUserConf);
        break;
    }
    const char* base = "/opt/conf/base_conf.ini";
    BASE_LOG(kConfLogInfo, "read config %s.\n", base);
    user_ = GetConfFile(base);
    if (!user_) {
        BASE_LOG(kConfLogError, "get_base_user_config_file err !!!\n");
        return -1;
    }
    int rc = SetDeviceConfig(kUserConf);
    if (product_.find('_') != std::string::npos) {
        std::string family = "/opt/conf/" + ConfFamilyOf(product_) + "_conf.ini";
        if (ConfReadable(family) && (family_ = GetConfFile(family.c_str())) != nullptr) {
            BASE_LOG(kConfLogInfo, "read %s\n", family.c_str());
            rc = SetDeviceConfig(kFamilyConf);
        } else {
            BASE_LOG(kConfLogInfo, "no config file: %s\n", family.c_str());
        }
    }
    std::string chosen = ConfProductFile(product_, "_conf.ini", "config");
    if (chosen.empty()) return rc;
    BASE_LOG(kConfLogInfo, "read %s\n", chosen.c_str());
    product_file_ = GetConfFile(chosen.c_str());
    if (!product_file_) {
        BASE_LOG(kConfLogError, "read %s error!\n", chosen.c_str());
        return rc;
    }
    return SetDeviceConfig(kProductConf);
}

int CDeviceConfig::SetDeviceConfig(int which) {
    cg_ini* ini = which == kUserConf ? user_ : which == kProductConf ? product_file_ : which == kFamilyConf ? family_
                                                                                                           : nullptr;
    if (!ini) {
        BASE_LOG(kConfLogError, "SetDeviceConfig err conf_file is NULL [%d]!!!\n", which);
        return -1;
    }
    psdk_device_caps* d = g_psdk_device_caps;
    const char* dev = "DEVINFO";
    d->watermark = ConfInt(ini, dev, "WaterMarkSet", d->watermark);
    ConfFlag(ini, "SystemCheckThread", &d->system_check_thread);
    ConfFlag(ini, "Flip", &d->flip);
    ConfFlag(ini, "Mirror", &d->mirror);
    ConfFlag(ini, "RichText", &d->rich_text);
    ConfFlag(ini, "FullDuplexSpeech", &d->full_duplex_speech);
    ConfFlag(ini, "SpeakerPower", &d->speaker_power);
    ConfFlag(ini, "BuzzerPower", &d->buzzer_power);
    ConfFlag(ini, "UpgradeInplace", &d->upgrade_in_place);
    ConfFlag(ini, "MotionTrack", &d->motion_track);
    ConfFlag(ini, "SupportPTZ", &d->ptz_support);
    ConfFlag(ini, "PtzCruise", &d->ptz_cruise);
    ConfFlag(ini, "PtzPano", &d->ptz_pano);
    ConfFlag(ini, "PtzRemoveMotion", &d->ptz_remove_motion);
    ConfFlag(ini, "PtzSDKReset", &d->ptz_sdk_reset);
    ConfFlag(ini, "UseNeonMem", &d->use_neon_mem);
    ConfFlag(ini, "SoftPhotosensitive", &d->soft_photosensitive);
    ConfFlag(ini, "BoardGuradLamp", &d->guard_lamp);
    ConfFlag(ini, "WhiteLight", &d->white_light);
    ConfFlag(ini, "IrledIsPWM", &d->irled_is_pwm);
    ConfFlag(ini, "AutoIRCut", &d->auto_ircut);
    ConfFlag(ini, "SingleGreenLight", &d->single_green_light);
    d->people_detection = ConfInt(ini, dev, "PeopleDetection", d->people_detection);
    ConfFlag(ini, "PrivacyRegion", &d->privacy_region);
    ConfFlag(ini, "SetIQMode", &d->iq_mode);
    d->second_stream = ConfInt(ini, dev, "SecondStream", d->second_stream);
    d->high_temp_threshold = static_cast<uint32_t>(
        ConfInt(ini, dev, "HighTempThreshold", static_cast<int>(d->high_temp_threshold)));
    d->upgrade_space = ConfInt(ini, dev, "UpgradeSpace", d->upgrade_space);
    ConfNumberFlag(ini, "FaceRecog", &d->face_recog);
    ConfNumberFlag(ini, "InvadeDetect", &d->invade_detect);
    ConfNumberFlag(ini, "BoardAlarm", &d->board_alarm);
    d->main_default_quality = ConfInt(ini, dev, "MainDefaultQuality", d->main_default_quality);
    d->third_stream = ConfInt(ini, dev, "ThirdStream", d->third_stream);
    ConfFlag(ini, "ParcelDetect", &d->parcel_detect);
    if (d->iq_mode) {
        d->iq_server = 1;
        d->sensor_width = ConfInt(ini, dev, "SensorWidth", 0);
        d->sensor_height = ConfInt(ini, dev, "SensorHeight", 0);
    }
    bool opened = false;
    std::vector<std::string> words = ConfSensorWords(&opened);
    if (opened) {
        if (words.size() > 1) d->mirror = std::atoi(words[1].c_str()) != 0;
        if (words.size() > 2) d->flip = std::atoi(words[2].c_str()) != 0;
        BASE_LOG(kConfLogInfo, "current_sensor mirror=%d, flip=%d\n", d->mirror, d->flip);
    }
    d->support_speex = ConfInt(ini, dev, "SupportSpeex", d->support_speex);
    return 0;
}

int CDeviceConfig::DeviceConfGetMoudleId() {
    std::string id;
    if (!product_file_ || !ConfHas(product_file_, "DEVINFO", "MouldeID", &id)) return -1;
    g_psdk_device_caps->module_id = id;
    BASE_LOG(kConfLogInfo, "moduleid %s\n", id.c_str());
    return 0;
}

int CDeviceConfig::DeviceConfGetProductConf(const char* section, const char* key, char* out, size_t size) {
    if (!key || !out || size == 0) return 0;
    for (cg_ini* ini : {product_file_, family_, user_}) {
        std::string value;
        if (ini && ConfHas(ini, section, key, &value)) {
            std::strncpy(out, value.c_str(), size - 1);
            out[size - 1] = 0;
            BASE_LOG(kConfLogInfo, "DeviceConfGetProductConf %s:%s\n", key, value.c_str());
            return 1;
        }
    }
    BASE_LOG(kConfLogInfo, "DeviceConfGetProductConf failed section:%s key:%s\n", section ? section : "", key);
    return 0;
}

int CDeviceConfig::DeviceConfSetCloudFile() {
    if (product_ == kConfUnknown) {
        BASE_LOG(kConfLogInfo, "m_product_name Unknown.\n");
        return 0;
    }
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        size_t end = product_.find('_', start);
        words.push_back(product_.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    BASE_LOG(kConfLogInfo, "product_name  [%s]\n", product_.c_str());
    BASE_LOG(kConfLogInfo, "pproduct1  [%s]\n", words[0].c_str());
    BASE_LOG(kConfLogInfo, "pproduct2  [%s]\n", words.size() > 1 ? words[1].c_str() : "");
    if (words.size() < 2) return 0;

    // The first line of the environment file, at most 7 characters; its line
    // end stays when it fits.
    char env[8] = "";
    if (FILE* f = std::fopen(Board::Path(kConfCloudEnv).c_str(), "r")) {
        if (!std::fgets(env, sizeof(env), f)) env[0] = 0;
        std::fclose(f);
    }
    std::string name = words[1] + "_" + (env[0] ? env : "pro");
    BASE_LOG(kConfLogInfo, "create cloud ini -> [%s]\n", name.c_str());
    for (const ConfCloudRow& row : kConfCloudRows) {
        if (std::strncmp(name.c_str(), row.name, row.compared) != 0) continue;
        const char* files[3] = {"cloud_sdk_0.ini", "cloud_sdk_1.ini", "cloud_sdk_2.ini"};
        for (int i = 0; i < 3; ++i) sSetDevCloudFile(row.files[i], files[i]);
        return 1;
    }
    if (std::strncmp(name.c_str(), "fenko", 5) == 0) {
        BASE_LOG(kConfLogInfo, "fenko !!!-> [%s]\n", name.c_str());
        return 1;
    }
    BASE_LOG(kConfLogInfo, "create default cloud ini !!!-> [%s]\n", name.c_str());
    return 1;
}

cg_ini* CDeviceConfig::GetConfFile(const char* path) {
    BASE_LOG(kConfLogInfo, "get config file(%s)\n", path);
    if (!ConfReadable(path)) return nullptr;
    cg_ini* ini = nullptr;
    if (cg_ini_create(&ini, path) != 0) return nullptr;
    if (cg_ini_load(ini) != 0) {
        cg_ini_destroy(ini);
        return nullptr;
    }
    return ini;
}

void CDeviceConfig::Close() {
    for (cg_ini** ini : {&user_, &product_file_, &family_}) {
        if (*ini) cg_ini_destroy(*ini);
        *ini = nullptr;
    }
}

}  // namespace Device
