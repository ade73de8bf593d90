#include "cloudstream/directstorage/upload/ObsOssS3Upload.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "bases/common/sdk_log.h"
#include "bases/httpc/include/HttpcApi.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/file_write.h"
#include "src/cg/board/product_settings.h"
#include "src/common/src/secure_zero.h"

namespace {

enum { kDirectMsgUpload = 15 };
constexpr const char* kDirectProbeFile = "/tmp/oss_upload_detect";
constexpr int kDirectProbeBytes = 64;
constexpr int kDirectIpv4Turns = 3;
constexpr uint32_t kDirectQueueError = 0xC0000001u;

int64_t DirectNowMs() { return Board::Clock::MonotonicMs(); }

void DirectCopy(char* out, size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

int DirectCheckStatus(HttpcBodyInfo* info) {
    if (info && info->status == 200) return 0;
    SDK_LOG(8, "hand->status_code:%d\n", info ? info->status : -1);
    return -1;
}

int DirectWriteHeaders(HttpcSession* session, void* context) {
    DirectUploadTransfer* transfer = static_cast<DirectUploadTransfer*>(context);
    if (transfer->signer == StorageSigner::kNone) {
        SDK_LOG(8, "m_http_header_cb NULL!!!\n");
        return -1;
    }
    const int64_t now = Board::Clock::WallUs() / 1000000;
    return StorageHeadersWrite(session, StorageSign(transfer->signer, transfer->sign, now));
}

int DirectProduce(HttpcSession*, char* buffer, int size, void* context) {
    return DirectUploadRead(*static_cast<DirectUploadTransfer*>(context), buffer, size);
}

}  // namespace

void DirectScramble(char* data, size_t length, const std::string& key, size_t* keyPos) {
    if (key.empty()) return;
    for (size_t b = 0; b + kDirectScrambleBlock <= length; b += kDirectScrambleBlock) {
        int c = key[*keyPos % key.size()] & 0x7F;
        if (c == 0) c = 1;
        data[b + c] = static_cast<char>(data[b + c] ^ data[b + c - 1]);
        *keyPos = (*keyPos + 1) % key.size();
    }
}

std::string DirectScrambleKey(int length) {
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string key;
    while (static_cast<int>(key.size()) < length) {
        unsigned char bytes[64];
        const ssize_t got = getrandom(bytes, sizeof bytes, 0);
        if (got <= 0) return "";
        for (ssize_t i = 0; i < got && static_cast<int>(key.size()) < length; ++i) {
            // 248 = 4 * 62: no character is likelier than another.
            if (bytes[i] < 248) key += kAlphabet[bytes[i] % 62];
        }
    }
    return key;
}

int DirectUploadRead(DirectUploadTransfer& t, char* buffer, int size) {
    if (t.started && !*t.started) {
        SDK_LOG(7, "stop raw upload by force\n");
        return 0;
    }
    if (!t.file || size <= 0) return 0;
    if (t.stagePos >= t.stage.size()) {
        t.stage.resize(kDirectReadBytes);
        size_t got = 0;
        while (got < t.stage.size()) {
            const size_t n = std::fread(t.stage.data() + got, 1, t.stage.size() - got, t.file);
            if (n == 0) break;
            got += n;
        }
        if (got == 0 && std::ferror(t.file)) return -1;
        t.stage.resize(got);
        t.stagePos = 0;
        if (got == 0) return 0;
        DirectScramble(t.stage.data(), got, t.scrambleKey, &t.keyPos);
    }
    const size_t n = std::min(static_cast<size_t>(size), t.stage.size() - t.stagePos);
    std::memcpy(buffer, t.stage.data() + t.stagePos, n);
    t.stagePos += n;
    t.sent += static_cast<int64_t>(n);
    if (t.paceMs > 0 && t.size > 0) {
        const int64_t expected = t.sent * t.paceMs / t.size;
        const int64_t elapsed = DirectNowMs() - t.startMs;
        const int64_t lead = expected - elapsed;
        if (lead >= 101 && lead <= 4999) Board::Clock::SleepUs(lead * 1000);
    }
    return static_cast<int>(n);
}

CObsOssS3Upload::CObsOssS3Upload(ConfigData& config, BrookStream::IWorkLogManager* workLog)
    : m_config(config), m_workLog(workLog) {
    MsgQueueThread_Init(&m_queue, "DirectStorage");
    SDK_LOG(2, "tracepoint\n");
}

CObsOssS3Upload::~CObsOssS3Upload() {
    SDK_LOG(2, "tracepoint\n");
    // Whoever forgot Stop still gets the threads joined before the members go.
    Stop();
    m_probeRun = false;
    m_restWake.notify_all();
    if (m_probe) {
        cg_thread_join(m_probe);
        cg_thread_destroy(m_probe);
        m_probe = nullptr;
    }
    MsgQueueThread_Uninit(&m_queue);
}

bool CObsOssS3Upload::Start() {
    if (m_started) return true;
    m_started = true;
    m_status = 0;
    MsgQueueThread_Start(&m_queue, QueueMain, this);
    m_probeRun = true;
    if (cg_thread_create(&m_probe, 128 * 1024, ProbeMain, this, "OssUploadDetect") != 0) {
        m_probe = nullptr;
        m_probeRun = false;
        m_started = false;
        MsgQueueThread_Stop(&m_queue);
        return false;
    }
    return true;
}

bool CObsOssS3Upload::Stop() {
    if (!m_started) return true;
    SDK_LOG(2, "Begin_____\n");
    m_probeRun = false;
    m_started = false;
    {
        std::lock_guard<std::mutex> hold(m_restLock);
        m_restWake.notify_all();
    }
    MsgQueueThread_Stop(&m_queue);
    if (m_probe) {
        cg_thread_join(m_probe);
        cg_thread_destroy(m_probe);
        m_probe = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_requests.clear();
    }
    {
        std::lock_guard<std::mutex> hold(m_paramLock);
        m_param.Clear();
        m_currentKey.clear();
    }
    m_status = 0;
    SDK_LOG(2, "End_____\n");
    return true;
}

void CObsOssS3Upload::SetCallback(RawDataCallback callback, void* user) {
    m_user = user;
    m_callback = callback;
}

void CObsOssS3Upload::SetDvrDays(int days) {
    std::lock_guard<std::mutex> hold(m_paramLock);
    m_param.dvrDays = days;
}

bool CObsOssS3Upload::IsUseApp0Valid() {
    std::lock_guard<std::mutex> hold(m_paramLock);
    return !m_param.sessionText.empty() && m_param.target[0].valid;
}

bool CObsOssS3Upload::IsUseApp1Valid() {
    std::lock_guard<std::mutex> hold(m_paramLock);
    return !m_param.sessionText.empty() && m_param.target[1].valid && m_param.dvrDays > 0;
}

DirectStorageParam CObsOssS3Upload::Params() const {
    std::lock_guard<std::mutex> hold(m_paramLock);
    return m_param;
}

void CObsOssS3Upload::SetUploadParam(int type, const char* key, const char* value, int support, const char* caFile) {
    if (type == 2) {
        SDK_LOG(3, "type:2, update auth info\n");
    } else {
        // The cloud's settings and the account's ids stay out of the log;
        // the kept days are no secret.
        const bool plain = type == 3 && key && std::strcmp(key, "dvrDays") == 0;
        SDK_LOG(3, "type:%d,  key:%s,  value:%s  support_httpc:%d\n", type, key ? key : "",
                plain && value ? value : (value ? "(text)" : ""), support);
    }
    const bool allowHttp = Board::ProductSetting("direct_storage_allow_http", "0") == "1";
    std::lock_guard<std::mutex> hold(m_paramLock);
    m_param.caFile = caFile ? caFile : "";
    m_param.Apply(type, key, value, allowHttp);
}

void CObsOssS3Upload::Raise(int code, void* data) {
    RawDataCallback callback = m_callback.load();
    if (callback) callback(code, data, m_user.load());
}

void CObsOssS3Upload::Fail(int code, RawUploadResult* result) { Raise(code, result); }

bool CObsOssS3Upload::OnFile(const RawFileRecord* record, int target) {
    if (!record) return false;
    const int failCode = target == 0   ? static_cast<int>(kRawUploadFailed)
                         : target == 1 ? static_cast<int>(kRawUploadFailedApp1)
                                       : static_cast<int>(kRawUploadRefusedOther);
    RawUploadResult result{};
    std::snprintf(result.rawdatapath, sizeof result.rawdatapath, "%.*s", static_cast<int>(sizeof record->path),
                  record->path);
    if (m_status == -1) {
        SDK_LOG(8, "m_network_status is error\n");
        Fail(failCode, &result);
        return false;
    }
    if (target != 0 && target != 1) {
        Fail(failCode, &result);
        return false;
    }
    int64_t checkTime;
    {
        std::lock_guard<std::mutex> hold(m_paramLock);
        checkTime = m_param.checkTime;
    }
    if (checkTime > 0 && Board::Clock::WallMs() >= checkTime) Raise(kRawUploadCheckSecond, nullptr);
    DirectStorageKeyResult key;
    bool hostsOk;
    {
        std::lock_guard<std::mutex> hold(m_paramLock);
        if (m_param.sessionText.empty()) {
            key.failure = "m_type_1_value is NULL";
        } else {
            int64_t second = Board::Clock::WallUs() / 1000000;
            if (second <= m_lastKeySecond) second = m_lastKeySecond + 1;
            const time_t named = static_cast<time_t>(second);
            struct tm local {};
            localtime_r(&named, &local);
            key = DirectStorageBuildKey(m_param, target, local);
            if (key.ok) m_lastKeySecond = second;
        }
        hostsOk = DirectStorageHostOk(m_param.bucket, false) && DirectStorageHostOk(m_param.endpoint, true);
        if (key.ok && hostsOk) m_currentKey = key.key;
    }
    if (!key.ok || !hostsOk) {
        SDK_LOG(8, "%s\n", key.ok ? "bucket or endpoint refused" : key.failure);
        Fail(failCode, &result);
        return false;
    }
    SDK_LOG(2, "raw path: %s, endtime:%lld\n", result.rawdatapath, static_cast<long long>(record->endtime));
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_requests.push_back({result.rawdatapath, target, record->span, record->endtime, key.key});
    }
    if (MsgQueueThread_SetMsgToQueue(&m_queue, kDirectMsgUpload, 0, 0) != 0) {
        std::lock_guard<std::mutex> hold(m_queueLock);
        if (!m_requests.empty()) m_requests.pop_back();
        return false;
    }
    return true;
}

