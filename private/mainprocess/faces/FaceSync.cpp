#include "private/mainprocess/faces/FaceSync.h"

#include <json-c/json.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/crypto_wrappers.h"
#include "bases/common/json_c_util.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/basics/HttpDownload.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/http/WebInterface.h"
#include "sdk/api/cc_face_records.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int kFaceOpVideo = 46;
constexpr int kFaceStatusFailed = 1;
constexpr int kFaceStatusRegistered = 2;
constexpr size_t kFaceThreadStack = 131072;
constexpr int64_t kFaceIdlePollUs = 1000000;
constexpr int kFaceEventTextMax = 1023;

// Copies a text cut to the field's width, always terminated.
template <size_t N>
void FaceCopy(char (&to)[N], const char* from) {
    std::snprintf(to, N, "%s", from ? from : "");
}

// A member's text, or null when absent or not a text.
const char* FaceMember(json_object* object, const char* name) {
    json_object* member = nullptr;
    if (!object || !json_object_object_get_ex(object, name, &member) || !json_object_is_type(member, json_type_string))
        return nullptr;
    return json_object_get_string(member);
}

json_object* FaceArray(json_object* object, const char* name) {
    json_object* member = nullptr;
    if (!object || !json_object_object_get_ex(object, name, &member)) return nullptr;
    return member;
}

std::string FaceUrlForLog(const char* url) {
    char safe[512] = {};
    httpc_url_for_log(url, safe, sizeof safe);
    return safe;
}

std::string FaceMd5Hex(const std::string& bytes) {
    Crypto::Md5Context ctx;
    uint8_t digest[16] = {};
    Crypto::Md5_Init(&ctx);
    Crypto::Md5_Update(&ctx, bytes.data(), bytes.size());
    Crypto::Md5_Final(digest, &ctx);
    char hex[33] = {};
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// face.cfg read in one piece; "" when it is empty or absent, false when it
// cannot be read.
bool FaceReadText(const CFaceSync::Links& links, std::string* text) {
    std::vector<char> buffer(kFaceFileMax + 1, '\0');
    const int got = links.readFile ? links.readFile(buffer.data(), kFaceFileMax) : -1;
    if (got < 0) return false;
    text->assign(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(got)));
    return true;
}

// The "facecfg" array of a parsed face.cfg, logged as the local list and
// the removal log it.
json_object* FaceCfgArray(json_object* root) {
    json_object* array = FaceArray(root, "facecfg");
    if (!array) {
        SDK_LOG(8, "parse facecfg array error\n");
        return nullptr;
    }
    if (!json_object_is_type(array, json_type_array)) {
        SDK_LOG(8, "facecfg is not array\n");
        return nullptr;
    }
    const int size = static_cast<int>(json_object_array_length(array));
    if (size <= 0) {
        SDK_LOG(8, "facecfg array size [%d] error\n", size);
        return nullptr;
    }
    return array;
}

// face.cfg as a tree: null (logged) when empty, unreadable or unparsable.
json_object* FaceReadCfg(const CFaceSync::Links& links) {
    std::string text;
    if (!FaceReadText(links, &text) || text.empty()) {
        SDK_LOG(8, "read facecfg len=0\n");
        return nullptr;
    }
    json_object* root = Json_ParseBounded(text.c_str());
    if (!root || !json_object_is_type(root, json_type_object)) {
        SDK_LOG(8, "parse facecfg error\n");
        json_object_put(root);
        return nullptr;
    }
    return root;
}

bool FaceSame(const FaceRecord& a, const FaceRecord& b) {
    return a.action == b.action && std::strcmp(a.featureId, b.featureId) == 0 &&
           std::strcmp(a.personId, b.personId) == 0;
}

bool FaceListHas(const FaceRecord* list, int count, const char* featureId) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(list[i].featureId, featureId) == 0) return true;
    return false;
}

}  // namespace

CFaceSync::CFaceSync(Links links) : m_links(std::move(links)) {}

CFaceSync::~CFaceSync() { Stop(); }

bool CFaceSync::Enqueue(const FaceRecord& face) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_queueMade || m_stopping) return false;
    for (const FaceRecord& queued : m_queue)
        if (FaceSame(queued, face)) return true;  // already on its way
    if (static_cast<int>(m_queue.size()) >= kFaceQueueMax) {
        SDK_LOG(7, "face queue full, [%s] dropped\n", face.featureId);
        return false;
    }
    m_queue.push_back(face);
    m_wake.notify_one();
    return true;
}

