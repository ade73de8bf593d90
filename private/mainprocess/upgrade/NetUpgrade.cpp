#include "private/mainprocess/upgrade/NetUpgrade.h"

#include <json-c/json.h>
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "bases/common/json_c_util.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/HttpcApi.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/setting/SettingReport.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "private/mainprocess/message/objects/MsgReader.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/product_settings.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr size_t kUpgradeStack = 128 * 1024;
constexpr int64_t kUpgradeSecondUs = 1000000;
// Attempts at the update-over message after a restart.
constexpr int kStartedMessageTries = 60;
constexpr int kUpgradeForever = 0xFFFF;
constexpr int kUpgradeFailAnswer = static_cast<int>(0x8FFFFFFFu);
constexpr int kUpgradeStartedRequest = 0x1002;
constexpr int kUpgradeServerTries = 3;
constexpr int kUpgradeRecoveryTries = 4;

enum UpgradeCameraStatus {
    kUpgradeStatusOff = 0,
    kUpgradeStatusOn = 1,
    kUpgradeStatusOffBySchedule = 3,
    kUpgradeStatusOffByManual = 4,
    kUpgradeStatusOffUpdate = 5,
};

const char kUpgradeResultOk[] = "<result><code>0</code><describe></describe></result>";
const char kUpgradeResultDownload[] = "<result><code>-4</code><describe></describe></result>";
const char kUpgradeResultInstall[] = "<result><code>-3</code><describe>Backup files error</describe></result>";

std::string UpgradeParamText(int key) {
    char text[512] = {};
    if (core_settings().getParamText(key, text, sizeof text) != 0) return "";
    return text;
}

int64_t UpgradeParamInt(int key, int64_t fallback) {
    const std::string text = UpgradeParamText(key);
    if (text.empty()) return fallback;
    return std::strtoll(text.c_str(), nullptr, 10);
}

// The camera status of the profile; the store's "OffUpdate" wins, since the
// profile is only set once the cloud took the new status.
int UpgradeCameraStatus() {
    if (UpgradeParamText(CONFIG_STATUS) == "OffUpdate") return kUpgradeStatusOffUpdate;
    int status = kUpgradeStatusOn;
    if (core_settings().getItemInt("status", &status) != 0) status = kUpgradeStatusOn;
    return status;
}

// Product key and deciphered secret for one cloud call; the secret is wiped
// when the holder goes.
struct UpgradeCredentials {
    char productKey[128] = {};
    char secret[128] = {};
    UpgradeCredentials() {
        info_get_product_key(productKey, sizeof productKey);
        info_get_product_secret(secret, sizeof secret);
    }
    ~UpgradeCredentials() { Crypto::Core::SecureZero(secret, sizeof secret); }
    UpgradeCredentials(const UpgradeCredentials&) = delete;
    UpgradeCredentials& operator=(const UpgradeCredentials&) = delete;
};

// A package URL as the log may show it: no query, no user part.
std::string UpgradeLoggableUrl(const char* url) {
    char safe[512];
    httpc_url_for_log(url ? url : "", safe, sizeof safe);
    return safe;
}

// The version that belongs to the URL type; the third for any other type.
const char* UpgradeVersionOf(const NetUpgradeInfo& info) {
    const int type = info.urlType >= 1 && info.urlType <= 4 ? info.urlType : 3;
    return info.versions[type - 1];
}

void UpgradeCopy(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// A string field that must fit whole: 0, or -1 when absent or too long.
int UpgradeReadWhole(json_object* root, const char* name, char* out, size_t size) {
    std::vector<char> text(size + 1);
    if (MsgLookupString(root, name, text.data(), text.size()) != 0) return -1;
    if (std::strlen(text.data()) >= size) return -1;
    UpgradeCopy(out, size, text.data());
    return 0;
}

int UpgradeHeadStatus(HttpcBodyInfo* info) { return info && info->status == 200 ? 0 : -1; }

// A package travels over verified TLS; plain http only where the product
// allows it (test benches).
bool UpgradeUrlAllowed(const char* url) {
    if (strncasecmp(url, "https://", 8) == 0) return true;
    if (strncasecmp(url, "http://", 7) == 0 && Board::ProductSetting("firmware_allow_http", "0") == "1") return true;
    SDK_LOG(8, "package url refused: not https (%s)\n", UpgradeLoggableUrl(url).c_str());
    return false;
}

}  // namespace

