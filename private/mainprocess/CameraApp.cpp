#include "private/mainprocess/CameraApp.h"

#include <cstring>
#include <memory>
#include <utility>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/store/CoreErrors.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/device/DeviceStatus.h"
#include "private/mainprocess/device/DeviceDst.h"
#include "private/mainprocess/OrvikCore.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/Core.h"
#include "private/mainprocess/event/EventEntry.h"
#include "private/mainprocess/event/InternalEventFilter.h"
#include "private/mainprocess/message/ServerMsgProcess.h"
#include "private/mainprocess/sdcard/sdcard_control.h"
#include "private/mainprocess/ptz/PtzCommands.h"
#include "private/mainprocess/Registration.h"

namespace {

const OrvikCoreOps* AppCore() { return CameraAppLinks().core(); }
const StreamProcessOps* AppStream() { return CameraAppLinks().stream(); }

// The card recording control's links: the bridge's cloud session and card
// recorder (the Core's), the login status of the table's bridge, the living
// Core's event filter's card events and the detection thread's writer
// notices.
SDCardControlLinks AppCardLinks() {
    SDCardControlLinks links;
    links.cloud = StreamBridgeCloud;
    links.recorder = StreamBridgeRecorder;
    links.loginStatus = [](int* online, int* service) { AppStream()->GetLoginStatus(online, service); };
    links.cardEvents = [](int on) {
        if (const std::shared_ptr<InternalEventFilter> filter = Core::LiveEventFilter())
            filter->StartSDCardEventAndThumb(on);
    };
    links.writeFailed = [] { Core::LiveCardWrites(true); };
    links.writeRecovered = [] { Core::LiveCardWrites(false); };
    return links;
}

int AppSetSDCardEventStatusEntry(uint64_t timeMs, int type, int action) {
    return SDCardControlSetEventStatus(AppCardLinks(), timeMs, type, action);
}
int AppSDCardStartRecordDataEntry(int format) { return SDCardControlStartRecordData(AppCardLinks(), format); }
int AppSDCardRecordDataEntry(int channel, const MediaFrameHeader* frame, int mode) {
    return SDCardControlRecordData(AppCardLinks(), channel, frame, mode);
}
int AppSDCardStopRecordDataEntry() { return SDCardControlStopRecordData(AppCardLinks()); }
int AppUnplugSDcardEntry() { return SDCardControlUnplug(AppCardLinks()); }

// The table's event entry works on the living Core's event filter and
// tells the living Core's device behaviours of a call's stop.
EventEntryLinks AppEventLinks() {
    return CameraAppEventLinks(Core::LiveEventFilter(), [] {
        if (const Core::Hold core{}) core->Behaviour().OnAppCallStop();
    });
}

}  // namespace

EventEntryLinks CameraAppEventLinks(std::shared_ptr<InternalEventFilter> filter, std::function<void()> callStopped) {
    EventEntryLinks links;
    links.cloud = StreamBridgeCloud();
    links.schedule = StreamBridgeLinks().schedule;
    links.card = AppCardLinks();
    if (filter) links.card.cardEvents = [filter](int on) { filter->StartSDCardEventAndThumb(on); };
    links.cardStatus = [](int status) { return AppCore()->SDCardEvent(status, 0, 0); };
    links.filter = std::move(filter);
    links.notice = ResponseServerMessage;
    links.callStopped = std::move(callStopped);
    return links;
}

