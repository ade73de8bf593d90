// A cloud session for tests of the camera core: Face() is a cloud session
// face whose entries record each call under the library function's name
// with copies of its arguments (as texts), answer scripted results, and
// keep the host callbacks the core registered so that a test calls them as
// the library would. A test (bench, fuzz target, probe) makes one and hands
// its face to the modules it drives, made before them and dropped after.
// Later core features add their entries here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bases/common/media_frame.h"
#include "cloudstream/include/brook_stream.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"

namespace TestSupport {

// One frame of Brook_Stream_SetStreaming: the record as given and the
// payload as the library copies it (mode 1: the pieces in order, a piece
// whose end would pass the record's length skipped).
struct StreamedFrame {
    int channel;
    int mode;
    MediaFrameHeader header;
    std::string payload;
};

// What Brook_Stream_CameraAddV2 writes into its out-fields.
struct CameraAddAnswer {
    std::string token, did, devid, unifiedId, newProductKey, newSecret, lookupServer, region;
    std::string failMessage;
};

struct CloudCall {
    std::string fn;                 // "Brook_Stream_ResetWorkLog"
    std::vector<std::string> args;  // numbers in decimal, texts as they were
};

class CRecordingCloudSession {
   public:
    CRecordingCloudSession() = default;
    CRecordingCloudSession(const CRecordingCloudSession&) = delete;
    CRecordingCloudSession& operator=(const CRecordingCloudSession&) = delete;

    // Entries over this object.
    CloudSessionFace Face();

    std::vector<CloudCall> Calls();
    // The calls of one function, in order.
    std::vector<CloudCall> CallsOf(const std::string& fn);
    // Results for the next calls of fn, in order; then its usual result.
    void ScriptResults(const std::string& fn, const std::vector<int>& results);
    // Calls of fn wait, unrecorded, until ReleaseCalls(fn) or Reset;
    // HeldCalls counts the callers waiting now.
    void HoldCalls(const std::string& fn);
    void ReleaseCalls(const std::string& fn);
    int HeldCalls(const std::string& fn);
    // The host callbacks of the last Brook_Stream_SetCallbackParam (all
    // null before).
    StreamCallbackParam HostCallbacks();
    // What Brook_Stream_QueryInfo type 3 writes (the current talk peer);
    // empty until set.
    void SetTalkPeer(const std::string& peer);
    std::string TalkPeer();
    // Frames handed to Brook_Stream_SetStreaming, in order.
    std::vector<StreamedFrame> Frames();
    // The payloads of one channel and codec joined in order (a dump of what
    // the live stream carried).
    std::string Payload(int channel, int codec);
    void KeepFrame(StreamedFrame frame);
    // With true, Brook_Stream_SetStreaming answers 0 at once and keeps
    // nothing: the empty receiver a benchmark of the frame road needs.
    void IgnoreFrames(bool ignore) { m_ignoreFrames.store(ignore); }
    bool FramesIgnored() const { return m_ignoreFrames.load(); }
    // What a test makes of the record of Brook_Stream_SetEvent (type,
    // notify, mode, record or null), kept as the call's last argument; the
    // record is only valid during the call. Reset removes it.
    using EventRecordReader = std::function<std::string(int, int, int, const void*)>;
    void SetEventRecordReader(EventRecordReader reader);
    std::string ReadEventRecord(int type, int notify, int mode, const void* record);
    // With true, Brook_Stream_SetEvent answers 0 at once and records
    // nothing: the empty receiver a benchmark of the event road needs.
    void IgnoreEvents(bool ignore) { m_ignoreEvents.store(ignore); }
    bool EventsIgnored() const { return m_ignoreEvents.load(); }
    // The stream parameter record Brook_Stream_GetStreamParam copies out
    // and the last one Brook_Stream_SetStreamParam was given.
    void SetStreamParam(const StreamParam& param);
    StreamParam GivenStreamParam();
    void KeepStreamParam(const StreamParam& param);
    StreamParam StoredStreamParam();
    // The frame callback of the buffer Brook_Stream_AttachStreamBufferCb
    // attached last (null when none or detached), and the buffer it gave.
    StreamBufferFrameCb AttachedBufferCallback();
    void* AttachedBuffer();
    void KeepAttachedBuffer(StreamBufferFrameCb callback, void* buffer);
    // What Brook_Stream_CheckStaticByKey writes (video write type, tag
    // span); zeros until set. Its result is scripted like any other.
    void SetStaticAnswer(uint32_t writeType, uint32_t tagSpan);
    std::vector<int32_t> StaticAnswer();
    // What Brook_Stream_Suspend fills.
    void SetSuspendInfo(const StreamSuspendInfo& info);
    StreamSuspendInfo SuspendInfo();
    // The camera add's out-fields (all calls, whatever the scripted result).
    void SetCameraAddAnswer(const CameraAddAnswer& answer);
    CameraAddAnswer GetCameraAddAnswer();
    // The record Brook_Stream_GetWiredInfoV3 fills.
    void SetWiredInfo(const WiredBindInfo& info);
    WiredBindInfo GetWiredInfo();
    // What Brook_Stream_CheckMultiCameraV2 hands out for its one camera
    // when its result is 0 (the URL into the record's allocated field);
    // nothing until set. Records handed out and not yet freed are counted.
    struct UpdateAnswer {
        MultiCameraResult record{};
        std::string url;
    };
    void SetUpdateAnswer(const UpdateAnswer& answer);
    bool GetUpdateAnswer(UpdateAnswer* answer);
    int OpenUpdateAnswers() const { return m_openUpdates.load(); }
    void CountUpdateAnswer(int change) { m_openUpdates.fetch_add(change); }
    // The update id Brook_Stream_UpdateDeviceUpdateStatus writes for the
    // statuses 1 and 5 ("update-1" until set).
    void SetUpdateId(const std::string& id);
    std::string UpdateId();
    // The profile text Brook_Stream_GetCurrentSetting hands out (a copy the
    // caller frees with Brook_Stream_FreeCurrentSetting); with none set it
    // hands out nothing and answers -1. Copies not yet freed are counted.
    void SetCurrentSetting(const std::string& text);
    void ClearCurrentSetting();
    bool CurrentSetting(std::string* text);
    int OpenCurrentSettings() const { return m_openSettings.load(); }
    void CountCurrentSetting(int change) { m_openSettings.fetch_add(change); }
    // The entity text Brook_Stream_GetDeviceEntity hands out (a copy the
    // caller frees with Brook_Stream_FreeDeviceEntity) and the entity time
    // it writes; with none set it hands out nothing. The pairs of every
    // Brook_Stream_SetDeviceEntity, in order, each as (key, value text).
    // Copies not yet freed are counted.
    void SetDeviceEntity(const std::string& text, int64_t entityTime);
    void ClearDeviceEntity();
    bool DeviceEntity(std::string* text, int64_t* entityTime);
    void KeepEntityPairs(std::vector<std::pair<int, std::string>> pairs);
    std::vector<std::vector<std::pair<int, std::string>>> EntityUploads();
    int OpenEntities() const { return m_openEntities.load(); }
    void CountEntity(int change) { m_openEntities.fetch_add(change); }
    // Forgets calls, scripts, callbacks, frames, records and the talk peer.
    void Reset();