int NetUpgradeParseMessage(const char* text, NetUpgradeInfo* info) {
    if (!info) return -1;
    std::memset(info, 0, sizeof *info);
    json_object* root = Json_ParseBounded(text);
    if (!root) return -1;
    int32_t value = 0;
    if (MsgLookup(root, "serviceType") && MsgLookup(root, "newServiceVersion")) {
        MsgLookupInt(root, "serviceType", &value);
        info->urlType = value;
        char version[NetUpgradeInfo::kVersionSize] = {};
        MsgLookupString(root, "newServiceVersion", version, sizeof version);
        if (value == 1) {
            UpgradeCopy(info->versions[0], sizeof info->versions[0], version);
            UpgradeCopy(info->versions[1], sizeof info->versions[1], version);
        } else if (value == 2) {
            UpgradeCopy(info->versions[1], sizeof info->versions[1], version);
        }
        UpgradeCopy(info->versions[2], sizeof info->versions[2], version);
        UpgradeReadWhole(root, "url", info->url, sizeof info->url);
        if (UpgradeReadWhole(root, "checkSum", info->checksum, sizeof info->checksum) != 0)
            UpgradeReadWhole(root, "checksum", info->checksum, sizeof info->checksum);
    } else if (MsgLookup(root, "urltype")) {
        MsgLookupInt(root, "urltype", &value);
        info->urlType = value;
        UpgradeReadWhole(root, "url", info->url, sizeof info->url);
        UpgradeReadWhole(root, "checkSum", info->checksum, sizeof info->checksum);
        MsgLookupString(root, "firmwareversion", info->versions[0], sizeof info->versions[0]);
        MsgLookupString(root, "cameraappversion", info->versions[1], sizeof info->versions[1]);
        MsgLookupString(root, "quorvelappversion", info->versions[2], sizeof info->versions[2]);
    }
    json_object_put(root);
    return info->url[0] ? 1 : 0;
}

// --- the object --------------------------------------------------------------

struct CNetUpgrade::Job {
    NetUpgradeInfo info{};
    std::unique_ptr<CMsgRequest> request;  // null for the periodic check
    int type = 0;
    std::string actionId;
    std::string source;
    std::string message;
};

CNetUpgrade::CNetUpgrade(Links links) : m_links(std::move(links)) {}

const CloudSessionFace& CNetUpgrade::Cloud() const { return m_links.cloud ? m_links.cloud() : CloudSessionAbsent(); }

CNetUpgrade::~CNetUpgrade() { Stop(); }

bool CNetUpgrade::Launch(Slot& slot, const char* name, std::function<void()> body) {
    std::unique_ptr<CgOwnedThread> finished;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping || slot.busy.load()) return false;
    finished.swap(slot.thread);  // its body returned: the join below is short
    slot.thread = std::make_unique<CgOwnedThread>();
    slot.busy.store(true);
    Slot* held = &slot;
    if (!slot.thread->Start(name, kUpgradeStack, [held, body = std::move(body)] {
            body();
            held->busy.store(false);
        })) {
        slot.busy.store(false);
        slot.thread.reset();
        return false;
    }
    return true;
}

void CNetUpgrade::JoinAll() {
    for (;;) {
        std::vector<std::unique_ptr<CgOwnedThread>> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Slot* slot : {&m_process, &m_update, &m_check, &m_updateMsg, &m_watchdog, &m_progress}) {
                if (slot->thread) held.push_back(std::move(slot->thread));
            }
        }
        if (held.empty()) return;
        held.clear();
    }
}

bool CNetUpgrade::Wait(int64_t us, const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const int64_t deadline = Board::Clock::MonotonicUs() + us;
    m_waitsBegun.fetch_add(1);
    Board::Clock::WaitUntil(m_wake, lock, deadline, [&] { return m_stopping || (done && done()); });
    return !m_stopping;
}

bool CNetUpgrade::Stopping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
}

