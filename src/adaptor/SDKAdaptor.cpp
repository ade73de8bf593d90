#include "src/adaptor/SDKAdaptor.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "device/DeviceBox.h"
#include "device/network/Network.h"
#include "device/face/FaceBoard.h"
#include "device/audio/IAudioEncoder.h"
#include "device/ptz/IPtz.h"
#include "device/storage/IStorage.h"
#include "device/video/IVideoEncoder.h"
#include "device/detect/VideoDetect.h"
#include "device/video/VideoInput.h"
#include "src/adaptor/AdaptorCapacity.h"
#include "src/adaptor/FrameHandoff.h"
#include "src/adaptor/LocalNetCheck.h"
#include "src/adaptor/ProductCallbacks.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"
#include "src/base/src/Packet.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/unix/cg_file.h"
#include "src/common/src/file_stamp.h"
#include "src/manager/DetectManager.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"
#include "bases/bus/StreamNoticeManager.h"
#include "src/media/Media.h"

namespace {

constexpr int kAdaptorPictureBuffer = 204800;
constexpr int kAdaptorPrivacyStack = 131072;
constexpr int kAdaptorLoopMs = 2000;
constexpr int kAdaptorPrivacyMs = 40;
constexpr int kAdaptorDropEvery = 15;
constexpr int kAdaptorSimEvent = 72;
constexpr char kAdaptorDropCaches[] = "echo 1 > /proc/sys/vm/drop_caches";
constexpr const char* kAdaptorCloudIni[] = {"cloud_sdk.ini", "cloud_sdk_0.ini", "cloud_sdk_1.ini",
                                            "cloud_sdk_2.ini"};

std::vector<SDKAdaptor::TableFiller>& AdaptorFillers() {
    static std::vector<SDKAdaptor::TableFiller> fillers;
    return fillers;
}

void AdaptorDropCaches() { Board::RunShell(kAdaptorDropCaches); }

template <size_t N>
void AdaptorPut(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// The hub's no-motion status in the core's words: 1 still, 2 moving (the
// hub reports no "unknown" status, the core's 0).
int AdaptorStaticWord(Device::IVideoDetect::StaticStatus status) {
    return status == Device::IVideoDetect::SS_STILL ? 1 : 2;
}

// Access-point mode's log-upload request has nothing to do here.
int AdaptorNoticeIgnored(const char*, const void*, int) { return 0; }

// The stream notices take plain functions and keep one of each: the
// hand-off of the adaptor whose listener runs, held by each frame's call
// so that a Stop during a frame leaves it alive until the call is done.
std::shared_ptr<const Adaptor::CFrameHandoff>& AdaptorStreamSlot() {
    static std::shared_ptr<const Adaptor::CFrameHandoff> slot;
    return slot;
}

std::shared_ptr<const Adaptor::CFrameHandoff> AdaptorStreamHandoff() { return std::atomic_load(&AdaptorStreamSlot()); }

int AdaptorStreamCallback(const Stream::StreamInfo* header, const void* payload, int) {
    auto handoff = AdaptorStreamHandoff();
    return handoff ? handoff->OnFrame(header, payload) : -1;
}

int AdaptorStreamCallbackEx(const Stream::StreamInfo* header, const uint8_t* const* pieces,
                            const uint32_t* lengths, uint32_t count) {
    auto handoff = AdaptorStreamHandoff();
    return handoff ? handoff->OnPieces(header, pieces, lengths, count) : -1;
}

// The card's mount point: the second field of the first "/dev/mmcblk" line
// of /proc/mounts; empty without one.
std::string AdaptorCardMountPoint() {
    std::string point;
    FILE* mounts = std::fopen(Board::Path("/proc/mounts").c_str(), "r");
    if (!mounts) return point;
    char line[512];
    while (std::fgets(line, sizeof line, mounts)) {
        if (std::strncmp(line, "/dev/mmcblk", 11) != 0) continue;
        char device[256];
        char mount[256];
        if (std::sscanf(line, "%255s %255s", device, mount) == 2) point = mount;
        break;
    }
    std::fclose(mounts);
    return point;
}

// The detection manager is registered by the program; without one (a test
// without the registry) nothing reaches the adaptor anyway.
void AdaptorEnableDetect(int on) {
    auto detect = Base::Detail::GetComponent<Manager::IDetectManager>(Manager::kDetectManagerKey);
    if (!detect) {
        BASE_LOG(8, "no detect manager!\n");
        return;
    }
    detect->Enable(on);
}

}  // namespace

class SDKAdaptor::CPrivacyThread : public Base::CLoopThread {
public:
    explicit CPrivacyThread(SDKAdaptor& adaptor)
        : CLoopThread("private_proc", kAdaptorPrivacyStack), m_adaptor(adaptor) {}
    ~CPrivacyThread() override { StopThread(); }

protected:
    void ThreadProc() override {
        while (m_adaptor.m_running.load() != 0) {
            if (WaitSignal(kAdaptorPrivacyMs) < 0) break;
            m_adaptor.PrivacyPass();
        }
    }

private:
    SDKAdaptor& m_adaptor;
};

SDKAdaptor::Links SDKAdaptor::RealLinks() {
    Links links;
    links.ledSwitch = [](int on) { return Device::IFaceBoard::Instance()->Switch(on); };
    links.ledState = [](int state) { return Device::IFaceBoard::Instance()->SetLedState(state); };
    links.qrcodeKey = [] { return Device::IFaceBoard::Instance()->RequestQrcodeKey(); };
    links.nightMode = [](int mode) {
        if (Device::IVideoInput* input = Device::IVideoInput::Instance(0)) input->SetNightMode(mode);
    };
    links.ptzHome = [] { cc_product_ptz_cb(3, nullptr); };
    links.volume = [] {
        Device::IAudioEncoder* encoder = Device::IAudioEncoder::Instance(0);
        return encoder ? encoder->GetVolume() : 0;
    };
    links.mac = [] {
        std::string mac;
        Device::INetwork::Instance()->GetMac(mac);
        return mac;
    };
    links.localNetCheck = [](bool on) { on ? checkLocalNetStart() : checkLocalNetStop(); };
    links.videoStop = [] {
        if (Device::IVideoEncoder* encoder = Device::IVideoEncoder::Instance(0)) encoder->Stop();
    };
    links.cardState = [] {
        auto storage = Base::Detail::GetComponent<Device::IStorage>("Device::IStorage");
        if (!storage) {
            BASE_LOG(8, "no storage component!\n");
            return 0;
        }
        return storage->GetCardState();
    };
    links.privacy0 = [] {
        auto ptz = Base::Detail::GetComponent<Device::IPtz>("Device::IPtz");
        return ptz ? ptz->SetPrivacy(0) : 0;
    };
    links.privacy1 = [] {
        auto ptz = Base::Detail::GetComponent<Device::IPtz>("Device::IPtz");
        return ptz ? ptz->SetPrivacy(1) : 0;
    };
    links.detectHub = [] { return Device::IVideoDetect::Instance(); };
    return links;
}

void SDKAdaptor::AddTableFiller(TableFiller filler) {
    if (filler) AdaptorFillers().push_back(filler);
}

SDKAdaptor::SDKAdaptor(Links links, Adaptor::CoreFace core)
    : CLoopThread("sdkAdaptor"),
      m_links(std::move(links)),
      m_core(std::move(core)),
      m_handoff(std::make_shared<const Adaptor::CFrameHandoff>(
          [](int streamId, Device::VideoInfo& info) {
              Device::IVideoEncoder* encoder = Device::IVideoEncoder::Instance(0);
              return encoder && encoder->GetVideoInfo(streamId, info);
          },
          [](int streamId, Device::AudioFormat& format) {
              Device::IAudioEncoder* encoder = Device::IAudioEncoder::Instance(0);
              return encoder && encoder->GetAudioFormat(streamId, format);
          },
          m_core)) {}

SDKAdaptor::~SDKAdaptor() {
    if (m_started.load()) {
        StopStreamListener();
        Unsubscribe();
        m_core.stop();
        m_started = false;
    }
    m_running = 0;
    m_privacy.reset();
    StopThread();
}

void SDKAdaptor::SetModuleId(const char* moduleId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_moduleId = moduleId ? moduleId : "";
    BASE_LOG(3, "adaptor module id(%s)\n", m_moduleId.c_str());
}

void SDKAdaptor::SetVersion(const char* version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = version ? version : "";
    BASE_LOG(3, "adaptor version(%s)\n", m_version.c_str());
}

void SDKAdaptor::SetSecret(const char* secret) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_secret = secret ? secret : "";
}

