// The camera core's one owner of its state: the flat interface makes it on
// cc_api_init and drops it at cc_api_uninit (or at the process's exit); each
// module's state is a member made with the collaborators it works with,
// among them the core's run state (COrvikCore: queue, worker, time-sync
// thread, pauses, what was reported) and the bridge to the cloud library
// (CStreamBridge), so a Core made again starts a fresh run. A test makes a
// Core (or the module alone) with collaborators of its own in place of the
// product's; a test that wants its own run links, bridge links or
// application links beside a Core hands them to the Core (Links::orvik,
// Links::bridge, Links::app) rather than making a second object.
//
// One Core lives at a time; the modules' flat functions work on its members.
// Made in declaration order, dropped in reverse: the cloud session and card
// recorder faces it hands its members first, then the device record (every
// other module reads it), and the run state last, so dropping a Core
// whose core still runs first ends the run and joins its worker and
// time-sync thread, which reach every other member, before anything else
// goes.
#pragma once

#include <cstdint>
#include <memory>

#include "bases/common/host_lookup.h"
#include "private/mainprocess/store/CustomerConfig.h"
#include "private/mainprocess/device/DeviceStatus.h"
#include "private/mainprocess/audio/ServerAudio.h"
#include "private/mainprocess/jwttoken/ServerLookup.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/detection/Detect.h"
#include "private/mainprocess/detection/EventSchedule.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/event/InternalEventFilter.h"
#include "private/mainprocess/faces/FaceSync.h"
#include "private/mainprocess/CameraApp.h"
#include "private/mainprocess/OrvikCore.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/schedule/Schedule.h"
#include "private/mainprocess/schedule/ScheduleProcess.h"
#include "private/mainprocess/upgrade/NetUpgrade.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"
#include "private/mainprocess/cloud/CardRecorderFace.h"
#include "private/mainprocess/setup/Register.h"
#include "src/cg/unix/cg_time_source.h"

class Core {
public:
    struct Links {
        // Name lookups that keep failing ask for a new address.
        CoreNet::RenewIpHook renewIp = nullptr;
        // The board's resolver when null.
        CoreNet::Resolver resolve = nullptr;
        CoreNet::ResolverRelease release = nullptr;
        // A registration that stored an account has the state machine log in again.
        int (*reapplyProfile)() = nullptr;
        // The connected Wi-Fi network's name to the cloud (null: the settings report's).
        int (*saveWifi)(const char* name) = nullptr;
        // The wall clock the process reads once KeepTime is called, ms since
        // the epoch, negative for "no time" (null: the clock seam only).
        int64_t (*wallMs)() = nullptr;
        // The modules the core's worker and state machine drive (profile,
        // detection, server messages, Wi-Fi switch report, firmware update),
        // the product's unless set.
        COrvikCore::Links orvik = COrvikCore::ProductLinks();
        // The modules the bridge to the cloud library hands to (the core's
        // notices, the event filter, the server messages), the product's
        // unless set; the Core hands it the two faces below.
        CStreamBridge::Links bridge = CStreamBridge::ProductLinks();
        // What the application table reaches (the core's table, the
        // bridge's table, the card recording control), the product's unless
        // set.
        CCameraApp::Links app = CCameraApp::ProductLinks();
        // The cloud session and the card recorder the Core hands its modules
        // (the product's: the library's and the living Core's recorder,
        // LiveRecorderFace; unset: none there).
        CloudSessionFace cloud;
        SDCardRecorderFace recorder;
    };
    // The product's collaborators: the product table's IP renewal, the
    // board's resolver, the core state machine's log-in, the product's
    // time, the library's face and the Core's recorder's, and the run's and
    // the bridge's product modules.
    static Links ProductLinks();

    explicit Core(const Links& links = ProductLinks());
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // A flat face's hold on the living Core: null when none lives, and while
    // it is held the Core is not dropped. Holds nest, on one thread or on
    // many; a Core's drop first lets no new hold find it, then waits for the
    // holds under way on other threads (its own thread's, if it is dropped
    // from inside a flat call, it cannot wait for).
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Core* get() const { return m_core; }
        Core* operator->() const { return m_core; }
        explicit operator bool() const { return m_core != nullptr; }