bool CObsOssS3Upload::Rest(int64_t us, const std::atomic<bool>& flag) {
    std::unique_lock<std::mutex> lock(m_restLock);
    Board::Clock::WaitFor(m_restWake, lock, us, [&] { return !flag.load(); });
    return flag.load();
}

void CObsOssS3Upload::QueueMain(cg_thread*, void* arg) {
    CObsOssS3Upload* self = static_cast<CObsOssS3Upload*>(arg);
    SDK_LOG(2, "Begin_____\n");
    for (;;) {
        MsgQueueMessage message{};
        const cg_result ret = MsgQueueThread_GetMsgFromQueue(&self->m_queue, &message, sizeof message);
        if (static_cast<uint32_t>(ret) == kDirectQueueError) {
            self->Rest(3000000, self->m_started);
            continue;
        }
        if (ret != 0) continue;
        if (message.type == MSG_LOOP_QUIT) break;
        if (message.type != kDirectMsgUpload) continue;
        Request request;
        {
            std::lock_guard<std::mutex> hold(self->m_queueLock);
            if (self->m_requests.empty()) continue;
            request = self->m_requests.front();
            self->m_requests.pop_front();
        }
        RawUploadResult result{};
        const bool ok = self->Upload(request, 2, &result);
        if (ok) self->m_lastUploadTime = request.endtime;
        const int code = request.target == 0 ? (ok ? static_cast<int>(kRawUploadDone) : kRawUploadFailed)
                                             : (ok ? static_cast<int>(kRawUploadDoneApp1) : kRawUploadFailedApp1);
        self->Raise(code, &result);
    }
    SDK_LOG(2, "End_____\n");
}