std::string SDKAdaptor::ModuleId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_moduleId;
}

std::string SDKAdaptor::Version() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

bool SDKAdaptor::Config(const char* section, const char* key, std::string* value) const {
    char text[256] = {0};
    if (!Device::IDeviceBox::Instance()->GetConfig(section, key, text, sizeof text)) return false;
    *value = text;
    return true;
}

bool SDKAdaptor::UserOn(const char* key) const {
    std::string value;
    return Config("USERINFO", key, &value) && value == "On";
}

bool SDKAdaptor::DevValue(const char* key, const char* wanted) const {
    std::string value;
    return Config("DEVINFO", key, &value) && value == wanted;
}

int SDKAdaptor::Start() {
    BASE_LOG(3, "__start\n");
    std::signal(SIGPIPE, SIG_IGN);
    AdaptorDropCaches();
    if (m_started.load()) {
        BASE_LOG(3, "__end\n");
        return 1;
    }
    RestoreCloudIni();
    BASE_LOG(3, "SDKAdaptor st init\n");
    m_started = true;
    m_running = 1;
    Init();
    SetDeviceInfo();
    SetCapacity();
    SetCallback();

    const int volume = m_links.volume ? m_links.volume() : 0;
    m_normalVolume = volume;
    m_alarmVolume = volume;
    BASE_LOG(3, "s_volume_normal_value is %d\n", volume);

    // A core that failed its init has no stores to run on.
    if (m_initFailed) {
        BASE_LOG(8, "core init failed, not starting it\n");
    } else {
        const int ret = m_core.start();
        if (ret < 0) BASE_LOG(8, "start error, ret: %d!\n", ret);
    }

    if (UserOn("DetectAndImage")) {
        if (!m_detectPicture) m_detectPicture.reset(new (std::nothrow) unsigned char[kAdaptorPictureBuffer]());
        if (!m_detectPicture2) m_detectPicture2.reset(new (std::nothrow) unsigned char[kAdaptorPictureBuffer]());
    }
    StartStreamListener();
    AdaptorEnableDetect(1);
    Subscribe();

    int status = 0;
    m_core.get_device_status(&status);
    const bool registered = status != 0;
    if (registered) {
        m_links.ledSwitch(1);
        m_links.ledState(8);
    } else {
        BASE_LOG(3, "SDK camera register\n");
        m_links.ledSwitch(1);
        m_links.ledState(4);
        m_links.nightMode(0);
        if (UserOn("AutoSoftReset")) {
            m_links.qrcodeKey();
        } else {
            m_links.ptzHome();
        }
    }

    StartThread();
    if (DevValue("SupportPTZ", "1")) {
        BASE_LOG(3, "PrivateProcStart Begin___\n");
        m_privacy.reset(new CPrivacyThread(*this));
        m_privacy->StartThread();
    }
    if (registered) m_links.localNetCheck(true);
    BASE_LOG(3, "__end\n");
    return 1;
}