    // Records one call; the scripted result, else usual.
    int Record(const char* fn, std::vector<std::string> args, int usual);
    void KeepCallbacks(const StreamCallbackParam& callbacks);
    // Request ids of MakeActionId, counted from 1.
    int NextRequestId();

   private:
    // The entries, each named after the face's.
    int init(int streamCount, int channelCount);
    int start();
    int stop();
    int stop_stream();
    int disconnect_server();
    int set_callback_param(const StreamCallbackParam* callbacks);
    int start_relay(const StreamAppConfig* login);
    int start_proxy(const StreamAppConfig* login);
    int start_send_stream_data(int mode, int channel);
    void set_refresh_flags();
    int suspend(StreamSuspendInfo* info);
    int restore(int type, int reason, const StreamAppConfig* login, int notify);
    int thread_key_create();
    int thread_key_delete();
    int set_running_config(int type, void* value, int channel);
    int get_stream_param(StreamParam* param, int channel);
    int set_stream_param(const StreamParam* param, int channel);
    int after_apply_setting();
    int query_info(int type, void* argument, void* out);
    int set_streaming(int channel, MediaFrameHeader* frame, int mode);
    int set_thumbnail(int channel, const void* jpeg, int length);
    int set_static_status(int state, int channel);
    int check_static_by_key(int stream, int64_t timeMs, int reset, int32_t out[3]);
    void* attach_stream_buffer_cb(int channel, int stream, const char* name, StreamBufferFrameCb callback,
                                  uint8_t staticFlag);
    int detach_stream_buffer_cb(void* buffer);
    int set_stream_buffer_cb(void* buffer, int on);
    int set_pano_picture(const void* picture, int length, int value1, int value2, const char* client);
    int set_usage_image(const UsageImageRecord* image);
    int set_event(int type, int action, int64_t timeMs, int channel, int notify, int extra, void* record,
                  int triggerValue, const char* text);
    int init_event_info(StreamEventInfo* info);
    int upload_event_picture(int type, int64_t timeMs, const void* picture, int length, int value1, int value2,
                             const char* text);
    int push_event_batch_pic_info(void* picture, int value1, int value2, int value3);
    int req_event_thumb(void* request);
    int send_xmpp_message(const char* source, const char* text, int request, uint8_t reply, int type);
    int set_work_log_path(int workLog, const char* directory, const char* deviceId, StreamWorkLogLineCb callback);
    int write_work_log(int log, int level, const char* actionId, const char* word, const char* text);
    int reset_work_log(int workLog);
    int make_action_id(int zero, const char* action, char* buffer, int size);
    int send_log_file(const char* path);
    int camera_add_v2(const char* productKey, const char* secret, const char* request, char token[101],
                      char did[101], char devid[101], int32_t* ownedBySelf, void* unifiedRecord, int32_t* version,
                      char** profile, char newProductKey[101], char newSecret[101], char lookupServer[101],
                      char region[101], char failMessage[512]);
    int free_camera_add_v2_result(char* profile);
    int get_wired_info_v3(const char* deviceId, const char* imei, WiredBindInfo* info);
    int update_device_info(const char* productKey, const char* secret, const char* deviceId, const char* modelId,
                           const char* service1, const char* service2, const char* service3, const char* service4);
    int update_device_update_status(const char* productKey, const char* secret, const char* deviceId,
                                    int serviceType, int totalSize, int status, char updateId[100],
                                    const char* newVersion, const char* comment);
    int check_multi_camera_v2(const char* productKey, const char* secret, const char* language, int from, int count,
                              const MultiCameraQuery* queries, MultiCameraResult** results);
    int free_multi_camera_info(int count, MultiCameraResult* results);
    int get_current_setting(const char* accessKey, const char* secret, const char* deviceId, const char* did,
                            const char* token, int type, int channel, char** content);
    int free_current_setting(char* content);
    int save_setting_by_paths(const char* productKey, const char* secret, const char* json);
    int save_setting_attr_by_paths(const char* accessKey, const char* secret, const char* token,
                                   const char* deviceId, const char* paths, int channel);
    int get_device_entity(const char* entityId, int channel, const StreamIdList* ids, const char* imei,
                          int64_t* lastUpdateMs, char** result);
    int set_device_entity(const char* entityId, int channel, const StreamIdList* ids, const StreamTextList* values,
                          char** result);
    int free_device_entity(char* result);

