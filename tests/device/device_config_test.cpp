// The device configuration files read into the platform records: defaults,
// layering of the product image's files, the override files, the sensor's
// own thresholds, the product settings lookup and the cloud files.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "device/conf/DeviceConfig.h"
#include "plt/psdk_config.h"
#include "tests/support/test_board.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

// Every field of the three records as "name=value".
std::map<std::string, std::string> Fields() {
    std::map<std::string, std::string> f;
    auto put = [&](const std::string& name, const auto& v) {
        std::ostringstream os;
        os << +v;
        f[name] = os.str();
    };
    auto text = [&](const std::string& name, const std::string& v) { f[name] = v; };
    const psdk_config& c = *g_psdk_config;
    put("wb_red", c.wb_red), put("wb_green", c.wb_green), put("wb_blue", c.wb_blue);
    put("sensor_fps", c.sensor_fps), put("normal_fps", c.normal_fps), put("low_light_fps", c.low_light_fps);
    put("sharpness", c.sharpness), text("day_iq_scene", c.day_iq_scene), text("night_iq_scene", c.night_iq_scene);
    put("main_quality", c.main_quality);
    for (int i = 0; i < PSDK_ENTRY_COUNT; ++i) {
        const psdk_stream_config& s = c.streams[i];
        std::string p = "stream" + std::to_string(i) + ".";
        put(p + "width", s.width), put(p + "height", s.height), put(p + "fps", s.fps), put(p + "bitrate", s.bitrate);
        text(p + "codec", s.codec), put(p + "max_qp", s.max_qp), put(p + "min_qp", s.min_qp), put(p + "gop", s.gop);
        put(p + "rc_mode", s.rc_mode), put(p + "still", s.rc_min_still_percent);
        put(p + "sensitivity", s.rc_motion_sensitivity);
    }
    text("audio_sound_mode", c.audio_sound_mode), put("audio_channels", c.audio_channels);
    put("audio_bit_width", c.audio_bit_width), put("audio_sample_rate", c.audio_sample_rate);
    text("audio_payload", c.audio_payload), put("audio_volume_in", c.audio_volume_in);
    put("audio_volume_out", c.audio_volume_out), put("audio_gain_in", c.audio_gain_in);
    put("audio_gain_out", c.audio_gain_out), put("audio_anr_level", c.audio_anr_level);
    put("audio_ai_channel", c.audio_ai_channel), put("audio_ao_channel", c.audio_ao_channel);
    put("audio_speex_denoise", c.audio_speex_denoise), put("audio_speex_frame", c.audio_speex_frame_duration);
    put("key2_pin", c.key2_pin), put("reset_pin", c.reset_pin), put("red_led_pin", c.red_led_pin);
    put("green_led_pin", c.green_led_pin), put("blue_led_pin", c.blue_led_pin);
    put("white_light_pin", c.white_light_pin), put("light_sensor_pin", c.light_sensor_pin);
    put("guard_lamp_pwm", c.guard_lamp_pwm), put("guard_lamp_period", c.guard_lamp_period);
    put("irled_pin", c.irled_pin), put("irled_brightness", c.irled_brightness);
    put("ircut_day_pin", c.ircut_day_pin), put("ircut_night_pin", c.ircut_night_pin);
    put("ircut_inverse", c.ircut_inverse), put("ircut_interval_ms", c.ircut_interval_ms);
    put("alarm_pin", c.alarm_pin), text("adc_device", c.adc_device);
    put("adc_day_low", c.adc_threshold_day_low), put("adc_day", c.adc_threshold_day);
    put("adc_night", c.adc_threshold_night), put("adc_day_low_ex", c.adc_threshold_day_low_ex);
    put("adc_day_ex", c.adc_threshold_day_ex), put("speaker_power_pin", c.speaker_power_pin);
    put("buzzer_power_pin", c.buzzer_power_pin), text("sensor_name", c.sensor_name);
    put("motor_pan_max", c.motor_pan_max), put("motor_pan_min", c.motor_pan_min);
    put("motor_pan_home", c.motor_pan_home), put("motor_tilt_max", c.motor_tilt_max);
    put("motor_tilt_min", c.motor_tilt_min), put("motor_tilt_home", c.motor_tilt_home);
    put("motor_speed_fast", c.motor_speed_fast), put("motor_speed_normal", c.motor_speed_normal);
    put("motor_speed_slow", c.motor_speed_slow), put("motor_pan_range", c.motor_pan_range);
    put("motor_tilt_range", c.motor_tilt_range), put("motor_lens_hfov", c.motor_lens_hfov);
    put("motor_lens_vfov", c.motor_lens_vfov), put("motor_lens_elevation", c.motor_lens_elevation);
    put("motor_lens_depression", c.motor_lens_depression), put("motor_pano_step", c.motor_pano_step);
    const psdk_analysis_config& a = *g_psdk_analysis_config;
    put("qr_width", a.qr_width), put("qr_height", a.qr_height), put("qr_fps", a.qr_fps);
    put("md_width", a.md_width), put("md_height", a.md_height), put("md_fps", a.md_fps);
    put("sensor_frame_rate", a.sensor_frame_rate), put("sensor_frame_rate_num", a.sensor_frame_rate_num);
    put("a.sensor_width", a.sensor_width), put("a.sensor_height", a.sensor_height);
    put("soft_d2n_ev", a.soft_d2n_ev), put("soft_n2d_ev0", a.soft_n2d_ev[0]), put("soft_n2d_ev1", a.soft_n2d_ev[1]);
    put("soft_n2d_ev2", a.soft_n2d_ev[2]), put("soft_n2d_gr_gain", a.soft_n2d_gr_gain);
    put("soft_n2d_gb", a.soft_n2d_gb), put("soft_n2d_gain_sum0", a.soft_n2d_gain_sum[0]);
    put("soft_n2d_gain_sum1", a.soft_n2d_gain_sum[1]);
    put("motor_flip_vertical", a.motor_flip_vertical), put("motor_flip_horizontal", a.motor_flip_horizontal);
    const psdk_device_caps& d = *g_psdk_device_caps;
    put("watermark", d.watermark), put("system_check_thread", d.system_check_thread), put("flip", d.flip);
    put("mirror", d.mirror), put("rich_text", d.rich_text), put("full_duplex_speech", d.full_duplex_speech);
    put("speaker_power", d.speaker_power), put("buzzer_power", d.buzzer_power);
    put("upgrade_in_place", d.upgrade_in_place), put("motion_track", d.motion_track);
    put("ptz_support", d.ptz_support), put("ptz_cruise", d.ptz_cruise), put("ptz_pano", d.ptz_pano);
    put("ptz_remove_motion", d.ptz_remove_motion), put("ptz_sdk_reset", d.ptz_sdk_reset);
    put("use_neon_mem", d.use_neon_mem), put("soft_photosensitive", d.soft_photosensitive);
    put("guard_lamp", d.guard_lamp), put("white_light", d.white_light), put("irled_is_pwm", d.irled_is_pwm);
    put("auto_ircut", d.auto_ircut), put("single_green_light", d.single_green_light);
    put("people_detection", d.people_detection), put("privacy_region", d.privacy_region);
    put("iq_mode", d.iq_mode), put("second_stream", d.second_stream), put("iq_server", d.iq_server);
    put("caps.sensor_width", d.sensor_width), put("caps.sensor_height", d.sensor_height);
    put("high_temp_threshold", d.high_temp_threshold), put("upgrade_space", d.upgrade_space);
    text("module_id", d.module_id), put("face_recog", d.face_recog), put("invade_detect", d.invade_detect);
    put("board_alarm", d.board_alarm), put("main_default_quality", d.main_default_quality);
    put("third_stream", d.third_stream), put("parcel_detect", d.parcel_detect);
    put("support_speex", d.support_speex);
    return f;
}