int SDKAdaptor::Stop() {
    if (!m_started.load()) return 1;
    m_links.localNetCheck(false);
    m_running = 0;
    StopStreamListener();
    AdaptorEnableDetect(0);
    Unsubscribe();
    m_core.stop();
    m_detectPicture.reset();
    m_detectPicture2.reset();
    m_started = false;
    // The privacy thread reads this object: it ends before Stop returns.
    m_privacy.reset();
    return StopThread() ? 1 : 0;
}

int SDKAdaptor::Reset() {
    BASE_LOG(3, "================Reset=============\n");
    return 1;
}

int SDKAdaptor::LedChangeByInsertSim() {
    BASE_LOG(3, "sim is Inserted\n");
    Device::IDeviceBox::Instance()->SetNetChangeFlag(1);
    return m_core.set_event(static_cast<uint64_t>(Board::Clock::WallMs()), kAdaptorSimEvent, 2,
                            nullptr) == 0
               ? 1
               : 0;
}

void SDKAdaptor::RestoreCloudIni() {
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    std::string product;
    if (box->GetDeviceInfo("product", product)) return;
    const std::string configDir = box->GetConfigPath();
    const std::string appDir = box->GetAppPath();
    const std::string removed = configDir + "/cloud_sdk.ini";
    BASE_LOG(3, "rm -rf %s\n", removed.c_str());
    cg_file_remove(removed.c_str());
    for (const char* name : kAdaptorCloudIni) {
        const std::string source = appDir + "/" + name;
        const std::string target = configDir + "/" + name;
        // The file copied is the one checked: a restore from nowhere would
        // leave the config dir without it.
        if (!cg_file_exists(source.c_str())) continue;
        if (file_stamp_check(target.c_str()) == 1) continue;
        BASE_LOG(3, "cp %s %s\n", source.c_str(), target.c_str());
        cg_file_copy(source.c_str(), target.c_str());
    }
}

