#include "device/detect/TargetTrack.h"

#include <cstring>

#include "device/detect/ImageIntell.h"
#include "device/track/ObjectTrack.h"
#include "device/track/TrackWorker.h"
#include "plt/psdk_config.h"
#include "plt/psdk_ive.h"
#include "plt/psdk_md.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"

namespace Device {
namespace {

constexpr int kTrackEngineHandle = 13;
constexpr int kTrackFrameTimeoutMs = 1000;
constexpr int kTrackPairWaitMs = 50;
constexpr int kTrackStartWaitMs = 100;
constexpr int kTrackBusyPollMs = 200;
constexpr int kTrackRetryMs = 1000;
// Image types of the engine: a luma-and-chroma view, planar RGB, one plane.
constexpr int kTrackYuvView = 2;
constexpr int kTrackRgbPlanes = 11;
constexpr int kTrackPlane = 0;
constexpr int kTrackCscYuvToRgb = 0;

CTargetTrack::Links TargetTrackProductLinks() {
    CTargetTrack::Links links;
    links.ptz = [] { return Base::Detail::GetComponent<IPtz>("Device::IPtz"); };
    links.worker = CTrackWorker::Instance();
    links.getFrame = [](psdk_video_frame_data* frame, int timeoutMs) { return psdk_md_get(frame, timeoutMs); };
    links.releaseFrame = [](psdk_video_frame_data* frame) { return psdk_md_release(frame); };
    links.width = g_psdk_analysis_config->md_width;
    links.height = g_psdk_analysis_config->md_height;
    return links;
}

}  // namespace

CTargetTrack* CTargetTrack::Instance() {
    if (CTargetTrack* seam = Base::TestSeam<CTargetTrack>::Current()) return seam;
    static CTargetTrack tracker(TargetTrackProductLinks());
    return &tracker;
}

CTargetTrack::CTargetTrack(Links links)
    : Base::CLoopThread("TargetTrack"), m_links(std::move(links)), m_trackShared(new CObjectTrackShared) {
    BASE_LOG(2, "tracepoint\n");
}

CTargetTrack::~CTargetTrack() {
    BASE_LOG(2, "tracepoint\n");
    m_started.store(false);
    StopThread();
    ReleaseImages();
}

// ---- images --------------------------------------------------------------------

int CTargetTrack::Init() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int w = m_links.width, h = m_links.height;
    BASE_LOG(3, "w is %d h %d\n", w, h);
    ReleaseImages();
    const char* failure = nullptr;
    if (psdk_ive_create(&m_engine, kTrackEngineHandle) != 0) {
        m_engine = nullptr;
        failure = "Could not create ive handle\n";
    } else if (psdk_ive_image_create_ptr(&m_src, kTrackYuvView, w, h, nullptr, nullptr, nullptr) != 0) {
        m_src = nullptr;
        failure = "Can't allocate src buffer\n";
    }
    static const char* const kDstFailures[2] = {"Can't allocate dst1 buffer\n", "Can't allocate dst2 buffer\n"};
    for (int k = 0; k < 2 && !failure; ++k) {
        if (psdk_ive_image_create(&m_dst[k], kTrackRgbPlanes, w, h) != 0) {
            m_dst[k] = nullptr;
            failure = kDstFailures[k];
        }
    }
    static const char* const kViewFailures[2][3] = {
        {"Can't allocate imgR1 buffer\n", "Can't allocate imgG1 buffer\n", "Can't allocate imgB1 buffer\n"},
        {"Can't allocate imgR2 buffer\n", "Can't allocate imgG2 buffer\n", "Can't allocate imgB2 buffer\n"}};
    for (int k = 0; k < 2 && !failure; ++k) {
        for (int p = 0; p < 3 && !failure; ++p) {
            if (psdk_ive_image_create_ptr(&m_views[k][p], kTrackPlane, w, h, psdk_ive_image_get_addr(m_dst[k], p),
                                          nullptr, nullptr) != 0) {
                m_views[k][p] = nullptr;
                failure = kViewFailures[k][p];
            }
        }
    }
    if (failure) {
        BASE_LOG(8, "%s", failure);
        ReleaseImages();
        return 0;
    }
    return 1;
}

void CTargetTrack::ReleaseImages() {
    for (auto& set : m_views)
        for (psdk_ive_image*& view : set) {
            psdk_ive_image_destroy(view);
            view = nullptr;
        }
    for (psdk_ive_image*& dst : m_dst) {
        psdk_ive_image_destroy(dst);
        dst = nullptr;
    }
    psdk_ive_image_destroy(m_src);
    m_src = nullptr;
    if (m_engine) psdk_ive_destroy(m_engine);
    m_engine = nullptr;
}

void CTargetTrack::Uninit() {
    // The thread converts into these images: it must be gone first.
    if (m_started.load()) Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    ReleaseImages();
}

// ---- switch ----------------------------------------------------------------------

int CTargetTrack::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started.load()) {
        BASE_LOG(3, "target track had started\n");
        return 1;
    }
    m_started.store(true);
    StartThread();
    return 1;
}

