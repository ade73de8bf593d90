#include "private/mainprocess/cloud/CloudSessionFace.h"

#include <cstdio>
#include <string>
#include <vector>

CloudSessionFace CloudSessionRealFace() {
    CloudSessionFace face;
    face.init = &Brook_Stream_Init;
    face.start = &Brook_Stream_Start;
    face.stop = &Brook_Stream_Stop;
    face.stop_stream = &Brook_Stream_Stop_Stream;
    face.disconnect_server = &Brook_Stream_DisConnectServer;
    face.set_callback_param = &Brook_Stream_SetCallbackParam;
    face.start_relay = &Brook_Stream_StartRelay;
    face.start_proxy = &Brook_Stream_StartProxy;
    face.start_send_stream_data = &Brook_Stream_StartSendStreamData;
    face.set_refresh_flags = &Brook_Stream_SetRefreshFlags;
    face.suspend = &Brook_Stream_Suspend;
    face.restore = &Brook_Stream_Restore;
    face.thread_key_create = &base_thread_key_create;
    face.thread_key_delete = &base_thread_key_delete;
    face.set_running_config = &Brook_Stream_SetRunningConfig;
    face.get_stream_param = &Brook_Stream_GetStreamParam;
    face.set_stream_param = &Brook_Stream_SetStreamParam;
    face.after_apply_setting = &Brook_Stream_AfterApplySetting;
    face.query_info = &Brook_Stream_QueryInfo;
    face.set_streaming = &Brook_Stream_SetStreaming;
    face.set_thumbnail = &Brook_Stream_SetThumbnail;
    face.set_static_status = &Brook_Stream_SetStaticStatus;
    face.check_static_by_key = &Brook_Stream_CheckStaticByKey;
    face.attach_stream_buffer_cb = &Brook_Stream_AttachStreamBufferCb;
    face.detach_stream_buffer_cb = &Brook_Stream_DetachStreamBufferCb;
    face.set_stream_buffer_cb = &Brook_Stream_SetStreamBufferCB;
    face.set_pano_picture = &Brook_Stream_SetPanoPicture;
    face.set_usage_image = &Brook_Stream_SetUsageImage;
    face.set_event = &Brook_Stream_SetEvent;
    face.init_event_info = &Brook_Stream_InitEventInfo;
    face.upload_event_picture = &Brook_Stream_UploadEventPicture;
    face.push_event_batch_pic_info = &Brook_Stream_PushEventBatchPicInfo;
    face.req_event_thumb = &Brook_Stream_ReqEventThumb;
    face.send_xmpp_message = &Brook_Stream_SendXMPPMessage;
    face.set_work_log_path = &Brook_Stream_SetWorkLogPath;
    face.write_work_log = [](int log, int level, const char* actionId, const char* word, const char* message) {
        return Brook_Stream_WriteWorkLog(log, level, actionId, word, "%s", message ? message : "");
    };
    face.reset_work_log = &Brook_Stream_ResetWorkLog;
    face.make_action_id = &Brook_Stream_MakeActionId;
    face.send_log_file = &Brook_Stream_SendLogFile;
    face.camera_add_v2 = &Brook_Stream_CameraAddV2;
    face.free_camera_add_v2_result = &Brook_Stream_FreeCameraAddV2Result;
    face.get_wired_info_v3 = &Brook_Stream_GetWiredInfoV3;
    face.update_device_info = &Brook_Stream_UpdateDeviceInfo;
    face.update_device_update_status = &Brook_Stream_UpdateDeviceUpdateStatus;
    face.check_multi_camera_v2 = &Brook_Stream_CheckMultiCameraV2;
    face.free_multi_camera_info = &Brook_Stream_FreeMultiCameraInfo;
    face.get_current_setting = &Brook_Stream_GetCurrentSetting;
    face.free_current_setting = &Brook_Stream_FreeCurrentSetting;
    face.save_setting_by_paths = &Brook_Stream_SaveSettingByPaths;
    face.save_setting_attr_by_paths = &Brook_Stream_SaveSettingAttrByPaths;
    face.get_device_entity = &Brook_Stream_GetDeviceEntity;
    face.set_device_entity = &Brook_Stream_SetDeviceEntity;
    face.free_device_entity = &Brook_Stream_FreeDeviceEntity;
    return face;
}

const CloudSessionFace& CloudSessionAbsent() {
    static const CloudSessionFace absent;
    return absent;
}

int CloudSessionWriteWorkLogV(const CloudSessionFace& face, int log, int level, const char* actionId,
                              const char* word, const char* format, va_list args) {
    std::string message;
    if (format) {
        va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        if (length > 0) {
            std::vector<char> text(static_cast<size_t>(length) + 1);
            std::vsnprintf(text.data(), text.size(), format, again);
            message.assign(text.data(), static_cast<size_t>(length));
        }
        va_end(again);
    }
    return face.write_work_log(log, level, actionId, word, message.c_str());
}

int CloudSessionWriteWorkLog(const CloudSessionFace& face, int log, int level, const char* actionId,
                             const char* word, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = CloudSessionWriteWorkLogV(face, log, level, actionId, word, format, args);
    va_end(args);
    return result;
}