int CNetUpgrade::Start() {
    if (Launch(m_process, "NETUPGRADE", [this] { UpdateProcess(); })) return 0;
    return m_process.busy.load() ? 0 : -1;
}

void CNetUpgrade::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    JoinAll();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = false;
}

// --- device information and the update thread --------------------------------

int CNetUpgrade::NextBackoff() {
    const int step = m_backoff.load();
    m_backoff.store((step + 1) % kBackoffSteps);
    return 1 << step;
}

int CNetUpgrade::ReportDeviceInfo() {
    UpgradeCredentials credentials;
    const int ret = Cloud().update_device_info(credentials.productKey, credentials.secret, info_get_device_id(),
                                               info_get_model_id(), info_get_firmware_version(),
                                               info_get_app_version(), "", "");
    SDK_LOG(3, "Brook_Stream_UpdateDeviceInfo update_info_succeeded(%d).\n", ret == 0 ? 1 : 0);
    return ret == 0 ? 0 : -1;
}

int CNetUpgrade::UpdateDeviceInfo() {
    SDK_LOG(3, "start UpdateDeviceInfo.\n");
    if (m_infoReported.load() || m_infoReporting.exchange(true)) {
        Wait(2 * kUpgradeSecondUs);
        return 0;
    }
    const int ret = ReportDeviceInfo();
    if (ret == 0) m_infoReported.store(true);
    m_infoReporting.store(false);
    return ret;
}

int CNetUpgrade::CheckUpgradeStatusFromServer() {
    int type = static_cast<int>(UpgradeParamInt(CONFIG_UPDATETYPE, 0));
    if (type == 0) type = 1;
    const char* version = type == 1 ? info_get_firmware_version() : info_get_app_version();
    const int res = UpdateStatus2Server(type, version, 7, 0);
    SDK_LOG(3, "End___, res(%d)\n", res);
    return res;
}

void CNetUpgrade::SendStartedMessage() {
    SDK_LOG(3, "Begin___ value(%d)\n", 0);
    std::unique_ptr<CMsgRequest> message = CMsgRequest::New();
    if (message) {
        message->SetRequest(kUpgradeStartedRequest);
        message->SetParam("value", static_cast<int32_t>(0));
        const std::string text = message->Text();
        // The sessions may still be coming up after a restart: the message is
        // sent again, a second apart, until the relay took it or the module
        // stops. It is queued with the library's usual wait for the write.
        for (int attempt = 1; m_links.sendMessage && attempt <= kStartedMessageTries; ++attempt) {
            const int ret = m_links.sendMessage(Cloud(), text.c_str());
            if (ret == 0) break;
            SDK_LOG(7, "update over message not sent, ret(%d), try %d.\n", ret, attempt);
            if (attempt == kStartedMessageTries || !Wait(kUpgradeSecondUs)) break;
        }
    }
    SDK_LOG(3, "Begin___ end.\n");
}

