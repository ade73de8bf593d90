// The board's buzzer through its driver node "/dev/mi_buzzer". Works only
// when the capability BuzzerPower is set at open; otherwise every call does
// nothing and returns 0.
#pragma once

int psdk_buzzer_open();
int psdk_buzzer_close();
// The driver's result (0, or -1); 0 when the device is not open.
int psdk_buzzer_on();
int psdk_buzzer_off();
// Any request with a value in the same record.
int psdk_buzzer_ioctl(int request, int value);
void psdk_buzzer_set_power(int on);
