#include "tests/support/recording_core/recording_core.h"

#include <cstdio>
#include <utility>

#include "bases/common/media_frame.h"

namespace TestSupport {

std::vector<SentFrame> CRecordingCore::Frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::vector<Thumbnail> CRecordingCore::Thumbnails() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_thumbnails;
}

void CRecordingCore::ScriptResults(const std::string& fn, const std::vector<int>& results) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[fn].assign(results.begin(), results.end());
}

void CRecordingCore::Reset() {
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

std::vector<std::string> CRecordingCore::Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

CoreStart CRecordingCore::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_start;
}

std::vector<SentEvent> CRecordingCore::Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

void CRecordingCore::SetDeviceStatus(int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deviceStatus = status;
}

CoreRegistration CRecordingCore::Registration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registration;
}

void CRecordingCore::KeepRegistration(const std::function<void(CoreRegistration&)>& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_registration);
}

int CRecordingCore::Record(const std::string& fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(fn);
    return Next(fn);
}

void CRecordingCore::Keep(const std::function<void(CoreStart&)>& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_start);
}

int CRecordingCore::RecordEvent(const SentEvent& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("cc_api_set_event");
    m_events.push_back(event);
    return Next("cc_api_set_event");
}

std::vector<PanoPiece> CRecordingCore::PanoPieces() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pano;
}

int CRecordingCore::RecordPano(PanoPiece piece) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("cc_api_set_pano_picture");
    m_pano.push_back(std::move(piece));
    return Next("cc_api_set_pano_picture");
}

std::vector<int> CRecordingCore::StaticStatuses() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_static;
}

int CRecordingCore::RecordStaticStatus(int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("cc_api_set_static_status");
    m_static.push_back(status);
    return Next("cc_api_set_static_status");
}

int CRecordingCore::DeviceStatus() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("cc_api_get_device_status");
    return m_deviceStatus;
}

int CRecordingCore::Next(const std::string& fn) {
    auto script = m_scripts.find(fn);
    if (script == m_scripts.end() || script->second.empty()) return 0;
    const int result = script->second.front();
    script->second.pop_front();
    return result;
}

int CRecordingCore::RecordFrame(SentFrame frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(std::move(frame));
    return Next("cc_api_send_frame");
}

int CRecordingCore::RecordThumbnail(Thumbnail thumbnail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thumbnails.push_back(std::move(thumbnail));
    return Next("cc_api_set_thumbnail");
}

Adaptor::CoreFace CRecordingCore::Face() {
    CRecordingCore* self = this;
    Adaptor::CoreFace core;
    core.send_frame = [self](const cc_media_frame* frame, int mode) {
        if (!frame) return -1;
        SentFrame sent{*frame, mode, {}, {}};
        if (mode == 1 && frame->data) {
            const auto* list = static_cast<const MediaFramePieces*>(frame->data);
            sent.pieceLengths.assign(list->lengths, list->lengths + list->count);
        } else if (frame->data) {
            sent.payload.assign(static_cast<const char*>(frame->data), frame->length);
        }
        return self->RecordFrame(std::move(sent));
    };

    core.set_thumbnail = [self](int channel, const void* jpeg, int length) {
        Thumbnail thumbnail{channel, {}, jpeg == nullptr};
        if (jpeg && length > 0) thumbnail.jpeg.assign(static_cast<const char*>(jpeg), static_cast<size_t>(length));
        return self->RecordThumbnail(std::move(thumbnail));
    };

    core.get_version = [self](char* buffer, int length) {
        // Longer than ten characters, as the core's own text is.
        if (buffer && length > 0) std::snprintf(buffer, static_cast<size_t>(length), "%s", "double-core-1.2.3");
        return self->Record("cc_api_get_version");
    };

    core.init = [self](cc_init_param* param) {
        if (param) {
            self->Keep([param](CoreStart& start) {
                start.init = *param;
                start.configPath = param->config_path ? param->config_path : "";
                start.caPath = param->ca_file_path ? param->ca_file_path : "";
                start.logPath = param->log_path ? param->log_path : "";
            });
        }
        return self->Record("cc_api_init");
    };

    core.start = [self] { return self->Record("cc_api_start"); };
    core.stop = [self] { return self->Record("cc_api_stop"); };
    core.stop_register = [self] { return self->Record("cc_api_stop_register"); };
    core.reset_config = [self] { return self->Record("cc_api_reset_config"); };
    core.start_register = [self](int mode) {
        self->KeepRegistration([mode](CoreRegistration& r) { r.mode = mode; });
        return self->Record("cc_api_start_register");
    };
    core.qrcode_direct_register = [self](const char* text) {
        const std::string kept = text ? text : "";
        self->KeepRegistration([&kept](CoreRegistration& r) { r.qrText = kept; });
        return self->Record("cc_api_qrcode_direct_register");
    };
    core.direct_register = [self](cc_direct_register_info info) {
        self->KeepRegistration([&info](CoreRegistration& r) { r.direct = info; });
        return self->Record("cc_api_direct_register");
    };
    core.start_stream = [self] { return self->Record("cc_api_start_stream"); };
    core.stop_stream = [self] { return self->Record("cc_api_stop_stream"); };

    core.set_callback = [self](const cc_product_callbacks* table) {
        if (table) self->Keep([table](CoreStart& start) { start.table = *table; });
        return self->Record("cc_api_set_callback");
    };

    core.set_device_info = [self](const cc_device_info* device, const cc_module_info* module) {
        self->Keep([device, module](CoreStart& start) {
            if (device) start.device = *device;
            if (module) start.module = *module;
        });
        return self->Record("cc_api_set_device_info");
    };

    core.set_device_feature = [self](int count, const int* ids) {
        self->Keep([count, ids](CoreStart& start) {
            start.features.assign(ids, ids + (ids && count > 0 ? count : 0));
        });
        return self->Record("cc_api_set_device_feature");
    };

    core.set_product_define = [self](const int* ids, int count) {
        self->Keep([count, ids](CoreStart& start) {
            start.defines.assign(ids, ids + (ids && count > 0 ? count : 0));
        });
        return self->Record("cc_api_set_product_define");
    };

    core.set_log_level = [self](int level) {
        self->Keep([level](CoreStart& start) { start.logLevel = level; });
        return self->Record("cc_api_set_log_level");
    };

    core.get_device_status = [self](int* status) {
        const int value = self->DeviceStatus();
        if (status) *status = value;
        return 0;
    };

    core.set_event = [self](uint64_t time_ms, int type, int action, void* attribute) {
        SentEvent event{time_ms, type, action, attribute != nullptr, {}, {}, {}};
        if (attribute && type == CC_EVENT_SDCARD_STATUS) {
            event.card = *static_cast<cc_sdcard_status*>(attribute);
        } else if (attribute) {
            event.detail = *static_cast<cc_event_attribute*>(attribute);
            const void* picture = reinterpret_cast<const void*>(static_cast<uintptr_t>(event.detail.picture));
            if (picture && event.detail.words[2] > 0) {
                event.picture.assign(static_cast<const char*>(picture), static_cast<size_t>(event.detail.words[2]));
            }
        }
        return self->RecordEvent(event);
    };

    core.set_pano_picture = [self](const void* picture, int length, int piece, int last_piece) {
        std::string data;
        if (picture && length > 0) data.assign(static_cast<const char*>(picture), static_cast<size_t>(length));
        return self->RecordPano({data, length, piece, last_piece});
    };

    core.get_dst_info = [self] { return self->Record("cc_api_get_dst_info"); };
    core.set_static_status = [self](int status) { return self->RecordStaticStatus(status); };
    return core;
}

}  // namespace TestSupport