void CNetUpgrade::UpdateProcess() {
    int phase = 1;
    int tries = kUpgradeServerTries;
    for (;;) {
        int delay = 0;
        if (phase == 1) {
            if (m_infoReported.load()) {
                SDK_LOG(3, "UpdateDeviceInfo have succeeded.\n");
                phase = 2;
            } else if (UpdateDeviceInfo() != 0 || !m_infoReported.load()) {
                delay = NextBackoff();
                SDK_LOG(7, "UpdateDeviceInfo failed,tray again.sptime = %d.\n", delay);
            } else {
                m_backoff.store(0);
                SDK_LOG(3, "UpdateDeviceInfo succeed.\n");
                phase = 2;
            }
        }
        if (phase == 2) {
            const int status = UpgradeCameraStatus();
            SDK_LOG(3, "xml_module_get_camera_status status_value = %d.\n", status);
            if (m_updating.load()) {
                SDK_LOG(3, "fw is upgrading now, break loop\n");
                return;
            }
            if (status != kUpgradeStatusOffByManual && status != kUpgradeStatusOffUpdate) {
                SDK_LOG(3, "succeed exit.\n");
                return;
            }
            if (!m_firstOffLogged.exchange(true)) {
                CloudSessionWriteWorkLog(Cloud(), 1, 8, "dfsm", status == kUpgradeStatusOffUpdate ? "update" : "offman",
                                         "flg,1");
            }
            if (tries > 0) {
                if (CheckUpgradeStatusFromServer() == 1) {
                    SDK_LOG(3, "CheckUpgradeStatusFromServer succeed.\n");
                    m_backoff.store(0);
                    SDK_LOG(3, "RecoveryOffStatus.\n");
                    if (RecoveryOffStatus(kUpgradeRecoveryTries, 0) == 1)
                        Launch(m_updateMsg, "UPDATE_MSG", [this] { SendStartedMessage(); });
                    tries = 0;
                } else {
                    --tries;
                    SDK_LOG(7, "CheckUpgradeStatusFromServer failed try_count = %d.\n", tries);
                }
            } else {
                SDK_LOG(3, "RecoveryOffStatus.\n");
                if (RecoveryOffStatus(kUpgradeRecoveryTries, 0) == 1)
                    Launch(m_updateMsg, "UPDATE_MSG", [this] { SendStartedMessage(); });
                if (status == kUpgradeStatusOffByManual) {
                    SDK_LOG(3, "succeed exit for OffByManual.\n");
                    return;
                }
            }
            delay = NextBackoff();
        }
        SDK_LOG(3, "sptime = %d.\n", delay);
        if (delay > 0) Wait(delay * kUpgradeSecondUs);
        if (Stopping()) return;
    }
}

// --- status reports ----------------------------------------------------------

int CNetUpgrade::UpdateStatus2Server(int urlType, const char* version, int status, int total) {
    const char* result = status == 4 ? kUpgradeResultDownload : status == 8 ? kUpgradeResultInstall : kUpgradeResultOk;
    UpgradeCredentials credentials;
    char updateId[100] = {};
    int ret = -1;
    for (int attempt = 0; attempt < kUpgradeServerTries; ++attempt) {
        std::memset(updateId, 0, sizeof updateId);
        if (status != 1 && status != 5) UpgradeCopy(updateId, sizeof updateId, UpgradeParamText(CONFIG_UPDATEID).c_str());
        ret = Cloud().update_device_update_status(credentials.productKey, credentials.secret, info_get_device_id(),
                                                  urlType, total, status, updateId, version ? version : "",
                                                  result);
        if (ret == 0) {
            if (status == 1 || status == 5) {
                updateId[sizeof updateId - 1] = '\0';
                core_settings().setParamText(CONFIG_UPDATEID, updateId);
                core_settings().setParamInt(CONFIG_UPDATETYPE, urlType);
                core_settings().setParamText(CONFIG_UPDATEVERSION, version ? version : "");
            }
            break;
        }
    }
    updateId[sizeof updateId - 1] = '\0';
    const int res = ret == 0 ? 1 : 0;
    SDK_LOG(3, "UpdateID(%s), status(%d), ret(%d), res(%d).\n", updateId, status, ret, res);
    return res;
}

void CNetUpgrade::AnswerRequest(Job& job, int code, int64_t size, int64_t total, bool withSizes) {
    if (!job.request || !m_links.answer) return;
    std::lock_guard<std::mutex> lock(m_reportMutex);
    m_links.answer(Cloud(), *job.request, job.type, code, [&](CMsgResponse& response) {
        if (!withSizes) return;
        response.SetParam("size", size);
        response.SetParam("totalSize", total);
    });
}

int CNetUpgrade::Report(Job& job, int stage, int code, int64_t total, int64_t current) {
    if (stage == 1) {
        SDK_LOG(3, "stage: %d, code: %d, total: %ld, current: %ld\n", stage, code, static_cast<long>(total),
                static_cast<long>(current));
        AnswerRequest(job, 0, current, total, true);
        return 0;
    }
    CloudSessionWriteWorkLog(Cloud(), 0, 10, job.actionId.c_str(), "stage", "status,%d", stage);
    if (stage > 5) {
        SDK_LOG(7, "stage=%d\n", stage);
        return -1;
    }
    const int urlType = job.info.urlType;
    const char* version = UpgradeVersionOf(job.info);
    const int size = static_cast<int>(total);
    switch (stage) {
        case 0: return UpdateStatus2Server(urlType, version, 1, size);
        case 2:
            if (code != 0) return UpdateStatus2Server(urlType, version, 4, size);
            AnswerRequest(job, 0, total, total, true);
            return UpdateStatus2Server(urlType, version, 3, size);
        case 3: return UpdateStatus2Server(urlType, version, 5, size);
        case 4: return UpdateStatus2Server(urlType, version, 6, size);
        default: return UpdateStatus2Server(urlType, version, code != 0 ? 8 : 7, size);
    }
}

