// The board's pins: keys, status LEDs, white light, IR-cut filter and IR
// LED, photosensor input and ADC, speaker amplifier, guard lamp and alarm
// input, made from the platform record's pin values (0 not fitted,
// negative active low, 88888 GPIO 0), and the ISP's exposure and white-
// balance reports. A part the board does not have makes its calls do
// nothing. Results are 0 unless stated.
#pragma once

#include <cstdint>

#include "sim/mi/mi_isp.h"

int psdk_board_start();
int psdk_board_stop();

// 1 while pressed (active), else 0 (also when absent or unreadable).
int psdk_board_get_reset_key();
int psdk_board_get_call_key();
int psdk_board_get_alarm();
// The photosensor input's raw value character.
int psdk_board_get_auto_ircut(char* raw);

// Writes only the colours whose value changed since the last call.
int psdk_board_set_led(int red, int green, int blue);
int psdk_board_set_white_light(int value);
// 1 while the white light is on.
int psdk_board_get_white_light();
// The IR-cut filter and IR LED: 0 day, 1 night.
int psdk_board_set_ircut(int night);
int psdk_board_set_speaker_power(int on);
int psdk_board_set_guard_lamp(int duty);
// Read by the next psdk_board_start: 1 skips its IR-cut cycle.
int psdk_board_set_warm_boot(int flag);

// The photosensor ADC value, or -1.
int psdk_board_get_adc();
// EV, shutter, scene target, sensor gain and ISP gain of ISP channel 0;
// 0, or the vendor's failure code.
int psdk_board_get_ev(int32_t* ev, int32_t* shutter, int32_t* target, int32_t* sensorGain,
                      int32_t* ispGain);
// Summed R/G - 1 and B/G - 1 of the white-balance grid, x 1024; 0, or -1
// with the outputs untouched.
int psdk_board_get_awb_gain(int32_t* red, int32_t* blue);
// The sums of psdk_board_get_awb_gain over one statistics grid.
int psdk_board_awb_sums(const MI_ISP_AWB_HwAvgStats_t* stats, int32_t* red, int32_t* blue);
