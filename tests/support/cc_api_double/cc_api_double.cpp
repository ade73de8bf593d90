#include "tests/support/cc_api_double/cc_api_double.h"

#include <cstdio>
#include <utility>

#include "bases/common/media_frame.h"

namespace TestSupport {

CCcApiDouble& CCcApiDouble::Instance() {
    static CCcApiDouble instance;
    return instance;
}

std::vector<SentFrame> CCcApiDouble::Frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::vector<Thumbnail> CCcApiDouble::Thumbnails() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_thumbnails;
}

void CCcApiDouble::ScriptResults(const std::string& fn, const std::vector<int>& results) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[fn].assign(results.begin(), results.end());
}

void CCcApiDouble::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.clear();
    m_thumbnails.clear();
    m_scripts.clear();
    m_calls.clear();
    m_events.clear();
    m_pano.clear();
    m_static.clear();
    m_registration = CoreRegistration{};
    m_start = CoreStart{};
    m_deviceStatus = 0;
}

std::vector<std::string> CCcApiDouble::Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

CoreStart CCcApiDouble::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_start;
}

std::vector<SentEvent> CCcApiDouble::Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

void CCcApiDouble::SetDeviceStatus(int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deviceStatus = status;
}

CoreRegistration CCcApiDouble::Registration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registration;
}

void CCcApiDouble::KeepRegistration(const std::function<void(CoreRegistration&)>& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_registration);
}

int CCcApiDouble::Record(const std::string& fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(fn);
    return Next(fn);
}

void CCcApiDouble::Keep(const std::function<void(CoreStart&)>& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_start);
}

int CCcApiDouble::RecordEvent(const SentEvent& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("cc_api_set_event");
    m_events.push_back(event);
    return Next("cc_api_set_event");
}

std::vector<PanoPiece> CCcApiDouble::PanoPieces() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pano;
}

int CCcApiDouble::RecordPano(PanoPiece piece) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("cc_api_set_pano_picture");
    m_pano.push_back(std::move(piece));
    return Next("cc_api_set_pano_picture");
}

std::vector<int> CCcApiDouble::StaticStatuses() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_static;
}

int CCcApiDouble::RecordStaticStatus(int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("cc_api_set_static_status");
    m_static.push_back(status);
    return Next("cc_api_set_static_status");
}

int CCcApiDouble::DeviceStatus() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("cc_api_get_device_status");
    return m_deviceStatus;
}

int CCcApiDouble::Next(const std::string& fn) {
    auto script = m_scripts.find(fn);
    if (script == m_scripts.end() || script->second.empty()) return 0;
    const int result = script->second.front();
    script->second.pop_front();
    return result;
}

int CCcApiDouble::RecordFrame(SentFrame frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(std::move(frame));
    return Next("cc_api_send_frame");
}

int CCcApiDouble::RecordThumbnail(Thumbnail thumbnail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thumbnails.push_back(std::move(thumbnail));
    return Next("cc_api_set_thumbnail");
}

}  // namespace TestSupport

using TestSupport::CCcApiDouble;

int cc_api_send_frame(const cc_media_frame* frame, int mode) {
    if (!frame) return -1;
    TestSupport::SentFrame sent{*frame, mode, {}, {}};
    if (mode == 1 && frame->data) {
        const auto* list = static_cast<const MediaFramePieces*>(frame->data);
        sent.pieceLengths.assign(list->lengths, list->lengths + list->count);
    } else if (frame->data) {
        sent.payload.assign(static_cast<const char*>(frame->data), frame->length);
    }
    return CCcApiDouble::Instance().RecordFrame(std::move(sent));
}

int cc_api_set_thumbnail(int channel, const void* jpeg, int length) {
    TestSupport::Thumbnail thumbnail{channel, {}, jpeg == nullptr};
    if (jpeg && length > 0) thumbnail.jpeg.assign(static_cast<const char*>(jpeg), static_cast<size_t>(length));
    return CCcApiDouble::Instance().RecordThumbnail(std::move(thumbnail));
}

int cc_api_get_version(char* buffer, int length) {
    // Longer than ten characters, as the core's own text is.
    if (buffer && length > 0) std::snprintf(buffer, static_cast<size_t>(length), "%s", "double-core-1.2.3");
    return CCcApiDouble::Instance().Record("cc_api_get_version");
}

int cc_api_init(cc_init_param* param) {
    if (param) {
        CCcApiDouble::Instance().Keep([param](TestSupport::CoreStart& start) {
            start.init = *param;
            start.configPath = param->config_path ? param->config_path : "";
            start.caPath = param->ca_file_path ? param->ca_file_path : "";
            start.logPath = param->log_path ? param->log_path : "";
        });
    }
    return CCcApiDouble::Instance().Record("cc_api_init");
}