// --- download and installation ------------------------------------------------

int CNetUpgrade::DownloadBlock(void* context, const char* data, int length) {
    auto* self = static_cast<CNetUpgrade*>(context);
    if (length <= 0) return 0;
    if (self->Stopping()) return -1;
    const int ret = device_upgrade_data(data, length);
    self->m_current.fetch_add(length);
    return ret < 0 ? -1 : 0;
}

void CNetUpgrade::Progress(Job& job) {
    while (Wait(kProgressUs, [this] { return !m_downloading.load(); })) {
        if (!m_downloading.load()) return;
        const int64_t current = m_current.load();
        const int64_t total = m_total.load();
        SDK_LOG(3, "http current:%d,total:%d\n", static_cast<int>(current), static_cast<int>(total));
        Report(job, 1, 0, total, current);
    }
}

int CNetUpgrade::Download(Job& job) {
    SDK_LOG(3, "Begin___\n");
    Report(job, 0, 0, 0, 0);
    const char* url = job.info.url;
    int ret = -1;
    // A refused address is never asked for, and the product has nothing to
    // abort: the failure goes to the cloud as a failed download.
    const bool allowed = UpgradeUrlAllowed(url);
    m_total.store(0);
    m_current.store(0);
    for (int attempt = 1; allowed && attempt <= kDownloadAttempts; ++attempt) {
        if (Stopping()) break;
        m_total.store(0);
        m_current.store(0);
        uint32_t announced = 0;
        ret = http_inf_head(url, info_get_ca_file_path(), UpgradeHeadStatus, &announced);
        if (ret == 0 && announced > 0 && announced <= 0x7fffffffu) {
            SDK_LOG(3, "download_total_size=%d\n", static_cast<int>(announced));
            m_total.store(announced);
            DeviceUpgradeRequest request{};
            request.type = job.info.urlType == 1 || job.info.urlType == 3 ? job.info.urlType : 0;
            request.size = announced;
            request.md5 = job.info.checksum;
            request.url = url;
            device_upgrade_info(&request);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_downloading.store(true);
            }
            Launch(m_progress, "update_message", [this, &job] { Progress(job); });
            ret = GetPackageDataByHttpc(url, info_get_ca_file_path(), DownloadBlock, this, announced, nullptr);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_downloading.store(false);
            }
            m_wake.notify_all();
            std::unique_ptr<CgOwnedThread> progress;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                progress.swap(m_progress.thread);
            }
            progress.reset();  // the progress thread ends once it sees the download over
            SDK_LOG(3, "http current:%d,total:%d ret:%d\n", static_cast<int>(m_current.load()),
                    static_cast<int>(m_total.load()), ret);
            Report(job, 1, 0, m_total.load(), m_current.load());
        } else if (ret == 0) {
            ret = -1;  // no length: nothing can be checked against it
        }
        // A body that ended early with a good result still failed.
        if (ret == 0 && m_current.load() != m_total.load()) ret = -1;
        SDK_LOG(3, "ret:%d  cnt=%d\n", ret, attempt);
        if (ret == 0) break;
    }
    if (ret != 0 && allowed) device_upgrade_download_fail();
    Report(job, 2, ret, m_total.load(), m_current.load());
    SDK_LOG(3, "End___\n");
    return ret;
}

