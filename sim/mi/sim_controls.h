// The control files of the simulated board ("/sim/ctl/..."): what the lens
// sees, how the encoders behave and what the microphone hears. A person or
// a test writes them (see docs/sim-control.md); the units re-read a file
// whenever it changes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <map>
#include <string>
#include <vector>

namespace SimMi {

constexpr const char* kSceneControl = "/sim/ctl/scene";
constexpr const char* kEncoderControl = "/sim/ctl/encoder";
constexpr const char* kAudioControl = "/sim/ctl/audio";
constexpr const char* kSensorControl = "/sim/ctl/sensor";
// Where the simulated chip writes a dump of its units' state (ports,
// depths, binds, encoders, ISP) whenever it changes.
constexpr const char* kStateDump = "/sim/state";

struct SceneControl {
    std::string image;   // device path of a picture shown to the lens; empty: the scene
    int light = 100;     // 0 (dark) to 100 (daylight)
    bool motion = false; // a busy pattern inside the motion rectangle
    int motionX = 0, motionY = 0, motionW = 0, motionH = 0;  // 1/10000 of the picture
    bool object = true;  // the moving object of the scene
    bool counter = true; // the burnt-in frame counter
    // People standing in the picture, each X Y W H in 1/10000 of it, drawn
    // as solid figures in kPersonColour; their score is what the people
    // detection kit gives each figure (percent).
    std::vector<std::array<int, 4>> people;
    int peopleScore = 90;
    // A person walking to and fro: X Y W H at the start, the far end's X Y,
    // and the milliseconds one way takes (0: nobody walks).
    std::array<int, 4> walker{};
    int walkToX = 0, walkToY = 0;
    int walkMs = 0;
};

// The colour of a person (Y, U, V): a saturated green that nothing else of
// the scene uses, so a detector can find people by colour alone.
constexpr uint8_t kPersonColour[3] = {145, 54, 34};

struct EncoderControl {
    std::string backend = "live";            // live or replay
    std::map<int, std::string> channelBackend;  // per encoder channel
    std::map<std::string, std::string> replay;  // "h264" or "h264.640x360" -> device path
    std::set<int> stalled;                   // channels that produce nothing
    std::string BackendOf(int chn) const {
        auto it = channelBackend.find(chn);
        return it == channelBackend.end() ? backend : it->second;
    }
};

struct AudioControl {
    std::string source = "tone";  // tone, wav or silence
    int toneHz = 1000;
    int toneLevel = 30;           // percent of full scale
    std::string wav;              // device path (source wav)
    std::string event;            // none, crying or loud
};

// One resolution of the sensor: output size and maximum frame rate.
struct SensorResSetting {
    int width = 0;
    int height = 0;
    int maxFps = 0;
};

struct SensorControl {
    // The sensor's resolution list, index 0 first (empty: the built-in
    // 1920x1080@30 and 1280x720@30).
    std::vector<SensorResSetting> resolutions;
    // The capture window the sensor reports for its plane (0: the current
    // resolution's output size); a misconfigured sensor reports a larger one.
    int captureW = 0;
    int captureH = 0;
};

// The host path of a device path named in a control file; empty for
// anything but an absolute device path, so that a control file never
// reaches outside the board.
std::string ControlFilePath(const std::string& devicePath);

std::shared_ptr<const SceneControl> CurrentScene();
std::shared_ptr<const EncoderControl> CurrentEncoderControl();
std::shared_ptr<const AudioControl> CurrentAudioControl();
std::shared_ptr<const SensorControl> CurrentSensorControl();

}  // namespace SimMi
