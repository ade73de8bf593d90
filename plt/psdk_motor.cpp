#include "plt/psdk_motor.h"

#include <fcntl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "plt/psdk_config.h"
#include "plt/psdk_log.h"
#include "src/cg/board/devnode/dev_node.h"

namespace {

constexpr unsigned long kMotorStatus = 0xF069;
constexpr unsigned long kMotorSpeed = 0xF06A;
constexpr unsigned long kMotorMove = 0xF06B;
constexpr unsigned long kMotorStop = 0xF06C;
constexpr unsigned long kMotorStepData = 0xF06D;
constexpr unsigned long kMotorTable = 0xF06F;
constexpr int kMotorTableWords = 1032 / 4;
constexpr int kMotorMaxPeriods = 256;

std::mutex g_motorMutex;
std::unique_ptr<Board::DevNode> g_motorNode;
int g_motorLastSpeed = 0;  // kept across close

// The driver call; a closed device fails there and is otherwise ignored.
int MotorIoctl(unsigned long request, void* arg) {
    std::lock_guard<std::mutex> lock(g_motorMutex);
    if (!g_motorNode) return -1;
    return g_motorNode->Ioctl(request, arg);
}

bool MotorFlipH() { return g_psdk_analysis_config->motor_flip_horizontal != 0; }
bool MotorFlipV() { return g_psdk_analysis_config->motor_flip_vertical != 0; }

void MotorSend(int32_t dx, int32_t dy) {
    int32_t record[2] = {dx, dy};
    MotorIoctl(kMotorMove, record);
}

}  // namespace

int psdk_motor_open() {
    std::lock_guard<std::mutex> lock(g_motorMutex);
    auto node = std::make_unique<Board::DevNode>();
    if (node->Open("/dev/mi_moter", O_RDONLY)) g_motorNode = std::move(node);
    return 0;
}

int psdk_motor_close() {
    std::lock_guard<std::mutex> lock(g_motorMutex);
    g_motorNode.reset();
    return 0;
}

int psdk_motor_get_max_hstep() { return g_psdk_config->motor_pan_max; }
int psdk_motor_get_min_hstep() { return g_psdk_config->motor_pan_min; }
int psdk_motor_get_max_vstep() { return g_psdk_config->motor_tilt_max; }
int psdk_motor_get_min_vstep() { return g_psdk_config->motor_tilt_min; }
int psdk_motor_get_max_level_angle() { return g_psdk_config->motor_pan_range; }
int psdk_motor_get_max_vertical_angle() { return g_psdk_config->motor_tilt_range; }
int psdk_motor_get_lens_level_angle() { return g_psdk_config->motor_lens_hfov; }
int psdk_motor_get_lens_vertical_angle() { return g_psdk_config->motor_lens_vfov; }
int psdk_motor_get_lens_elevation_angle() { return g_psdk_config->motor_lens_elevation; }
int psdk_motor_get_lens_depression_angle() { return g_psdk_config->motor_lens_depression; }
int psdk_motor_get_pano_once_angle() { return g_psdk_config->motor_pano_step; }
int psdk_motor_get_speed_fast() { return g_psdk_config->motor_speed_fast; }
int psdk_motor_get_speed_normal() { return g_psdk_config->motor_speed_normal; }
int psdk_motor_get_speed_slow() { return g_psdk_config->motor_speed_slow; }

int psdk_motor_get_home(psdk_motor_pos* pos) {
    if (!pos) return 0;
    const psdk_config& c = *g_psdk_config;
    pos->x = MotorFlipH() ? c.motor_pan_max - c.motor_pan_home : c.motor_pan_home;
    pos->y = MotorFlipV() ? c.motor_tilt_max - c.motor_tilt_home : c.motor_tilt_home;
    return 0;
}

int psdk_motor_get_status(psdk_motor_pos* pos) {
    int32_t record[4] = {};
    MotorIoctl(kMotorStatus, record);
    if (!pos) return 0;
    pos->x = MotorFlipH() ? g_psdk_config->motor_pan_max - record[0] : record[0];
    pos->y = MotorFlipV() ? g_psdk_config->motor_tilt_max - record[1] : record[1];
    return 0;
}

int psdk_motor_get_state(psdk_motor_state* state) {
    int32_t record[4] = {};
    const int rc = MotorIoctl(kMotorStatus, record);
    if (!state) return rc == 0 ? 0 : -1;
    state->x = MotorFlipH() ? g_psdk_config->motor_pan_max - record[0] : record[0];
    state->y = MotorFlipV() ? g_psdk_config->motor_tilt_max - record[1] : record[1];
    state->moving = record[2];
    return rc == 0 ? 0 : -1;
}