int CNetUpgrade::Install(Job& job, int code) {
    SDK_LOG(3, "Begin___ code：%d\n", code);
    Report(job, 3, code, m_total.load(), m_current.load());
    SDK_LOG(3, "End__\n");
    // A product that never comes back from its installation is told so,
    // and the camera is brought back on meanwhile.
    Launch(m_watchdog, "AsyncRecOffStatus", [this] {
        if (!Wait(kInstallWatchdogUs)) return;
        if (RecoveryOffStatus(kUpgradeForever, kRecoveryPauseUs) != 1 && Stopping()) return;
        SDK_LOG(7, "upgrade_install_exception_reboot callback\n");
        device_upgrade_call6();
    });
    return device_upgrade_execute();
}

// --- server-ordered updates ---------------------------------------------------

int CNetUpgrade::SetOffUpdateStatus(Job& job) {
    core_settings().setParamText(CONFIG_STATUS, "OffUpdate");
    int ret = -1;
    int status = kUpgradeStatusOn;
    for (int attempt = 0; attempt < kUpgradeServerTries && ret != 0; ++attempt) {
        int profileStatus = kUpgradeStatusOn;
        if (core_settings().getItemInt("status", &profileStatus) != 0) profileStatus = kUpgradeStatusOn;
        status = profileStatus;
        SDK_LOG(3, "Upgraderstatus:%d\n", status);
        ret = save_status_setting(Cloud(), kUpgradeStatusOffUpdate);
    }
    if (ret == 0) {
        core_settings().setParamInt(CONFIG_UPDATEPRESTATUS, status);
        core_settings().setItemInt("status", kUpgradeStatusOffUpdate);
        if (m_links.requestSdCheck) m_links.requestSdCheck();
    } else {
        AnswerRequest(job, kUpgradeFailAnswer, 0, 0, false);
        CloudSessionWriteWorkLog(Cloud(), 0, 10, job.actionId.c_str(), "msg", "res,%d", 1);
    }
    // Only the media stops: the statuses, progress answers and recovery of
    // the update still travel over the relay sessions.
    if (m_links.stopSending) m_links.stopSending();
    SDK_LOG(3, "End___, ret(%d)\n", ret);
    core_settings().setParamInt(CONFIG_TEVOREPORTTIME, 0);
    return ret;
}

int CNetUpgrade::GetUpdateInfo(NetUpgradeInfo* info) {
    UpgradeCredentials credentials;
    MultiCameraQuery query{};
    UpgradeCopy(query.cameraId, sizeof query.cameraId, info_get_device_id());
    MultiCameraResult* results = nullptr;
    const int ret = Cloud().check_multi_camera_v2(credentials.productKey, credentials.secret, "en", 0, 1, &query,
                                                  &results);
    if (ret == 0 && results && results[0].updateType != 0) {
        const MultiCameraResult& r = results[0];
        info->failFlag = r.failflag;
        info->updateType = r.updateType;
        info->autoInstall = r.autoInstall;
        info->urlType = r.urlType;
        if (r.url && std::strlen(r.url) <= NetUpgradeInfo::kUrlMax) UpgradeCopy(info->url, sizeof info->url, r.url);
        if (strnlen(r.checksum, sizeof r.checksum) <= NetUpgradeInfo::kChecksumMax)
            UpgradeCopy(info->checksum, sizeof info->checksum, std::string(r.checksum, strnlen(r.checksum, sizeof r.checksum)).c_str());
        UpgradeCopy(info->versions[0], sizeof info->versions[0],
                    std::string(r.newestFirmwareVersion, strnlen(r.newestFirmwareVersion, sizeof r.newestFirmwareVersion)).c_str());
        UpgradeCopy(info->versions[1], sizeof info->versions[1],
                    std::string(r.newestCameraAppVersion, strnlen(r.newestCameraAppVersion, sizeof r.newestCameraAppVersion)).c_str());
    }
    if (results) Cloud().free_multi_camera_info(1, results);
    SDK_LOG(3, "iRet: %d, failflag: %d\n", ret, info->failFlag);
    return ret;
}