bool CObsOssS3Upload::Upload(const Request& request, int attempts, RawUploadResult* result) {
    std::lock_guard<std::mutex> turn(m_uploadLock);
    *result = RawUploadResult{};
    DirectCopy(result->rawdatapath, sizeof result->rawdatapath, request.path);
    int64_t size = 0;
    {
        FILE* f = std::fopen(Board::Path(request.path).c_str(), "rb");
        if (!f) {
            SDK_LOG(8, "fopen fail\n");
            return false;
        }
        std::fseek(f, 0, SEEK_END);
        size = std::max<long>(0, std::ftell(f));
        std::fclose(f);
    }
    int rate = 0;
    m_config.GetConfig(kCfgDirectSpeed, &rate);
    int64_t pace = 0;
    if (rate >= 1) {
        pace = request.span <= 19999 ? request.span / 2 : 10000;
        if (size > 0) pace = std::min<int64_t>(pace, size / (static_cast<int64_t>(rate) * 1024) * 1000);
    }
    const int64_t start = DirectNowMs();
    bool ok = false;
    std::string usedKey, usedType;
    int tried = 0;
    while (tried < attempts && m_started) {
        ++tried;
        DirectStorageParam snapshot;
        {
            std::lock_guard<std::mutex> hold(m_paramLock);
            snapshot = m_param;
        }
        DirectUploadTransfer transfer;
        transfer.file = std::fopen(Board::Path(request.path).c_str(), "rb");
        transfer.size = size;
        transfer.paceMs = request.target == 0 ? pace : 0;
        transfer.startMs = start;
        transfer.started = request.target == 0 ? &m_started : nullptr;
        const DirectStorageTarget& target = snapshot.target[request.target == 1 ? 1 : 0];
        if (!target.encodeType.empty() && target.encodeType != "NIL" && target.keyLength > 0) {
            transfer.scrambleKey = DirectScrambleKey(target.keyLength);
            usedType = target.encodeType;
        } else {
            usedType = "NIL";
        }
        usedKey = transfer.scrambleKey;
        const int r = transfer.file ? Put(request, transfer, snapshot) : -1;
        if (transfer.file) std::fclose(transfer.file);
        Crypto::Core::SecureZero(&transfer.sign.sk[0], transfer.sign.sk.size());
        if (r == 0) {
            ok = true;
            break;
        }
        SDK_LOG(8, "PutHttpClientData iret:%d\n", r);
        Raise(kRawUploadCheckSecond, nullptr);
        Raise(kRawUploadCheckFirst, nullptr);
        if (m_workLog && !snapshot.tag.empty()) {
            m_workLog->WriteWorkLog(BrookStream::kWorkLogLevelSession, "srel", snapshot.tag.c_str(),
                                    "step,%d|code,%d", 1, r);
        }
        if (tried < attempts && m_started) {
            Rest(1000000, m_started);
            SDK_LOG(7, "upload file failed. try again...\n");
        }
    }
    const int64_t cost = DirectNowMs() - start;
    DirectCopy(result->cost, sizeof result->cost, std::to_string(cost));
    if (!ok) {
        m_status = -1;
        return false;
    }
    m_status = 0;
    int days;
    {
        std::lock_guard<std::mutex> hold(m_paramLock);
        days = m_param.dvrDays;
    }
    std::snprintf(result->dvrDays, sizeof result->dvrDays, "%d", days);
    DirectCopy(result->objectKey, sizeof result->objectKey, request.key);
    DirectCopy(result->encodeType, sizeof result->encodeType, usedType);
    DirectCopy(result->key, sizeof result->key, usedKey);
    SDK_LOG(3, "[%s]:upload success, rawdatapath: %s, upload cost:%s, rawspan:%d, rawsize:%d, expectcost:%d\n",
            request.target == 1 ? "app1" : "app0", result->rawdatapath, result->cost, static_cast<int>(request.span),
            static_cast<int>(size), static_cast<int>(pace));
    return true;
}