namespace {

int AppSetEvent(uint64_t timeMs, int type, int action, void* attribute, const char* extra) {
    return EventEntrySetEvent(AppEventLinks(), timeMs, type, action, attribute, extra);
}
int AppSetWorkLog(const cc_work_log_pair* pairs, int count) {
    return EventEntrySetWorkLog(AppEventLinks(), pairs, count);
}
int AppSendThirdpartyUpMessage(const void* record) {
    return EventEntrySendThirdpartyUpMessage(AppEventLinks(), record);
}
int AppSendThirdpartyDownMessageAck(const void* record) {
    return EventEntrySendThirdpartyDownMessageAck(AppEventLinks(), record);
}
int AppSendTransMessage(const char* text) { return EventEntrySendTransMessage(AppEventLinks(), text); }

int AppInit() { return AppCore()->Init(); }
int AppUninit() { return AppCore()->Uninit(); }
int AppStartRegister(int mode) { return AppCore()->StartRegister(mode); }
int AppDirectRegister(cc_direct_register_info info) { return AppCore()->DirectRegister(info); }
int AppQrcodeDirectRegister(const char* text) { return AppCore()->QrcodeDirectRegister(text); }
int AppStopRegister() { return AppCore()->StopRegister(); }
int AppGetDeviceStatus(int* out) { return device_status_registration(out); }
int AppSuspend(void* keepAlive) { return AppCore()->Suspend(keepAlive); }
int AppRestore(void* restore, int value) { return AppCore()->Restore(restore, value); }
int AppResetAllFiles() { return AppCore()->ResetAllFiles(); }
int AppEmpty() { return 0; }

// Product threads (a phone's setup notice, a network coming back) may ask
// while the core stops or after: the library is started only through the
// registration's guard, which nothing stops again otherwise.
int AppStartStream() {
    const StreamProcessOps* stream = AppStream();
    if (!registration_start_cloud(stream->Start)) {
        SDK_LOG(7, "stream start: no running core\n");
        return -1;
    }
    int ret = -1;
    return registration_start_cloud(stream->StartProxy, &ret) ? ret : -1;
}

int AppStopStream() {
    int ret = AppStream()->StopStream();
    CameraAppLinks().sdCardStopRecordData();
    return ret;
}

// A panorama picture piece goes to the pan-tilt module, which ends the
// sweep after the last one.
int AppSetPanoPicture(const void* picture, int length, int piece, int lastPiece) {
    return ptz_panorama_picture(*StreamBridgeCloud(), picture, length, piece, lastPiece);
}

int AppFilterEvent(uint64_t timeMs, int type, int action, int extra, void* attribute) {
    const std::shared_ptr<InternalEventFilter> filter = Core::LiveEventFilter();
    if (!filter) return 1;
    return filter->Filter(static_cast<int64_t>(timeMs), type, action, extra,
                          static_cast<const cc_event_attribute*>(attribute));
}

int AppGetDstInfo() { return DstRefresh(DeviceDstLinks(StreamBridgeCloud())); }

int AppGetUserName(char* buffer, int size) {
    if (!buffer || size < 1) return kCoreErrInvalidParam;
    buffer[0] = '\0';
    return core_settings().getParamText(CONFIG_USERNAME, buffer, size);
}

int AppSetLoginStatus(int flag) { return AppStream()->SetLoginStatus(flag); }
int AppSetConnectStatus(int value) { return AppStream()->SetConnectStatus(value); }
int AppDisConnectServer() { return AppStream()->DisConnectServer(); }

int AppSetSimcardInfo(const cc_simcard_info* info) {
    if (!info) return kCoreErrInvalidParam;
    static_assert(sizeof(CoreSimInfo) == sizeof(cc_simcard_info), "one SIM record");
    CoreSimInfo record{};
    std::memcpy(record.iccid, info->iccid, sizeof record.iccid);
    std::memcpy(record.imsi, info->imsi, sizeof record.imsi);
    std::memcpy(record.msisdn, info->msisdn, sizeof record.msisdn);
    record.iccid[sizeof record.iccid - 1] = '\0';
    record.imsi[sizeof record.imsi - 1] = '\0';
    record.msisdn[sizeof record.msisdn - 1] = '\0';
    info_set_simcard_info(&record);
    return 0;
}

int AppSetSDCardEventStatus(uint64_t timeMs, int type, int action) {
    return CameraAppLinks().setSDCardEventStatus(timeMs, type, action);
}
int AppSDCardStartRecordData(int format) { return CameraAppLinks().sdCardStartRecordData(format); }
int AppSDCardRecordData(int channel, const MediaFrameHeader* frame, int mode) {
    return CameraAppLinks().sdCardRecordData(channel, frame, mode);
}
int AppSDCardStopRecordData() { return CameraAppLinks().sdCardStopRecordData(); }
int AppIsSDCardRecording() { return CameraAppLinks().isSDCardRecording(); }
int AppUnplugSDcard() { return CameraAppLinks().unplugSDcard(); }
int AppWriteSDCardStream(int channel, const MediaFrameHeader* frame) {
    return CameraAppLinks().writeSDCardStream(channel, frame);
}

int AppPushEventBatchPicInfo(void* picture, int value1, int value2, int value3) {
    return StreamBridgeCloud()->push_event_batch_pic_info(picture, value1, value2, value3);
}

CameraAppOps AppMakeOps() {
    return CameraAppOps{AppInit,
                        AppUninit,
                        CameraAppCameraStart,
                        CameraAppCameraStop,
                        AppStartRegister,
                        AppDirectRegister,
                        AppQrcodeDirectRegister,
                        AppStopRegister,
                        AppGetDeviceStatus,
                        AppSetEvent,
                        AppSetSDCardEventStatus,
                        AppSuspend,
                        AppRestore,
                        AppResetAllFiles,
                        AppEmpty,
                        AppSDCardStartRecordData,
                        AppSDCardRecordData,
                        AppSDCardStopRecordData,
                        AppSetPanoPicture,
                        AppStartStream,
                        AppStopStream,
                        AppFilterEvent,
                        AppGetDstInfo,
                        AppGetUserName,
                        AppSetLoginStatus,
                        AppSetConnectStatus,
                        AppSetWorkLog,
                        AppDisConnectServer,
                        AppIsSDCardRecording,
                        AppUnplugSDcard,
                        AppSendThirdpartyUpMessage,
                        AppSendThirdpartyDownMessageAck,
                        AppSendTransMessage,
                        AppSetSimcardInfo,
                        AppWriteSDCardStream,
                        AppPushEventBatchPicInfo};
}

}  // namespace

int CameraAppStartCardRecording(int format) { return AppSDCardStartRecordDataEntry(format); }
int CameraAppStopCardRecording() { return AppSDCardStopRecordDataEntry(); }
int CameraAppUnplugCard() { return AppUnplugSDcardEntry(); }
int CameraAppSetEvent(uint64_t timeMs, int type, int action, void* attribute, const char* extra) {
    return AppSetEvent(timeMs, type, action, attribute, extra);
}


CCameraApp::Links CCameraApp::ProductLinks() {
    Links links;
    links.core = OrvikCoreGetOps;
    links.stream = StreamProcessGetOps;
    links.setSDCardEventStatus = AppSetSDCardEventStatusEntry;
    links.sdCardStartRecordData = AppSDCardStartRecordDataEntry;
    links.sdCardRecordData = AppSDCardRecordDataEntry;
    links.sdCardStopRecordData = AppSDCardStopRecordDataEntry;
    links.isSDCardRecording = SDCardControlIsRecording;
    links.unplugSDcard = AppUnplugSDcardEntry;
    links.writeSDCardStream = SDCardControlWriteStream;
    return links;
}

CCameraApp::Links CameraAppLinks() {
    static const CCameraApp::Links product = CCameraApp::ProductLinks();
    const Core::Hold core;
    return core ? core->App().Reach() : product;
}

const CameraAppOps* CameraAppGetOps() {
    // A function-local static is built once, whichever thread comes first.
    static const CameraAppOps ops = AppMakeOps();
    return &ops;
}