int psdk_motor_get_strategy(int speed, uint32_t* count, uint32_t* table) {
    if (!table || speed <= 0) {
        PSDK_INFO("param err\n");
        return -1;
    }
    int low, high;
    float factor;
    if (speed <= 199) {
        low = -30, high = 31, factor = -0.13f;
    } else if (speed <= 399) {
        low = -40, high = 41, factor = -0.12f;
    } else if (speed <= 599) {
        low = -40, high = 41, factor = -0.11f;
    } else if (speed <= 799) {
        low = -50, high = 51, factor = -0.09f;
    } else {
        low = -50, high = 51, factor = -0.08f;
    }
    const int third = speed / 3;
    int n = 0;
    for (int k = low; k <= high && n < kMotorMaxPeriods; ++k, ++n) {
        const float exponent = static_cast<float>(k) * factor;
        const double rate = (speed - third) / (std::pow(2.7, static_cast<double>(exponent)) + 1.0) + third;
        table[n] = static_cast<uint32_t>(1e9 / rate);
    }
    if (count) *count = static_cast<uint32_t>(n - 2);
    return 0;
}

int psdk_motor_set_speed(int speed) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(g_motorMutex);
        if (speed != g_motorLastSpeed) {
            g_motorLastSpeed = speed;
            changed = true;
        }
    }
    if (changed) {
        uint32_t record[kMotorTableWords] = {};
        if (psdk_motor_get_strategy(speed, &record[1], &record[2]) == 0) {
            PSDK_INFO("set strategy by speed\n");
            MotorIoctl(kMotorTable, record);
        }
    }
    PSDK_INFO("set motor speed: %d\n", speed);
    int32_t value = speed;
    MotorIoctl(kMotorSpeed, &value);
    return 0;
}

int psdk_motor_move_rel(int speed, int dir, const psdk_motor_pos* steps) {
    if (!steps) return 0;
    PSDK_INFO("move motor to (relatively), dir: %d, (%d, %d)\n", dir, steps->x, steps->y);
    psdk_motor_set_speed(speed);
    int32_t dx = (dir & PSDK_MOTOR_LEFT) ? -steps->x : steps->x;
    int32_t dy = (dir & PSDK_MOTOR_DOWN) ? -steps->y : steps->y;
    if (MotorFlipH()) dx = -dx;
    if (MotorFlipV()) dy = -dy;
    MotorSend(dx, dy);
    return 0;
}

int psdk_motor_move_abs(int speed, int dir, const psdk_motor_pos* target) {
    if (!target) return 0;
    PSDK_INFO("move motor to(absolutely), dir: %d, (%d, %d)\n", dir, target->x, target->y);
    psdk_motor_pos now = {};
    psdk_motor_get_status(&now);
    psdk_motor_pos steps = {0, 0};
    int newDir = 0;
    if (dir & (PSDK_MOTOR_LEFT | PSDK_MOTOR_RIGHT)) {
        const int diff = target->x - now.x;
        PSDK_INFO("status.x is %d step->x is %d to.x is %d\n", now.x, diff, target->x);
        steps.x = std::abs(diff);
        newDir |= diff <= 0 ? PSDK_MOTOR_LEFT : PSDK_MOTOR_RIGHT;
    }
    if (dir & (PSDK_MOTOR_UP | PSDK_MOTOR_DOWN)) {
        const int diff = target->y - now.y;
        PSDK_INFO("status.y is %d step->y is %d to.y is %d\n", now.y, diff, target->y);
        steps.y = std::abs(diff);
        newDir |= diff <= 0 ? PSDK_MOTOR_DOWN : PSDK_MOTOR_UP;
    }
    return psdk_motor_move_rel(speed, newDir, &steps);
}

int psdk_motor_move_no_dir(int speed, const psdk_motor_pos* target) {
    if (!target) return 0;
    PSDK_INFO("move motor to (no dir), (%d, %d)\n", target->x, target->y);
    psdk_motor_set_speed(speed);
    int32_t record[4] = {};
    MotorIoctl(kMotorStatus, record);
    int32_t dx, dy;
    if (MotorFlipH()) {
        dx = (g_psdk_config->motor_pan_max - record[0]) - target->x;
    } else {
        dx = target->x - record[0];
    }
    if (MotorFlipV()) {
        dy = (g_psdk_config->motor_tilt_max - record[1]) - target->y;
    } else {
        dy = target->y - record[1];
    }
    PSDK_INFO("to.x is %d to.y is %d\n", dx, dy);
    MotorSend(dx, dy);
    return 0;
}

int psdk_motor_stop() {
    PSDK_INFO("stop motor\n");
    MotorIoctl(kMotorStop, nullptr);
    return 0;
}

int psdk_motor_reset() {
    PSDK_INFO("reset motor\n");
    int32_t record[4] = {g_psdk_config->motor_pan_max, g_psdk_config->motor_tilt_max, 0, 0};
    MotorIoctl(kMotorStepData, record);
    PSDK_INFO("reset data, mh: %d, mv: %d, ch: %d, cv: %d\n", record[0], record[1], record[2], record[3]);
    return 0;
}

int psdk_motor_init_step(int ch, int cv) {
    PSDK_INFO("init step motor\n");
    const int32_t rawH = MotorFlipH() ? g_psdk_config->motor_pan_max - ch : ch;
    const int32_t rawV = MotorFlipV() ? g_psdk_config->motor_tilt_max - cv : cv;
    int32_t record[4] = {0, 0, rawH, rawV};
    MotorIoctl(kMotorStepData, record);
    PSDK_INFO("init step data, mh: %d, mv: %d, ch: %d, cv: %d\n", record[0], record[1], record[2], record[3]);
    return 0;
}
