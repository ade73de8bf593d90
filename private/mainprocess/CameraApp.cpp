#include "private/mainprocess/CameraApp.h"

#include <cstring>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/CameraAppParts.h"
#include "private/mainprocess/CloudSessionReach.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/store/CoreErrors.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/DeviceStatus.h"
#include "private/mainprocess/DstInfo.h"
#include "private/mainprocess/basics/LiveState.h"
#include "private/mainprocess/OrvikCore.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/setup/Register.h"

namespace {

const OrvikCoreOps* AppCore() { return CameraAppLinks().core(); }
const StreamProcessOps* AppStream() { return CameraAppLinks().stream(); }

int AppInit() { return AppCore()->Init(); }
int AppUninit() { return AppCore()->Uninit(); }
int AppStartRegister(int mode) { return AppCore()->StartRegister(mode); }
int AppDirectRegister(cc_direct_register_info info) { return AppCore()->DirectRegister(info); }
int AppQrcodeDirectRegister(const char* text) { return AppCore()->QrcodeDirectRegister(text); }
int AppStopRegister() { return AppCore()->StopRegister(); }
int AppGetDeviceStatus(int* out) { return DeviceStatusGetOps()->GetDeviceStatus(out); }
int AppSuspend(void* keepAlive) { return AppCore()->Suspend(keepAlive); }
int AppRestore(void* restore, int value) { return AppCore()->Restore(restore, value); }
int AppResetAllFiles() { return AppCore()->ResetAllFiles(); }
int AppEmpty() { return 0; }

// Product threads (a phone's setup notice, a network coming back) may ask
// while the core stops or after: the library is started only through the
// registration's guard, which nothing stops again otherwise.
int AppStartStream() {
    const StreamProcessOps* stream = AppStream();
    if (!RegisterStartCloud(stream->Start)) {
        SDK_LOG(7, "stream start: no running core\n");
        return -1;
    }
    int ret = -1;
    return RegisterStartCloud(stream->StartProxy, &ret) ? ret : -1;
}

int AppStopStream() {
    int ret = AppStream()->StopStream();
    CameraAppLinks().sdCardStopRecordData();
    return ret;
}

int AppGetDstInfo() { return GetDstInfo(); }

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
    return CloudSession().push_event_batch_pic_info(picture, value1, value2, value3);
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
                        CameraAppSetEvent,
                        AppSetSDCardEventStatus,
                        AppSuspend,
                        AppRestore,
                        AppResetAllFiles,
                        AppEmpty,
                        AppSDCardStartRecordData,
                        AppSDCardRecordData,
                        AppSDCardStopRecordData,
                        CameraAppSetPanoPicture,
                        AppStartStream,
                        AppStopStream,
                        CameraAppFilterEvent,
                        AppGetDstInfo,
                        AppGetUserName,
                        AppSetLoginStatus,
                        AppSetConnectStatus,
                        CameraAppSetWorkLog,
                        AppDisConnectServer,
                        AppIsSDCardRecording,
                        AppUnplugSDcard,
                        CameraAppSendThirdpartyUpMessage,
                        CameraAppSendThirdpartyDownMessageAck,
                        CameraAppSendTransMessage,
                        AppSetSimcardInfo,
                        AppWriteSDCardStream,
                        AppPushEventBatchPicInfo};
}

CLiveState<const CCameraApp::Links> g_appLive;

}  // namespace

CCameraApp::Links CCameraApp::ProductLinks() {
    Links links;
    links.core = OrvikCoreGetOps;
    links.stream = StreamProcessGetOps;
    links.setSDCardEventStatus = CameraAppSetSDCardEventStatus;
    links.sdCardStartRecordData = CameraAppSDCardStartRecordData;
    links.sdCardRecordData = CameraAppSDCardRecordData;
    links.sdCardStopRecordData = CameraAppSDCardStopRecordData;
    links.isSDCardRecording = CameraAppIsSDCardRecording;
    links.unplugSDcard = CameraAppUnplugSDcard;
    links.writeSDCardStream = CameraAppWriteSDCardStream;
    return links;
}

CCameraApp::CCameraApp(const Links& links) : m_links(links) { g_appLive.Claim(&m_links, "camera app"); }

CCameraApp::~CCameraApp() { g_appLive.Release(); }

CCameraApp::Links CameraAppLinks() {
    static const CCameraApp::Links product = CCameraApp::ProductLinks();
    const CCameraApp::Links* live = g_appLive.Get();
    return live ? *live : product;
}

const CameraAppOps* CameraAppGetOps() {
    // A function-local static is built once, whichever thread comes first.
    static const CameraAppOps ops = AppMakeOps();
    return &ops;
}
