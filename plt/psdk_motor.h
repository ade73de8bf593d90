// The pan-tilt head's two stepper motors through the step-motor driver
// "/dev/mi_moter". Positions are logical steps: a configured flip mirrors
// them against the axis range. Every function returns 0 unless stated; the
// driver's results are not examined (the pan-tilt controller relies on it).
#pragma once

#include <cstdint>

struct psdk_motor_pos {
    int32_t x;
    int32_t y;
};

// The driver's whole status: the position as psdk_motor_get_status gives
// it, and whether the head is still travelling.
struct psdk_motor_state {
    int32_t x;
    int32_t y;
    int32_t moving;
};

// Direction mask bits.
enum psdk_motor_dir {
    PSDK_MOTOR_LEFT = 1,   // horizontal, decreasing
    PSDK_MOTOR_RIGHT = 2,  // horizontal, increasing
    PSDK_MOTOR_UP = 4,     // vertical, increasing
    PSDK_MOTOR_DOWN = 8,   // vertical, decreasing
};

int psdk_motor_open();
int psdk_motor_close();

int psdk_motor_get_max_hstep();
int psdk_motor_get_min_hstep();
int psdk_motor_get_max_vstep();
int psdk_motor_get_min_vstep();
int psdk_motor_get_max_level_angle();
int psdk_motor_get_max_vertical_angle();
int psdk_motor_get_lens_level_angle();
int psdk_motor_get_lens_vertical_angle();
int psdk_motor_get_lens_elevation_angle();
int psdk_motor_get_lens_depression_angle();
int psdk_motor_get_pano_once_angle();
int psdk_motor_get_speed_fast();
int psdk_motor_get_speed_normal();
int psdk_motor_get_speed_slow();

int psdk_motor_get_home(psdk_motor_pos* pos);
int psdk_motor_get_status(psdk_motor_pos* pos);
// The status with the moving flag; -1 when the device is not open.
int psdk_motor_get_state(psdk_motor_state* state);
// Sends a new acceleration table only when the speed changed.
int psdk_motor_set_speed(int speed);
int psdk_motor_move_rel(int speed, int dir, const psdk_motor_pos* steps);
int psdk_motor_move_abs(int speed, int dir, const psdk_motor_pos* target);
int psdk_motor_move_no_dir(int speed, const psdk_motor_pos* target);
int psdk_motor_stop();
int psdk_motor_reset();
// Tells the driver the head stands at (ch, cv) in logical steps, mirrored
// like the status so that a restore reads back what it was given.
int psdk_motor_init_step(int ch, int cv);
// The acceleration table of a speed: count (entries - 2) and up to 256
// periods in ns. -1 for a null table or a speed of 0 or less.
int psdk_motor_get_strategy(int speed, uint32_t* count, uint32_t* table);