    private:
        Core* m_core;
    };

    // The Core that lives now, or null: a look without a hold, for a caller
    // that knows the Core outlives its call (a test, the Core's own run).
    static Core* Live();
    // The living Core's cloud session face, or null when none lives: a
    // share of it, taken under a hold, so it stays sound on a thread that
    // outlives the Core.
    static std::shared_ptr<const CloudSessionFace> LiveCloud();
    // The living Core's event filter, or null when none lives: a share of
    // it, taken under a hold (for the application table's flat entries).
    static std::shared_ptr<InternalEventFilter> LiveEventFilter();
    // The living Core's own card recorder as a face, each call under a
    // hold; while no Core lives it answers as no recorder (and still frees
    // what is handed back). The product's recorder face: copies of it may
    // outlive the Core.
    static SDCardRecorderFace LiveRecorderFace();

    // From now until this Core is dropped, the process's wall clock
    // (system_time_gettimeofday, both loggers) is the wallMs link.
    void KeepTime();

    CoreNet::CHostLookup& HostLookup() { return m_hostLookup; }
    // The faces the Core hands its modules; they live as long as the Core.
    const CloudSessionFace& Cloud() const { return *m_cloud; }
    const SDCardRecorderFace& Recorder() const { return *m_recorderFace; }
    // The customer configuration's schedule tasks and their threads (the
    // run starts them).
    CScheduleProcess& ScheduleProcess() { return m_scheduleProcess; }
    // The registered faces in step with the cloud's (the run's face job
    // and the core's stop reach it).
    CFaceSync& FaceSync() { return m_faceSync; }
    // The event filter the Core hands its modules.
    InternalEventFilter& EventFilter() { return *m_eventFilter; }
    // What the application table and the core's start and stop reach.
    const CCameraApp& App() const { return m_app; }
    // The customer configuration (the camera's stop stops its schedules).
    CCustomerConfig& CustomerConfig() { return m_customerConfig; }
    // The player, its arbitration, the sound-file cache and the broadcasts
    // (the camera's stop ends the sound files).
    CServerAudio& ServerAudio() { return m_serverAudio; }
    // The camera's switch, the server's time, the call's state and the
    // Wi-Fi join (the cloud library's callbacks and the application
    // table's entries reach the living Core's).
    CDeviceBehaviour& Behaviour() { return m_behaviour; }
    // The core's run state (the core's table works on the living Core's).
    COrvikCore& Run() { return m_orvik; }
    // The bridge to the cloud library (its flat readers copy the living
    // Core's links).
    const CStreamBridge& Bridge() const { return m_bridge; }
    // Registration's modes and state (its flat faces reach the living
    // Core's).
    CRegistration& Registration() { return m_registration; }
    // The living Core's detection told of the card's writes failing
    // (true) or coming back (false), under a hold; nothing without a Core.
    static void LiveCardWrites(bool failed);