struct Expect {
    const char* field;
    const char* value;
};

void CheckFields(const std::vector<Expect>& rows) {
    std::map<std::string, std::string> f = Fields();
    for (const Expect& r : rows) {
        ASSERT_TRUE(f.count(r.field)) << r.field;
        EXPECT_EQ(r.value, f[r.field]) << r.field;
    }
}

class DeviceConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cases remove and rewrite the image's files: each has a board of its own.
        TestSupport::MakeFreshBoard();
        psdk_params_reset();
        unsetenv("SENSOR_NAME_EX");
    }
    // Removes the product image's configuration from the board.
    void NoImageFiles() {
        fs::remove_all(BoardFile("/opt/conf"));
        fs::remove(BoardFile("/tmp/current_sensor"));
    }
    Device::CDeviceConfig conf_;
};

TEST_F(DeviceConfigTest, WithoutAnyFileEveryFieldKeepsItsDefault) {
    NoImageFiles();
    std::map<std::string, std::string> before = Fields();
    conf_.DeviceConfSetProduct("QC_palteron_PT21");
    EXPECT_EQ(-1, conf_.DeviceConfGetConfig());
    EXPECT_EQ(before, Fields());
    CheckFields({{"audio_sound_mode", "mono"}, {"audio_payload", "g711a"}, {"adc_device", "/dev/sar"},
                 {"stream1.width", "1280"}, {"stream1.height", "720"}, {"stream1.codec", "h265"},
                 {"stream2.width", "640"}, {"stream2.height", "360"}, {"stream4.codec", "mjpeg"},
                 {"stream4.fps", "1"}, {"stream6.codec", ""}, {"stream6.rc_mode", "1"}, {"stream3.rc_mode", "0"},
                 {"reset_pin", "-83"}, {"key2_pin", "99999"}, {"sensor_fps", "25"}, {"low_light_fps", "15"},
                 {"md_width", "320"}, {"md_fps", "10"}, {"qr_fps", "25"}, {"caps.sensor_width", "1920"},
                 {"high_temp_threshold", "92"}, {"upgrade_space", "7"}, {"motor_pan_max", "3750"},
                 {"motor_lens_vfov", "69"}, {"wb_blue", "256"}});
}

