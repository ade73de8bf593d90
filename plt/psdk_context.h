// The platform's run-time state: one record for the process, cleared by
// psdk_init and used only inside the platform layer. Each module keeps its
// own part here; every part is plain data, so clearing the record with
// zeros is a valid start state.
#pragma once

#include <cstdint>
#include <type_traits>

// The video pipeline's part.
struct psdk_video_context {
    uint8_t hdr_cap;      // the sensor can run in HDR mode
    int32_t sensor_pad;   // always 0
    uint8_t hdr_cur;      // current HDR setting
    uint8_t hdr_req;      // requested HDR setting, applied at the next start
};

struct psdk_context {
    psdk_video_context video;
};

static_assert(std::is_trivially_copyable<psdk_context>::value,
              "psdk_context is cleared with zeros: plain data only");

extern psdk_context* const g_psdk_context;
