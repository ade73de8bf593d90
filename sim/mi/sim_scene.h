// What the simulated lens sees: a textured background with a moving
// object, a burnt-in frame counter and an orientation marker (a white
// square in the top-right corner, its top-left quarter dark), or a still
// picture shown to the lens; with scripted motion and light level on top
// (sim_controls.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SimMi {

struct SceneFrame {
    int width = 0;   // even
    int height = 0;  // even
    bool mirror = false;
    bool flip = false;
    uint64_t frameIndex = 0;  // the sensor's frame number (burnt-in counter)
    int64_t timeUs = 0;       // monotonic time of the picture
};

// Renders one NV12 picture (stride = width) into `out`.
void RenderScene(const SceneFrame& frame, std::vector<uint8_t>* out);

// Decodes a still picture (PNG, PGM, PPM, PBM, JPEG or BMP) and fits it,
// aspect kept, on a white NV12 picture of the given size.
bool LoadPicture(const std::string& hostPath, int width, int height, std::vector<uint8_t>* nv12,
                 std::string* error);

}  // namespace SimMi
