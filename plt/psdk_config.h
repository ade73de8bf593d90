// The platform parameter records: static data with built-in defaults that
// the device configuration files overwrite once at start, a few settings
// calls change later, and every platform module and most device services
// read. Each exists once for the process and is reached through its global
// pointer; none is freed before exit.
#pragma once

#include <cstdint>
#include <string>

// The settings of one video stream.
struct psdk_stream_config {
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 0;
    int32_t bitrate = 0;   // bits per second
    std::string codec;     // "h264", "h265" or "mjpeg"; empty: not configured
    int32_t max_qp = 0;
    int32_t min_qp = 0;
    int32_t gop = 4;       // seconds; the encoder's GOP is gop x fps
    int32_t rc_mode = 0;   // every encoder takes the normal main entry's value
    int32_t rc_min_still_percent = 0;
    int32_t rc_motion_sensitivity = 0;
};

// Indexes of the stream entries of psdk_config.
enum psdk_stream_entry {
    PSDK_ENTRY_MAIN_SUPER_HIGH = 0,
    PSDK_ENTRY_MAIN_NORMAL = 1,
    PSDK_ENTRY_MAIN_LOW = 2,
    PSDK_ENTRY_MAIN_SPARE = 3,
    PSDK_ENTRY_SNAPSHOT = 4,
    PSDK_ENTRY_SECOND = 5,
    PSDK_ENTRY_THIRD = 6,
    PSDK_ENTRY_COUNT = 7,
};

struct psdk_config {
    char app_dir[100] = {};      // product directory (psdk_init)
    char conf_dir[100] = {};     // "/etc/conf" as the device box passes it
    char module_name[16] = {};   // board's module id; names an IQ file sub-directory
    uint16_t wb_red = 255;
    uint16_t wb_green = 250;
    uint16_t wb_blue = 256;
    int32_t sensor_fps = 25;     // SensorFrameRate / SensorFrameRateNum
    int32_t normal_fps = 25;     // sensor rate in day mode
    int32_t low_light_fps = 15;  // sensor rate in both night modes
    uint8_t sharpness = 128;
    std::string day_iq_scene;
    std::string night_iq_scene;
    int32_t main_quality = 0;    // 0 normal, 1 low, 3 super high, 4 spare
    psdk_stream_config streams[PSDK_ENTRY_COUNT];

    std::string audio_sound_mode = "mono";
    int32_t audio_channels = 1;
    int32_t audio_bit_width = 16;
    int32_t audio_sample_rate = 8000;
    std::string audio_payload = "g711a";
    int32_t audio_volume_in = 95;
    int32_t audio_volume_out = 60;
    int32_t audio_gain_in = 0;
    int32_t audio_gain_out = 0;
    int32_t audio_anr_level = 15;
    int32_t audio_ai_channel = 0;
    int32_t audio_ao_channel = 0;
    int32_t audio_speex_denoise = 0;
    int32_t audio_speex_frame_duration = 0;

    // Board pins: 0 not fitted, negative active low, 88888 GPIO 0.
    int32_t key2_pin = 99999;
    int32_t reset_pin = -83;
    int32_t red_led_pin = 99;
    int32_t green_led_pin = 98;
    int32_t blue_led_pin = 0;
    int32_t white_light_pin = 61;
    int32_t light_sensor_pin = 100;
    int32_t guard_lamp_pwm = 255;
    int32_t guard_lamp_period = 65535;
    int32_t irled_pin = 36;
    int32_t irled_brightness = 1000;
    int32_t ircut_day_pin = 0;
    int32_t ircut_night_pin = 78;
    int32_t ircut_inverse = 0;
    int32_t ircut_interval_ms = 150;
    int32_t alarm_pin = 0;
    std::string adc_device = "/dev/sar";
    int32_t adc_threshold_day_low = 100;
    int32_t adc_threshold_day = 85;
    int32_t adc_threshold_night = 36;
    int32_t adc_threshold_day_low_ex = 100;
    int32_t adc_threshold_day_ex = 85;
    int32_t speaker_power_pin = 17;
    int32_t buzzer_power_pin = 17;
    std::string board_text[2];
    std::string sensor_name;