int CTargetTrack::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_started.load()) {
            m_started.store(false);
            StopThread();
        } else {
            BASE_LOG(3, "target track had stoped\n");
        }
    }
    BASE_LOG(2, "__end!\n");
    return 1;
}

int CTargetTrack::Enable(int on) { return CImageIntell::Instance()->SetTargetTrackStatus(on); }

int CTargetTrack::GetStatus() { return CImageIntell::Instance()->GetTargetTrackStatus(); }

int CTargetTrack::SetStayTime(int seconds) {
    if (m_links.worker) m_links.worker->SetStayTime(seconds);
    return 1;
}

// ---- the thread --------------------------------------------------------------------

bool CTargetTrack::WaitForIdleHead(const std::shared_ptr<IPtz>& ptz) {
    for (int i = 0; i < 2; ++i)
        if (WaitSignal(kTrackStartWaitMs) < 0 || !m_started.load()) return false;
    if (!ptz || !ptz->GetPtzStatus()) return true;
    if (WaitSignal(kTrackBusyPollMs) < 0) return false;
    BASE_LOG(3, "ptz busy!\n");
    while (ptz->GetPtzStatus()) {
        if (WaitSignal(kTrackBusyPollMs) < 0 || !m_started.load()) return false;
    }
    return true;
}

int CTargetTrack::Convert(psdk_ive_image* rgb, psdk_ive_image* const* views) {
    psdk_video_frame_data frame;
    std::memset(&frame, 0, sizeof(frame));
    if (!m_links.getFrame || m_links.getFrame(&frame, kTrackFrameTimeoutMs) != 0) return -1;
    psdk_ive_image_set_frame(m_src, &frame);
    const int rc = psdk_ive_csc(m_engine, m_src, rgb, kTrackCscYuvToRgb);
    if (m_links.releaseFrame) m_links.releaseFrame(&frame);
    if (rc != 0) return -2;
    for (int p = 0; p < 3; ++p) psdk_ive_image_set_addr(views[p], psdk_ive_image_get_addr(rgb, p), nullptr, nullptr);
    return 0;
}

void CTargetTrack::ThreadProc() {
    BASE_LOG(2, "TargetTrack __begin!\n");
    const std::shared_ptr<IPtz> ptz = m_links.ptz ? m_links.ptz() : nullptr;
    CTrackWorker* worker = m_links.worker;
    if (!WaitForIdleHead(ptz) || !worker) {
        BASE_LOG(2, "TargetTrack __end!\n");
        return;
    }
    worker->Start();
    CObjectTrack tracker;
    init(&tracker, *m_trackShared);
    const int rc = setParam(&tracker, {40, 40, 40, 40, 40, m_links.width, m_links.height});
    if (rc != kTrackOk) {
        BASE_LOG(8, "Failed to do setParam with %d\n", rc);
    } else {
        auto planes = [](psdk_ive_image* const* views) {
            TrackImageSet set;
            set.r = *psdk_ive_image_get_data(views[0]);
            set.g = *psdk_ive_image_get_data(views[1]);
            set.b = *psdk_ive_image_get_data(views[2]);
            return set;
        };
        while (m_started.load()) {
            if (WaitSignal(kTrackPairWaitMs) < 0) break;
            // The first frame is only taken out of the way.
            psdk_video_frame_data skipped;
            std::memset(&skipped, 0, sizeof(skipped));
            if (m_links.getFrame && m_links.getFrame(&skipped, kTrackFrameTimeoutMs) == 0) {
                if (m_links.releaseFrame) m_links.releaseFrame(&skipped);
            } else {
                BASE_LOG(7, "psdk_md_get fail\n");
            }
            int got = Convert(m_dst[0], m_views[0]);
            if (got == -1) {
                BASE_LOG(7, "psdk_md_get fail\n");
                if (WaitSignal(kTrackRetryMs) < 0) break;
                continue;
            }
            if (got == -2) {
                BASE_LOG(8, "Failed to do CSC\n");
                break;
            }
            if (WaitSignal(kTrackPairWaitMs) < 0) break;
            got = Convert(m_dst[1], m_views[1]);
            if (got == -1) {
                if (WaitSignal(kTrackRetryMs) < 0) break;
                BASE_LOG(7, "psdk_md_get fail\n");
                continue;
            }
            if (got == -2) {
                BASE_LOG(8, "Failed to do CSC\n");
                break;
            }
            const TrackImageSet previous = planes(m_views[0]), current = planes(m_views[1]);
            TrackRect rect = {-1, -1, -1, -1};
            const int tracked = objectTrack(&tracker, &previous, &current, &rect);
            if (tracked != kTrackOk) {
                BASE_LOG(7, "Failed to do objectTrack with %d\n", tracked);
                if (WaitSignal(kTrackRetryMs) < 0) break;
                continue;
            }
            worker->Step(m_links.width, m_links.height, rect.x, rect.y, rect.w, rect.h);
        }
    }
    worker->Stop();
    release(&tracker);
    BASE_LOG(2, "TargetTrack __end!\n");
}

}  // namespace Device
