// Image controls of the running pipeline: day/night mode, anti-flicker,
// HDR, rotation (sensor mirror and flip), sensor frame rate and the IQ
// (image quality) files the ISP loads for each mode and scene. Each setting
// has a requested and a current value; psdk_video_start copies requested
// to current. Changes that alter HDR effectiveness return 65537: the
// caller restarts the pipeline to apply them.
#pragma once

#include <cstdint>

// The key the IQ files of the product image are made with.
constexpr uint32_t PSDK_IQFILE_KEY = 0x1C0F11E5u;

// Returned when a change needs a restart of the video pipeline.
constexpr int PSDK_IMAGE_RESTART = 65537;

// Mode 0 day, 1 colour night, 2 infrared night.
int psdk_image_daynight(int mode);
// Applies a mode now: sensor frame rate, IQ file, IR-cut filter. Always 0.
int psdk_image_daynight_act(int mode);
// 0 (off), 50 or 60 Hz.
int psdk_image_antiflicker(int value);
// The IQ scene (directory) of a mode; reloads the IQ file when it is the
// running mode's. Under the video lock.
int psdk_image_set_scene(int mode, const char* name);
// The requested scene of a mode into `out` (80 bytes); -1 when the
// pipeline is not running.
int psdk_image_get_scene(int mode, char* out);
// 0 or 180 degrees: sets the sensor orientation and stores the rotation.
int psdk_image_rotate(int rotation);
// 0 or 180 degrees: sets the sensor orientation only.
int psdk_image_mirror_flip(int rotation);
int psdk_image_hdr_set(int on);
int psdk_image_hdr_get(int* on);
int psdk_image_hdr_cap(int* cap);
// 1 when asked (non-zero) and the current mode is day; else 0.
int psdk_image_is_day(int ask);
int psdk_image_get_fps(int* fps);
int psdk_image_set_fps(int fps);
// The day frame rate, at most the sensor rate; set on the sensor at once.
int psdk_image_set_day_fps(int fps);

// The sensor orientation for a rotation: Mirror and Flip of the board,
// each inverted at 180 degrees.
int psdk_image_sensor_orien(int rotation);
// Builds the IQ file path from PSDK_IQFILE_PATH or "/config/iqfile/"
// plus the sensor name (or "current"), the module and scene directories
// (each left out when not readable) and the file name, and loads it into
// ISP channel 0. 0, or -1 when the ISP refuses it.
int mstar_loadbinfile(const char* module, const char* scene, const char* file, const char* sensor);