void SDKAdaptor::Init() {
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    const Adaptor::ConfigReader reader = [this](const char* section, const char* key, std::string* value) {
        return Config(section, key, value);
    };
    const Adaptor::InitValues values = Adaptor::BuildInitValues(
        reader, [box](const char* stream, std::string* resolution) { return box->GetStreamInfo(stream, *resolution); });

    const std::string configPath = box->GetConfigPath();
    char caPath[128];
    std::snprintf(caPath, sizeof caPath, "%s/%s", box->GetAppPath(), "ca-bundle-add.crt");
    cc_init_param param{};
    param.config_path = configPath.c_str();
    param.ca_file_path = caPath;
    param.log_path = "/tmp";
    param.osd_path = "/tmp";
    param.buffer_size = values.bufferSize;
    BASE_LOG(3, "max_buffer_size is %d\n", values.bufferSize);
    param.max_log_lines = values.maxLogLines;
    BASE_LOG(3, "log_max_line is %d\n", values.maxLogLines);
    param.record_time = 0;
    param.max_frame_len = values.maxFrameSize;
    BASE_LOG(3, "max_frame_size is %d\n", values.maxFrameSize);
    param.resolutions = values.resolutions;
    param.running_config_path = nullptr;
    param.memory_size = values.streamPathSpace;
    BASE_LOG(3, "stream_path_space is %d\n", values.streamPathSpace);
    param.max_buffer_duration = 0;

    // The core's version text is longer than ten characters.
    char version[50] = {0};
    m_core.get_version(version, sizeof version - 1);
    BASE_LOG(3, "sdk version: %s\n", version);
    m_initFailed = m_core.init(&param) != 0;
    m_core.set_log_level(1);
}

void SDKAdaptor::SetDeviceInfo() {
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    auto info = [box](const char* key) {
        std::string value;
        return box->GetDeviceInfo(key, value) ? value : std::string();
    };
    cc_device_info device{};
    AdaptorPut(device.dev_type, "IPC");
    std::string chip = info("product") + "-lv" + info("Localver");
    std::string sensor;
    if (box->GetDeviceInfo("SensorName", sensor)) chip += "-" + sensor;
    AdaptorPut(device.chip_info, chip);
    std::string appVersion = Version();
    std::string value;
    if (box->GetDeviceInfo("Appver", value)) appVersion = value;
    std::string firmware = info("Firmware");
    if (DevValue("BuildAppVersion", "1")) {
        if (Config("DEVINFO", "ModifiedVersion", &value) && !value.empty()) appVersion = value;
        if (Config("DEVINFO", "ModifiedFWVersion", &value) && !value.empty()) firmware = value;
    }
    AdaptorPut(device.app_ver, appVersion);
    AdaptorPut(device.fw_ver, firmware);
    const std::string mac = m_links.mac ? m_links.mac() : std::string();
    AdaptorPut(device.mac, mac);
    AdaptorPut(device.sn, info("DeviceID"));
    device.channel_count = Adaptor::BuildChannelCount(
        [this](const char* section, const char* key, std::string* out) { return Config(section, key, out); });
    if (UserOn("DevKey")) {
        std::string key;
        if (box->GetDeviceInfo("DevKey", key) && !key.empty() && key != "UNKNOWN") {
            std::memcpy(device.dev_key, key.data(), std::min(key.size(), sizeof device.dev_key - 1));
        }
    }
    cc_module_info module{};
    const std::string moduleId = ModuleId();
    AdaptorPut(module.module_id, moduleId);
    BASE_LOG(3, "set device info, mac:%s, sn:%s, module id:%s\n", device.mac, device.sn, moduleId.c_str());
    m_core.set_device_info(&device, &module);
    std::memset(device.dev_key, 0, sizeof device.dev_key);
    BASE_LOG(3, "set device info ok\n");
}

