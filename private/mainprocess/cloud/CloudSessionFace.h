// The cloud streaming library as the camera core reaches it: one entry per
// library function the core's modules and its flat interface call, with the
// same arguments and results (the work log takes its message formatted; see
// CloudSessionWriteWorkLog). The real face forwards to the library's flat
// functions; a test hands in one over a session object of its own. The Core
// holds the face of its run (Core::Links::cloud) and hands it to the modules
// it makes; the flat interface reaches the living Core's (Core::LiveCloud).
// An entry left unset answers as a library that is not there: no session, null or
// nothing written (what the core hands back to be freed is still freed).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "bases/common/media_frame.h"
#include "cloudstream/include/brook_stream.h"

struct CloudSessionFace {
    // Lifecycle, login and the host callbacks.
    std::function<int(int streamCount, int channelCount)> init = [](int, int) { return BROOK_ERR_NO_SESSION; };
    std::function<int()> start = [] { return BROOK_ERR_NO_SESSION; };
    std::function<int()> stop = [] { return BROOK_ERR_NO_SESSION; };
    std::function<int()> stop_stream = [] { return BROOK_ERR_NO_SESSION; };
    std::function<int()> disconnect_server = [] { return BROOK_ERR_NO_SESSION; };
    std::function<int(const StreamCallbackParam* callbacks)> set_callback_param = [](const StreamCallbackParam*) {
        return 0;
    };
    std::function<int(const StreamAppConfig* app)> start_relay = [](const StreamAppConfig*) {
        return BROOK_ERR_NO_SESSION;
    };
    std::function<int(const StreamAppConfig* app)> start_proxy = [](const StreamAppConfig*) {
        return BROOK_ERR_NO_SESSION;
    };
    std::function<int(int mode, int channel)> start_send_stream_data = [](int, int) { return BROOK_ERR_NO_SESSION; };
    std::function<void()> set_refresh_flags = [] {};
    std::function<int(StreamSuspendInfo* info)> suspend = [](StreamSuspendInfo*) { return BROOK_ERR_NO_SESSION; };
    std::function<int(int type, int reason, const StreamAppConfig* app, int notify)> restore =
        [](int, int, const StreamAppConfig*, int) { return BROOK_ERR_NO_SESSION; };
    std::function<int()> thread_key_create = [] { return -1; };
    std::function<int()> thread_key_delete = [] { return -1; };

    // Settings and stream parameters.
    std::function<int(int type, void* value, int channel)> set_running_config = [](int, void*, int) {
        return BROOK_ERR_NO_SESSION;
    };
    std::function<int(StreamParam* param, int channel)> get_stream_param = [](StreamParam*, int) {
        return BROOK_ERR_NO_SESSION;
    };
    std::function<int(const StreamParam* param, int channel)> set_stream_param = [](const StreamParam*, int) {
        return BROOK_ERR_NO_SESSION;
    };
    std::function<int()> after_apply_setting = [] { return BROOK_ERR_NO_SESSION; };
    std::function<int(int type, void* argument, void* out)> query_info = [](int, void*, void*) {
        return BROOK_ERR_NO_SESSION;
    };

    // Frames, pictures and the stream buffers.
    std::function<int(int stream, MediaFrameHeader* frame, int mode)> set_streaming = [](int, MediaFrameHeader*,
                                                                                         int) {
        return BROOK_ERR_NO_SESSION;
    };
    std::function<int(int channel, const void* jpeg, int length)> set_thumbnail = [](int, const void*, int) {
        return BROOK_ERR_NO_SESSION;
    };
    std::function<int(int state, int channel)> set_static_status = [](int, int) { return BROOK_ERR_NO_SESSION; };
    std::function<int(int stream, int64_t timeMs, int reset, int32_t out[3])> check_static_by_key =
        [](int, int64_t, int, int32_t*) { return BROOK_ERR_NO_SESSION; };
    std::function<void*(int channel, int stream, const char* name, StreamBufferFrameCb callback, uint8_t staticFlag)>
        attach_stream_buffer_cb = [](int, int, const char*, StreamBufferFrameCb, uint8_t) -> void* {
        return nullptr;
    };
    std::function<int(void* buffer)> detach_stream_buffer_cb = [](void*) { return BROOK_ERR_NO_SESSION; };
    std::function<int(void* buffer, int on)> set_stream_buffer_cb = [](void*, int) { return BROOK_ERR_NO_SESSION; };
    std::function<int(const void* picture, int length, int value1, int value2, const char* client)>
        set_pano_picture = [](const void*, int, int, int, const char*) { return BROOK_ERR_NO_SESSION; };
    std::function<int(const UsageImageRecord* image)> set_usage_image = [](const UsageImageRecord*) {
        return BROOK_ERR_NO_SESSION;
    };