int CObsOssS3Upload::Put(const Request& request, DirectUploadTransfer& transfer, const DirectStorageParam& p) {
    const std::string url = p.scheme + p.bucket + "." + p.endpoint + "/" + request.key;
    char safe[512];
    httpc_url_for_log(url.c_str(), safe, sizeof safe);
    SDK_LOG(2, "upload url:%s\n", safe);
    transfer.signer = p.SignerOf(request.target);
    transfer.sign.ak = p.ak;
    transfer.sign.sk = p.sk;
    transfer.sign.token = p.token;
    transfer.sign.bucket = p.bucket;
    transfer.sign.endpoint = p.endpoint;
    transfer.sign.objectKey = request.key;
    transfer.sign.region = p.region;
    transfer.sign.tag = p.tag;
    transfer.sign.tokenHeader = p.tokenHeader;
    transfer.sign.contentLength = transfer.size;
    // After a run of IPv4 connections this request asks for IPv4 first; the
    // camera's own preference is put back afterwards, whatever it was.
    const bool preferIpv4 = m_ipv4Count >= kDirectIpv4Turns && httpc_get_ipv6_first() != 0;
    if (preferIpv4) httpc_set_ipv6_first(0);
    uint8_t ipv6 = 0;
    const int r = http_inf_put(url.c_str(), p.caFile.empty() ? nullptr : p.caFile.c_str(), DirectCheckStatus,
                               DirectWriteHeaders, &transfer, DirectProduce, &transfer, &ipv6);
    if (preferIpv4) httpc_set_ipv6_first(1);
    if (ipv6) {
        m_ipv4Count = 0;
    } else {
        ++m_ipv4Count;
    }
    return r;
}