    // The one buffer attach_stream_buffer_cb hands out; attaching again
    // gives it again.
    int m_buffer = 0;
    bool keyMade_ = false;
    std::atomic<bool> m_ignoreFrames{false};
    std::atomic<int> m_openSettings{0};
    std::atomic<int> m_openEntities{0};
    bool hasEntity_ = false;
    std::string entity_;
    int64_t entityTime_ = 0;
    std::vector<std::vector<std::pair<int, std::string>>> entityUploads_;
    std::atomic<int> m_openUpdates{0};
    bool hasUpdate_ = false;
    UpdateAnswer update_;
    std::string updateId_ = "update-1";
    bool hasSetting_ = false;
    std::string setting_;
    std::atomic<bool> m_ignoreEvents{false};
    std::mutex mutex_;
    std::vector<CloudCall> calls_;
    std::map<std::string, std::deque<int>> scripts_;
    // Held functions, and how many callers wait in each function.
    std::set<std::string> held_;
    std::map<std::string, int> waiting_;
    std::condition_variable released_;
    StreamCallbackParam callbacks_{};
    std::string talkPeer_;
    std::vector<StreamedFrame> frames_;
    int requestId_ = 0;
    StreamParam streamParam_{};
    StreamParam givenParam_{};
    StreamSuspendInfo suspend_{};
    CameraAddAnswer cameraAdd_;
    WiredBindInfo wired_{};
    std::vector<int32_t> staticAnswer_{0, 0, 0};
    StreamBufferFrameCb bufferCallback_ = nullptr;
    void* buffer_ = nullptr;
    EventRecordReader eventReader_;
};

}  // namespace TestSupport