TEST_F(DeviceConfigTest, TheBoardsLayeredFilesGiveTheProductsRecords) {
    conf_.DeviceConfSetProduct("QC_palteron_PT21");
    EXPECT_EQ(0, conf_.DeviceConfGetConfig());
    CheckFields({
        // base, family and product files, later ones winning key by key
        {"stream1.width", "1920"}, {"stream1.fps", "20"}, {"stream1.bitrate", "1536000"},
        {"stream0.bitrate", "2048000"}, {"stream0.max_qp", "46"}, {"stream2.fps", "20"}, {"stream5.fps", "20"},
        {"stream5.codec", "h265"}, {"stream6.codec", ""}, {"stream4.codec", "mjpeg"}, {"stream1.rc_mode", "1"},
        {"stream2.rc_mode", "1"}, {"qr_fps", "10"}, {"low_light_fps", "12"}, {"white_light_pin", "61"},
        {"buzzer_power_pin", "0"}, {"audio_volume_out", "80"}, {"sensor_fps", "20"}, {"sensor_frame_rate", "20"},
        {"motor_flip_horizontal", "1"}, {"motor_flip_vertical", "0"}, {"day_iq_scene", "default"},
        {"night_iq_scene", "night"},
        // the sensor of /tmp/current_sensor and its own thresholds
        {"sensor_name", "gc2063"}, {"soft_d2n_ev", "40"}, {"soft_n2d_ev0", "350"}, {"soft_n2d_gain_sum1", "4"},
        // capabilities
        {"ptz_support", "1"}, {"ptz_cruise", "1"}, {"motion_track", "1"}, {"soft_photosensitive", "1"},
        {"white_light", "1"}, {"auto_ircut", "1"}, {"second_stream", "1"}, {"watermark", "5"},
        {"full_duplex_speech", "1"}, {"support_speex", "1"}, {"module_id", "QN-C21"}, {"mirror", "0"},
    });
    char value[16];
    EXPECT_EQ(1, conf_.DeviceConfGetProductConf("USERINFO", "SwitchCode", value, sizeof(value)));
    EXPECT_STREQ("On", value);  // the product file before the base file
    EXPECT_EQ(1, conf_.DeviceConfGetProductConf("USERINFO", "CompactBuffer", value, sizeof(value)));
    EXPECT_STREQ("On", value);  // the board as laid hands its frames to the cloud
    EXPECT_EQ(1, conf_.DeviceConfGetProductConf("DEVINFO", "PtzPano", value, 2));
    EXPECT_STREQ("1", value);
    EXPECT_EQ(0, conf_.DeviceConfGetProductConf("USERINFO", "NoSuchKey", value, sizeof(value)));
}