void CNetUpgrade::OnXMPPAutoUpdate(std::shared_ptr<Job> job) {
    SDK_LOG(3, "Begin___\n");
    job->request = CMsgRequest::Parse(job->source.c_str(), job->message.c_str());
    SetOffUpdateStatus(*job);
    SDK_LOG(3, "upgrade message from app client, xmpp message from client, parse info!\n");
    int ret = -1;
    const int parsed = NetUpgradeParseMessage(job->message.c_str(), &job->info);
    if (parsed < 0) SDK_LOG(8, "crate json object err\n");
    bool haveInfo = parsed == 1;
    for (int attempt = 0; !haveInfo && attempt < kUpgradeServerTries && !Stopping(); ++attempt) {
        std::memset(&job->info, 0, sizeof job->info);
        haveInfo = GetUpdateInfo(&job->info) == 0 && job->info.url[0];
    }
    if (!haveInfo) {
        SDK_LOG(8, "getUpdateInfo_succeed failed. \n");
        CloudSessionWriteWorkLog(Cloud(), 0, 10, job->actionId.c_str(), "msg", "res,%d", 2);
    } else {
        int setting = 0;
        Cloud().set_running_config(0, &setting, 0);
        ret = Download(*job);
        if (ret != 0) {
            CloudSessionWriteWorkLog(Cloud(), 0, 10, job->actionId.c_str(), "dwn", "res,%d", 3);
        } else {
            ret = Install(*job, 0);
            CloudSessionWriteWorkLog(Cloud(), 0, 10, job->actionId.c_str(), "ins", "res,%d", ret == 0 ? 5 : 4);
            if (ret != 0) Report(*job, 5, ret, m_total.load(), m_current.load());
        }
        setting = 1;
        Cloud().set_running_config(0, &setting, 0);
    }
    if (ret != 0 && job->info.urlType <= 3) {
        RecoveryOffStatus(kUpgradeForever, kRecoveryPauseUs);
        AnswerRequest(*job, kUpgradeFailAnswer, 0, 0, false);
    }
    job->request.reset();
    m_updating.store(false);
    SDK_LOG(3, "End___ ret = %d \n", ret);
}

int CNetUpgrade::AutoUpdate(const char* source, const char* message, int type, const char* actionId) {
    SDK_LOG(3, "Begin___, src: %s, msg: %s ,msgtype=%d\n", source ? source : "", message ? "(order)" : "", type);
    if (m_updating.exchange(true)) {
        SDK_LOG(3, "some body upgrade!\n");
        return -1;
    }
    auto job = std::make_shared<Job>();
    job->source.assign(source ? source : "", strnlen(source ? source : "", 99));
    job->message.assign(message ? message : "", strnlen(message ? message : "", 511));
    job->type = type;
    job->actionId = actionId ? actionId : "";
    if (!Launch(m_update, "UPDATE", [this, job] { OnXMPPAutoUpdate(job); })) {
        m_updating.store(false);
        return -1;
    }
    return 0;
}

// --- recovery ---------------------------------------------------------------

void CNetUpgrade::MediaSendingFor(int status) {
    if (status == kUpgradeStatusOff || status == kUpgradeStatusOffBySchedule || status == kUpgradeStatusOffByManual) {
        if (m_links.stopSending) m_links.stopSending();
    } else if (m_links.startSending) {
        m_links.startSending();
    }
}

int CNetUpgrade::RecoveryOffStatus(int tries, int64_t waitUs) {
    SDK_LOG(3, "Begin___\n");
    int restored = 0;
    int status = UpgradeCameraStatus();
    for (;;) {
        status = UpgradeCameraStatus();
        SDK_LOG(3, "Upgraderstatus:%d,retry=%d.\n", status, tries);
        if (status != kUpgradeStatusOffUpdate) break;
        int previous = static_cast<int>(UpgradeParamInt(CONFIG_UPDATEPRESTATUS, 0));
        SDK_LOG(3, "Upgraderstatus:%d.\n", previous);
        if (previous == kUpgradeStatusOff || previous == kUpgradeStatusOffUpdate) previous = kUpgradeStatusOn;
        const int ret = save_status_setting(Cloud(), previous);
        SDK_LOG(3, "Upgraderstatus,ret=%d\n", ret);
        if (ret == 0) {
            core_settings().setItemInt("status", previous);
            core_settings().setParamText(CONFIG_STATUS, "On");
            if (m_links.requestSdCheck) m_links.requestSdCheck();
            status = previous;
            restored = 1;
            break;
        }
        if (waitUs > 0 && !Wait(waitUs)) break;
        if (Stopping()) break;
        if (tries != kUpgradeForever) {
            if (tries <= 1) break;
            --tries;
        }
    }
    SDK_LOG(3, "status: %d\n", status);
    MediaSendingFor(status);
    SDK_LOG(3, "End___, ret(%d)\n", restored);
    return restored;
}

