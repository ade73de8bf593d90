// A camera core for tests of the adaptor: Face() is a core face whose
// entries record each call (named after the core's flat function) with
// copies of its records and answer scripted results (0 unless scripted).
// A test makes one and gives its face to the adaptor, the callbacks'
// adaptor or the frame hand-off; the recorder outlives what it is given to.
// Later adaptor features add their entries here.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/api/cc_api.h"
#include "src/adaptor/CoreFace.h"

namespace TestSupport {

// One cc_api_send_frame: the record as given, the mode and, in mode 1, the
// piece lengths of its list (the pieces themselves are not kept).
struct SentFrame {
    cc_media_frame frame;
    int mode;
    std::vector<uint32_t> pieceLengths;
    std::string payload;  // mode 0: the payload bytes
};

struct Thumbnail {
    int channel;
    std::string jpeg;
    bool null;  // given a null pointer
};

// One cc_api_set_event with a copy of its record: the microSD record for
// event 70, the detection record for the others, with a copy of the
// picture it points to (read during the call, as the core does).
struct SentEvent {
    uint64_t time;
    int type;
    int action;
    bool attribute;
    cc_sdcard_status card;
    cc_event_attribute detail;
    std::string picture;
};

// One cc_api_set_pano_picture: the bytes and the piece numbers.
struct PanoPiece {
    std::string data;
    int length;
    int piece;
    int last;
};

// The start of the core as the adaptor gives it: copies of its records.
struct CoreStart {
    cc_init_param init;
    std::string configPath, caPath, logPath;
    cc_device_info device;
    cc_module_info module;
    std::vector<int> features;
    std::vector<int> defines;
    cc_product_callbacks table;
    int logLevel;
};

// What the product handed the core's registration calls, last of each.
struct CoreRegistration {
    std::string qrText;
    cc_direct_register_info direct;
    int mode = -1;
};

class CRecordingCore {
public:
    // Entries over this recorder.
    Adaptor::CoreFace Face();

    std::vector<SentFrame> Frames();
    std::vector<Thumbnail> Thumbnails();
    // Results of the next calls of fn ("cc_api_send_frame"), in order; then 0.
    void ScriptResults(const std::string& fn, const std::vector<int>& results);
    void Reset();
    // Names of the calls other than frames and thumbnails, in order.
    std::vector<std::string> Calls();
    CoreStart Start();
    std::vector<SentEvent> Events();
    std::vector<PanoPiece> PanoPieces();
    // The values of cc_api_set_static_status, in order.
    std::vector<int> StaticStatuses();
    // What cc_api_get_device_status reports (0: not registered).
    void SetDeviceStatus(int status);
    CoreRegistration Registration();
    void KeepRegistration(const std::function<void(CoreRegistration&)>& change);

private:
    int Record(const std::string& fn);
    void Keep(const std::function<void(CoreStart&)>& change);
    int RecordEvent(const SentEvent& event);
    int RecordPano(PanoPiece piece);
    int RecordStaticStatus(int status);
    int DeviceStatus();

    int RecordFrame(SentFrame frame);
    int RecordThumbnail(Thumbnail thumbnail);
    int Next(const std::string& fn);

    std::mutex m_mutex;
    std::vector<SentFrame> m_frames;
    std::vector<Thumbnail> m_thumbnails;
    std::vector<std::string> m_calls;
    std::vector<SentEvent> m_events;
    std::vector<PanoPiece> m_pano;
    std::vector<int> m_static;
    CoreStart m_start{};
    CoreRegistration m_registration{};
    int m_deviceStatus = 0;
    std::map<std::string, std::deque<int>> m_scripts;
};

}  // namespace TestSupport