TEST_F(DeviceConfigTest, TheFlatOverrideFilesReplaceTheLayeredOnes) {
    conf_.DeviceConfSetProduct("QC_palteron_PT21");
    ASSERT_EQ(0, conf_.DeviceConfGetConfig());
    std::map<std::string, std::string> layered = Fields();
    conf_.Close();

    psdk_params_reset();
    for (const char* f : {"paramconfig.ini", "userconfig.ini"}) {
        WriteBoardFile(std::string("/etc/conf/") + f,
                       ReadBoardFile(std::string("/sim/variants/flat/etc/conf/") + f));
    }
    // Only the override files count: the layered ones would spoil the equality.
    WriteBoardFile("/opt/conf/QC_palteron_PT21_para.ini", "[STREAMSET]\nVideoMainW=320\n");
    WriteBoardFile("/opt/conf/QC_palteron_PT21_conf.ini", "[DEVINFO]\nSupportPTZ=0\nMouldeID=OTHER\n");
    Device::CDeviceConfig flat;
    flat.DeviceConfSetProduct("QC_palteron_PT21");
    EXPECT_EQ(-1, flat.DeviceConfGetConfig());  // no product file: no module id
    std::map<std::string, std::string> fromFlat = Fields();
    EXPECT_EQ("", fromFlat["module_id"]);
    fromFlat["module_id"] = layered["module_id"];
    EXPECT_EQ(layered, fromFlat);
    char value[16];
    EXPECT_EQ(1, flat.DeviceConfGetProductConf("USERINFO", "SwitchCode", value, sizeof(value)));
    EXPECT_STREQ("On", value);
}

struct ParamCase {
    const char* name;
    const char* file;            // /etc/conf/paramconfig.ini
    const char* currentSensor;   // null: no /tmp/current_sensor
    const char* sensorEnv;       // null: SENSOR_NAME_EX unset
    std::vector<Expect> expect;
};

void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