int CNetUpgrade::RecoveryUnexpectedOffStatus() {
    int restored = 0;
    int status = UpgradeCameraStatus();
    for (int attempt = 0; attempt < kUpgradeRecoveryTries; ++attempt) {
        status = UpgradeCameraStatus();
        if (status != kUpgradeStatusOff) break;
        if (save_status_setting(Cloud(), kUpgradeStatusOn) == 0) {
            core_settings().setItemInt("status", kUpgradeStatusOn);
            core_settings().setParamText(CONFIG_STATUS, "On");
            if (m_links.requestSdCheck) m_links.requestSdCheck();
            status = kUpgradeStatusOn;
            restored = 1;
            break;
        }
        if (attempt + 1 < kUpgradeRecoveryTries && !Wait(kUpgradeSecondUs)) break;
    }
    MediaSendingFor(status);
    return restored;
}

// --- the periodic check -------------------------------------------------------

int CNetUpgrade::StartCheckUpdateInterval() {
    int64_t interval = UpgradeParamInt(CONFIG_INTERVAL, -1);
    const int64_t wait = UpgradeParamInt(CONFIG_WAIT, 0);
    SDK_LOG(3, "update_interval: %d\n", static_cast<int>(interval));
    SDK_LOG(3, "s_check_update_wait: %d\n", static_cast<int>(wait));
    if (interval <= 0) return -1;
    if (interval < 11) interval = 10;
    if (m_check.busy.load()) {
        SDK_LOG(3, "StartCheckUpdateInterval is already running\n");
        return 0;
    }
    const int64_t intervalMs = interval * 60 * 1000;
    const int64_t waitMs = (wait > 0 ? wait : 0) * 60 * 1000;
    return Launch(m_check, "CHECK_UPDATE_INTERVAL", [this, intervalMs, waitMs] { CheckInterval(intervalMs, waitMs); })
               ? 0
               : -1;
}

void CNetUpgrade::CheckInterval(int64_t intervalMs, int64_t waitMs) {
    int64_t latest = UpgradeParamInt(CONFIG_LASTUPDATETIME, 0);
    SDK_LOG(3, "now: %lld  latest_check_time：%lld  updatetime: %lld\n",
            static_cast<long long>(Board::Clock::WallMs()), static_cast<long long>(latest),
            static_cast<long long>(intervalMs));
    int64_t due = 0;
    while (Wait(kCheckPollUs)) {
        const int64_t now = Board::Clock::WallMs();
        if (due == 0 && now > latest + intervalMs) {
            due = now;
            SDK_LOG(3, "record_latest_check_time: %lld\n", static_cast<long long>(due));
        }
        if (due == 0 || now <= due + waitMs) continue;
        Job job;
        GetUpdateInfo(&job.info);
        SDK_LOG(3, "url: %s\n", UpgradeLoggableUrl(job.info.url).c_str());
        SDK_LOG(3, "failFlag: %d\n", job.info.failFlag);
        SDK_LOG(3, "updateType: %d\n", job.info.updateType);
        SDK_LOG(3, "autoInstall: %d\n", job.info.autoInstall);
        SDK_LOG(3, "urlType: %d\n", job.info.urlType);
        latest = now;
        SDK_LOG(3, "latest_check_time：%lld\n", static_cast<long long>(latest));
        core_settings().setParamText(CONFIG_LASTUPDATETIME, std::to_string(latest).c_str());
        // One download into the product at a time: a server-ordered update
        // that runs now wins.
        if (job.info.autoInstall == 1 && job.info.url[0] && !m_updating.exchange(true)) {
            if (Download(job) == 0) device_upgrade_execute();
            m_updating.store(false);
        }
        due = 0;
    }
}

