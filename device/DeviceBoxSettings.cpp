#include "device/DeviceBoxSettings.h"

#include <strings.h>

#include <atomic>
#include <cstring>

#include "device/conf/DeviceConf.h"
#include "device/bodydetect/BodyDetect.h"
#include "plt/psdk_config.h"
#include "plt/psdk_image.h"
#include "plt/psdk_venc.h"
#include "src/base/src/Log.h"

namespace Device {
namespace {

// Written by the setting receivers (the caller's thread) and read by the
// device box's queries on other threads.
std::atomic<int32_t> g_devDynRecordMode{0};
std::atomic<bool> g_devDynSettingsReady{false};

bool DevDynUsable(const DevDynSettingParams* params) { return params && params->valid; }

// The stream receivers share everything but the stream and its name.
int DevDynStream(DevDynSettingParams* params, int stream, const char* label) {
    if (!DevDynUsable(params)) return 1;
    const int32_t* v = params->values;
    const bool ready = DevDyn::SettingsReady();
    BASE_LOG(3, "%s [%d] [%d] [%d] [%d] [%d] [%d] [%d] [%d] [%d] [init:%d]\n", label, v[0], v[1],
             v[2], v[3], v[4], v[5], v[6], v[7], v[8], ready ? 1 : 0);
    if (!ready) {
        // Before start has applied the settings only the stored stream
        // settings change; the encoders take them when they start.
        psdk_stream_set_qualitylevel(stream, DevDyn::CodecIndex(v[0]), v[1], v[2], v[3], v[4], v[5],
                                     v[6], v[7], v[8]);
    } else {
        // Once running, the video manager applies them to the encoder:
        // SetMainVideoParams / SetSecondVideoParams(v[0] ... v[8]).
    }
    return 1;
}

}  // namespace

void DeviceBoxSetScene(int mode, const char* name) { psdk_image_set_scene(mode, name); }

namespace DevDyn {

int32_t RecordMode() { return g_devDynRecordMode.load(); }
void SetRecordMode(int32_t mode) { g_devDynRecordMode.store(mode); }
bool SettingsReady() { return g_devDynSettingsReady.load(); }
void SetSettingsReady(bool ready) { g_devDynSettingsReady.store(ready); }

const char* DayScene(int32_t value) {
    switch (value) {
        case 1: return "";
        case 2: return "dh";
        case 3: return "hk";
        case 4: return "wlw";
        default: return nullptr;
    }
}

const char* NightScene(int32_t value) {
    switch (value) {
        case 1: return "";
        case 4: return "gb";
        case 5: return "wlw";
        default: return nullptr;
    }
}

int SoftPhotosensitive(DevDynSettingParams* params) {
    if (!DevDynUsable(params)) return 1;
    const int32_t* v = params->values;
    psdk_analysis_config* a = g_psdk_analysis_config;
    a->soft_d2n_ev = v[0];
    a->soft_n2d_ev[0] = v[1];
    a->soft_n2d_ev[1] = v[2];
    a->soft_n2d_ev[2] = v[3];
    a->soft_n2d_gr_gain = v[4];
    a->soft_n2d_gain_sum[0] = v[5];
    a->soft_n2d_gain_sum[1] = v[6];
    a->soft_n2d_gb = v[7];
    BASE_LOG(3, "sp [%d] [%d] [%d] [%d] [%d] [%d] [%d] [%d]\n", v[0], v[1], v[2], v[3], v[4], v[5],
             v[6], v[7]);
    return 1;
}

int HardPhotosensor(DevDynSettingParams* params) {
    if (!DevDynUsable(params)) return 1;
    const int32_t* v = params->values;
    psdk_config* c = g_psdk_config;
    c->adc_threshold_night = v[0];
    c->adc_threshold_day_low = v[1];
    c->adc_threshold_day = v[2];
    // The extended pair goes together or not at all.
    if (v[3] >= 1 && v[4] >= 1) {
        c->adc_threshold_day_low_ex = v[3];
        c->adc_threshold_day_ex = v[4];
    }
    BASE_LOG(3, "ADC [%d] [%d] [%d] [%d] [%d] \n", c->adc_threshold_night,
             c->adc_threshold_day_low, c->adc_threshold_day, c->adc_threshold_day_low_ex,
             c->adc_threshold_day_ex);
    return 1;
}

int IspScene(DevDynSettingParams* params) {
    if (!DevDynUsable(params)) return 1;
    if (const char* day = DayScene(params->values[0])) DeviceBoxSetScene(0, day);
    if (const char* night = NightScene(params->values[1])) DeviceBoxSetScene(2, night);
    return 1;
}

int MainStream(DevDynSettingParams* params) { return DevDynStream(params, 0, "Main Video"); }

int SecondStream(DevDynSettingParams* params) { return DevDynStream(params, 1, "Sec Video"); }

int AudioLevel(DevDynSettingParams* params) {
    if (!DevDynUsable(params)) return 1;
    const int32_t* v = params->values;
    psdk_config* c = g_psdk_config;
    c->audio_volume_in = v[0];
    c->audio_gain_in = v[1];
    c->audio_volume_out = v[2];
    c->audio_gain_out = v[3];
    c->audio_anr_level = v[4];
    BASE_LOG(3, "Audio [%d] [%d] [%d] [%d]  [%d] \n", v[0], v[1], v[2], v[3], v[4]);
    return 1;
}

int RecordModeSetting(DevDynSettingParams* params) {
    if (!DevDynUsable(params)) return 1;
    if (!DeviceConfOptionOn("USERINFO", "SDCard")) return 1;
    SetRecordMode(params->values[0]);
    BASE_LOG(3, "recode mode  [%d] \n", params->values[0]);
    return 1;
}

int PeopleDetect(DevDynSettingParams* params) {
    if (!DevDynUsable(params)) return 1;
    if (g_psdk_device_caps->people_detection <= 0) return 1;
    const int32_t* v = params->values;
    if (v[0] > 0 && v[1] > 0) {
        float tracking = static_cast<float>(v[0]) / static_cast<float>(v[1]);
        BASE_LOG(3, "BodyDetectParams n [%f] \n", tracking);
        CBodyDetect::Instance()->setTrackBodyDetectSensitivity(tracking);
    }
    if (v[2] > 0 && v[3] > 0) {
        float detection = static_cast<float>(v[2]) / static_cast<float>(v[3]);
        BASE_LOG(3, "BodyDetectParams  [%f] \n", detection);
        CBodyDetect::Instance()->setBodyDetectESensitivity(detection);
    }
    return 1;
}

std::vector<Entry> Registrations() {
    std::vector<Entry> entries;
    const psdk_device_caps* caps = g_psdk_device_caps;
    if (caps->soft_photosensitive) {
        // Only this sensor has thresholds of its own.
        const bool gc2063 = strcasecmp(g_psdk_config->sensor_name.c_str(), "GC2063") == 0;
        entries.push_back({gc2063 ? "spgc2063" : "sp1", &SoftPhotosensitive});
    } else {
        entries.push_back({"hp1", &HardPhotosensor});
    }
    entries.push_back({"isp1", &IspScene});
    entries.push_back({"em1", &MainStream});
    entries.push_back({"es1", &SecondStream});
    entries.push_back({"vm1", &AudioLevel});
    if (DeviceConfOptionOn("USERINFO", "SDCard")) entries.push_back({"rm1", &RecordModeSetting});
    if (caps->people_detection > 0) entries.push_back({"bd1", &PeopleDetect});
    return entries;
}

std::vector<Entry> ApplyOrder(const std::vector<Entry>& registered) {
    static const char* const kOrder[] = {"em1", "es1", "isp1", "vm1", "rm1",
                                         "bd1", "sp1", "spgc2063", "hp1"};
    std::vector<Entry> ordered;
    for (const char* name : kOrder) {
        for (const Entry& e : registered) {
            if (std::strcmp(e.name, name) == 0) {
                ordered.push_back(e);
                break;
            }
        }
    }
    return ordered;
}

}  // namespace DevDyn
}  // namespace Device