void SDKAdaptor::SetCapacity() {
    Adaptor::DeviceCapacity capacity = Adaptor::BuildDeviceCapacity(
        [this](const char* section, const char* key, std::string* value) { return Config(section, key, value); });
    m_core.set_device_feature(static_cast<int>(capacity.features.size()), capacity.features.data());
    m_core.set_product_define(capacity.defines.data(), static_cast<int>(capacity.defines.size()));
    BASE_LOG(3, "set feature ok ... \n");
}

void SDKAdaptor::SetCallback() {
    BASE_LOG(3, "set callback ... \n");
    m_table = cc_product_callbacks{};
    Adaptor::FillProductCallbacks(m_table);
    for (TableFiller filler : AdaptorFillers()) filler(m_table);
    m_table.user = nullptr;
    m_core.set_callback(&m_table);
}

void SDKAdaptor::StartStreamListener() {
    Manager::IStreamNoticeManager* notices = Manager::IStreamNoticeManager::Instance();
    std::atomic_store(&AdaptorStreamSlot(), m_handoff);
    notices->SetStreamCallback(&AdaptorStreamCallback);
    notices->SetStreamCallbackEx(&AdaptorStreamCallbackEx);
    if (!m_snapstream) {
        auto media = Base::Detail::GetComponent<Media::IMedia>("Media::IMedia");
        if (media) m_snapstream = media->GetStream(0, 1);
    }
    if (m_snapstream) {
        // Every picture is the core's thumbnail.
        std::shared_ptr<const Adaptor::CFrameHandoff> handoff = m_handoff;
        m_snapstream->Attach(Media::Sink([handoff](const Base::CPacket& packet) {
                                 handoff->OnPicture(packet.Data(), packet.Data() ? packet.Size() : 0);
                             }),
                             &m_snapHandle);
        m_snapstream->Start();
    } else {
        BASE_LOG(8, "no picture stream: thumbnails are not handed over\n");
    }
    if (UserOn("SDCard")) {
        Manager::INoticeManager::Instance()->Attach(Manager::Notice::Hotplug, &OnHotplug, &m_hotplugHandle);
    }
    BASE_LOG(3, "start stream listener success.\n");
}

void SDKAdaptor::StopStreamListener() {
    if (m_snapstream) {
        m_snapstream->Detach(m_snapHandle);
        m_snapHandle = 0;
        m_snapstream->Stop();
    }
    Manager::IStreamNoticeManager* notices = Manager::IStreamNoticeManager::Instance();
    notices->SetStreamCallback(nullptr);
    notices->SetStreamCallbackEx(nullptr);
    std::shared_ptr<const Adaptor::CFrameHandoff> none;
    if (AdaptorStreamHandoff() == m_handoff) std::atomic_store(&AdaptorStreamSlot(), none);
    m_links.videoStop();
    if (m_hotplugHandle != 0) {
        Manager::INoticeManager::Instance()->Detach(Manager::Notice::Hotplug, m_hotplugHandle);
        m_hotplugHandle = 0;
    }
    BASE_LOG(3, "stop stream listener success.\n");
}