std::string CObsOssS3Upload::ProbeFile() {
    const std::string registered = m_config.GetDirectCheckFile();
    if (!registered.empty()) return registered;
    // Never a system file: a file of our own, of zeros.
    const char zeros[kDirectProbeBytes] = {};
    Board::ReplaceFile(kDirectProbeFile, zeros, sizeof zeros, 0644);
    return kDirectProbeFile;
}

void CObsOssS3Upload::Probe() {
    std::string key;
    {
        std::lock_guard<std::mutex> hold(m_paramLock);
        key = m_currentKey;
    }
    if (key.empty()) {
        SDK_LOG(8, "UploadFileByHttpc err\n");
        return;
    }
    Request request{ProbeFile(), 0, 0, 0, key};
    RawUploadResult result{};
    if (!Upload(request, 1, &result)) {
        SDK_LOG(8, "UploadFileByHttpc err\n");
        return;
    }
    int64_t checkTime;
    {
        std::lock_guard<std::mutex> hold(m_paramLock);
        checkTime = m_param.checkTime;
    }
    if (checkTime > 0 && Board::Clock::WallMs() >= checkTime) Raise(kRawUploadCheckSecond, nullptr);
}

void CObsOssS3Upload::ProbeMain(cg_thread*, void* arg) {
    CObsOssS3Upload* self = static_cast<CObsOssS3Upload*>(arg);
    SDK_LOG(2, "Begin_____ %s\n", self->m_config.GetDirectCheckFile().c_str());
    for (;;) {
        // Steps counted from the period's start: a late look never stretches it.
        const int64_t start = Board::Clock::MonotonicUs();
        for (int step = 1; step <= kProbeSteps; ++step) {
            const int64_t left = start + int64_t{step} * kProbeStepMs * 1000 - Board::Clock::MonotonicUs();
            if (!self->m_probeRun || !self->Rest(left > 0 ? left : 0, self->m_probeRun)) {
                SDK_LOG(2, "End_____\n");
                return;
            }
        }
        if (self->m_status == -1 && self->IsUseApp0Valid()) self->Probe();
    }
}
