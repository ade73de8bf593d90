// The partner event reporter of one cloud session stream: events (motion,
// people, vehicles, faces and the other AI events) wait in a short list with
// their trigger picture; the reporter's thread "COM_THD_EVT" puts each
// picture into object storage through a presigned URL and posts the event
// as signed JSON to the event service the cloud authorised for the device.
// Partner face results wait in their own queue and go out at a set pace.
//
// Results: 0 accepted (or dropped without error), -1 refused, as the
// session tests them; the send functions return the codes named below.
//
// Lock order: m_lock only (the stop mutex is never held with it). The
// thread holds m_lock to copy the authorisation and to take records; never
// during a transfer. URL cache, last pictures and signing texts belong to
// the thread (or to the caller of RunPass when no thread runs).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cloudstream/events/ThirdFaceData.h"
#include "cloudstream/include/brook_stream.h"

class ConfigData;
struct cg_thread;
struct HttpcSession;

// The authorisation the cloud hands over for the event service.
struct ThirdEventAuthInfo {
    std::string authHost;
    std::string authToken;
    int32_t expireIn = 0;
    std::string eventUpload;
    std::string authInfo;
};

// One event waiting to be sent.
struct ThirdEventRecord {
    int32_t type = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    std::vector<uint8_t> picture;  // JPEG, or its base64 text after the fallback
    bool pictureIsBase64 = false;
    int32_t mode = 0;
    std::string bid;
    bool hasExtension = false;
    std::string extension;
    int32_t width = 0;
    int32_t height = 0;
};

class CommonThirdEvent {
   public:
    enum { kThirdTypes = 73, kNotReported = 73, kMaxPending = 30, kMaxPicture = 1048576 };
    enum { kUrlBatch = 5, kResponseSize = 1024 };
    // sendCommonThirdEventPicByHttpc's results.
    enum { kPostOk = 0, kPostUnauthorised = 250, kPostFailed = 255, kPostNoToken = -1 };
    // GetPresingedUrl after a 401 answer.
    enum { kPresignUnauthorised = -6 };

    struct UrlEntry {
        std::string tempUrl;
        std::string objectKey;
        int64_t expiration = 0;
    };
    struct LastPicture {
        int32_t width = 0;
        int32_t height = 0;
        int64_t picTime = 0;
        std::string objectKey;
    };

    explicit CommonThirdEvent(ConfigData& config);
    ~CommonThirdEvent();
    CommonThirdEvent(const CommonThirdEvent&) = delete;
    CommonThirdEvent& operator=(const CommonThirdEvent&) = delete;

    // Starts the thread; 0, or -1 when it could not be made. A second call
    // while it runs does nothing.
    int Start();
    // Stops and joins the thread; pending records stay.
    void Stop();
    void SetReportInterval(int seconds);

    int OnCommonThirdEvent(int localType, int start, int64_t timeMs, const ThirdEventPicInfo* picture,
                           int fromAi);
    void CheckStopCommonThirdEvent(int localType, int64_t endTimeMs);
    int OnThirdFaceEvent(const ThirdFaceInfo* info, int64_t timeMs);
    int ResetThirdFaceData();
    void SetThirdFaceMaxDataNum(int count);
    void SetThirdFaceUploadInterval(int ms);
    void SetThirdFaceUploadMode(int mode);

    // Authorisation.
    bool UpdateAuth(const char* answer);
    bool NeedAuth();
    bool NeedRefreshAuth();
    void ClearAuth();
    void ResetCanAuth();
    void CheckEventSupport(bool support, const std::string& eventList);
    bool IsSupported(int thirdType);

    // Signing (thread side).
    void MakeSign(const char* bid, const char* path, const std::string& body);
    const std::string& AcceptSign() const { return m_acceptSign; }
    const std::string& AcceptTime() const { return m_acceptTime; }
    const std::string& SignBid() const { return m_signBid; }
    static int AddCommonThirdEventPicCustomHeaderCB(HttpcSession* session, void* reporter);
    void FillSignedHeaders(std::map<std::string, std::string>* headers);

    // One pass of the thread's loop: copies the authorisation (clearing it
    // at expiry) and sends faces and pending events with it.
    void RunPass();
    int CheckSendPulseEventPic(const ThirdEventAuthInfo& auth);
    int ParsePresignedUrls(const std::vector<std::string>& keys, const std::string& answer);
    void ClearExpiredUrl();
    int sendCommonThirdEventPicByHttpc(const ThirdEventRecord& record, const ThirdEventAuthInfo& auth,
                                       const std::string& objectKey);
    int SendThirdFaceEventData(ThirdFaceRecord* face, int mode, const ThirdEventAuthInfo& auth);
    // The "code" of a service answer; -1 when the text is no JSON object.
    static int ServiceAnswerCode(const char* text, size_t length);
    // The event JSON as posted (compact, names in byte order).
    std::string BuildEventBody(const ThirdEventRecord& record, const std::string& objectKey);

    // Views for the session and tests.
    int PendingCount();
    std::vector<ThirdEventRecord> PendingCopy();
    size_t UrlCacheSize() const { return m_urlCache.size(); }
    const std::deque<UrlEntry>& UrlCache() const { return m_urlCache; }
    bool TokenValid() const { return m_tokenValid.load(); }
    int FacesSent();

   private:
    static void ThreadEntry(cg_thread* self, void* arg);
    void Run();
    int PushEventPic(int thirdType, int64_t timeMs, int mode, const ThirdEventPicInfo* picture);
    int CheckSendThirdFaceData(const ThirdEventAuthInfo& auth);
    int GetPresingedUrl(const ThirdEventAuthInfo& auth, int count);
    bool CopyAuth(ThirdEventAuthInfo* out);
    bool UrlAllowed(const std::string& url, const char* what);
    // Waits up to us on the board clock; false once stopped.
    bool WaitNotStopped(int64_t us);

    ConfigData& m_config;
    std::atomic<bool> m_stopped{false};
    cg_thread* m_thread = nullptr;
    std::mutex m_stopLock;
    std::condition_variable m_stopWake;

    std::mutex m_lock;
    int64_t m_lastStart[kThirdTypes] = {};
    bool m_supported[kThirdTypes];
    std::deque<ThirdEventRecord> m_pending;
    int m_reportInterval = 0;
    ThirdEventAuthInfo m_auth;
    int64_t m_expiryMs = 0;
    bool m_canAuth = true;
    int m_facesSent = 0;
    int m_faceUploadInterval = 1000;
    int m_faceUploadMode = -1;

    std::atomic<bool> m_tokenValid{false};
    ThirdFaceData m_faces;

    // Thread side.
    std::string m_signBid;
    std::string m_acceptTime;
    std::string m_acceptSign;
    std::string m_signToken;
    std::deque<UrlEntry> m_urlCache;
    std::map<int, LastPicture> m_lastPictures;
    int64_t m_lastFaceSendMs = 0;
};
