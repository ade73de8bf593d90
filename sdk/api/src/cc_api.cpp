// The camera core's flat interface: checks and stores what the product
// hands over, copies frames into the core's record and forwards everything
// else to the application table. No lock of its own: the operations it
// reaches guard their own state.
#include "sdk/api/cc_api.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "private/mainprocess/CameraApp.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/Core.h"
#include "private/mainprocess/store/CoreErrors.h"
#include "private/mainprocess/store/CoreFiles.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "bases/common/media_frame.h"
#include "src/cg/unix/cg_file.h"

namespace {

// The cloud session of the living Core, or the absent one when none lives:
// the share keeps it sound while the Core is dropped on another thread.
std::shared_ptr<const CloudSessionFace> ApiCloud() { return CloudSessionShareOr(Core::LiveCloud()); }

// Frames stamped at or before this are refused: the clock is not set yet.
// (The value is in seconds while frame times are in milliseconds, so only
// the clock's first days are caught; kept as the product expects it.)
constexpr uint64_t kApiEarliestFrameTime = 1602402474ULL;
constexpr int kApiMinLogLines = 1000;
constexpr int kApiMaxLogLines = 10000;
constexpr int kApiMaxPath = 255;
// Far above any CA bundle; a larger copy is made again at every start.
constexpr size_t kApiMaxCaBytes = 4 * 1024 * 1024;

int ApiFailed(int ret) {
    SDK_LOG(8, "NormalizedErrCode: ret = %x.\n", static_cast<unsigned>(ret));
    return ret;
}

// A text field of a record, which need not be terminated within its width.
template <size_t N>
std::string ApiField(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// A caller's path, at most 255 characters.
std::string ApiPath(const char* path) {
    return path ? std::string(path, strnlen(path, kApiMaxPath)) : std::string();
}

// The copy holds the source's bytes and something at all. A source that
// cannot be read keeps any copy that is not empty.
bool ApiCaCopyCurrent(const std::string& copy, const std::string& ca) {
    std::string held;
    if (CoreReadFile(copy, kApiMaxCaBytes, &held) != CoreRead::kOk || held.empty()) return false;
    std::string source;
    return CoreReadFile(ca, kApiMaxCaBytes, &source) != CoreRead::kOk || held == source;
}

// Step 7: a CA file outside the configuration directory is copied to
// "cert.ini" there and used from there. The copy replaces the file whole;
// a copy that is empty or no longer the source's (cut by a power cut or a
// full flash at an earlier start, or an updated bundle) is made again, and
// a copy that fails keeps the caller's file rather than naming a torn one.
std::string ApiCaFile(const std::string& config, const std::string& ca) {
    if (ca.find(config) != std::string::npos) return ca;
    const std::string copy = config + "/cert.ini";
    if (!ApiCaCopyCurrent(copy, ca)) {
        if (cg_file_exists(copy.c_str())) SDK_LOG(7, "%s is not a copy of %s, copy again\n", copy.c_str(), ca.c_str());
        if (cg_file_copy(ca.c_str(), copy.c_str()) != 0) {
            SDK_LOG(8, "copy ca file to %s failed\n", copy.c_str());
            return ca;
        }
    }
    SDK_LOG(3, "new_ca_file_path:%s\n", copy.c_str());
    return copy;
}

int ApiStoreLimits(cc_init_param* param) {
    if (param->buffer_size == 0 || param->max_frame_len == 0) return kCoreErrInvalidParam;
    info_set_buffer_size(param->buffer_size);
    if (param->max_frame_len > 0) info_set_max_frame_len(param->max_frame_len);
    info_set_default_record_duration(param->record_time);
    param->record_time = info_get_default_record_duration();
    info_set_osd_ability(param->resolutions);
    if (param->osd_path) info_set_resource_path(ApiPath(param->osd_path).c_str());
    if (param->running_config_path && param->running_config_path[0] != '\0')
        info_set_raw_data_folder(ApiPath(param->running_config_path).c_str());
    info_set_raw_data_space(param->memory_size);
    info_set_max_buffer_duration(param->max_buffer_duration);
    return 0;
}

}  // namespace

extern "C" {

int cc_api_get_version(char* buffer, int length) {
    const char* version = info_get_sdk_version();
    const size_t need = std::strlen(version) + 1;  // the text and its NUL
    if (buffer && length >= 0 && static_cast<size_t>(length) >= need) std::memcpy(buffer, version, need);
    return 0;
}

int cc_api_init(cc_init_param* param) {
    char version[50] = {};
    // The product's Core: the library's face and the recorder's own. A Core
    // that lives already (a caller's, with faces of its own) is kept, and the
    // thread key is its session's.
    const Core::Links links = Core::ProductLinks();
    const std::shared_ptr<const CloudSessionFace> live = Core::LiveCloud();
    (live ? *live : links.cloud).thread_key_create();
    if (!param) return ApiFailed(kCoreErrInvalidParam);
    CoreMake(links);
    info_init_defaults();
    const bool toFile = param->log_path && param->log_path[0] != '\0';
    sdk_log_init(toFile ? param->log_path : nullptr, "camerasdk.log");
    cc_api_get_version(version, sizeof version);
    SDK_LOG(3, "###########init sdk, version :%s ###############\n", version);
    SDK_LOG(3,
            "log path:%s,  max lines:%d, capath:%s, config path:%s, max frame len:%d, buf size:%d, "
            "buf duration:%d\n",
            param->log_path ? param->log_path : "", param->max_log_lines,
            param->ca_file_path ? param->ca_file_path : "", param->config_path ? param->config_path : "",
            param->max_frame_len, param->buffer_size, param->max_buffer_duration);
    if (param->max_log_lines != 0) {
        int lines = param->max_log_lines;
        lines = lines < kApiMinLogLines ? kApiMinLogLines : lines > kApiMaxLogLines ? kApiMaxLogLines : lines;
        sdk_log_set_max_lines(lines);
    }
    const std::string config = ApiPath(param->config_path);
    int ret = info_set_config_path(config.c_str());
    if (ret != 0) return ApiFailed(ret);
    if (toFile) info_set_log_path(ApiPath(param->log_path).c_str());
    const std::string given = param->ca_file_path ? param->ca_file_path : "";
    ret = given.empty() ? kCoreErrEmptyPath : info_set_ca_file_path(ApiCaFile(config, given).c_str());
    if (ret != 0) {
        SDK_LOG(8, "please check you ca config file, NormalizedErrCode: ret = %x.\n",
                static_cast<unsigned>(ret));
        return ret;
    }
    ret = ApiStoreLimits(param);
    if (ret != 0) return ApiFailed(ret);
    if (const Core::Hold core{}) core->KeepTime();
    ret = CameraAppGetOps()->Init();
    return ret != 0 ? ApiFailed(ret) : 0;
}

int cc_api_uninit(void) {
    int ret = CameraAppGetOps()->Uninit();
    // The session's thread key goes after the Core: the share keeps its face.
    const std::shared_ptr<const CloudSessionFace> cloud = ApiCloud();
    CoreDrop();
    cloud->thread_key_delete();
    return ret;
}

int cc_api_start(void) { return CameraAppGetOps()->CameraStart(); }
int cc_api_stop(void) { return CameraAppGetOps()->CameraStop(); }

int cc_api_set_callback(const cc_product_callbacks* table) {
    if (!table) return ApiFailed(kCoreErrInvalidParam);
    cc_set_device(table);
    return 0;
}

int cc_api_set_iot_doorlock_callback(const cc_iot_doorlock_callbacks* table) {
    if (!table) return ApiFailed(kCoreErrInvalidParam);
    cc_iot_doorlock_callback record{table->write, table->user};
    cc_set_iot_doorlock_device(&record);
    return 0;
}

int cc_api_set_device_info(const cc_device_info* device, const cc_module_info* module) {
    if (!device || !module) return ApiFailed(kCoreErrInvalidParam);
    int ret = info_set_hardware_version(ApiField(module->hardware_id).c_str());
    ret |= info_set_app_version(ApiField(device->app_ver).c_str());
    ret |= info_set_firmware_version(ApiField(device->fw_ver).c_str());
    ret |= info_set_model_id(ApiField(module->module_id).c_str());
    ret |= info_set_device_id(ApiField(device->mac).c_str());
    ret |= info_set_serial_number(ApiField(device->sn).c_str());
    ret |= info_set_device_type(ApiField(device->dev_type).c_str());
    ret |= info_set_chip_info(ApiField(device->chip_info).c_str());
    ret |= info_set_stream_count(device->channel_count);
    const std::string key = ApiField(device->dev_key);
    if (!key.empty()) info_set_device_key(key.c_str());
    if (ret != 0) ApiFailed(ret);
    // The device key is a secret: the log shows only whether one is set.
    SDK_LOG(3, "app ver:%s, fw ver:%s, module id:%s, sn:%s, dev type:%s mcu_version:%s, dev_key:%s\n",
            ApiField(device->app_ver).c_str(), ApiField(device->fw_ver).c_str(),
            ApiField(module->module_id).c_str(), ApiField(device->sn).c_str(),
            ApiField(device->dev_type).c_str(), ApiField(device->mcu_version).c_str(),
            key.empty() ? "" : "***");
    return ret;
}

int cc_api_set_device_feature(int count, const int* ids) {
    if (!ids || count < 0 || count > kInfoMaxFeatures) return ApiFailed(kCoreErrInvalidParam);
    int ret = info_set_device_features(ids, count);
    return ret != 0 ? ApiFailed(ret) : 0;
}

int cc_api_set_product_define(const int* ids, int count) {
    if (!ids || count < 0 || count > kInfoMaxProductDefines) {
        SDK_LOG(8, "invalid params, count=%d\n", count);
        return ApiFailed(kCoreErrInvalidParam);
    }
    int ret = info_set_device_product_define(ids, count);
    return ret != 0 ? ApiFailed(ret) : 0;
}

int cc_api_get_device_status(int* status) {
    int ret = CameraAppGetOps()->GetDeviceStatus(status);
    return ret != 0 ? ApiFailed(ret) : 0;
}

int cc_api_send_frame(const cc_media_frame* frame, int mode) {
    if (!frame) return ApiFailed(kCoreErrInvalidParam);
    MediaFrameHeader header{};
    header.channel = frame->channel;
    header.stream = frame->stream;
    header.timeMs = frame->time;
    header.timeStamp = frame->time_stamp;
    header.packetValue = frame->packet_value;
    header.mediaType = frame->media_type;
    header.flags = frame->flags & 0x07;
    header.marker = frame->marker & 0x01;
    header.data = static_cast<uint8_t*>(const_cast<void*>(frame->data));
    header.length = frame->length;
    header.extra = frame->extra;
    if (frame->media_type == kMediaFrameAudio || frame->media_type == kMediaFrameVideo) {
        header.codec = frame->codec;
        header.frameType = frame->frame_type;
        header.codecParam1 = frame->codec_param1;
        header.codecParam2 = frame->codec_param2;
    }
    if (header.timeMs <= kApiEarliestFrameTime) return -1;
    ApiCloud()->set_streaming(header.channel, &header, mode);
    CameraAppGetOps()->SDCardRecordData(header.channel, &header, mode);
    return 0;
}

int cc_api_set_thumbnail(int channel, const void* jpeg, int length) {
    return ApiCloud()->set_thumbnail(channel, jpeg, length);
}

int cc_api_set_event(uint64_t time_ms, int type, int action, void* attribute) {
    int ret = CameraAppGetOps()->APPSetEvent(time_ms, type, action, attribute, nullptr);
    return ret != 0 ? ApiFailed(ret) : 0;
}

int cc_api_upload_event_picture(int type, int64_t time_ms, const void* picture, int length,
                                int value1, int value2, const char* text) {
    return ApiCloud()->upload_event_picture(type, time_ms, picture, length, value1, value2, text);
}

int cc_api_start_register(int mode) {
    int ret = CameraAppGetOps()->StartRegister(mode);
    return ret != 0 ? ApiFailed(ret) : 0;
}

int cc_api_qrcode_direct_register(const char* text) {
    int ret = CameraAppGetOps()->QrcodeDirectRegister(text);
    return ret != 0 ? ApiFailed(ret) : 0;
}

int cc_api_direct_register(cc_direct_register_info info) {
    int ret = CameraAppGetOps()->DirectRegister(info);
    return ret != 0 ? ApiFailed(ret) : 0;
}

int cc_api_stop_register(void) { return CameraAppGetOps()->StopRegister(); }

int cc_api_suspend(void* keep_alive) {
    return CameraAppGetOps()->Suspend(keep_alive) != 0 ? ApiFailed(kCoreErrInvalidParam) : 0;
}

int cc_api_restore(void* restore, int value) { return CameraAppGetOps()->Restore(restore, value); }

int cc_api_set_log_level(int level) {
    sdk_log_set_level(level);
    return 0;
}

int cc_api_reset_config(void) {
    const CameraAppOps* app = CameraAppGetOps();
    int registered = 0;
    app->GetDeviceStatus(&registered);
    if (registered == 1) app->StopStream();
    return app->ResetAllFiles();
}

int cc_api_set_pano_picture(const void* picture, int length, int piece, int last_piece) {
    return CameraAppGetOps()->SetPanoPicture(picture, length, piece, last_piece);
}

int cc_api_set_static_status(int status) {
    if (status < 0 || status > 2) return ApiFailed(kCoreErrInvalidParam);
    ApiCloud()->set_static_status(status, 0);
    return 0;
}

int cc_api_start_stream(void) { return CameraAppGetOps()->StartStream(); }
int cc_api_stop_stream(void) { return CameraAppGetOps()->StopStream(); }
int cc_api_disconnect_server(void) { return CameraAppGetOps()->DisConnectServer(); }
int cc_api_get_dst_info(void) { return CameraAppGetOps()->GetDstInfo(); }

int cc_api_set_login_status(const void* flag) { return CameraAppGetOps()->SetLoginStatus(flag ? 1 : 0); }
int cc_api_set_connect_status(void) { return CameraAppGetOps()->SetConnectStatus(0); }

int cc_api_set_work_log(const cc_work_log_pair* pairs, int count) {
    return CameraAppGetOps()->SetWorkLog(pairs, count);
}

int cc_api_set_ipv6_first(int flag) {
    httpc_set_ipv6_first(flag);
    return 0;
}

int cc_api_set_simcard_info(const cc_simcard_info* info) { return CameraAppGetOps()->SetSimcardInfo(info); }

}  // extern "C"