std::deque<FaceRecord> CFaceSync::Pending() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_queue;
}

bool CFaceSync::StartWorker() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_queueMade = true;
    m_stopping = false;
    if (m_thread || !m_links.startWorker) return true;
    if (cg_thread_create(&m_thread, kFaceThreadStack, WorkerMain, this, "FACE_THREAD") != CG_OK || !m_thread) {
        m_thread = nullptr;
        SDK_LOG(8, "failed to create Face recog thread.\n");
        return false;
    }
    return true;
}

void CFaceSync::WorkerMain(cg_thread*, void* arg) { static_cast<CFaceSync*>(arg)->WorkerLoop(); }

void CFaceSync::WorkerLoop() {
    SDK_LOG(3, "BEGIN_ THREAD\n");
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_queue.empty()) {
            Board::Clock::WaitFor(m_wake, lock, kFaceIdlePollUs, [this] { return m_stopping || !m_queue.empty(); });
            continue;
        }
        const FaceRecord face = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        Work(face);
        lock.lock();
    }
}

void CFaceSync::Work(const FaceRecord& face) {
    if (face.action == 1) {
        Regist(face);
    } else {
        UnRegist(face);
    }
}

int CFaceSync::RunPending() {
    int taken = 0;
    for (;;) {
        FaceRecord face{};
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_queue.empty()) return taken;
            face = m_queue.front();
            m_queue.pop_front();
        }
        Work(face);
        ++taken;
    }
}

void CFaceSync::Stop() {
    cg_thread* thread = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stopping = true;
        thread = m_thread;
        m_thread = nullptr;
        m_queue.clear();
        m_queueMade = false;
        m_wake.notify_all();
    }
    if (thread) {
        cg_thread_join(thread);
        cg_thread_destroy(thread);
    }
}

int CFaceSync::LocalList(FaceRecord* list, int* count) {
    SDK_LOG(3, "BEGIN_ read local cfg\n");
    int res = 0;
    int taken = 0;
    json_object* root = list && count ? FaceReadCfg(m_links) : nullptr;
    json_object* array = root ? FaceCfgArray(root) : nullptr;
    if (array) {
        const int size = static_cast<int>(json_object_array_length(array));
        for (int i = 0; i < size && taken < kFaceListMax; ++i) {
            json_object* entry = json_object_array_get_idx(array, static_cast<size_t>(i));
            const char* person = FaceMember(entry, "personid");
            const char* feature = FaceMember(entry, "featureid");
            const char* md5 = FaceMember(entry, "md5sum");
            if (!person || !feature || !md5) continue;
            FaceRecord& face = list[taken++];
            std::memset(&face, 0, sizeof face);
            FaceCopy(face.personId, person);
            FaceCopy(face.featureId, feature);
            FaceCopy(face.md5, md5);
        }
        *count = taken;
        res = 1;
    }
    json_object_put(root);
    SDK_LOG(3, "END_ res [%d]\n", res);
    return res;
}