    // Events.
    std::function<int(int type, int action, int64_t timeMs, int channel, int notify, int mode, void* record,
                      int triggerValue, const char* text)>
        set_event = [](int, int, int64_t, int, int, int, void*, int, const char*) { return BROOK_ERR_NO_SESSION; };
    std::function<int(StreamEventInfo* info)> init_event_info = [](StreamEventInfo*) {
        return BROOK_ERR_NO_SESSION;
    };
    std::function<int(int channel, int64_t timeMs, const void* picture, int length, int value1, int value2,
                      const char* text)>
        upload_event_picture = [](int, int64_t, const void*, int, int, int, const char*) {
            return BROOK_ERR_NO_SESSION;
        };
    std::function<int(void* picture, int type, int value2, int value3)> push_event_batch_pic_info =
        [](void*, int, int, int) { return BROOK_ERR_NO_SESSION; };
    std::function<int(void* request)> req_event_thumb = [](void*) { return BROOK_ERR_NO_SESSION; };

    // Messages, work logs and log files.
    std::function<int(const char* destination, const char* text, int timeoutMs, uint8_t request, int type)>
        send_xmpp_message = [](const char*, const char*, int, uint8_t, int) { return BROOK_ERR_NO_SESSION; };
    std::function<int(int log, const char* directory, const char* deviceId, StreamWorkLogLineCb callback)>
        set_work_log_path = [](int, const char*, const char*, StreamWorkLogLineCb) { return 0; };
    // The message as the library would format it from the caller's format.
    std::function<int(int log, int level, const char* actionId, const char* word, const char* message)>
        write_work_log = [](int, int, const char*, const char*, const char*) { return 0; };
    std::function<int(int log)> reset_work_log = [](int) { return 0; };
    std::function<int(int zero, const char* action, char* buffer, int size)> make_action_id =
        [](int, const char*, char* buffer, int size) {
            if (buffer && size > 0) buffer[0] = '\0';
            return BROOK_ERR_NO_SESSION;
        };
    std::function<int(const char* path)> send_log_file = [](const char*) { return BROOK_ERR_NO_SESSION; };

