#include "private/mainprocess/Core.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/CameraApp.h"
#include "private/mainprocess/event/InternalEventFilter.h"
#include "private/mainprocess/OrvikCore.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/audio/ServerAudio.h"
#include "private/mainprocess/detection/Detect.h"
#include "private/mainprocess/device/DeviceDst.h"
#include "private/mainprocess/device/StreamSnapshot.h"
#include "private/mainprocess/device/SystemTime.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/message/FullrelayMsg.h"
#include "private/mainprocess/message/ServerMsgProcess.h"
#include "private/mainprocess/sdcard/sdcard_control.h"
#include "private/mainprocess/sdcard/sdcard_recorder_face.h"
#include "private/mainprocess/setting/BriskoScheduleProcess.h"
#include "private/mainprocess/setting/ConfigCenter.h"
#include "private/mainprocess/setting/SettingReport.h"
#include "private/mainprocess/slink/SmartLinkThreads.h"
#include "private/mainprocess/upgrade/NetUpgrade.h"

namespace {

// The living Core, and the holds on it under way: a hold counts itself
// before it looks, so a drop that clears the pointer and then finds no hold
// counted but its own thread's knows that none can still reach it.
std::atomic<Core*> g_liveCore{nullptr};
std::atomic<int> g_coreHolds{0};
// This thread's holds that found a Core.
thread_local int t_coreHolds = 0;
// The flat interface's own Core, under g_madeCoreMutex.
std::mutex g_madeCoreMutex;
std::unique_ptr<Core> g_madeCore;

int CoreReapplyProfile() { return OrvikCoreGetOps()->ReapplyProfile(); }

// The customer configuration's reach into the core: the Core's cloud
// session and card recorder, the Core's firmware update's periodic check
// (the configuration is applied by the run's worker and server messages,
// which end before the update is dropped), the
// run's notice that pulls the configuration again, the bridge's media to
// the cloud (its first call starts the library), the Core's audio sources'
// priorities and RTMP buffer, the Core's event filter (payment flag,
// combine span, microSD event types; made before the configuration and
// dropped after) and the Core's schedule process.
CCustomerConfig::Links CustomerConfigLinks(const CloudSessionFace& cloud, const SDCardRecorderFace& recorder,
                                           const StreamProcessOps* stream, CScheduleProcess& schedule,
                                           CNetUpgrade& upgrade, CServerAudio& audio,
                                           const std::shared_ptr<InternalEventFilter>& filter) {
    // The run's notice that pulls the customer configuration.
    constexpr int kCoreNoticeLoadCustomer = 15;
    CCustomerConfig::Links out;
    out.cloud = &cloud;
    out.recorder = &recorder;
    out.startUpdateCheck = [&upgrade] { upgrade.StartCheckUpdateInterval(); };
    out.requestPull = [] { OrvikCoreGetOps()->ExternalMessageHandle(kCoreNoticeLoadCustomer, nullptr, 0); };
    out.startSending = [stream] { stream->StartSendStream(); };
    out.stopSending = [stream] { stream->StopSendStream(); };
    out.setAudioPriority = [&audio](int type, int priority) { audio.Arbiter().SetPriority(type, priority); };
    out.setRtmpBufferMs = [&audio](int ms) { audio.Rtmp().SetBufferMs(ms); };
    out.setPaymentFilter = [filter](int flag) { filter->SetPaymentScheduleFilter(flag); };
    out.setCombineSpan = [filter](int seconds) { filter->SetCombineSpan(seconds); };
    out.setCardEventMask = [filter](uint64_t mask) { filter->SetSDCardSupportedEventMask(mask); };
    out.schedule = &schedule;
    return out;
}

// Registration's reach into the core: the bridge's start and stop of the
// cloud library (its first call starts the library), the detection
// thread's intake of a camera add's result, the device status's account
// check, the device behaviours (made before registration, dropped after)
// and the living Core's customer configuration's next full pull.
CRegistration::Links RegistrationLinks(const Core::Links& links, const CloudSessionFace& cloud,
                                       const StreamProcessOps* stream, CDetect& detect, CDeviceBehaviour& behaviour) {
    CRegistration::Links out;
    out.reapplyProfile = links.reapplyProfile;
    out.deliverResult = [&detect](int status, const RegisterReport* report) {
        detect.DeliverRegisterResult(status, report);
    };
    out.startCloud = [stream] { return stream->Start(); };
    out.startCloudProxy = [stream] { return stream->StartProxy(); };
    out.stopCloud = [stream] { return stream->Stop(); };
    out.accountCheck = core_check_local_account;
    // Through a hold: the registration's threads are joined at its drop,
    // after the configuration's.
    out.resetCustomerPull = [] {
        if (const Core::Hold core{}) core->CustomerConfig().ResetLoadTime();
    };
    out.cloud = &cloud;
    out.behaviour = &behaviour;
    return out;
}

static_assert(kDeviceRegisterReportSize == kDetectRegisterRecordSize,
              "a failed Wi-Fi join hands the detection thread a whole registration result");

// The product's modules the device layer reaches, and the Core's session,
// audio and detection.
CDeviceBehaviour::Links BehaviourLinks(const CloudSessionFace& cloud, const StreamProcessOps* stream,
                                       CDetect& detect, CServerAudio& audio) {
    CDeviceBehaviour::Links out;
    out.sendOn = [stream] { stream->StartSendStream(); };
    out.sendOff = [stream] { stream->StopSendStream(); };
    out.checkCard = [&detect] { detect.RequestSDCheck(); };
    out.stopHttpBroadcast = [&audio] { audio.Broadcast().Stop(); };
    out.stopRtmpBroadcast = [&audio] { audio.Rtmp().HandleStop(); };
    out.clearAudioQueue = [&audio] { audio.Player().ClearQueue(); };
    out.releaseSmartLink = SmartLink::SmartLinkReleaseRun;
    out.deliverRegisterResult = [&detect](int code, const void* record) {
        detect.DeliverRegisterResult(code, record);
    };
    out.cloud = &cloud;
    return out;
}

CStreamBridge::Links BridgeLinks(const Core::Links& links, const std::shared_ptr<const CloudSessionFace>& cloud,
                                 const std::shared_ptr<const SDCardRecorderFace>& recorder,
                                 const std::shared_ptr<CLookupPacing>& lookup,
                                 const std::shared_ptr<const CEventScheduleAnswers>& schedule,
                                 const std::shared_ptr<InternalEventFilter>& filter) {
    CStreamBridge::Links out = links.bridge;
    // Each holds a share of the filter: the library's callbacks may hold
    // their copies past the Core.
    if (!out.filterStart) {
        out.filterStart = [filter](std::shared_ptr<const CloudSessionFace> session) {
            filter->Start(std::move(session));
        };
    }
    if (!out.filterStop) out.filterStop = [filter] { filter->Stop(); };
    if (!out.filterStopCombined) out.filterStopCombined = [filter] { filter->StopCombineEvent(); };
    if (!out.filterThumb) {
        out.filterThumb = [filter](int type, int action, void* picture) {
            return filter->SetSdcardThumb(type, action, static_cast<const StreamSnapshot*>(picture));
        };
    }
    if (!out.cloud) out.cloud = cloud;
    if (!out.recorder) out.recorder = recorder;
    if (!out.lookup) out.lookup = lookup;
    if (!out.schedule) out.schedule = schedule;
    return out;
}

// The run's product links that reach the Core's members: the profile load
// with the firmware update's recovery, the server-message queue with its
// automatic update, the audio orders, the device behaviours and the
// schedules' re-evaluations, the firmware update itself and the schedules
// (the update, the audio, the behaviours and the schedules dropped after
// the run).
COrvikCore::Links RunLinks(const Core::Links& links, const CloudSessionFace& cloud, CFaceSync& faces,
                           const StreamProcessOps* stream, CDeviceStatus& status, CDetect& detect,
                           CLookupPacing& lookup, CNetUpgrade& upgrade, CServerAudio& audio,
                           CDeviceBehaviour* behaviour, CSchedules& schedules, CCustomerConfig& customer) {
    COrvikCore::Links out = links.orvik;
    if (!out.detectStart) out.detectStart = [&detect] { return detect.Start(); };
    if (!out.detectStop) out.detectStop = [&detect] { detect.Stop(); };
    if (!out.detectReset) out.detectReset = [&detect] { detect.RequestSDCheck(); };
    if (!out.detectCardStatus) out.detectCardStatus = [&detect](int card, int flag) {
        detect.UpdateSDCardStatus(card, flag);
    };
    if (!out.cloud) out.cloud = &cloud;
    if (!out.status) out.status = &status;
    if (!out.faces) out.faces = &faces;
    if (!out.schedules) out.schedules = &schedules;
    if (!out.customer) out.customer = &customer;
    if (!out.stream) out.stream = stream;
    if (!out.lookup) out.lookup = &lookup;
    CNetUpgrade* const update = &upgrade;
    if (!out.loadProfile) {
        out.loadProfile = [update](const CloudSessionFace& session) {
            return config_center_load_profile(session, [update] { return update->RecoveryUnexpectedOffStatus(); });
        };
    }
    if (!out.messagesStart) {
        CServerAudio* const orders = &audio;
        CSchedules* const lists = &schedules;
        CCustomerConfig* const config = &customer;
        out.messagesStart = [update, orders, behaviour, lists, config](const CloudSessionFace& session) {
            return ServerMsgQueueStart(CoreServerMsgTargets(session, update, orders, behaviour, lists, config));
        };
    }
    if (!out.firmwareStart) out.firmwareStart = [update] { return update->Start(); };
    if (!out.firmwareStop) out.firmwareStop = [update] { update->Stop(); };
    if (!out.firmwareDeviceInfo) out.firmwareDeviceInfo = [update] { return update->UpdateDeviceInfo(); };
    return out;
}

// The event filter's links: the Core's event schedule's answers and card
// recorder for the microSD events.
InternalEventFilter::Links EventFilterLinks(const std::shared_ptr<const SDCardRecorderFace>& recorder,
                                            const std::shared_ptr<const CEventScheduleAnswers>& schedule) {
    InternalEventFilter::Links out = InternalEventFilter::ProductLinks();
    out.recorder = recorder;
    out.schedule = schedule;
    return out;
}

// The schedules' links: the daylight-saving shift over the Core's cloud
// session, the switches of the Core's event filter (made before the
// schedules and dropped after; shares, as a timer's copy of the links may
// be under way at their drop), the status save on the Core's cloud session
// and the living Core's camera switch (for the same reason).
CSchedules::Links ScheduleLinks(const std::shared_ptr<const CloudSessionFace>& cloud,
                                const std::shared_ptr<InternalEventFilter>& filter) {
    CSchedules::Links out;
    out.shift = [cloud](int64_t* start, int64_t* stop) { DstShift(DeviceDstLinks(cloud), start, stop); };
    out.motionFilter = [filter](int flag) { filter->SetMotionScheduleFilter(flag); };
    out.offdutyFilter = [filter](int flag) { filter->SetOffdutyScheduleFilter(flag); };
    out.saveStatus = [cloud](int status) { return save_status_setting(*cloud, status); };
    out.applyStatus = [](int status) {
        if (const Core::Hold core{}) core->Behaviour().ApplyCameraStatus(status, 1);
    };
    return out;
}

// The application's card recording control and the bridge's login status
// (its first call starts the cloud library).
CDetect::Links DetectionLinks(const std::shared_ptr<const CloudSessionFace>& cloud,
                              const std::shared_ptr<const SDCardRecorderFace>& recorder,
                              const StreamProcessOps* stream) {
    CDetect::Links out;
    out.isRecording = SDCardControlIsRecording;
    out.startRecording = CameraAppStartCardRecording;
    out.stopRecording = CameraAppStopCardRecording;
    out.unplugCard = CameraAppUnplugCard;
    out.checkAccount = core_check_local_account;
    out.loginStatus = [stream](int* online, int* service) { stream->GetLoginStatus(online, service); };
    out.saveCardStatus = [cloud](int status) { return save_sdcard_status(*cloud, status); };
    out.cloud = cloud;
    out.recorder = recorder;
    return out;
}

// The firmware update's links: the detection thread's card check, the
// bridge's media sending, the Core's cloud session and the server-message
// road for its notices and answers.
CNetUpgrade::Links FirmwareUpdateLinks(const std::shared_ptr<const CloudSessionFace>& cloud,
                                       const StreamProcessOps* stream, CDetect& detect) {
    CNetUpgrade::Links links;
    links.requestSdCheck = [&detect] { detect.RequestSDCheck(); };
    links.stopSending = [stream] { return stream->StopSendStream(); };
    links.startSending = [stream] { return stream->StartSendStream(); };
    links.cloud = [cloud]() -> const CloudSessionFace& { return *cloud; };
    links.sendMessage = [](const CloudSessionFace& session, const char* text) {
        return ResponseServerMessage(session, nullptr, text, 0, 0, 0, 1, 0);
    };
    links.answer = [](const CloudSessionFace& session, const CMsgRequest& request, int type, int code,
                      const ServerMsgFill& fill) { ServerMsgAnswer(session, request, type, code, fill); };
    return links;
}

// The lookups' web requests, the server's time handed to the living Core's
// device behaviours: the bridge's relay-address callback shares the pacing
// and may outlive the Core.
LookupRequests LookupPacingRequests() {
    LookupRequests out;
    out.serverTime = [](int64_t utcMs) {
        if (const Core::Hold core{}) core->Behaviour().CheckSyncSystime(utcMs);
    };
    return out;
}

CDeviceStatus::Links StatusLinks(const Core::Links& links, const std::shared_ptr<const CloudSessionFace>& cloud) {
    CDeviceStatus::Links out;
    if (links.saveWifi) {
        out.saveWifi = links.saveWifi;
    } else {
        out.saveWifi = [cloud](const char* name) { return save_wifi_setting(*cloud, name); };
    }
    return out;
}

// The process's one teardown of the core at exit: a run still going is
// stopped first (its worker and time sync, detection, server messages,
// schedules, event filter, face worker, players and the cloud library
// end and are joined), then the flat interface's Core goes, then the
// process-wide objects made before it.
void CoreEndAtExit() {
    {
        std::lock_guard<std::mutex> hold(g_madeCoreMutex);
        if (!g_madeCore) return;
    }
    if (CameraAppRunning()) CameraAppCameraStop();
    CoreDrop();
}

}  // namespace