int CFaceSync::ServerList(FaceRecord* list, int* count) {
    if (!list || !count || *count < 0 || *count > kFaceListMax) return 0;
    std::string data;
    if (!m_links.fetchList || m_links.fetchList(&data) != 0) {
        SDK_LOG(8, "get face list from server error\n");
        return 0;
    }
    json_object* root = Json_ParseBounded(data.c_str());
    if (!root || !json_object_is_type(root, json_type_object)) {
        SDK_LOG(8, "json root error\n");
        json_object_put(root);
        return 0;
    }
    int res = 0;
    json_object* persons = FaceArray(root, "personInfo");
    if (!persons) {
        SDK_LOG(8, "json obj error\n");
    } else if (!json_object_is_type(persons, json_type_array)) {
        SDK_LOG(8, "personInfo is not array\n");
    } else {
        res = 1;
        const int size = static_cast<int>(json_object_array_length(persons));
        for (int i = 0; i < size && *count < kFaceListMax; ++i) {
            json_object* person = json_object_array_get_idx(persons, static_cast<size_t>(i));
            json_object* pics = FaceArray(person, "pics");
            const char* personId = FaceMember(person, "personId");
            if (!pics || !json_object_is_type(pics, json_type_array)) {
                SDK_LOG(2, personId ? "no pics for [%d]\n" : "no pics and personId for [%d]\n", i);
                continue;
            }
            if (!personId) {
                SDK_LOG(2, "no pics and personId for [%d]\n", i);
                continue;
            }
            const int picCount = static_cast<int>(json_object_array_length(pics));
            for (int j = 0; j < picCount && *count < kFaceListMax; ++j) {
                json_object* pic = json_object_array_get_idx(pics, static_cast<size_t>(j));
                const char* feature = FaceMember(pic, "featureId");
                const char* url = FaceMember(pic, "imageUrl");
                const char* md5 = FaceMember(pic, "md5sum");
                if (!feature || !url || !md5) {
                    SDK_LOG(2, "no (jurl,md5sum featureId) for [%d]\n", j);
                    continue;
                }
                FaceRecord& face = list[(*count)++];
                std::memset(&face, 0, sizeof face);
                FaceCopy(face.personId, personId);
                FaceCopy(face.featureId, feature);
                FaceCopy(face.url, url);
                FaceCopy(face.md5, md5);
            }
        }
    }
    json_object_put(root);
    return res;
}

int CFaceSync::Sync() {
    SDK_LOG(3, "BEGIN_ handle face sync\n");
    if (!StartWorker()) return -1;
    std::vector<FaceRecord> local(kFaceListMax);
    std::vector<FaceRecord> server(kFaceListMax);
    int localCount = 0;
    int serverCount = 0;
    if (!LocalList(local.data(), &localCount)) localCount = 0;  // no file yet: nothing registered
    // Without the cloud's answer nothing is known to be gone: an unknown
    // list must not remove every local face.
    if (!ServerList(server.data(), &serverCount)) {
        SDK_LOG(8, "no face list from the server, nothing to sync\n");
        return 0;
    }
    SDK_LOG(3, "get local facelist count[%d],get server facelist count[%d]\n", localCount, serverCount);
    for (int i = 0; i < localCount; ++i) {
        if (FaceListHas(server.data(), serverCount, local[i].featureId)) continue;
        SDK_LOG(3, "delete personid [%s]\n", local[i].personId);
        FaceRecord face = local[i];
        face.action = 0;
        Enqueue(face);
    }
    for (int i = 0; i < serverCount; ++i) {
        if (FaceListHas(local.data(), localCount, server[i].featureId)) continue;
        SDK_LOG(3, "add personid [%s]\n", server[i].personId);
        FaceRecord face = server[i];
        face.action = 1;
        Enqueue(face);
    }
    return 0;
}

int CFaceSync::Message(const char* text) {
    json_object* root = Json_ParseBounded(text);
    if (!root || !json_object_is_type(root, json_type_object)) {
        SDK_LOG(8, "json root error\n");
        json_object_put(root);
        return 0;
    }
    const char* action = FaceMember(root, "action");
    json_object* persons = FaceArray(root, "personInfo");
    if (!action || !persons) {
        SDK_LOG(8, "json obj error\n");
        json_object_put(root);
        return 0;
    }
    if (!json_object_is_type(persons, json_type_array)) {
        SDK_LOG(8, "personInfo is not array\n");
        json_object_put(root);
        return 0;
    }
    const int size = static_cast<int>(json_object_array_length(persons));
    for (int i = 0, queued = 0; i < size && queued < kFaceListMax; ++i) {
        json_object* entry = json_object_array_get_idx(persons, static_cast<size_t>(i));
        const char* person = FaceMember(entry, "personId");
        const char* feature = FaceMember(entry, "featureId");
        if (!person || !feature) {
            SDK_LOG(7, "json array obj error,no person feature id\n");
            continue;
        }
        FaceRecord face{};
        FaceCopy(face.personId, person);
        FaceCopy(face.featureId, feature);
        if (std::strcmp(action, "add") == 0) {
            const char* url = FaceMember(entry, "imageUrl");
            const char* md5 = FaceMember(entry, "md5sum");
            if (!url || !md5) {
                SDK_LOG(7, "json array obj error,no url\n");
                continue;
            }
            FaceCopy(face.url, url);
            FaceCopy(face.md5, md5);
            face.action = 1;
        } else if (std::strcmp(action, "del") == 0) {
            face.action = 0;
        } else {
            SDK_LOG(7, "action[%s] error\n", action);
            continue;
        }
        SDK_LOG(3, "%s,%s will be %s,url[%s],md5sum[%s]\n", face.personId, face.featureId,
                face.action == 1 ? "add" : "remove", FaceUrlForLog(face.url).c_str(), face.md5);
        Enqueue(face);
        ++queued;
    }
    json_object_put(root);
    return 1;
}