private:
    // The faces handed to the members below, so made before them; shared
    // with the bridge, whose copies the library's callbacks may hold past
    // the Core.
    const std::shared_ptr<const CloudSessionFace> m_cloud;
    const std::shared_ptr<const SDCardRecorderFace> m_recorderFace;
    // The event schedule's answers, shared with the bridge (whose
    // application entry may outlive the Core) and the event filter; the
    // event schedule below binds them while it lives.
    const std::shared_ptr<CEventScheduleAnswers> m_scheduleAnswers;
    // First made, last dropped: the other modules read the device's record.
    CDeviceInfo m_info;
    // The event filter: asks the event schedule's answers, writes its
    // microSD events to the recorder face. Made before every module handed
    // a link to it (the bridge, the customer configuration, the schedules,
    // the run through the bridge) and dropped after them; their links hold
    // shares of it, as copies of the bridge's links (the library's
    // callbacks) may outlive the Core: its thread is stopped when the last
    // share goes.
    const std::shared_ptr<InternalEventFilter> m_eventFilter;
    // Handed to the run, which reports its connection states to it.
    CDeviceStatus m_status;
    // The player, its arbitration, the sound-file cache and the broadcasts:
    // handed to the schedule process's reminders, the customer
    // configuration, the device behaviours and the run's server messages,
    // so made before them and dropped after them.
    CServerAudio m_serverAudio;
    CoreNet::CHostLookup m_hostLookup;
    // The server lookups' pacing: the bridge's relay-address callback holds
    // a share (it may outlive the Core), the run asks the time through it.
    const std::shared_ptr<CLookupPacing> m_lookupPacing;
    // The bridge to the cloud library, made before every member its table
    // is handed to (registration, the configuration's and the firmware
    // update's sending, the device behaviours, detection, the run) and
    // dropped after them; the library's callbacks copy its links under a
    // hold, their shares sound past the Core.
    CStreamBridge m_bridge;
    // The application table's links: only read by its flat entries, under
    // a hold.
    CCameraApp m_app;
    // The detection thread over the application table's card recording,
    // the account check, the login status, the card-status save and the
    // two faces: made before the modules that ask it (registration, the
    // device behaviours, the firmware update, the run) and dropped after.
    CDetect m_detect;
    // The device behaviours: handed to the modules that switch the camera,
    // take the server's time, answer calls or join a network
    // (registration, the schedules, the run's server messages), so made
    // before them and dropped after them.
    CDeviceBehaviour m_behaviour;
    // Registration: its mode threads are joined at its drop, before the
    // detection, the device behaviours and the bridge its links reach.
    CRegistration m_registration;
    CSDCardRecorder m_recorder;
    // The face over the recorder above that LiveRecorderFace reaches.
    const SDCardRecorderFace m_ownRecorderFace;
    // The schedule process over its product links: filled by the
    // configuration's schedule keys, asked by the event schedule; dropped
    // after both, its threads joined.
    CScheduleProcess m_scheduleProcess;
    CCustomerConfig m_customerConfig;
    // Binds the answers above to the schedule process while it lives:
    // dropped before it, once the asks under way are over.
    CEventSchedule m_eventSchedule;
    // The setting-centre schedules over the daylight-saving shift, the
    // event filter's switches and the status save: handed to the run (its
    // start, stop and profile loads) and to its server messages (the set
    // requests, the camera switch), so dropped after the run; a service
    // still started ends at its drop, its timers and retries joined.
    CSchedules m_schedules;
    // The face synchronisation over its product links; its worker is
    // joined when it is dropped, after the run that orders it.
    CFaceSync m_faceSync;
    int64_t (*const m_wallMs)();
    // Made by KeepTime, dropped after the run (whose last log lines still
    // read the product's time) and before the other modules: no wall-clock
    // reading reaches a dropped Core.
    std::unique_ptr<SystemTimeSource> m_timeSource;
    // The firmware update, handed to the run (its start, stop, version
    // report, the profile load's recovery and the server messages'
    // automatic update) and to the customer configuration (its periodic
    // check): dropped after the run, its threads joined while the modules
    // they reach still live.
    CNetUpgrade m_upgrade;
    // Made last, dropped first: a run still going is ended at the start of
    // the Core's drop, while the Core is still found through its pointer
    // (its worker's jobs reach the members through the flat faces), and
    // the table's calls under way on other threads are waited for before
    // its state goes.
    COrvikCore m_orvik;
};

// The flat interface's Core: made with the links handed when none lives
// (0), kept when one does (1); dropped only when the flat interface made it.
int CoreMake(const Core::Links& links);
void CoreDrop();

struct ServerMsgTargets;
// The dispatch's links (message/FullrelayMsg.h) as the run starts the
// server-message queue with them: the product's features on the cloud
// session handed (ServerMsgProductTargets) and what lies at the core's top,
// the account check, the wired binding to the living Core's registration,
// the card's event deletion and recorded days on the
// living Core's recorder, and the set requests' links (the daylight-saving
// data, the bridge's live count, the application table's event entry, the
// run's Wi-Fi hand-over and the living bridge's card recorder, the Core's),
// the automatic update of `upgrade` (null: none), the audio orders on
// `audio` (null: not handled), the camera's switch, call answers and server
// time on `behaviour` (null: not handled), the re-evaluations of
// `schedules` (null: the changes are kept, not evaluated) and the pushes to
// `customer` (null: not handled), the tables asked at each call.
ServerMsgTargets CoreServerMsgTargets(const CloudSessionFace& cloud, CNetUpgrade* upgrade, CServerAudio* audio,
                                      CDeviceBehaviour* behaviour, CSchedules* schedules = nullptr,
                                      CCustomerConfig* customer = nullptr);

// The flat face of the living Core's face synchronisation: the changes of a
// server face message queued, 1 when it was usable, else 0 (0 without a
// Core).
int handle_face_message(const char* text);

// The flat face of the living Core's audio arbitration, for the cloud
// library's talk callback: audio of a play type (1 talk) offered, 0
// accepted, -1 dropped (-1 without a Core); a play type ended (a non-zero
// flag lets the buffered audio play out; nothing without a Core).
int audiotalk_callback(const char* data, int size, int type);
void audiotalk_stop(int flag, int type);