// The run's and the bridge's product modules, assembled here with the
// Core's own.
COrvikCore::Links COrvikCore::ProductLinks() {
    Links links;
    links.detectStopTimeTimer = DetectStopSystemTimeTimer;
    links.messagesStop = ServerMsgQueueStop;
    links.wifiSwitchStatus = SendSwitchWifiStatus;
    return links;
}

CStreamBridge::Links CStreamBridge::ProductLinks() {
    Links links;
    links.coreNotice = [](int subtype, const void* data, int length) {
        return OrvikCoreGetOps()->ExternalMessageHandle(subtype, data, length);
    };
    links.serverMessage = ProcessMessageEvent;
    return links;
}

Core::Links Core::ProductLinks() {
    Links links;
    links.renewIp = device_network_renew_ip;
    links.reapplyProfile = CoreReapplyProfile;
    links.wallMs = system_time_core_now_ms;
    links.cloud = CloudSessionRealFace();
    links.recorder = LiveRecorderFace();
    return links;
}

Core::Core(const Links& links)
    : m_cloud(std::make_shared<const CloudSessionFace>(links.cloud)),
      m_recorderFace(std::make_shared<const SDCardRecorderFace>(links.recorder)),
      m_scheduleAnswers(std::make_shared<CEventScheduleAnswers>()),
      m_eventFilter(std::make_shared<InternalEventFilter>(EventFilterLinks(m_recorderFace, m_scheduleAnswers))),
      m_status(StatusLinks(links, m_cloud)),
      m_hostLookup(links.renewIp, links.resolve, links.release),
      m_lookupPacing(std::make_shared<CLookupPacing>(LookupPacingRequests())),
      m_bridge(BridgeLinks(links, m_cloud, m_recorderFace, m_lookupPacing, m_scheduleAnswers, m_eventFilter)),
      m_app(links.app), m_detect(DetectionLinks(m_cloud, m_recorderFace, &m_bridge.Ops())),
      m_behaviour(BehaviourLinks(*m_cloud, &m_bridge.Ops(), m_detect, m_serverAudio)),
      m_registration(RegistrationLinks(links, *m_cloud, &m_bridge.Ops(), m_detect, m_behaviour)),
      m_recorder(m_cloud.get(), CameraAppStopCardRecording), m_ownRecorderFace(SDCardRecorderFaceOf(&m_recorder)),
      // Asked only by the event schedule, dropped before the configuration.
      m_scheduleProcess(BriskoScheduleProcessLinks(*m_cloud, m_serverAudio.PlayLinks(),
                                                   [this] { return m_customerConfig.IsLoaded(); })),
      m_customerConfig(CustomerConfigLinks(*m_cloud, *m_recorderFace, &m_bridge.Ops(), m_scheduleProcess, m_upgrade,
                                           m_serverAudio, m_eventFilter)),
      m_eventSchedule(CEventSchedule::ProductLinks(m_scheduleProcess), m_scheduleAnswers),
      m_schedules(ScheduleLinks(m_cloud, m_eventFilter)),
      m_faceSync(CFaceSync::ProductLinks()), m_wallMs(links.wallMs),
      m_upgrade(FirmwareUpdateLinks(m_cloud, &m_bridge.Ops(), m_detect)),
      m_orvik(RunLinks(links, *m_cloud, m_faceSync, &m_bridge.Ops(), m_status, m_detect, *m_lookupPacing, m_upgrade,
                       m_serverAudio, &m_behaviour, m_schedules, m_customerConfig)) {
    Core* expected = nullptr;
    if (!g_liveCore.compare_exchange_strong(expected, this)) {
        SDK_LOG(8, "a second core while one lives\n");
        std::abort();
    }
}