    // Pan-tilt motors.
    int32_t motor_pan_max = 3750;
    int32_t motor_pan_min = 0;
    int32_t motor_pan_home = 1875;
    int32_t motor_tilt_max = 630;
    int32_t motor_tilt_min = 0;
    int32_t motor_tilt_home = 510;
    int32_t motor_speed_fast = 800;
    int32_t motor_speed_normal = 500;
    int32_t motor_speed_slow = 250;
    int32_t motor_pan_range = 355;        // degrees
    int32_t motor_tilt_range = 105;       // degrees
    int32_t motor_lens_hfov = 96;         // degrees
    int32_t motor_lens_vfov = 69;         // degrees
    int32_t motor_lens_elevation = 65;    // degrees
    int32_t motor_lens_depression = 10;   // degrees
    int32_t motor_pano_step = 30;         // degrees

    psdk_config();
};

struct psdk_analysis_config {
    int32_t qr_width = 640;
    int32_t qr_height = 360;
    int32_t qr_fps = 25;
    int32_t md_width = 320;
    int32_t md_height = 240;
    int32_t md_fps = 10;
    int32_t sensor_frame_rate = 25;
    int32_t sensor_frame_rate_num = 1;  // divisor of sensor_frame_rate
    int32_t sensor_width = 0;
    int32_t sensor_height = 0;
    // Software light sensor: day-to-night EV, night-to-day EV (three values),
    // night-to-day GR gain and GB, night-to-day gain sums (two values).
    int32_t soft_d2n_ev = 0;
    int32_t soft_n2d_ev[3] = {0, 0, 0};
    int32_t soft_n2d_gr_gain = 0;
    int32_t soft_n2d_gb = 0;
    int32_t soft_n2d_gain_sum[2] = {0, 0};
    uint8_t motor_flip_vertical = 0;
    uint8_t motor_flip_horizontal = 0;
};

// The board's capability switches (section DEVINFO); a flag holds 0 or 1.
struct psdk_device_caps {
    int32_t watermark = 0;
    uint8_t system_check_thread = 0;
    uint8_t flip = 0;
    uint8_t mirror = 0;
    uint8_t rich_text = 0;
    uint8_t full_duplex_speech = 0;
    uint8_t speaker_power = 0;
    uint8_t buzzer_power = 0;
    uint8_t upgrade_in_place = 0;
    uint8_t motion_track = 0;
    uint8_t ptz_support = 0;
    uint8_t ptz_cruise = 0;
    uint8_t ptz_pano = 0;
    uint8_t ptz_remove_motion = 0;
    uint8_t ptz_sdk_reset = 0;
    uint8_t use_neon_mem = 0;
    uint8_t soft_photosensitive = 0;
    uint8_t guard_lamp = 0;
    uint8_t white_light = 0;
    uint8_t irled_is_pwm = 0;
    uint8_t auto_ircut = 0;
    uint8_t single_green_light = 0;
    int32_t people_detection = 0;
    uint8_t privacy_region = 0;
    uint8_t iq_mode = 0;
    int32_t second_stream = 0;    // > 0: the second encoder stream exists
    uint8_t iq_server = 0;        // set with iq_mode
    int32_t sensor_width = 1920;
    int32_t sensor_height = 1080;
    uint32_t high_temp_threshold = 92;
    int32_t upgrade_space = 7;
    std::string module_id;
    uint8_t hdr_cap = 0;
    uint8_t analysis_flags[2] = {0, 0};
    uint8_t face_recog = 0;
    uint8_t invade_detect = 0;
    uint8_t board_alarm = 0;
    int32_t main_default_quality = 0;
    int32_t third_stream = 0;     // > 0: the third encoder stream exists
    uint8_t parcel_detect = 0;
    int32_t support_speex = 0;
};

extern psdk_config* const g_psdk_config;
extern psdk_analysis_config* const g_psdk_analysis_config;
extern psdk_device_caps* const g_psdk_device_caps;

// Puts all three records back to their built-in defaults.
void psdk_params_reset();