void SDKAdaptor::Subscribe() {
    using namespace Manager::Notice;
    using Handler = int (*)(const char*, const void*, int);
    const struct {
        const char* name;
        Handler handler;
    } notices[] = {{Detect, &DetectCallback},
                   {QrcodeReset, &QrcodeResetCallback},
                   {QrcodeSet, &QrcodeSetCallback},
                   {APModeSet, &ApmodeCallback},
                   {APModeUploadLog, &AdaptorNoticeIgnored},
                   {WPSModeSet, &WPSmodeCallback},
                   {PanoPicture, &PanoCallback},
                   {BodyDetect, &BodyDetectCallback},
                   {PtzStatus, &PtzDetectCallback},
                   {GetDst, &GetDstCallback},
                   {WiredNetworkDetect, &WiredNetworkDetectCallback},
                   {KeyEvent, &KeyEventCallback},
                   {OnFactoryRestore, &FactoryRestoreCallback}};
    Manager::INoticeManager* bus = Manager::INoticeManager::Instance();
    for (const auto& notice : notices) {
        Subscription subscription{notice.name, 0};
        bus->Attach(notice.name, notice.handler, &subscription.handle);
        m_subscriptions.push_back(subscription);
    }
    m_staticHub = m_links.detectHub ? m_links.detectHub() : nullptr;
    if (m_staticHub) {
        m_staticHub->AddStaticStatusListener(Device::IVideoDetect::StaticStatusListener([this](Device::IVideoDetect::StaticStatus status, uint64_t) {
                m_core.set_static_status(AdaptorStaticWord(status));
            }),
                                             &m_staticHandle);
    }
}

std::vector<std::string> SDKAdaptor::SubscribedNotices() const {
    std::vector<std::string> names;
    for (const Subscription& subscription : m_subscriptions) {
        if (subscription.handle != 0) names.push_back(subscription.name);
    }
    return names;
}

void SDKAdaptor::Unsubscribe() {
    // Every notice and listener Start took, so a later Start does not double
    // a handler.
    Manager::INoticeManager* bus = Manager::INoticeManager::Instance();
    for (const Subscription& subscription : m_subscriptions) {
        if (subscription.handle != 0) bus->Detach(subscription.name, subscription.handle);
    }
    m_subscriptions.clear();
    if (m_staticHub && m_staticHandle != 0) m_staticHub->RemoveStaticStatusListener(m_staticHandle);
    m_staticHub = nullptr;
    m_staticHandle = 0;
}

void SDKAdaptor::ThreadProc() {
    const bool apmodePlay = UserOn("ApmodePlay");
    while (m_running.load() == 1) {
        if (WaitSignal(kAdaptorLoopMs) < 0) break;
        if (m_running.load() != 1) break;
        ReportCard(apmodePlay);
        if (m_serverStatus.load() == 2 && m_connecting.load() == 1) {
            m_links.ledSwitch(1);
            m_links.ledState(3);
            m_cardReported = 0;
        }
        if (m_resetting.load() != 0) m_cardReported = 0;
        if (m_stopRegister.load() == 1) {
            m_core.stop_register();
            m_stopRegister = 0;
        }
        if (++m_passes % kAdaptorDropEvery == 0) AdaptorDropCaches();
    }
}

void SDKAdaptor::ReportCard(bool apmodePlay) {
    if (m_cardReported.load() != 0) return;
    if (!apmodePlay && (m_serverStatus.load() != 3 || !UserOn("SDCard"))) return;
    m_cardReported = 1;
    const int state = m_links.cardState ? m_links.cardState() : 0;
    cc_sdcard_status status{};
    if (state == 1 || state == 2) {
        status.status = state;
    } else if (state == 3) {
        status.status = 3;
        status.record_kind = Adaptor::CardRecordKind();
        const std::string point = AdaptorCardMountPoint();
        AdaptorPut(status.mount_point, point);
        if (apmodePlay) BASE_LOG(3, "CC_DETECT_SDCARD start======%s\n", status.mount_point);
    } else {
        return;
    }
    m_core.set_event(0, CC_EVENT_SDCARD_STATUS, 0, &status);
}

void SDKAdaptor::PrivacyPass() {
    if (m_serverStatus.load() != 3) return;
    int request = m_privacyRequest.load();
    if (request == 1 && m_privacyRequest.compare_exchange_strong(request, 2)) {
        m_links.privacy1();
    } else if (request == 0 && m_privacyRequest.compare_exchange_strong(request, 2)) {
        m_links.privacy0();
    }
}