bool CFaceSync::WriteFaces(json_object* root) {
    const char* text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_SPACED);
    if (!text || !m_links.writeFile) return false;
    const int length = static_cast<int>(std::strlen(text));
    return m_links.writeFile(text, length) == length;
}

bool CFaceSync::Regist(const FaceRecord& face) {
    SDK_LOG(3, "BEGIN_ regist [%s]\n", face.featureId);
    bool res = false;
    std::string text;
    json_object* root = nullptr;
    if (!FaceReadText(m_links, &text)) {
        SDK_LOG(8, "read facecfg error\n");
    } else if (text.empty()) {
        root = json_object_new_object();
    } else {
        root = Json_ParseBounded(text.c_str());
        if (!root || !json_object_is_type(root, json_type_object)) {
            SDK_LOG(8, "local cfg json parse error\n");
            json_object_put(root);
            root = nullptr;
        }
    }
    json_object* array = root ? FaceArray(root, "facecfg") : nullptr;
    if (root && !array) {
        array = json_object_new_array();
        json_object_object_add(root, "facecfg", array);
    }
    if (array && !json_object_is_type(array, json_type_array)) {
        SDK_LOG(8, "facecfg is not array\n");
        array = nullptr;
    }
    std::string picture;
    if (!array) {
        // face.cfg cannot take the face: the product is not asked either
    } else if (!m_links.download || !m_links.download(face.url, &picture)) {
        SDK_LOG(8, "url[%s] download error\n", FaceUrlForLog(face.url).c_str());
    } else if (strcasecmp(FaceMd5Hex(picture).c_str(), face.md5) != 0) {
        // A picture other than the one the cloud named is never registered.
        SDK_LOG(8, "check md5sum error\n");
        if (m_links.report) m_links.report(face.personId, kFaceStatusFailed);
    } else {
        cc_face_op_entry entry{&face, picture.data(), static_cast<int32_t>(picture.size())};
        cc_face_op op{&entry, 1, 1};
        const int ret = m_links.product ? m_links.product(&op) : -1;
        SDK_LOG(3, "regist callback ret [%d]\n", ret);
        if (ret != 0) {
            if (m_links.report) m_links.report(face.personId, kFaceStatusFailed);
        } else if (m_links.report && m_links.report(face.personId, kFaceStatusRegistered) == 0) {
            json_object* kept = json_object_new_object();
            json_object_object_add(kept, "personid", json_object_new_string(face.personId));
            json_object_object_add(kept, "featureid", json_object_new_string(face.featureId));
            json_object_object_add(kept, "md5sum", json_object_new_string(face.md5));
            json_object_array_add(array, kept);
            res = WriteFaces(root);
        }
    }
    json_object_put(root);
    SDK_LOG(3, "END_ res [%d]\n", res ? 1 : 0);
    return res;
}

bool CFaceSync::UnRegist(const FaceRecord& face) {
    SDK_LOG(3, "BEGIN_ unregist [%s]\n", face.featureId);
    bool res = false;
    json_object* root = FaceReadCfg(m_links);
    json_object* array = root ? FaceCfgArray(root) : nullptr;
    json_object* kept = array ? json_object_new_array() : nullptr;
    if (array && !kept) SDK_LOG(8, "new write facecfg error\n");
    if (kept) {
        const int size = static_cast<int>(json_object_array_length(array));
        for (int i = 0; i < size; ++i) {
            json_object* entry = json_object_array_get_idx(array, static_cast<size_t>(i));
            const char* person = FaceMember(entry, "personid");
            const char* feature = FaceMember(entry, "featureid");
            SDK_LOG(3, "need delete facecfg personid[%s],featureid[%s],cfg personid[%s],featureid[%s]\n",
                    face.personId, face.featureId, person ? person : "", feature ? feature : "");
            if (person && feature && std::strcmp(person, face.personId) == 0 &&
                std::strcmp(feature, face.featureId) == 0) {
                cc_face_op_entry removed{face.featureId, nullptr, 0};
                cc_face_op op{&removed, 1, 0};
                if (m_links.product) m_links.product(&op);
                continue;
            }
            json_object_array_add(kept, json_object_get(entry));
        }
        json_object_object_add(root, "facecfg", kept);
        res = WriteFaces(root);
    }
    json_object_put(root);
    SDK_LOG(3, "END_ res [%d]\n", res ? 1 : 0);
    return res;
}