Core::~Core() {
    // The run ends first: its worker and time-sync thread, joined here, find
    // this Core through the flat faces to their end. Then the firmware
    // update's threads, which switch the bridge's media sending on and off
    // through the flat table that reaches this Core's bridge.
    m_orvik.End();
    m_upgrade.Stop();
    g_liveCore.store(nullptr);
    // Holds are rare and short (a flat call's reach into a member), so the
    // drop looks again after a short rest rather than being woken.
    while (g_coreHolds.load() > t_coreHolds) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Core::Hold::Hold() {
    g_coreHolds.fetch_add(1);
    m_core = g_liveCore.load();
    if (m_core) {
        ++t_coreHolds;
    } else {
        g_coreHolds.fetch_sub(1);
    }
}

Core::Hold::~Hold() {
    if (!m_core) return;
    --t_coreHolds;
    g_coreHolds.fetch_sub(1);
}

Core* Core::Live() { return g_liveCore.load(std::memory_order_acquire); }

std::shared_ptr<const CloudSessionFace> Core::LiveCloud() {
    const Hold core;
    return core ? core->m_cloud : nullptr;
}

std::shared_ptr<InternalEventFilter> Core::LiveEventFilter() {
    const Hold core;
    return core ? core->m_eventFilter : nullptr;
}

// The bridge's flat readers: the library's callbacks outlive the Core, so
// each takes a copy (or a share) whose shares keep what it reaches sound
// after the Core is gone; with no Core, the product's links.
CStreamBridge::Links StreamBridgeLinks() {
    const Core::Hold core;
    return core ? core->Bridge().Reach() : CStreamBridge::Product();
}

std::shared_ptr<const CloudSessionFace> StreamBridgeCloud() {
    const Core::Hold core;
    return CloudSessionShareOr(core ? core->Bridge().Reach().cloud : CStreamBridge::Product().cloud);
}

std::shared_ptr<const SDCardRecorderFace> StreamBridgeRecorder() {
    std::shared_ptr<const SDCardRecorderFace> recorder;
    if (const Core::Hold core{}) {
        recorder = core->Bridge().Reach().recorder;
    } else {
        recorder = CStreamBridge::Product().recorder;
    }
    return recorder ? recorder
                    : std::shared_ptr<const SDCardRecorderFace>(std::shared_ptr<void>(), &SDCardRecorderAbsent());
}

SDCardRecorderFace Core::LiveRecorderFace() {
    static const SDCardRecorderFace* const none = new SDCardRecorderFace(SDCardRecorderFaceOf(nullptr));
    // An entry of the living Core's own face, or of none, for the call.
    const auto held = [](auto entry) {
        return [entry](auto... args) {
            const Hold core;
            return ((core ? core->m_ownRecorderFace : *none).*entry)(args...);
        };
    };
    SDCardRecorderFace face;
    face.set_record_path = held(&SDCardRecorderFace::set_record_path);
    face.set_record_params = held(&SDCardRecorderFace::set_record_params);
    face.set_callbacks = held(&SDCardRecorderFace::set_callbacks);
    face.start = held(&SDCardRecorderFace::start);
    face.stop = held(&SDCardRecorderFace::stop);
    face.get_status = held(&SDCardRecorderFace::get_status);
    face.get_record_format = held(&SDCardRecorderFace::get_record_format);
    face.set_record_mode = held(&SDCardRecorderFace::set_record_mode);
    face.get_record_mode = held(&SDCardRecorderFace::get_record_mode);
    face.get_exception_counts = held(&SDCardRecorderFace::get_exception_counts);
    face.get_key_writes = held(&SDCardRecorderFace::get_key_writes);
    face.set_storage_format = held(&SDCardRecorderFace::set_storage_format);
    face.get_free_size = held(&SDCardRecorderFace::get_free_size);
    face.check_remove_oldest_data = held(&SDCardRecorderFace::check_remove_oldest_data);
    face.start_write_data = held(&SDCardRecorderFace::start_write_data);
    face.write_data = held(&SDCardRecorderFace::write_data);
    face.stop_write_data = held(&SDCardRecorderFace::stop_write_data);
    face.set_event_status = held(&SDCardRecorderFace::set_event_status);
    face.unset_pulse_event_status = held(&SDCardRecorderFace::unset_pulse_event_status);
    face.get_event_status = held(&SDCardRecorderFace::get_event_status);
    face.write_tag = held(&SDCardRecorderFace::write_tag);
    face.write_upload_event = held(&SDCardRecorderFace::write_upload_event);
    face.stop_all_event = held(&SDCardRecorderFace::stop_all_event);
    face.write_sync_event = held(&SDCardRecorderFace::write_sync_event);
    face.reset_event_list = held(&SDCardRecorderFace::reset_event_list);
    face.get_event_list = held(&SDCardRecorderFace::get_event_list);
    face.get_sync_event_list_by_time = held(&SDCardRecorderFace::get_sync_event_list_by_time);
    face.get_event_thumb = held(&SDCardRecorderFace::get_event_thumb);
    face.delete_events = held(&SDCardRecorderFace::delete_events);
    face.start_read = held(&SDCardRecorderFace::start_read);
    face.read_data = held(&SDCardRecorderFace::read_data);
    face.stop_read = held(&SDCardRecorderFace::stop_read);
    face.get_section_list = held(&SDCardRecorderFace::get_section_list);
    face.free_section_list = held(&SDCardRecorderFace::free_section_list);
    face.get_record_list = held(&SDCardRecorderFace::get_record_list);
    face.free_buffer = held(&SDCardRecorderFace::free_buffer);
    return face;
}

void Core::LiveCardWrites(bool failed) {
    const Hold core;
    if (!core) return;
    if (failed) {
        core->m_detect.CardWriteFailed();
    } else {
        core->m_detect.CardWriteRecovered();
    }
}

void Core::KeepTime() {
    if (m_wallMs && !m_timeSource) m_timeSource.reset(new SystemTimeSource(m_wallMs));
}

ServerMsgTargets CoreServerMsgTargets(const CloudSessionFace& cloud, CNetUpgrade* upgrade, CServerAudio* audio,
                                      CDeviceBehaviour* behaviour, CSchedules* schedules, CCustomerConfig* customer) {
    // The run's notice of a network the server ordered.
    constexpr int kCoreNoticeWifi = 4;
    ServerMsgTargets t = ServerMsgProductTargets(cloud);
    t.checkAccount = core_check_local_account;
    if (upgrade) {
        t.autoUpdate = [upgrade](const char* source, const char* text, int type, const char* actionId) {
            return upgrade->AutoUpdate(source, text, type, actionId);
        };
    }
    if (audio) {
        t.downloadAudioFile = [audio](const char* text) { audio->Downloader().Handle(text); };
        t.playIotAudio = [audio](const char* text) { audio->SoundFiles().Handle(text); };
        t.startHttpBroadcast = [audio](const char* text) { return audio->Broadcast().Handle(text); };
        t.stopHttpBroadcast = [audio] { audio->Broadcast().Stop(); };
        t.startRtmpBroadcast = [audio](const char* text) { return audio->Rtmp().HandleStart(text); };
        t.stopRtmpBroadcast = [audio] {
            audio->Rtmp().HandleStop();
            return 0;
        };
    }
    if (behaviour) {
        t.applyCameraStatus = [behaviour](int status, int fromStore) {
            return behaviour->ApplyCameraStatus(status, fromStore);
        };
        t.tidings.callResponse = [behaviour](int response) { behaviour->HandleCallResponse(response); };
        t.tidings.serverTime = [behaviour](int64_t utcMs) { behaviour->CheckSyncSystime(utcMs); };
    } else {
        t.tidings.callResponse = [](int) {};
        t.tidings.serverTime = [](int64_t) {};
    }
    t.handleFaceMessage = handle_face_message;
    // The server's wired binding goes to the living Core's registration.
    t.updateBinding = [](const RegisterWiredInfo* info) {
        const Core::Hold core;
        return core ? core->Registration().UpdateWiredInfo(info) : -1;
    };
    t.tidings.refreshDst = [] { return DstRefresh(DeviceDstLinks(StreamBridgeCloud())); };
    t.tidings.liveCount = [] { return StreamProcessGetOps()->GetLiveCount(); };
    t.tidings.setEvent = CameraAppSetEvent;
    t.tidings.handWifi = [](const CoreWifiInfo* wifi) {
        return OrvikCoreGetOps()->ExternalMessageHandle(kCoreNoticeWifi, wifi, static_cast<int>(sizeof *wifi));
    };
    t.tidings.recorder = StreamBridgeRecorder();
    t.tidings.schedules = schedules;
    if (schedules) t.scheduleCheckAll = [schedules] { return schedules->CheckAll(); };
    if (customer) t.notifyCustomerConfig = [customer](const char* text) { customer->Notify(text); };
    // The living Core's own recorder (one face for every message queue).
    static const SDCardRecorderFace* const recorder = new SDCardRecorderFace(Core::LiveRecorderFace());
    t.deleteEvents = [](const int64_t* startTimes, int count) { return recorder->delete_events(startTimes, count); };
    t.getRecordDays = [](char*** names, int* count) { return recorder->get_record_list(names, count); };
    return t;
}

int CoreMake(const Core::Links& links) {
    std::lock_guard<std::mutex> hold(g_madeCoreMutex);
    if (Core::Live()) return 1;
    g_madeCore.reset(new Core(links));
    static const bool endAtExit = std::atexit(CoreEndAtExit) == 0;
    (void)endAtExit;
    return 0;
}

void CoreDrop() {
    std::unique_ptr<Core> made;
    {
        std::lock_guard<std::mutex> hold(g_madeCoreMutex);
        made = std::move(g_madeCore);
    }
}

int handle_face_message(const char* text) {
    const Core::Hold core;
    return core ? core->FaceSync().Message(text) : 0;
}

int audiotalk_callback(const char* data, int size, int type) {
    const Core::Hold core;
    return core ? core->ServerAudio().Arbiter().Offer(data, size, type) : -1;
}

void audiotalk_stop(int flag, int type) {
    if (const Core::Hold core{}) core->ServerAudio().Arbiter().StopType(flag, type);
}