class DeviceParamFile : public DeviceConfigTest, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(DeviceParamFile, GivesTheseFields) {
    const ParamCase& c = GetParam();
    NoImageFiles();
    if (c.currentSensor) WriteBoardFile("/tmp/current_sensor", c.currentSensor);
    if (c.sensorEnv) setenv("SENSOR_NAME_EX", c.sensorEnv, 1);
    WriteBoardFile("/etc/conf/paramconfig.ini", c.file);
    EXPECT_EQ(0, conf_.DeviceConfGetParam());
    CheckFields(c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceParamFile,
    ::testing::Values(
        ParamCase{"RateDivisorZero", "[PARAMSET]\nSensorFrameRate=25\nSensorFrameRateNum=0\n", nullptr, nullptr,
                  {{"sensor_fps", "0"}}},
        ParamCase{"RateDivisorTwo", "[PARAMSET]\nSensorFrameRate=25\nSensorFrameRateNum=2\n", nullptr, nullptr,
                  {{"sensor_fps", "12"}}},
        ParamCase{"NotCustom", "[CONF]\nCustom=0\n[STREAMSET]\nVideoMainW=320\n[PARAMSET]\nSensorFrameRateNum=0\n",
                  nullptr, nullptr, {{"stream1.width", "1280"}, {"sensor_fps", "25"}}},
        ParamCase{"PayloadSetsLowAndSuperHigh", "[STREAMSET]\nVideoMainPalyload=h264\nVideoMainRc=2\n", nullptr,
                  nullptr,
                  {{"stream0.codec", "h264"}, {"stream2.codec", "h264"}, {"stream1.codec", "h265"},
                   {"stream0.rc_mode", "2"}, {"stream1.rc_mode", "2"}, {"stream2.rc_mode", "2"},
                   {"stream5.rc_mode", "1"}}},
        ParamCase{"ChannelsAreTextKeys", "[STREAMSET]\nAudioAIChn=1\nAudioAOChn=2\nAudioSoundmode=stereo\n", nullptr,
                  nullptr, {{"audio_ai_channel", "1"}, {"audio_ao_channel", "2"}, {"audio_sound_mode", "stereo"}}},
        ParamCase{"SensorSpecificThresholds",
                  "[SOFTPHSET]\nSoftPhD2NEV=7\nSoftPhN2DGB=8\n[SOFTPHSET_GC2063]\nSoftPhD2NEV_GC2063=70\n", "GC2063 0 0",
                  nullptr, {{"sensor_name", "GC2063"}, {"soft_d2n_ev", "70"}, {"soft_n2d_gb", "8"}}},
        ParamCase{"OtherSensorKeepsGenericThresholds",
                  "[SOFTPHSET]\nSoftPhD2NEV=7\n[SOFTPHSET_imx307]\nSoftPhD2NEV_imx307=70\n", "imx307 1 1", nullptr,
                  {{"sensor_name", "imx307"}, {"soft_d2n_ev", "7"}}},
        ParamCase{"SensorNameFromEnvironment", "[SOFTPHSET]\nSoftPhD2NEV=7\n[SOFTPHSET_gc2063]\nSoftPhD2NEV_gc2063=9\n",
                  nullptr, "gc2063_rev2", {{"sensor_name", "gc2063_r"}, {"soft_d2n_ev", "7"}}},
        ParamCase{"MotorFlipOnlySwitchesOn", "[MOTORSET]\nMotorFlipVertical=1\nMotorFlipHorizontal=0\n", nullptr,
                  nullptr, {{"motor_flip_vertical", "1"}, {"motor_flip_horizontal", "0"}}}),
    [](const ::testing::TestParamInfo<ParamCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceConfigTest, AFlipOnceOnStaysOnWhenALaterFileSaysNo) {
    WriteBoardFile("/opt/conf/base_para.ini", "[MOTORSET]\nMotorFlipVertical=1\n");
    WriteBoardFile("/opt/conf/QC_palteron_PT21_para.ini", "[MOTORSET]\nMotorFlipVertical=0\n");
    conf_.DeviceConfSetProduct("QC_palteron_PT21");
    EXPECT_EQ(0, conf_.DeviceConfGetParam());
    CheckFields({{"motor_flip_vertical", "1"}});
}

TEST_F(DeviceConfigTest, MissingFilesFailTheSteps) {
    // No product parameter file: the parameters fail after base and family.
    fs::remove(BoardFile("/opt/conf/QC_palteron_PT21_para.ini"));
    conf_.DeviceConfSetProduct("QC_palteron_PT21");
    EXPECT_EQ(-1, conf_.DeviceConfGetParam());
    CheckFields({{"white_light_pin", "61"}, {"stream1.fps", "15"}});
    // A product name without underscore skips the family files.
    conf_.DeviceConfSetProduct("PT21");
    WriteBoardFile("/opt/conf/PT21_conf.ini", "[DEVINFO]\nMouldeID=X1\n");
    psdk_params_reset();
    EXPECT_EQ(0, conf_.DeviceConfGetUser());
    CheckFields({{"ptz_support", "0"}, {"watermark", "5"}});
    EXPECT_EQ(0, conf_.DeviceConfGetMoudleId());
    CheckFields({{"module_id", "X1"}});
    // Without the base configuration file nothing is applied.
    fs::remove(BoardFile("/opt/conf/base_conf.ini"));
    psdk_params_reset();
    EXPECT_EQ(-1, conf_.DeviceConfGetUser());
    EXPECT_EQ(-1, conf_.SetDeviceConfig(Device::CDeviceConfig::kUserConf));
}

TEST_F(DeviceConfigTest, DevinfoNumbersFlagsAndTheSensorFile) {
    NoImageFiles();
    WriteBoardFile("/etc/conf/userconfig.ini",
                   "[DEVINFO]\nFaceRecog=2\nInvadeDetect=0\nBoardAlarm=1\nSetIQMode=1\nSensorWidth=2304\n"
                   "Flip=1\nMirror=0\nRichText=yes\nPtzPano=0\n");
    WriteBoardFile("/tmp/current_sensor", "gc2063 1 0\n");
    EXPECT_EQ(0, conf_.DeviceConfGetUser());
    // The ini reader takes anything but "0" as yes; the sensor file's words
    // overwrite mirror and flip.
    CheckFields({{"face_recog", "1"}, {"invade_detect", "0"}, {"board_alarm", "1"}, {"iq_mode", "1"},
                 {"iq_server", "1"}, {"caps.sensor_width", "2304"}, {"caps.sensor_height", "0"},
                 {"mirror", "1"}, {"flip", "0"}, {"rich_text", "1"}, {"ptz_pano", "0"}});
}

TEST_F(DeviceConfigTest, ProductNames) {
    EXPECT_EQ("UNKNOWN", conf_.ProductName());
    conf_.DeviceConfSetProduct("QC_palteron_PT21");
    conf_.DeviceConfSetProduct(nullptr);
    EXPECT_EQ("QC_palteron_PT21", conf_.ProductName());
    conf_.DeviceConfSetProduct("");
    EXPECT_EQ("UNKNOWN", conf_.ProductName());
    // A name that would lead the file lookups out of the configuration folders.
    conf_.DeviceConfSetProduct("../../tmp/x_palteron_y");
    EXPECT_EQ("UNKNOWN", conf_.ProductName());
}

// --- cloud files ---------------------------------------------------------------
struct CloudCase {
    const char* name;
    const char* product;
    const char* env;         // /etc/cloud_conf; null: missing
    int result;
    const char* labels[3];   // endpoint of each file; null: not written
};

void PrintTo(const CloudCase& c, std::ostream* os) { *os << c.name; }

class DeviceCloudFiles : public DeviceConfigTest, public ::testing::WithParamInterface<CloudCase> {};

std::string CloudFile(int i) { return "/etc/conf/cloud_sdk_" + std::to_string(i) + ".ini"; }

TEST_P(DeviceCloudFiles, WriteTheRowsEndpoints) {
    const CloudCase& c = GetParam();
    if (c.env) WriteBoardFile("/etc/cloud_conf", c.env);
    conf_.DeviceConfSetProduct(c.product);
    EXPECT_EQ(c.result, conf_.DeviceConfSetCloudFile());
    for (int i = 0; i < 3; ++i) {
        bool written = fs::exists(BoardFile(CloudFile(i)));
        EXPECT_EQ(c.labels[i] != nullptr, written) << "file " << i;
        if (!written) continue;
        std::string content = ReadBoardFile(CloudFile(i));
        if (std::string(c.labels[i]) == "empty") {
            EXPECT_EQ("", content);
        } else {
            EXPECT_EQ(0u, content.find("dns_url=")) << content;
            EXPECT_EQ(std::string::npos, content.find('\n'));
        }
    }
    // Files of the same endpoint hold the same text, of different ones not.
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            if (!c.labels[i] || !c.labels[j]) continue;
            EXPECT_EQ(std::string(c.labels[i]) == c.labels[j], ReadBoardFile(CloudFile(i)) == ReadBoardFile(CloudFile(j)))
                << i << " " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceCloudFiles,
    ::testing::Values(CloudCase{"ProductionByDefault", "QC_palteron_PT21", nullptr, 1, {"P1", "P2", "P3"}},
                      CloudCase{"EmptyEnvironmentIsProduction", "QC_palteron_PT21", "", 1, {"P1", "P2", "P3"}},
                      CloudCase{"StagingWithLineEnd", "QC_palteron_PT21", "stg\n", 1, {"S1", "S1", "S1"}},
                      CloudCase{"LocalExact", "QC_palteron_PT21", "local", 1, {"L1", "L2", "L1"}},
                      CloudCase{"LocalWithLineEndMatchesNoRow", "QC_palteron_PT21", "local\n", 1, {}},
                      CloudCase{"SerkovProduction", "A_serkov_B", nullptr, 1, {"K1", "K1", "K1"}},
                      CloudCase{"LomvirStaging", "A_lomvir_B", "stg", 1, {"S1", "S1", "S1"}},
                      CloudCase{"DovraniProduction", "A_dovrani_B", "pro\n", 1, {"P1", "P2", "H1"}},
                      CloudCase{"DovraniLocalThirdEmpty", "A_dovrani_B", "local", 1, {"L1", "L1", "empty"}},
                      CloudCase{"FenkoWritesNothing", "X_fenko_Y", nullptr, 1, {}},
                      CloudCase{"UnknownCloudWritesNothing", "X_nowhere_Y", nullptr, 1, {}},
                      CloudCase{"NoSecondWord", "PT21", nullptr, 0, {}},
                      CloudCase{"UnknownProduct", "", nullptr, 0, {}}),
    [](const ::testing::TestParamInfo<CloudCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceConfigTest, CloudFilesAlreadyRightAreLeftAlone) {
    conf_.DeviceConfSetProduct("QC_palteron_PT21");
    ASSERT_EQ(1, conf_.DeviceConfSetCloudFile());
    std::string p1 = ReadBoardFile(CloudFile(0));
    // Same first word, something after it: untouched. Anything else: rewritten.
    WriteBoardFile(CloudFile(0), p1 + "\n# stamp\n");
    WriteBoardFile(CloudFile(1), "dns_url=elsewhere");
    ASSERT_EQ(1, conf_.DeviceConfSetCloudFile());
    EXPECT_EQ(p1 + "\n# stamp\n", ReadBoardFile(CloudFile(0)));
    EXPECT_NE("dns_url=elsewhere", ReadBoardFile(CloudFile(1)));

    // The empty third file of the local row: an empty file stays, a
    // non-empty one is emptied.
    Device::CDeviceConfig dovrani;
    WriteBoardFile("/etc/cloud_conf", "local");
    dovrani.DeviceConfSetProduct("A_dovrani_B");
    WriteBoardFile(CloudFile(2), "dns_url=old");
    ASSERT_EQ(1, dovrani.DeviceConfSetCloudFile());
    EXPECT_EQ("", ReadBoardFile(CloudFile(2)));
    auto stamp = fs::last_write_time(BoardFile(CloudFile(2)));
    fs::last_write_time(BoardFile(CloudFile(2)), stamp - std::chrono::hours(1));
    ASSERT_EQ(1, dovrani.DeviceConfSetCloudFile());
    EXPECT_EQ(stamp - std::chrono::hours(1), fs::last_write_time(BoardFile(CloudFile(2))));
}

}  // namespace