int CFaceSync::EventText(const char* featureId, char* out, int size, int score) {
    if (!out || size <= 0) return 0;
    out[0] = '\0';
    std::vector<FaceRecord> local(kFaceListMax);
    int count = 0;
    if (!LocalList(local.data(), &count)) count = 0;
    const char* personId = "";
    for (int i = 0; featureId && i < count; ++i)
        if (std::strcmp(local[i].featureId, featureId) == 0) personId = local[i].personId;
    json_object* root = json_object_new_object();
    if (!root) return 0;
    json_object_object_add(root, "featureId", json_object_new_string(featureId ? featureId : ""));
    json_object_object_add(root, "recognitionType", json_object_new_string(personId[0] ? "oldPerson" : "newPerson"));
    json_object_object_add(root, "personId", json_object_new_string(personId));
    json_object_object_add(root, "score", json_object_new_int(score));
    json_object_object_add(root, "detectTime", json_object_new_int64(Board::Clock::WallMs()));
    const char* text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_SPACED);
    int res = 0;
    if (text) {
        const size_t limit = std::min(static_cast<size_t>(size - 1), static_cast<size_t>(kFaceEventTextMax));
        std::snprintf(out, limit + 1, "%s", text);
        res = 1;
    }
    json_object_put(root);
    return res;
}

// --- the product's one ---------------------------------------------------------

namespace {

struct FaceAccount {
    char host[256] = {};
    char key[128] = {};
    char secret[128] = {};
    char token[256] = {};
    ~FaceAccount() { std::memset(secret, 0, sizeof secret); }
};

void FaceLoadAccount(FaceAccount* account) {
    info_get_web_address(account->host, sizeof account->host);
    info_get_default_product_key(account->key, sizeof account->key);
    info_get_default_product_secret(account->secret, sizeof account->secret);
    if (core_settings().getParamText(CONFIG_CLOUDTOKEN, account->token, sizeof account->token) != 0)
        account->token[0] = '\0';
}

}  // namespace

CFaceSync::Links CFaceSync::ProductLinks() {
    CFaceSync::Links links;
    links.fetchList = [](std::string* data) {
        FaceAccount account;
        FaceLoadAccount(&account);
        // Twenty faces with their longest URLs fit well within this.
        std::vector<char> list(65536, '\0');
        const int ret = GetFaceListByDns(account.host, account.key, account.secret, account.token,
                                         info_get_device_id(), list.data(), list.size());
        if (ret == 0) data->assign(list.data());
        return ret;
    };
    links.report = [](const char* personId, int status) {
        FaceAccount account;
        FaceLoadAccount(&account);
        return ReportFaceRegStatusByDns(account.host, account.key, account.secret, account.token,
                                        info_get_device_id(), personId, status);
    };
    links.download = [](const char* url, std::string* body) {
        char* buffer = nullptr;
        uint32_t length = 0;
        if (HttpDownloadFile(url, &buffer, &length) != 0 || !buffer) return false;
        body->assign(buffer, length);
        cg_free(buffer);
        return true;
    };
    links.readFile = [](char* buffer, int length) { return ConfigFileGetOps()->ReadFaceFile(buffer, length); };
    links.writeFile = [](const char* text, int length) { return ConfigFileGetOps()->WriteFaceFile(text, length); };
    links.product = [](void* record) { return device_video_call(kFaceOpVideo, record); };
    return links;
}

int FaceRecognitionEventText(const char* featureId, char* out, int size, int score) {
    return CFaceSync(CFaceSync::ProductLinks()).EventText(featureId, out, size, score);
}
