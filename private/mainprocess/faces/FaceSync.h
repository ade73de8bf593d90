// The registered faces kept in step with the cloud's face list. The device
// keeps what it registered with the product's recogniser in face.cfg
// ({"facecfg": [{"personid", "featureid", "md5sum"}]}); a synchronisation
// compares it with the cloud's list and queues additions and removals,
// server messages queue changes directly, and the worker "FACE_THREAD"
// downloads, registers or removes each face through video operation 46,
// reports the outcome to the cloud and rewrites face.cfg. Only the worker
// writes face.cfg. The Core owns the product's one and hands it to the
// run; the flat face over it (handle_face_message, Core.h) works on the
// living Core's.
//
// Lock order: CFaceSync::m_mutex is taken alone (never while a collaborator
// runs).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

struct cg_thread;

// One face: a queued change or an entry of a face list. Texts are
// terminated within their widths.
struct FaceRecord {
    char personId[64];
    char featureId[64];
    char url[512];
    char md5[64];
    int32_t action;  // 1 add, 0 delete
};
static_assert(sizeof(FaceRecord) == 708, "the 708-byte face record");

// Both face lists hold this many faces (the local one fits the file's read).
constexpr int kFaceListMax = 20;
// face.cfg is read in one piece of at most this many bytes.
constexpr int kFaceFileMax = 10240;
// Pending changes: a full list removed and another added.
constexpr int kFaceQueueMax = 2 * kFaceListMax;

class CFaceSync {
public:
    struct Links {
        // The cloud's face list (the answer's "data" as JSON text): 0 when
        // the service answered with its success code, anything else when it
        // did not answer or refused.
        std::function<int(std::string* data)> fetchList;
        // The registration status of a person (1 failed, 2 registered): 0
        // when the cloud took it.
        std::function<int(const char* personId, int status)> report;
        // The picture at url: true with its bytes.
        std::function<bool(const char* url, std::string* body)> download;
        // face.cfg: bytes read (0 when absent, -1 when unreadable) / bytes
        // written (-1 on failure; the file is replaced whole).
        std::function<int(char* buffer, int length)> readFile;
        std::function<int(const char* text, int length)> writeFile;
        // Video operation 46 with its face-operation record: the product's
        // result (-1 without a product).
        std::function<int(void* record)> product;
        // False: Sync makes the queue without the worker; RunPending then
        // works the queue on the caller's thread.
        bool startWorker = true;
    };

    // The product's: the web interface's face list and status reports, the
    // HTTP client's downloads, the parameter store's face.cfg and the
    // product table's video operation 46.
    static Links ProductLinks();

    explicit CFaceSync(Links links);
    ~CFaceSync();
    CFaceSync(const CFaceSync&) = delete;
    CFaceSync& operator=(const CFaceSync&) = delete;

    // Makes the queue and the worker when missing, compares both lists and
    // queues the differences (nothing when the cloud's list is unknown): 0,
    // or -1 when the worker cannot be made.
    int Sync();
    // Queues the changes of a server face message: 1 when it was usable.
    int Message(const char* text);
    // The faces of face.cfg: 1 with the count, 0 on any failure.
    int LocalList(FaceRecord* list, int* count);
    // The cloud's faces appended after *count entries: 1 when the cloud
    // answered (an empty list too), 0 otherwise.
    int ServerList(FaceRecord* list, int* count);
    // One queued change as the worker makes it: true when done.
    bool Regist(const FaceRecord& face);
    bool UnRegist(const FaceRecord& face);
    // The recognition text of a feature id (spaced JSON, at most size - 1
    // characters): 1, or 0 when it could not be made (out is then empty).
    int EventText(const char* featureId, char* out, int size, int score);
    // Ends and joins the worker and drops what is still queued (the core's
    // stop, once no synchronisation or message can come any more).
    void Stop();

    // Pending changes, oldest first (what the worker has not taken).
    std::deque<FaceRecord> Pending();
    // Works every pending change on the caller's thread: how many were taken.
    int RunPending();

private:
    bool Enqueue(const FaceRecord& face);
    bool StartWorker();
    static void WorkerMain(cg_thread* self, void* arg);
    void WorkerLoop();
    void Work(const FaceRecord& face);
    bool WriteFaces(struct json_object* root);

    Links m_links;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_queueMade = false;  // the first synchronisation makes the queue
    bool m_stopping = false;
    std::deque<FaceRecord> m_queue;
    cg_thread* m_thread = nullptr;
};

// The recognition text of a feature id (JSON, at most size - 1 characters
// and the terminator) over the product's face.cfg: 1, or 0 when it could
// not be made (out is then empty). It reads the file only, as the worker
// keeps it whole.
int FaceRecognitionEventText(const char* featureId, char* out, int size, int score);