int cc_api_uninit(void) { return CCcApiDouble::Instance().Record("cc_api_uninit"); }
int cc_api_start(void) { return CCcApiDouble::Instance().Record("cc_api_start"); }
int cc_api_stop(void) { return CCcApiDouble::Instance().Record("cc_api_stop"); }
int cc_api_stop_register(void) { return CCcApiDouble::Instance().Record("cc_api_stop_register"); }
int cc_api_reset_config(void) { return CCcApiDouble::Instance().Record("cc_api_reset_config"); }
int cc_api_start_register(int mode) {
    CCcApiDouble::Instance().KeepRegistration([mode](TestSupport::CoreRegistration& r) { r.mode = mode; });
    return CCcApiDouble::Instance().Record("cc_api_start_register");
}
int cc_api_qrcode_direct_register(const char* text) {
    const std::string kept = text ? text : "";
    CCcApiDouble::Instance().KeepRegistration([&kept](TestSupport::CoreRegistration& r) { r.qrText = kept; });
    return CCcApiDouble::Instance().Record("cc_api_qrcode_direct_register");
}
int cc_api_direct_register(cc_direct_register_info info) {
    CCcApiDouble::Instance().KeepRegistration([&info](TestSupport::CoreRegistration& r) { r.direct = info; });
    return CCcApiDouble::Instance().Record("cc_api_direct_register");
}
int cc_api_start_stream(void) { return CCcApiDouble::Instance().Record("cc_api_start_stream"); }
int cc_api_stop_stream(void) { return CCcApiDouble::Instance().Record("cc_api_stop_stream"); }

int cc_api_set_callback(const cc_product_callbacks* table) {
    if (table) CCcApiDouble::Instance().Keep([table](TestSupport::CoreStart& start) { start.table = *table; });
    return CCcApiDouble::Instance().Record("cc_api_set_callback");
}

int cc_api_set_device_info(const cc_device_info* device, const cc_module_info* module) {
    CCcApiDouble::Instance().Keep([device, module](TestSupport::CoreStart& start) {
        if (device) start.device = *device;
        if (module) start.module = *module;
    });
    return CCcApiDouble::Instance().Record("cc_api_set_device_info");
}

int cc_api_set_device_feature(int count, const int* ids) {
    CCcApiDouble::Instance().Keep([count, ids](TestSupport::CoreStart& start) {
        start.features.assign(ids, ids + (ids && count > 0 ? count : 0));
    });
    return CCcApiDouble::Instance().Record("cc_api_set_device_feature");
}

int cc_api_set_product_define(const int* ids, int count) {
    CCcApiDouble::Instance().Keep([count, ids](TestSupport::CoreStart& start) {
        start.defines.assign(ids, ids + (ids && count > 0 ? count : 0));
    });
    return CCcApiDouble::Instance().Record("cc_api_set_product_define");
}

int cc_api_set_log_level(int level) {
    CCcApiDouble::Instance().Keep([level](TestSupport::CoreStart& start) { start.logLevel = level; });
    return CCcApiDouble::Instance().Record("cc_api_set_log_level");
}

int cc_api_get_device_status(int* status) {
    const int value = CCcApiDouble::Instance().DeviceStatus();
    if (status) *status = value;
    return 0;
}

int cc_api_set_event(uint64_t time_ms, int type, int action, void* attribute) {
    TestSupport::SentEvent event{time_ms, type, action, attribute != nullptr, {}, {}, {}};
    if (attribute && type == CC_EVENT_SDCARD_STATUS) {
        event.card = *static_cast<cc_sdcard_status*>(attribute);
    } else if (attribute) {
        event.detail = *static_cast<cc_event_attribute*>(attribute);
        const void* picture = reinterpret_cast<const void*>(static_cast<uintptr_t>(event.detail.picture));
        if (picture && event.detail.words[2] > 0) {
            event.picture.assign(static_cast<const char*>(picture), static_cast<size_t>(event.detail.words[2]));
        }
    }
    return CCcApiDouble::Instance().RecordEvent(event);
}

int cc_api_set_pano_picture(const void* picture, int length, int piece, int last_piece) {
    std::string data;
    if (picture && length > 0) data.assign(static_cast<const char*>(picture), static_cast<size_t>(length));
    return CCcApiDouble::Instance().RecordPano({data, length, piece, last_piece});
}

int cc_api_get_dst_info(void) { return CCcApiDouble::Instance().Record("cc_api_get_dst_info"); }
int cc_api_set_static_status(int status) { return CCcApiDouble::Instance().RecordStaticStatus(status); }