    // The cloud web interface.
    std::function<int(const char* productKey, const char* secret, const char* request, char token[101],
                      char did[101], char devid[101], int32_t* ownedBySelf, void* unifiedRecord, int32_t* version,
                      char** profile, char newProductKey[101], char newSecret[101], char lookupServer[101],
                      char region[101], char failMessage[512])>
        camera_add_v2 = [](const char*, const char*, const char*, char*, char*, char*, int32_t*, void*, int32_t*,
                           char** profile, char*, char*, char*, char*, char*) {
            if (profile) *profile = nullptr;
            return BROOK_ERR_NO_SESSION;
        };
    std::function<int(char* profile)> free_camera_add_v2_result = [](char* profile) {
        std::free(profile);
        return 0;
    };
    std::function<int(const char* deviceId, const char* imei, WiredBindInfo* info)> get_wired_info_v3 =
        [](const char*, const char*, WiredBindInfo*) { return BROOK_ERR_NO_SESSION; };
    std::function<int(const char* productKey, const char* secret, const char* deviceId, const char* modelId,
                      const char* service1, const char* service2, const char* service3, const char* service4)>
        update_device_info = [](const char*, const char*, const char*, const char*, const char*, const char*,
                                const char*, const char*) { return BROOK_ERR_NO_SESSION; };
    std::function<int(const char* productKey, const char* secret, const char* deviceId, int serviceType,
                      int totalSize, int status, char updateId[100], const char* newVersion, const char* comment)>
        update_device_update_status = [](const char*, const char*, const char*, int, int, int, char*, const char*,
                                         const char*) { return BROOK_ERR_NO_SESSION; };
    std::function<int(const char* productKey, const char* secret, const char* language, int from, int count,
                      const MultiCameraQuery* queries, MultiCameraResult** results)>
        check_multi_camera_v2 = [](const char*, const char*, const char*, int, int, const MultiCameraQuery*,
                                   MultiCameraResult** results) {
            if (results) *results = nullptr;
            return BROOK_ERR_NO_SESSION;
        };
    std::function<int(int count, MultiCameraResult* results)> free_multi_camera_info = [](int count,
                                                                                          MultiCameraResult* results) {
        for (int i = 0; results && i < count; ++i) {
            std::free(results[i].url);
            std::free(results[i].newestCameraDescription);
        }
        std::free(results);
        return 0;
    };
    std::function<int(const char* accessKey, const char* secret, const char* deviceId, const char* did,
                      const char* token, int type, int channel, char** content)>
        get_current_setting = [](const char*, const char*, const char*, const char*, const char*, int, int,
                                 char** content) {
            if (content) *content = nullptr;
            return BROOK_ERR_NO_SESSION;
        };
    std::function<int(char* content)> free_current_setting = [](char* content) {
        std::free(content);
        return 0;
    };
    std::function<int(const char* productKey, const char* secret, const char* json)> save_setting_by_paths =
        [](const char*, const char*, const char*) { return BROOK_ERR_NO_SESSION; };
    std::function<int(const char* accessKey, const char* secret, const char* token, const char* deviceId,
                      const char* paths, int channel)>
        save_setting_attr_by_paths = [](const char*, const char*, const char*, const char*, const char*, int) {
            return BROOK_ERR_NO_SESSION;
        };
    std::function<int(const char* entityId, int channel, const StreamIdList* ids, const char* imei,
                      int64_t* lastUpdateMs, char** result)>
        get_device_entity = [](const char*, int, const StreamIdList*, const char*, int64_t*, char** result) {
            if (result) *result = nullptr;
            return BROOK_ERR_NO_SESSION;
        };
    std::function<int(const char* entityId, int channel, const StreamIdList* ids, const StreamTextList* values,
                      char** result)>
        set_device_entity = [](const char*, int, const StreamIdList*, const StreamTextList*, char** result) {
            if (result) *result = nullptr;
            return BROOK_ERR_NO_SESSION;
        };
    std::function<int(char* result)> free_device_entity = [](char* result) {
        std::free(result);
        return 0;
    };
};

// The library's own flat functions as a face.
CloudSessionFace CloudSessionRealFace();

// A face with every entry unset: a library that is not there. What a module
// uses when it was handed no face.
const CloudSessionFace& CloudSessionAbsent();
// The face handed in, or the absent one when none was.
inline const CloudSessionFace& CloudSessionOr(const CloudSessionFace* face) {
    return face ? *face : CloudSessionAbsent();
}
// The share handed in, or one of the absent face (which lives to the
// process's end: nothing to own) when none was.
inline std::shared_ptr<const CloudSessionFace> CloudSessionShareOr(std::shared_ptr<const CloudSessionFace> face) {
    return face ? face : std::shared_ptr<const CloudSessionFace>(std::shared_ptr<void>(), &CloudSessionAbsent());
}

// A work-log line through the face's write_work_log, the message formatted
// here as the library formats it (the whole line: whoever receives it cuts
// it to its own width).
int CloudSessionWriteWorkLog(const CloudSessionFace& face, int log, int level, const char* actionId,
                             const char* word, const char* format, ...);
int CloudSessionWriteWorkLogV(const CloudSessionFace& face, int log, int level, const char* actionId,
                              const char* word, const char* format, va_list args);
